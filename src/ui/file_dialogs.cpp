/*
 * Routes every file and folder prompt through RunFileDialog. When a hook is set, RunFileDialog
 * asks the hook; otherwise it shows a QFileDialog set up for the request's kind. The three
 * convenience functions only fill a FileDialogRequest. Only the save form sets a proposal name, a
 * default suffix and overwrite confirmation.
 */
#include "ui/file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>

namespace tallow {

namespace {

// A function-local static, so the hook exists before first use. SetFileDialogHook replaces it, and
// an empty function brings back the real dialogs.
FileDialogHook& Hook() {
  static FileDialogHook hook;
  return hook;
}

}  // namespace

void SetFileDialogHook(FileDialogHook hook) { Hook() = std::move(hook); }

QString RunFileDialog(const FileDialogRequest& request) {
  QString chosen;
  if (Hook()) {
    chosen = Hook()(request);
  } else {
    QFileDialog dialog(request.owner, request.title, request.proposal, request.filter);
    switch (request.kind) {
      case FileDialogKind::kOpenFile:
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        break;
      case FileDialogKind::kSaveFile:
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // QFileDialog confirms overwrites by default, so the option is set only when the request
        // does not ask for it.
        if (!request.confirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
        break;
      case FileDialogKind::kFolder:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    if (!request.defaultSuffix.isEmpty()) dialog.setDefaultSuffix(request.defaultSuffix);
    // A cancel or an empty selection leaves chosen empty, which callers take as a cancel.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) chosen = dialog.selectedFiles().front();
  }
  // A saved name without an extension gets the default one, whoever answered.
  if (!chosen.isEmpty() && request.kind == FileDialogKind::kSaveFile && !request.defaultSuffix.isEmpty() &&
      QFileInfo(chosen).suffix().isEmpty())
    chosen += "." + request.defaultSuffix;
  // With defaultSuffix "img", a saved answer "card" becomes "card.img", while "card.dd" stays as
  // it is.
  return chosen;
}

QString GetOpenFileName(QWidget* owner, const QString& title, const QString& filter) {
  FileDialogRequest request;
  request.kind = FileDialogKind::kOpenFile;
  request.owner = owner;
  request.title = title;
  request.filter = filter;
  return RunFileDialog(request);
}

QString GetSaveFileName(QWidget* owner, const QString& title, const QString& filter, const QString& proposal,
                        const QString& defaultSuffix) {
  FileDialogRequest request;
  request.kind = FileDialogKind::kSaveFile;
  request.owner = owner;
  request.title = title;
  request.filter = filter;
  request.proposal = proposal;
  request.defaultSuffix = defaultSuffix;
  request.confirmOverwrite = true;
  return RunFileDialog(request);
}

QString BrowseForFolder(QWidget* owner, const QString& title, const QString& start) {
  FileDialogRequest request;
  request.kind = FileDialogKind::kFolder;
  request.owner = owner;
  request.title = title;
  // The starting folder travels in proposal, which the dialog takes as its directory.
  request.proposal = start;
  return RunFileDialog(request);
}

}  // namespace tallow
