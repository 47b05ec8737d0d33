/*
 * Runs one record's preview extraction as a progress job. The window shows the file name. The
 * worker thread then ends any running players, extracts into the shared CPreviewWnd through the
 * engine found for the record, and closes as done or cancelled. Each engine progress report passes
 * through OnPreviewProgress, which stops the engine once cancel is set.
 */
#include "ui/preview_process_wnd.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/app_folders.h"

namespace tallow {

namespace {

// A video player needs a moment to let go of the temporary video file it was playing.
constexpr auto kPlayerReleaseWait = std::chrono::milliseconds(1000);

}  // namespace

ProgressClassState& CPreviewProcessWnd::ClassState() {
  static ProgressClassState state;
  return state;
}

CPreviewProcessWnd::CPreviewProcessWnd()
    : CProgressWnd(ClassState(), "PreviewProcessWnd", "PreviewProcessWnd", "MSG0903") {}

void CPreviewProcessWnd::OnShown() {
  QString name = QString::fromStdString(std::string(record_.Name()));
  SetControlText(GetControl("FileName"), name);
  SetControlText(GetControl("stage"), Msg("MSG0902") + " " + name);
}

void CPreviewProcessWnd::Work() {
  if (!findEngine_ || !preview_) {
    SetFinished();
    return;
  }
  CPreviewWnd& preview = *preview_;
  preview.record = record_;
  IFileRecoveryParse* engine = findEngine_(record_);
  // This is reset to the full capacity on every run, because the engine reads it as the room it
  // may fill.
  preview.contentLength = static_cast<uint32_t>(preview.content.size());
  MediaKind kind = MediaKindOf(record_.Name());
  preview.media = kind.media;
  preview.audio = kind.audio;
  TerminateProcessesByName(kVideoPlayerName);
  TerminateProcessesByName(kAudioPlayerName);
  // Only a media preview waits, about a second, so that the ended player releases its file.
  if (preview.media) std::this_thread::sleep_for(kPlayerReleaseWait);
  preview.tempPath.clear();
  // Without an engine, this code makes the job end as a failure with nothing extracted.
  int32_t rc = kErrorInvalidParameter;  // no engine holds this record
  if (engine)
    rc = engine->ExtractPreview(&record_, preview.tempPath, preview.content.data(), &preview.contentLength,
                                OnPreviewProgress, this);
  if (rc != 0) {
    // A failed or cancelled extraction leaves nothing behind: no bytes and no temporary file.
    preview.contentLength = 0;
    if (!preview.tempPath.empty()) std::remove(preview.tempPath.c_str());
    preview.tempPath.clear();
  }
  // Any failure other than cancel still closes as done; callers recognize the failure by the empty
  // buffer and path.
  FinishAndClose(rc == kCancelled ? kProgressCancelled : kProgressDone);
}

int32_t CPreviewProcessWnd::OnPreviewProgress(void* user, int32_t percent, int32_t) {
  auto* window = static_cast<CPreviewProcessWnd*>(user);
  CallbackScope scope(*window);
  // Returning kCancelled tells the engine to stop; while a cancel question is open, constructing
  // the scope waits on the lock that the question holds.
  if (scope.Cancelled()) return kCancelled;
  window->QueueText("percent", PercentText(window->Msg("MSG0901"), percent));
  window->QueueProgress(percent);
  return 0;
}

}  // namespace tallow
