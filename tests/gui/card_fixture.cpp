/*
 * Builds test inputs for the job window tests and the helpers that watch them. MakeCardImage
 * writes the source files with external tools, records their bytes in card.files, then builds a
 * FAT32 image with one shell command and deletes the camera folder's files on it. MessageSink is a
 * real window that only records message numbers. Pump runs the Qt event loop long enough for
 * posted messages to arrive, and FindRecord picks a result by name.
 */
#include "gui/card_fixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace tallow::test {

CardImage MakeCardImage(const TempDir& dir, const std::string& name, int sizeMiB) {
  CardImage card;
  // Any missing tool returns a card with an empty path, which callers take as a skip.
  for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "mdel", "convert", "ffmpeg"})
    if (!HaveTool(tool)) return card;
  std::string files = dir / (name + "_files");
  if (Run("mkdir -p " + files) != 0) return card;
  const char* gradients[] = {"red-blue", "green-yellow", "white-black"};
  // The widths are 320, 360 and 400 for i = 0, 1, 2, so each photo has its own size.
  for (int i = 0; i < 3; ++i) {
    std::string photo = files + "/" + kCardPhotos[i];
    if (Run("convert -size " + std::to_string(320 + 40 * i) + "x240 gradient:" + gradients[i] + " -quality 90 " +
            photo) != 0)
      return card;
  }
  // A one-second test pattern at 10 frames per second, kept small.
  if (Run("ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=1:size=160x120:rate=10 -c:v mpeg4 " + files +
          "/video_clip.avi") != 0)
    return card;
  if (Run("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 " + files + "/song_track.wav") != 0)
    return card;
  // A JPEG header in front of bytes that no decoder can read.
  std::vector<uint8_t> broken = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00,
                                 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  std::vector<uint8_t> noise = RandomBytes(6000, 7);
  // JPEG markers start with 0xFF, so removing every 0xFF byte leaves the body after the header
  // without a single marker.
  for (uint8_t& b : noise)
    if (b == 0xFF) b = 0x7F;  // no marker at all
  broken.insert(broken.end(), noise.begin(), noise.end());
  WriteFileBytes(files + "/broken_picture.jpg", broken);
  std::vector<uint8_t> text(3000);
  // The alphabet repeated: text[0] is 'a', text[25] is 'z', text[26] is 'a' again.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('a' + i % 26);
  WriteFileBytes(files + "/notes.txt", text);
  WriteFileBytes(files + "/meeting_notes.txt", text);
  WriteFileBytes(files + "/README_FIRST", std::vector<uint8_t>(text.begin(), text.begin() + 700));
  // Bytes are read back from disk, so the map holds exactly what the tools wrote.
  for (const char* f : {kCardPhotos[0], kCardPhotos[1], kCardPhotos[2], "broken_picture.jpg", "video_clip.avi",
                        "meeting_notes.txt", "README_FIRST", "song_track.wav", "notes.txt"})
    card.files[f] = ReadFileBytes(files + "/" + f);

  card.path = dir / (name + ".img");
  std::string image = " -i " + card.path;
  // Long names (more than 8.3), so that the deleted entries keep their names.
  std::string inCamera = files + "/" + kCardPhotos[0] + " " + files + "/" + kCardPhotos[1] + " " + files + "/" +
                         kCardPhotos[2] + " " + files + "/broken_picture.jpg " + files + "/video_clip.avi " + files +
                         "/meeting_notes.txt " + files + "/README_FIRST " + files + "/song_track.wav";
  // truncate makes a sparse file; the files are copied into DCIM/100CAM, notes.txt to the root,
  // then mdel removes everything in 100CAM, leaving deleted entries over their data.
  std::string cmd = "truncate -s " + std::to_string(sizeMiB) + "M " + card.path + " && mkfs.fat -F 32 --invariant " +
                    card.path + " >/dev/null && mmd" + image + " ::/DCIM ::/DCIM/100CAM && mcopy" + image + " " +
                    inCamera + " ::/DCIM/100CAM/ && mcopy" + image + " " + files + "/notes.txt ::/ && mdel" + image +
                    " ::/DCIM/100CAM/*";
  // The whole command runs in one shell with a fixed SOURCE_DATE_EPOCH; on failure only the path
  // is cleared, and files stays filled.
  if (Run("SOURCE_DATE_EPOCH=1600000000 sh -c '" + cmd + "'") != 0) card.path.clear();
  return card;
}

std::unique_ptr<PartitionEntry> ImageEntry(const std::string& path, uint16_t tag) {
  auto entry = std::make_unique<PartitionEntry>();
  entry->imagePath = path;
  entry->imageVolumeTag = tag;
  return entry;
}

MessageSink::MessageSink() : CPopUpWnd("LikeItWnd") {
  Create(nullptr, 520, 230);
  Show();
}

bool MessageSink::HandleMessage(int message, qintptr, qintptr, qintptr*) {
  // Every message is kept, in arrival order, and reported as handled.
  messages.push_back(message);
  return true;
}

void Pump(int ms) {
  QEventLoop loop;
  // The timer ends the loop after ms; until then exec dispatches pending events, including posted
  // messages.
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Returns the first match as a pointer into records, valid only while that vector is unchanged.
const ResultRecord* FindRecord(const RecordVector& records, const std::string& name) {
  for (const ResultRecord& r : records)
    if (r.Name() == name) return &r;
  return nullptr;
}

}  // namespace tallow::test
