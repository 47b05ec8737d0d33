// Sample files of the formats the program recognises: made by the real tools (ImageMagick, ffmpeg,
// sox, gzip, zip, sqlite3) when they are installed, or built byte by byte for formats no tool here
// writes. Deterministic: the same kind gives the same bytes on every run with the same tools.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallow::test {

// Kinds made by tools: jpg png gif bmp tif psd ico wav mp3 (and mp3_short, mp3_22k, mp3_tags) aac
// (ADTS; aac_id3 with an ID3v2 tag) mp2 mpeg m1v mp4 mov 3gp avi flv mkv ts
// wmv rm swf mxf gz zip docx xlsx pptx db ttf heic avif webp zip_dd (data descriptors) odt epub m4a m4v 3g2 mp41 (an mp4
// of brand mp41); the larger tif_strips
// (many strips), mp4_faststart, mp4_long, mov_long (JPEG frames in its media data), mkv_long; and
// mp4_cover (a JPEG cover that starts on a sector boundary inside the file); camera photos with an
// Exif thumbnail and no JFIF segment: jpg_camera (baseline, grey, optimised Huffman tables),
// jpg_progressive, and jpg_mpf (a Multi-Picture preview image behind the photo's end marker). The file is written
// into folder; empty when the tool is missing or fails.
std::vector<uint8_t> MakeToolSample(const std::string& kind, const std::string& folder);

// Kinds built here: mid ape mmf mts exif pdf (with an incremental update) cr3 (from the published
// box layout) 7z rar cab exe dll sys gho dbx pst, and compound files laid out as the Office programs
// write them: doc xls ppt msg fla thumbs (Thumbs.db) ole (a compound file of no known kind), fla_doc
// (a Word document told only by its directory), doc4k (4096-byte sectors) and doc_big (a table of
// more than 109 sectors, listed in DIFAT sectors). LibreOffice's own doc_lo xls_lo ppt_lo are tool
// kinds.
std::vector<uint8_t> MakeCraftedSample(const std::string& kind);

// One stream of a compound file: its name and its bytes.
struct CompoundStream {
  std::u16string name;
  std::vector<uint8_t> data;
};
// A compound file of the streams at its top level, in sectors of 1 << shift bytes (9 or 12), with
// the root entry's class id when given.
std::vector<uint8_t> CompoundFile(const std::vector<CompoundStream>& streams, const uint8_t* rootClsid,
                                  uint32_t shift = 9);

// A photo as cameras write it, from two JPEGs (JFIF or not): the start marker, an Exif APP1 segment
// whose IFD1 holds thumbnail as its JPEG thumbnail, then main's segments, and no JFIF segment. A
// nonzero thumbnailEnd pads the segment so that the thumbnail's end marker ends at that offset of the
// file (empty when it cannot).
std::vector<uint8_t> CameraJpeg(const std::vector<uint8_t>& main, const std::vector<uint8_t>& thumbnail,
                                size_t thumbnailEnd);

// A sample of the kind, crafted or made by its tool once per process (empty when neither can).
const std::vector<uint8_t>& Sample(const std::string& kind);

}  // namespace tallow::test
