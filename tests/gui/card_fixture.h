// Card images for the job window tests, made by the real tools (mkfs.fat, mtools, ImageMagick,
// ffmpeg), and a stand-in for the main window that records the messages the jobs post to it.
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jobs/partition_entry.h"
#include "support/test_support.h"
#include "ui/popup_wnd.h"

namespace tallow::test {

struct CardImage {
  std::string path;
  // Name -> bytes of every file put on the card (deleted ones included).
  std::map<std::string, std::vector<uint8_t>> files;
};

inline constexpr const char* kCardPhotos[] = {"photo_one.jpg", "photo_two.jpg", "photo_three.jpg"};

// A FAT32 card of sizeMiB (sparse) whose folder DCIM/100CAM/ held the three photos, broken_picture.jpg
// (a JPEG header over bytes no decoder reads), video_clip.avi, song_track.wav, meeting_notes.txt and README_FIRST (no extension), all deleted; notes.txt stays at the
// top. Empty path when a tool is missing.
CardImage MakeCardImage(const TempDir& dir, const std::string& name, int sizeMiB = 40);

// An entry for an image file with the given tag (no engine yet).
std::unique_ptr<PartitionEntry> ImageEntry(const std::string& path, uint16_t tag);

// A window that receives the jobs' posted messages (the main window's part in these tests).
class MessageSink : public CPopUpWnd {
 public:
  MessageSink();
  bool HandleMessage(int message, qintptr wParam, qintptr lParam, qintptr* result) override;
  std::vector<int> messages;
};

// Processes events for ms milliseconds (posted messages arrive).
void Pump(int ms);

// The record of an engine's search with this name, or nullptr.
const ResultRecord* FindRecord(const RecordVector& records, const std::string& name);

}  // namespace tallow::test
