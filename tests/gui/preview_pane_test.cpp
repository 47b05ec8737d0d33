// The preview of found files: pictures, folders and damaged pictures in the pane, documents not at
// all, videos through the player with its "%" watch, and the players ended by name before a preview.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextFragment>
#include <QTextImageFormat>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "gui/card_fixture.h"
#include "gui/gui_support.h"
#include "platform/app_folders.h"
#include "ui/preview_pane.h"
#include "ui/preview_process_wnd.h"
#include "ui/scan_process_wnd.h"
#include "ui/startup.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;

// Looks the id up in the Messages section of the current language table, so the expectations
// follow whichever language copy SetUp made active.
QString Message(const char* id) {
  return QString::fromStdString(LookupText(GetSection(GetLanguageTable(), "Messages"), id));
}

// Counts the fragments with an image format across all blocks of the pane. 0 means no picture is
// shown, whatever text is there.
int ImagesIn(const QTextEdit& pane) {
  int images = 0;
  for (QTextBlock b = pane.document()->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat()) ++images;
  return images;
}

// SetUp makes a card image, scans it into one partition entry and searches it for the test file
// types into records_. TearDown clears the box hook, restores the player folder and ends the video
// players by name, so nothing one test set up outlives it.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::UsePrivateLanguageFolder();
    ASSERT_TRUE(RegisterPictureComponent(GetAppDirectory()));
    card_ = test::MakeCardImage(dir_, "card");
    // An empty path means the card image could not be built, so the test is skipped rather than
    // failed.
    if (card_.path.empty()) GTEST_SKIP() << "mkfs.fat, mtools, ImageMagick or ffmpeg missing";
    entries_.push_back(test::ImageEntry(card_.path, 1001));
    CScanProcessWnd scan;
    scan.SetEntries({entries_[0].get()});
    // The scan must finish for entries_[0]->engine to exist, which Search and every engine lookup
    // below need.
    ASSERT_EQ(scan.Run(main_.GetWidget()), kProgressDone);
    ASSERT_TRUE(entries_[0]->engine);
    // The patterns are separated by '|'; records_ receives the matches that Record later picks by
    // name.
    entries_[0]->engine->Search("*.jpg|*.avi|*.wav|*.txt|", records_);
    pane_.resize(400, 400);
    pane_.show();
  }
  void TearDown() override {
    SetMessageBoxHook(nullptr);
    SetPlayerDirectory(GetAppDirectory());
    TerminateProcessesByName(kVideoPlayerName);
  }
  // Throws instead of returning null, so a missing file name fails the test rather than
  // dereferencing nothing.
  const ResultRecord& Record(const std::string& name) {
    const ResultRecord* r = test::FindRecord(records_, name);
    if (!r) throw std::runtime_error("no record " + name);
    return *r;
  }
  // The request has main_ as the owner, pane_ as the target, a lookup from a record to its entry's
  // engine, and lastPicture_ to receive the last picture's path. The final member is left empty
  // here; the gone-card test sets sourceGone itself.
  PreviewRequest Request() {
    return PreviewRequest{&main_, &pane_, [this](const ResultRecord& r) { return FindEngineForRecord(entries_, r); },
                          &lastPicture_, {}};
  }
  // For example, TempPreview("tmp.jpg") gives the scan log folder followed by "/tmp.jpg", where
  // previews are written.
  std::string TempPreview(const char* name) { return GetScanLogFolder() + "/" + name; }

  test::ScopedDataHome home_;
  test::TempDir dir_;
  test::MessageSink main_;
  test::CardImage card_;
  PartitionEntryList entries_;
  RecordVector records_;
  QTextEdit pane_;
  QString lastPicture_;
};

