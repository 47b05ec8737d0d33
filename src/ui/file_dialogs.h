// The file and folder dialogs of the wizard behind one seam: a test (or a script) installs an answer
// hook and no dialog is shown.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tallow {

enum class FileDialogKind { kOpenFile, kSaveFile, kFolder };

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::kOpenFile;
  QWidget* owner = nullptr;
  QString title;
  QString filter;         // "Image Files (*.img)"; empty for folders
  QString proposal;       // the proposed file name or the starting folder
  QString defaultSuffix;  // "img" (without the dot); added to a saved name without one
  bool confirmOverwrite = false;
};

// The chosen path, or an empty string when the user cancelled.
QString RunFileDialog(const FileDialogRequest& request);

// Convenience forms.
QString GetOpenFileName(QWidget* owner, const QString& title, const QString& filter);
QString GetSaveFileName(QWidget* owner, const QString& title, const QString& filter, const QString& proposal,
                        const QString& defaultSuffix);
QString BrowseForFolder(QWidget* owner, const QString& title, const QString& start = {});

// Answers every dialog instead of showing it (empty hook: real dialogs). The hook's answer is taken
// as the user's choice; an empty answer is a cancel.
using FileDialogHook = std::function<QString(const FileDialogRequest& request)>;
void SetFileDialogHook(FileDialogHook hook);

}  // namespace tallow
