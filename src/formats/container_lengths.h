// Lengths that formats state themselves. A container file (ISO base media, Matroska, FLV, an MPEG
// program stream, TIFF, ZIP, ...) can be measured by walking its own structure: boxes, elements,
// tags, packs, IFDs, headers. Each reader here is a pure function over the bytes of a candidate file
// fetched through FileBytes, so the same code measures a file on a device (reading ahead as far as
// the structure points) and a buffer in a test or a fuzz run. A reader answers nothing when the
// structure cannot be followed; the caller then keeps the format's scanning rule.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tallow {

struct CarvingContext;

// The bytes of a candidate file, counted from its first byte.
class FileBytes {
 public:
  virtual ~FileBytes() = default;
  // No length reaches past this: the smaller of the format's cap and what the source holds.
  virtual uint64_t Limit() const = 0;
  // Copies the bytes [offset, offset + out.size()). False when any of them lies at or past Limit()
  // or cannot be read; out is then unspecified.
  virtual bool Read(uint64_t offset, std::span<uint8_t> out) = 0;
};

// A file held in memory, limited to its bytes or to limit, whichever is smaller.
class MemoryFileBytes final : public FileBytes {
 public:
  explicit MemoryFileBytes(std::span<const uint8_t> bytes, uint64_t limit = UINT64_MAX);
  uint64_t Limit() const override { return limit_; }
  bool Read(uint64_t offset, std::span<uint8_t> out) override;

 private:
  std::span<const uint8_t> bytes_;
  uint64_t limit_;
};

// The candidate file on the carving context's device, from its start sector on: the header sector
// from memory, the rest read through the context's work buffer a block at a time. Every block read
// is handed to report (the context and the sectors read so far); a nonzero answer ends the reading,
// and every later Read answers false.
class DeviceFileBytes final : public FileBytes {
 public:
  using Report = int32_t (*)(CarvingContext& context, uint64_t sectorsRead);
  DeviceFileBytes(CarvingContext& context, std::span<const uint8_t> header, uint64_t cap, Report report);
  uint64_t Limit() const override { return limit_; }
  bool Read(uint64_t offset, std::span<uint8_t> out) override;

 private:
  CarvingContext& context_;
  std::span<const uint8_t> header_;
  uint64_t limit_ = 0;
  Report report_;
  uint64_t block_ = UINT64_MAX;  // the block held in the work buffer
  uint64_t blockValid_ = 0;      // bytes of it that were read
  uint64_t sectorsRead_ = 0;
  bool stopped_ = false;
};

// The candidate file from the context's current sector on, for the detectors: the sector in hand
// from memory, the rest read a few sectors at a time into a buffer of its own (detectors run inside
// the length rules' scans, which hold the context's work buffer). Limited by the device's end.
class SectorFileBytes final : public FileBytes {
 public:
  SectorFileBytes(const CarvingContext& context, std::span<const uint8_t> sector);
  uint64_t Limit() const override { return limit_; }
  bool Read(uint64_t offset, std::span<uint8_t> out) override;

 private:
  const CarvingContext& context_;
  std::span<const uint8_t> sector_;
  uint64_t limit_ = 0;
  std::vector<uint8_t> piece_;
  uint64_t pieceStart_ = UINT64_MAX;  // the file offset of the sectors in piece_
  uint64_t pieceValid_ = 0;
};

// The structures the readers know. Each names the evidence it needs before its answer is trusted.
enum class Container : uint8_t {
  kIsoMovie,   // ftyp/moov/mdat boxes (mp4, mov, 3gp, ...): needs moov and mdat
  kIsoStill,   // HEIF/AVIF/CR3 boxes: needs meta or moov, and mdat
  kMatroska,   // EBML header and Segment (mkv, webm)
  kFlv,        // FLV header and tags with back-pointers
  kMpegPs,     // MPEG-1/2 program stream packs and PES packets
  kTiff,       // TIFF IFDs, strips, tiles, sub-IFDs (and the raws built on TIFF)
  kZip,        // local headers, central directory and end record (docx, jar, apk, epub, ...)
  kWebp,       // RIFF "WEBP" and its chunks
  kPsd,        // Photoshop sections and raw or RLE image data
  kRealMedia,  // RealMedia chunks
  kMxf,        // MXF KLV packets from the header partition to the footer and RIP
  kM2ts,       // 192-byte packets of an AVCHD stream
  kJpeg,       // JPEG marker segments and entropy-coded scans up to the main image's end marker
  kCompound,   // a compound file's header and sector allocation table (doc, xls, ppt, msg, ...)
  kMpegAudio,  // an ID3v2 tag, MPEG audio frames (mp3), then APE, Lyrics3 and ID3v1 tags
  kAdts,       // AAC in ADTS frames (aac), an ID3v2 tag before them allowed
};

// The exact length of the file of the given structure, at most f.Limit(); nothing when the
// structure cannot be followed or lacks the evidence its kind needs.
std::optional<uint64_t> MeasureContainer(Container kind, FileBytes& f);

std::optional<uint64_t> MeasureIsoMedia(FileBytes& f, bool still);
std::optional<uint64_t> MeasureMatroska(FileBytes& f);
std::optional<uint64_t> MeasureFlv(FileBytes& f);
std::optional<uint64_t> MeasureMpegProgramStream(FileBytes& f);
std::optional<uint64_t> MeasureTiff(FileBytes& f);
std::optional<uint64_t> MeasureZip(FileBytes& f);
std::optional<uint64_t> MeasureWebp(FileBytes& f);
std::optional<uint64_t> MeasurePsd(FileBytes& f);
std::optional<uint64_t> MeasureRealMedia(FileBytes& f);
std::optional<uint64_t> MeasureMxf(FileBytes& f);
std::optional<uint64_t> MeasureM2ts(FileBytes& f);
std::optional<uint64_t> MeasureJpeg(FileBytes& f);
std::optional<uint64_t> MeasureCompoundFile(FileBytes& f);
std::optional<uint64_t> MeasureMpegAudio(FileBytes& f);
std::optional<uint64_t> MeasureAdts(FileBytes& f);
// The number of consistent ADTS frames (same profile, sample rate and channels) from offset on, at
// most max: the detector's test of an AAC stream.
uint32_t CountAdtsFrames(FileBytes& f, uint64_t offset, uint32_t max);

// What a compound file holds, told by its directory: the names of the streams and storages at its
// top level (WordDocument, Workbook, ...) and the root entry's class id.
enum class CompoundKind : uint8_t {
  kUnknown,     // a compound file of another kind, or one whose directory cannot be read
  kWord,        // WordDocument
  kExcel,       // Workbook or Book
  kPowerPoint,  // PowerPoint Document
  kOutlook,     // an Outlook message: __substg1.0_ properties
  kThumbs,      // a Windows thumbnail cache (Thumbs.db): Catalog
  kFlash,       // a Flash authoring file: Contents with Page or Symbol streams
};
// Nothing when the bytes do not start with a compound file's header; kUnknown when the header is
// sound but the directory cannot be read or names nothing known.
std::optional<CompoundKind> IdentifyCompoundFile(FileBytes& f);

// The end of a PDF's last "%%EOF" line in bytes (the marker and the end-of-line behind it), or
// nothing. Incremental updates append sections that each end in such a line; the last one ends the
// file.
std::optional<size_t> LastPdfEofEnd(std::span<const uint8_t> bytes);

}  // namespace tallow