TEST_F(PreviewTest, PhotoFolderDamagedPictureAndDocumentShowAsThePaneExpects) {
  // A photo: the picture, centred; its temporary file is gone once it is shown.
  EXPECT_EQ(PreviewSelectedFile(Request(), Record("photo_two.jpg")), kProgressDone);
  EXPECT_EQ(ImagesIn(pane_), 1);
  EXPECT_EQ(pane_.document()->begin().blockFormat().alignment(), Qt::AlignCenter);
  // lastPicture_ still names tmp.jpg, while the next line proves the file itself was removed after
  // showing.
  EXPECT_EQ(lastPicture_.toStdString(), TempPreview("tmp.jpg"));
  EXPECT_FALSE(fs::exists(TempPreview("tmp.jpg")));

  // A folder: MSG0904, centred, with the tall line that moves it down.
  RecordVector top;
  // The root's listing. The loop keeps the last record flagged isFolder in it.
  ASSERT_EQ(entries_[0]->engine->GetChildren(nullptr, 0, top), 0);
  const ResultRecord* folder = nullptr;
  for (const ResultRecord& r : top)
    if (r.isFolder) folder = &r;
  ASSERT_NE(folder, nullptr);
  // A folder preview returns 0 and not the progress code the file previews return.
  EXPECT_EQ(PreviewSelectedFile(Request(), *folder), 0);
  EXPECT_EQ(pane_.toPlainText().trimmed(), Message("MSG0904"));
  QTextBlockFormat line = pane_.document()->begin().blockFormat();
  EXPECT_EQ(line.alignment(), Qt::AlignCenter);
  EXPECT_EQ(line.lineHeightType(), QTextBlockFormat::MinimumHeight);
  EXPECT_EQ(line.lineHeight(), 67.0);  // 1005 twips

  // A picture that cannot be decoded: MSG0905 instead of an empty picture.
  EXPECT_EQ(PreviewSelectedFile(Request(), Record("broken_picture.jpg")), kProgressDone);
  EXPECT_EQ(ImagesIn(pane_), 0);
  EXPECT_EQ(pane_.toPlainText().trimmed(), Message("MSG0905"));

  // A document goes to the memory buffer and shows nothing.
  EXPECT_EQ(PreviewSelectedFile(Request(), Record("meeting_notes.txt")), kProgressDone);
  // A document leaves the pane empty: no text and no image.
  EXPECT_TRUE(pane_.toPlainText().trimmed().isEmpty());
  EXPECT_EQ(ImagesIn(pane_), 0);
}

TEST_F(PreviewTest, ACardThatIsGoneSaysSoInThePane) {
  PreviewRequest request = Request();
  // sourceGone asks SourceGone whether the card's image file is still there, which the renames
  // below switch.
  request.sourceGone = [this](const ResultRecord&) { return SourceGone(card_.path); };
  // Taken out (the image moved away): the pane says so, and nothing is extracted.
  const std::string away = card_.path + ".away";
  fs::rename(card_.path, away);
  EXPECT_EQ(PreviewSelectedFile(request, Record("photo_two.jpg")), kProgressDone);
  EXPECT_EQ(ImagesIn(pane_), 0);
  EXPECT_EQ(pane_.toPlainText().trimmed(), Message("MSG1123"));
  // No tmp.jpg exists, which shows that the preview stopped before extraction.
  EXPECT_FALSE(fs::exists(TempPreview("tmp.jpg")));
  // Back again: the photo shows.
  fs::rename(away, card_.path);
  EXPECT_EQ(PreviewSelectedFile(request, Record("photo_two.jpg")), kProgressDone);
  EXPECT_EQ(ImagesIn(pane_), 1);
}

