// The preview of a found file: the preview object that carries an extraction's result, the flow that
// shows a selected record (a picture in the rich-text pane, a message for folders and for pictures
// that cannot be shown, audio and video through the external players), and the players themselves.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/result_record.h"
#include "jobs/partition_entry.h"
#include "jobs/recover_job.h"

class QTextEdit;
class QWidget;

namespace tallow {

class CWindowUI;

inline constexpr uint32_t kPreviewBufferSize = 20971520;  // 20 MiB
inline constexpr const char* kVideoPlayerName = "Player.exe";
inline constexpr const char* kAudioPlayerName = "Player1.exe";
inline constexpr int kPreviewLineSpacing = 1005;  // twips above the folder and damaged-picture texts

// Carries one extraction's result from the preview job to the pane. Never shown as a window.
class CPreviewWnd {
 public:
  CPreviewWnd();
  // Deletes the temporary file when there is one and the file is no audio or video (a picture is
  // deleted once it has been shown; a player's file stays until the next preview or exit).
  ~CPreviewWnd();
  CPreviewWnd(const CPreviewWnd&) = delete;
  CPreviewWnd& operator=(const CPreviewWnd&) = delete;

  std::vector<uint8_t> content;         // kPreviewBufferSize bytes, zero-filled
  uint32_t contentLength = 0;           // bytes placed by the extraction (in: the capacity)
  std::string tempPath;                 // the temporary file, empty when the content went to the buffer
  ResultRecord record;
  bool media = false;                   // audio or video
  bool audio = false;
};

// Which players and flags a name asks for (the preview job sets these).
struct MediaKind {
  bool media = false;
  bool audio = false;
};
MediaKind MediaKindOf(std::string_view name);

// Places a picture file into the pane, centred. Answers false when no picture object is now in the
// pane (empty path, missing file, no picture component); *showsNothing tells whether the picture that
// was placed shows nothing (its extent is at most 2 by 2: it could not be decoded).
bool InsertPicture(QTextEdit* pane, const QString& path, bool* showsNothing);
// Appends a centred line; spacing > 0 sets "at least" that many twips of line height.
void AppendCenteredText(QTextEdit* pane, int spacingTwips, const QString& text);

// Everything the preview of one record needs from the main window.
struct PreviewRequest {
  CWindowUI* owner = nullptr;       // the main window: owns the progress window and the players' boxes
  QTextEdit* pane = nullptr;        // PreviewEdit
  EngineLookup findEngine;          // FindEngineForRecord over the main window's entries
  QString* lastPicturePath = nullptr;  // the main window's preview path buffer (may be null)
  RecordSourceGone sourceGone;         // whether the record's card or image is gone (may be empty)
};
// The selected row's record: a folder shows MSG0904; a file is extracted behind the preview window
// (modal) and then shown: a picture in the pane (MSG0905 when it cannot be shown), audio through
// PlayAudio, video through PlayVideo; documents show nothing. A file whose card or image is gone
// shows MSG1123 instead, before anything is read, or when its extraction failed because the card
// went away meanwhile. Returns the preview window's close code, or 0 for a folder.
int PreviewSelectedFile(const PreviewRequest& request, const ResultRecord& record);

// The players lie beside the executable (GetAppDirectory()); tests may point elsewhere.
void SetPlayerDirectory(const std::string& directory);
const std::string& PlayerDirectory();

// Starts "Player1.exe <path>" detached. False when it could not be started.
bool PlayAudio(const std::string& path);
// Starts "Player.exe -aspect 16:9 ... \"path\"" on a thread of its own that watches the player's
// output, then waits 1000 ms (pumping events) before returning. When the player's output ends
// without a "%", the owner gets the Information box MSG1207.
void PlayVideo(CWindowUI* owner, const std::string& path);
// The video player's arguments after its path.
std::vector<std::string> VideoPlayerArguments(const std::string& path);

// Splits player output on \r and \n; true once any piece holds a "%". Fed chunk by chunk.
class PlayerOutputWatch {
 public:
  // True when this chunk (or an earlier one) showed a "%".
  bool Feed(std::string_view chunk);
  bool SawPercent() const { return sawPercent_; }
  // The lines seen so far (for diagnostics), \r and \n both ending a line.
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::string partial_;
  std::vector<std::string> lines_;
  bool sawPercent_ = false;
};

// Runs the video player's watch on the calling thread: starts the program with the arguments,
// reads its standard output and error until a "%" appears (true) or the output ends (false). The
// player is left running either way. *pid receives its process id (0 when it did not start).
bool WatchVideoPlayer(const std::string& program, const std::vector<std::string>& arguments, int* pid);

}  // namespace tallow
