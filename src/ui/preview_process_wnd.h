// The preview-extraction window: ends the players, then extracts one record through its engine into
// the preview object (a temporary file for pictures, audio and video, the memory buffer otherwise).
#pragma once

#include "jobs/partition_entry.h"
#include "ui/preview_pane.h"
#include "ui/progress_wnd.h"

namespace tallow {

inline constexpr int kPreviewWndWidth = 450;
inline constexpr int kPreviewWndHeight = 250;

class CPreviewProcessWnd : public CProgressWnd {
 public:
  CPreviewProcessWnd();

  // The engine lookup of the owner (the main window); without one the job ends at once.
  void SetEngineLookup(EngineLookup lookup) { findEngine_ = std::move(lookup); }
  void SetRecord(const ResultRecord& record) { record_ = record; }
  // Receives the result; must outlive the window.
  void SetPreview(CPreviewWnd* preview) { preview_ = preview; }

  // Close codes: 1 the extraction ended (its outcome is in the preview object: an empty path and no
  // bytes after a failure), 2 cancelled (no temporary file is left).
  int Run(QWidget* owner) { return CProgressWnd::Run(owner, kPreviewWndWidth, kPreviewWndHeight); }

  static int32_t OnPreviewProgress(void* user, int32_t percent, int32_t error);
  static ProgressClassState& ClassState();

 protected:
  void OnShown() override;
  void Work() override;

 private:
  EngineLookup findEngine_;
  ResultRecord record_;
  CPreviewWnd* preview_ = nullptr;
};

}  // namespace tallow