TEST_F(PreviewTest, ExtractionFillsThePreviewObjectAndACancelLeavesNoFile) {
  // The bytes the fixture wrote for the notes, compared below with what was extracted.
  const std::vector<uint8_t>& notes = card_.files.at("meeting_notes.txt");
  // Declared outside the window's scope so its fields can be read after the window is destroyed.
  CPreviewWnd document;
  {
    CPreviewProcessWnd window;
    window.SetEngineLookup([this](const ResultRecord& r) { return FindEngineForRecord(entries_, r); });
    window.SetRecord(Record("meeting_notes.txt"));
    window.SetPreview(&document);
    EXPECT_EQ(window.Run(main_.GetWidget()), kProgressDone);
    EXPECT_EQ(GetControlText(window.GetControl("FileName")), "meeting_notes.txt");
    EXPECT_EQ(GetControlText(window.GetControl("stage")), Message("MSG0902") + " meeting_notes.txt");
  }
  // A document is kept in memory: no temporary path, not media, and the full content in content.
  EXPECT_TRUE(document.tempPath.empty());
  EXPECT_FALSE(document.media);
  ASSERT_EQ(document.contentLength, notes.size());
  EXPECT_TRUE(std::equal(notes.begin(), notes.end(), document.content.begin()));

  // A record no entry holds: an empty result, still closed with 1.
  ResultRecord stray = Record("photo_one.jpg");
  // A volume tag that no entry holds, so the engine lookup finds nothing.
  stray.volumeTag = 4242;
  CPreviewWnd nothing;
  {
    CPreviewProcessWnd window;
    window.SetEngineLookup([this](const ResultRecord& r) { return FindEngineForRecord(entries_, r); });
    window.SetRecord(stray);
    window.SetPreview(&nothing);
    EXPECT_EQ(window.Run(main_.GetWidget()), kProgressDone);
  }
  EXPECT_TRUE(nothing.tempPath.empty());
  EXPECT_EQ(nothing.contentLength, 0u);

  // A video waits a second for the players to let go: time enough to cancel before it is written.
  SetMessageBoxHook([](CMessageBox& box) { box.GetControl<QAbstractButton>("okbtn")->click(); });
  CPreviewWnd video;
  int code;
  {
    CPreviewProcessWnd window;
    window.SetEngineLookup([this](const ResultRecord& r) { return FindEngineForRecord(entries_, r); });
    window.SetRecord(Record("video_clip.avi"));
    window.SetPreview(&video);
    // The cancel comes 50 ms into Run, inside the wait before the video is written.
    test::Later([&] { window.GetControl<QAbstractButton>("cancelbtn")->click(); }, 50);
    code = window.Run(main_.GetWidget());
    EXPECT_EQ(window.CancelQuestionsAsked(), 1);
  }
  // Cancelled after the kind was decided: media but not audio, and no temporary file left behind.
  EXPECT_EQ(code, kProgressCancelled);
  EXPECT_TRUE(video.media);
  EXPECT_FALSE(video.audio);
  EXPECT_TRUE(video.tempPath.empty());
  EXPECT_FALSE(fs::exists(TempPreview("tmp.avi")));
}

// A stand-in player that records its arguments and prints what the case gives it.
void WriteFakePlayer(const std::string& folder, const std::string& output) {
  // The script writes each of its arguments on its own line to args.txt beside itself. It then
  // passes the case's output to printf as the format, so \n, \r and %% in that output are turned
  // into a newline, a carriage return and a percent sign.
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\nprintf '" + output +
                       "'\n";
  test::WriteFileBytes(folder + "/" + kVideoPlayerName, std::vector<uint8_t>(script.begin(), script.end()));
  // owner_all includes execute, so the script can be launched as the player.
  fs::permissions(folder + "/" + kVideoPlayerName, fs::perms::owner_all);
}

TEST_F(PreviewTest, VideoPlayerThatNeverShowsAPercentGetsTheInformationBox) {
  struct Case {
    const char* name;
    const char* output;
    bool box;
  };
  // The second case prints "(0%)" once printf turns %% into %, so the watch sees a percent even
  // though the line ends in a carriage return.
  const Case cases[] = {
      {"no percent at all", "Playing...\\nExiting (Errors when loading file)\\n", true},
      {"status line ended by carriage returns", "A: 00:00:00 / 00:00:01 (0%%)\\r", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir players;
    WriteFakePlayer(players.Path(), c.output);
    SetPlayerDirectory(players.Path());
    std::vector<QString> boxes;
    QWidget* owner = nullptr;
    SetMessageBoxHook([&](CMessageBox& box) {
      boxes.push_back(box.GetText());
      owner = box.GetOwner();
      box.GetControl<QAbstractButton>("okbtn")->click();
    });
    EXPECT_EQ(PreviewSelectedFile(Request(), Record("video_clip.avi")), kProgressDone);
    // Waits up to 200 × 50 ms = 10 s, and only when a box is expected. The 100 ms after it gives a
    // late box in the other case time to show.
    for (int i = 0; i < 200 && boxes.empty() && c.box; ++i) test::Pump(50);
    test::Pump(100);
    if (c.box) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0], Message("MSG1207"));
      EXPECT_EQ(owner, main_.GetWidget());
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    std::vector<uint8_t> args = test::ReadFileBytes(players / "args.txt");
    // The player receives the fixed option list and then the temporary file path, one argument per
    // line.
    EXPECT_EQ(std::string(args.begin(), args.end()),
              "-aspect\n16:9\n-vo\ndirect3d\n-lavdopts\nthreads=4\n-geometry\n845:260\n-x\n326\n-y\n189\n" +
                  TempPreview("tmp.avi") + "\n");
    EXPECT_TRUE(fs::exists(TempPreview("tmp.avi"))) << "the player's file stays";
  }
}

