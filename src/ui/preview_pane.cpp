/*
 * Shows a found record in the preview pane and starts the external players. PreviewSelectedFile
 * runs the modal extraction window into a CPreviewWnd and then routes the result: a temporary
 * picture goes into the rich-text pane, audio to a detached player, and video to a player whose
 * output a background thread watches for a '%' that shows it can play. A caller-supplied check
 * replaces the pane's contents with a message when the record's source is gone.
 */
#include "ui/preview_pane.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <thread>

#include "engine/file_types.h"
#include "platform/app_folders.h"
#include "platform/text_encoding.h"
#include "toolkit/toolkit.h"
#include "ui/popup_wnd.h"
#include "ui/preview_process_wnd.h"
#include "ui/startup.h"

extern char** environ;

namespace tallow {

namespace {

// How long the watch goes on reading once the player has ended (100 polls of 5 ms).
constexpr int kPollMs = 5;
constexpr int kPollsAfterExit = 100;
constexpr int kPlayerStartWaitMs = 1000;
// Converts twip spacings into pixels: kPreviewLineSpacing 1005 gives a 67-pixel minimum line
// height.
constexpr double kTwipsPerPixel = 15.0;  // 1440 twips per inch at 96 pixels per inch

std::string& PlayerDirectoryStore() {
  static std::string directory;
  return directory;
}

QString Msg(const char* id) {
  return QString::fromStdString(LookupText(GetSection(GetLanguageTable(), "Messages"), id));
}

// Runs a local event loop for the given time, so the window keeps painting and answering
// meanwhile.
void WaitPumping(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

CPreviewWnd::CPreviewWnd() : content(kPreviewBufferSize, 0), contentLength(kPreviewBufferSize) {}

CPreviewWnd::~CPreviewWnd() {
  // Media files are kept for the player, which reads them after this object is gone.
  if (!tempPath.empty() && !media) std::remove(tempPath.c_str());
}

MediaKind MediaKindOf(std::string_view name) {
  MediaKind kind;
  std::string extension = GetExtension(name);
  // An audio extension sets both flags; a video extension sets only media, so audio stays false
  // for video.
  if (HasListEntry(extension, kAudioExtensions)) kind.audio = kind.media = true;
  if (HasListEntry(extension, kVideoExtensions)) kind.media = true;
  return kind;
}

bool InsertPicture(QTextEdit* pane, const QString& path, bool* showsNothing) {
  *showsNothing = false;
  if (!pane || path.isEmpty()) return false;
  if (!path.startsWith("http://", Qt::CaseInsensitive) && !QFileInfo::exists(path)) return false;
  QTextCursor cursor = pane->textCursor();
  QTextBlockFormat centred;
  centred.setAlignment(Qt::AlignCenter);
  // The centring is merged into the current block before insertion, so the picture is placed
  // centred.
  cursor.mergeBlockFormat(centred);
  pane->setTextCursor(cursor);
  std::unique_ptr<IPictureObject> picture = CreatePictureObject();
  if (!picture || !picture->InsertInto(pane, path)) return false;
  QRect extent = picture->Extent();
  *showsNothing = extent.width() <= 2 && extent.height() <= 2;
  return true;
}

void AppendCenteredText(QTextEdit* pane, int spacingTwips, const QString& text) {
  if (!pane) return;
  QTextCursor cursor(pane->document());
  cursor.movePosition(QTextCursor::End);
  QTextBlockFormat format = cursor.blockFormat();
  format.setAlignment(Qt::AlignCenter);
  // With 1005 twips the block gets a minimum line height of 67 pixels; zero or less leaves the
  // height as it is.
  if (spacingTwips > 0)
    format.setLineHeight(spacingTwips / kTwipsPerPixel, QTextBlockFormat::MinimumHeight);
  cursor.setBlockFormat(format);
  cursor.insertText(text);
  cursor.insertBlock();
  format.setIndent(0);
  format.setTextIndent(0);
  cursor.setBlockFormat(format);
}

int PreviewSelectedFile(const PreviewRequest& request, const ResultRecord& record) {
  QTextEdit* pane = request.pane;
  if (record.isFolder) {
    if (pane) pane->clear();
    AppendCenteredText(pane, kPreviewLineSpacing, Msg("MSG0904"));
    return 0;
  }
  if (pane) pane->clear();
  // A card that was taken out says so, instead of an empty pane.
  auto cardGone = [&] {
    if (!request.sourceGone || !request.sourceGone(record)) return false;
    if (pane) pane->clear();
    AppendCenteredText(pane, kPreviewLineSpacing, Msg("MSG1123"));
    return true;
  };
  if (cardGone()) return kProgressDone;
  CPreviewWnd preview;
  int code;
  {
    CPreviewProcessWnd window;
    window.SetEngineLookup(request.findEngine);
    window.SetRecord(record);
    window.SetPreview(&preview);
    code = window.Run(request.owner ? request.owner->GetWidget() : nullptr);
  }
  if (code != kProgressDone) return code;
  // A failed extraction leaves no bytes and no file.
  if (preview.contentLength == 0 && preview.tempPath.empty() && record.size != 0 && cardGone()) return code;
  // Non-media results, and media results without a temporary file, take the picture path; an empty
  // path (the content is in the buffer) inserts nothing.
  if (!preview.media || preview.tempPath.empty()) {
    QString path = QString::fromStdString(preview.tempPath);
    if (request.lastPicturePath) *request.lastPicturePath = path;
    bool showsNothing = false;
    // Only a picture that was placed but shows nothing is replaced by MSG0905; a picture that
    // could not be inserted leaves the pane blank.
    if (!path.isEmpty() && InsertPicture(pane, path, &showsNothing) && showsNothing) {
      pane->clear();
      AppendCenteredText(pane, kPreviewLineSpacing, Msg("MSG0905"));
    }
  } else if (preview.audio) {
    PlayAudio(preview.tempPath);
  } else {
    PlayVideo(request.owner, preview.tempPath);
  }
  return code;
}

void SetPlayerDirectory(const std::string& directory) {
  // A trailing slash is added so that the player name can be appended: "/opt/tools" becomes
  // "/opt/tools/". An empty value stays empty, which makes PlayerDirectory fall back to the
  // application directory.
  PlayerDirectoryStore() = directory.empty() || directory.back() == '/' ? directory : directory + "/";
}

const std::string& PlayerDirectory() {
  if (PlayerDirectoryStore().empty()) PlayerDirectoryStore() = GetAppDirectory();
  return PlayerDirectoryStore();
}

bool PlayAudio(const std::string& path) {
  return QProcess::startDetached(QString::fromStdString(PlayerDirectory() + kAudioPlayerName),
                                 {QString::fromStdString(path)});
}

std::vector<std::string> VideoPlayerArguments(const std::string& path) {
  return {"-aspect", "16:9", "-vo", "direct3d", "-lavdopts", "threads=4", "-geometry", "845:260",
          "-x", "326", "-y", "189", path};
}

void PlayVideo(CWindowUI* owner, const std::string& path) {
  std::string program = PlayerDirectory() + kVideoPlayerName;
  // The QPointer becomes null if the owner widget is destroyed, so a later failure box then opens
  // without an owner.
  QPointer<QWidget> ownerWidget(owner ? owner->GetWidget() : nullptr);
  std::thread([program, path, ownerWidget] {
    int pid = 0;
    if (WatchVideoPlayer(program, VideoPlayerArguments(path), &pid)) return;
    // The player never said how far it got: it could not play the file. The box is shown on the
    // user-interface thread; this thread does not wait for it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [ownerWidget] { ShowMessageBox(kMessageBoxInformation, ownerWidget.data(), Msg("MSG1207")); },
        Qt::QueuedConnection);
  }).detach();
  WaitPumping(kPlayerStartWaitMs);
}

bool PlayerOutputWatch::Feed(std::string_view chunk) {
  for (char c : chunk) {
    if (c == '\r' || c == '\n') {
      if (!partial_.empty()) lines_.push_back(std::move(partial_));
      partial_.clear();
      continue;
    }
    if (c == '%') sawPercent_ = true;
    partial_ += c;
  }
  return sawPercent_;
}

bool WatchVideoPlayer(const std::string& program, const std::vector<std::string>& arguments, int* pid) {
  *pid = 0;
  int input[2], output[2];
  // All four ends are close-on-exec; dup2 onto 0, 1 and 2 gives the child copies that do not carry
  // that flag.
  if (::pipe2(input, O_CLOEXEC) != 0) return false;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return false;
  }
  // The child gets the pipes' far ends as its standard input, output and error; the parent's ends
  // stay close-on-exec, so no other child inherits them.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // a group of its own, like a new process group
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  int rc = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  ::close(output[1]);
  if (rc != 0) {
    ::close(input[1]);
    ::close(output[0]);
    return false;
  }
  *pid = child;
  PlayerOutputWatch watch;
  bool ended = false;
  int pollsLeft = kPollsAfterExit;
  char buffer[4096];
  // Each pass first checks for exit without blocking; after the exit, up to 100 more passes drain
  // what is left before the loop stops.
  while (!watch.SawPercent()) {
    if (!ended) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) ended = true;
    } else if (--pollsLeft < 0) {
      break;
    }
    pollfd p{output[0], POLLIN, 0};
    int ready = ::poll(&p, 1, kPollMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = ::read(output[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the output has ended
    watch.Feed(std::string_view(buffer, static_cast<size_t>(n)));
  }
  int fd = output[0];
  ::close(input[1]);
  if (watch.SawPercent() && !ended) {
    // The player is playing. Its output is still drained, so that a player that writes on never
    // stops on a full pipe or dies writing to a closed one; it runs until it ends or is ended.
    std::thread([fd, child] {
      char sink[4096];
      while (::read(fd, sink, sizeof sink) > 0) {
      }
      ::close(fd);
      ::waitpid(child, nullptr, 0);
    }).detach();
    return true;
  }
  ::close(fd);
  // A player that already ended was reaped by waitpid inside the loop, so only a player that is
  // still running needs this thread.
  if (!ended) std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();  // reap it when it ends
  return watch.SawPercent();
}

}  // namespace tallow