// A small /proc file, or "" when its process has gone meanwhile (a read of a vanished process fails).
std::string ReadProcFile(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of any player process started meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  // A read error gives an empty string even when part of the file was read, matching a process
  // that vanished.
  return n < 0 ? std::string() : text;
}

// Processes named comm whose command line mentions what, and their state letter.
std::vector<std::pair<int, char>> Processes(const std::string& comm, const std::string& what) {
  std::vector<std::pair<int, char>> found;
  DIR* proc = opendir("/proc");
  // Entries whose names are not numbers give atoi 0 and are skipped.
  while (dirent* e = readdir(proc)) {
    int pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::string base = std::string("/proc/") + e->d_name;
    // comm ends in a newline, hence the comparison with comm + "\n".
    std::string name = ReadProcFile(base + "/comm");
    // cmdline separates arguments with NULs. find still matches a path inside a single argument.
    std::string line = ReadProcFile(base + "/cmdline");
    std::string st = ReadProcFile(base + "/stat");
    // The state follows the last ')' and a space, since the name in parentheses may contain ')'.
    // For example, in "1234 (mpv) S 1 ...", ')' is at index 9 and st[11] is 'S'.
    size_t paren = st.rfind(')');
    if (name == comm + "\n" && line.find(what) != std::string::npos && paren != std::string::npos &&
        paren + 2 < st.size())
      found.emplace_back(pid, st[paren + 2]);
  }
  closedir(proc);
  return found;
}

// True when no matching process is left or every one left is a zombie.
bool AllGone(const std::string& comm, const std::string& what) {
  for (auto [pid, state] : Processes(comm, what))
    if (state != 'Z') return false;  // a zombie has ended; only its parent's reaping is left
  return true;
}

TEST_F(PreviewTest, EndingThePlayersByNameEndsTheMpvTheyStarted) {
  if (!test::HaveTool("mpv") || !test::HaveTool("setpriv")) GTEST_SKIP() << "mpv or setpriv missing";
  // With both variables unset, the player gets no display server from the environment.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  std::string movie = dir_ / "long_movie.avi";
  // A 120 s clip, long enough that mpv is still playing when the next preview ends it.
  ASSERT_EQ(test::Run("ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=120:size=160x120:rate=10 -c:v mpeg4 " +
                      movie),
            0);
  std::vector<QString> boxes;
  SetMessageBoxHook([&](CMessageBox& box) {
    boxes.push_back(box.GetText());
    box.GetControl<QAbstractButton>("okbtn")->click();
  });
  SetPlayerDirectory(GetAppDirectory());  // the real launcher beside the executable
  PlayVideo(&main_, movie);
  std::vector<std::pair<int, char>> mpv;
  // mpv may take many seconds to start on a loaded machine (a sanitized test run beside a build).
  for (int i = 0; i < 1200 && mpv.empty(); ++i) {
    mpv = Processes("mpv", movie);
    if (mpv.empty()) test::Pump(50);
  }
  // Exactly one mpv and one launcher must have the movie in their command lines.
  ASSERT_EQ(mpv.size(), 1u) << "the launcher runs mpv";
  ASSERT_EQ(Processes(kVideoPlayerName, movie).size(), 1u);
  // Gives the output watch time to read mpv's percent, so no box should have appeared.
  test::Pump(500);
  EXPECT_TRUE(boxes.empty()) << "mpv prints its percentage";

  // The next preview ends the players by name, and mpv goes with its launcher.
  EXPECT_EQ(PreviewSelectedFile(Request(), Record("photo_one.jpg")), kProgressDone);
  bool gone = false;
  // Up to 30 s: on a loaded machine the killed mpv may be slow to be taken down.
  for (int i = 0; i < 600 && !gone; ++i) {
    // Both the launcher and the mpv it started must be gone or zombies.
    gone = AllGone("mpv", movie) && AllGone(kVideoPlayerName, movie);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "mpv still plays after its launcher was ended";
  // The photo is still previewed after the players were ended.
  EXPECT_EQ(ImagesIn(pane_), 1);
}

TEST_F(PreviewTest, AudioGoesToItsPlayerWhichTheNextPreviewEnds) {
  test::TempDir players;
  // The script loops forever after writing its arguments, so it runs until something ends it.
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\nwhile :; do sleep 0.1; done\n";
  test::WriteFileBytes(players / kAudioPlayerName, std::vector<uint8_t>(script.begin(), script.end()));
  fs::permissions(players / kAudioPlayerName, fs::perms::owner_all);
  SetPlayerDirectory(players.Path());
  EXPECT_EQ(PreviewSelectedFile(Request(), Record("song_track.wav")), kProgressDone);
  std::vector<std::pair<int, char>> running;
  for (int i = 0; i < 500 && running.empty(); ++i) {  // up to 10 s on a loaded machine
    // Matched by the players folder, which appears in the script's command line.
    running = Processes(kAudioPlayerName, players.Path());
    if (running.empty()) test::Pump(20);
  }
  ASSERT_EQ(running.size(), 1u) << "the audio player runs";
  // args.txt is written after the process starts, so this waits up to 500 × 20 ms = 10 s for it.
  for (int i = 0; i < 500 && !fs::exists(players / "args.txt"); ++i) test::Pump(20);
  std::vector<uint8_t> args = test::ReadFileBytes(players / "args.txt");
  // The audio player gets only the temporary path, and the sound is written to tmp.avi as well.
  EXPECT_EQ(std::string(args.begin(), args.end()), TempPreview("tmp.avi") + "\n");
  // The extracted file must match the card's bytes exactly.
  EXPECT_TRUE(test::ReadFileBytes(TempPreview("tmp.avi")) == card_.files.at("song_track.wav"));
  EXPECT_TRUE(pane_.toPlainText().trimmed().isEmpty());

  EXPECT_EQ(PreviewSelectedFile(Request(), Record("photo_three.jpg")), kProgressDone);
  bool gone = false;
  // Up to 30 s: on a loaded machine the killed mpv may be slow to be taken down.
  for (int i = 0; i < 600 && !gone; ++i) {
    gone = AllGone(kAudioPlayerName, players.Path());
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "the next preview ends the audio player";
}

// For example, "Playing: x.avi\n", " (Video) ", "(5", "%)\r" gives 2 lines: one ended by \n and
// one by \r, and a percent split across chunks still counts. In the first case the unterminated
// "AV: 00:00:02" is not counted, and in the third "\r\n" ends a single line.
TEST(PlayerOutputWatchTest, APercentInAnyPieceOfTheOutputCounts) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool percent;
    size_t lines;
  };
  const Case cases[] = {
      {"status lines ended by carriage returns", {"AV: 00:00:01 / 00:00:03 (33%)\r", "AV: 00:00:02"}, true, 1},
      {"percent in a later chunk", {"Playing: x.avi\n", " (Video) ", "(5", "%)\r"}, true, 2},
      {"no percent", {"Playing: x.avi\r\n", "Exiting... (Errors when loading file)\n"}, false, 2},
      {"nothing", {}, false, 0},
  };
  for (const Case& c : cases) {
    PlayerOutputWatch watch;
    for (const std::string& chunk : c.chunks) watch.Feed(chunk);
    EXPECT_EQ(watch.SawPercent(), c.percent) << c.name;
    EXPECT_EQ(watch.Lines().size(), c.lines) << c.name;
  }
}

// "a.MP4" shows that the extension is matched regardless of case. "README" and "a." have no usable
// extension and are not media.
TEST(MediaKindTest, ExtensionsChooseThePlayer) {
  struct Case {
    const char* name;
    bool media, audio;
  };
  const Case cases[] = {{"a.mp3", true, true}, {"a.MP4", true, false}, {"a.rm", true, true},
                        {"a.jpg", false, false}, {"README", false, false}, {"a.", false, false}};
  for (const Case& c : cases) {
    MediaKind kind = MediaKindOf(c.name);
    EXPECT_EQ(kind.media, c.media) << c.name;
    EXPECT_EQ(kind.audio, c.audio) << c.name;
  }
}

}  // namespace
}  // namespace tallow
