// CProfessionalFatRecovery: FAT files and folders found without trusting any FAT or directory tree.
// The combined deep scan reads every sector of the device once and hands this engine the sectors
// that look like directory data. From them the engine works out where FAT data areas lie (from the
// boot sector, or inferred from directory starts when the boot sector is gone), which cluster each
// directory sector belongs to, decodes the entries (long names joined across sectors, deleted
// entries included), writes file records as soon as their location is known, and at the end rebuilds
// the folder tree; a directory whose own entry was never seen becomes "LostFolder<cluster>". Files
// are read back as runs of consecutive clusters from their first cluster.
//
// How the walk drives it, in this order:
//   CreateResultStore(nullptr)      a new "Pro_Fat_" result file (or a name: continue that file)
//   LoadBootLayout()                the layout the volume's boot sector gives, if it has one
//   for every sector, in device order, at its absolute device sector number:
//     IsDotPair(sector)          -> AddDirectoryStart(sector, number)
//     else DirBlockLooksValid()  -> AddDirectorySector(sector, number)
//     (OfferSector does exactly this test and hand-off and tells whether it took the sector)
//   FinishScan()                    after the last sector (also after a cancelled walk)
// The two per-sector entry points cost a few comparisons for a sector that continues a directory
// already placed; reads of the device happen only for sectors that name other directories (their
// "." / ".." entries, cached) and for the content check of each file written.
//
// Memory stays bounded whatever the device holds (DeepFatLimits): sectors that cannot be placed yet
// are remembered by number (16 bytes each) and read again when the scan ends, long-name tails are at
// most 512 bytes each and limited in number, and every list and map has a ceiling. What does not fit
// is dropped and counted (Usage()), never allowed to grow the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "disk/sector_device.h"
#include "engine/recovery_engine_base.h"

namespace tallow {

// Where one FAT data area lies on the device, in device sectors.
struct FatLayout {
  uint32_t sectorsPerCluster = 1;
  uint32_t dataOffset = 0;    // from volumeStart to the first sector of cluster 2
  uint64_t volumeStart = 0;   // absolute first sector of the volume
  uint32_t rootSectors = 32;  // FAT12/16 root directory region just below the data area
  bool fat16 = false;         // known (from a boot sector) to use 16-bit cluster numbers or fewer

  uint64_t DataStart() const { return volumeStart + dataOffset; }
  // Absolute first sector of cluster n >= 2; cluster 0 is the FAT12/16 root region. Cluster 1 names
  // no sector (UINT64_MAX), like any cluster whose sector would not fit 64 bits.
  uint64_t ClusterSector(uint32_t cluster) const;
  // The cluster whose first sector is sector; false off a cluster boundary or below the data area.
  bool ClusterStartingAt(uint64_t sector, uint32_t* cluster) const;
  // The cluster that holds sector (FAT12/16 root region: 0); false below the data area otherwise.
  bool ClusterHolding(uint64_t sector, uint32_t* cluster) const;
  bool operator==(const FatLayout&) const = default;
};

// Ceilings on what the engine keeps in memory during a scan, whatever the device holds. With the
// defaults the engine's lists and maps stay under about 60 MiB on any device, a 64 GB card full of
// directory-looking sectors included; an ordinary card needs a few MiB. Tests lower them.
struct DeepFatLimits {
  size_t maxOrphans = size_t{1} << 19;             // sectors to place at the end: 20 bytes each, 10 MiB
  size_t maxFragments = 4096;                      // long-name tails of at most 512 bytes: 2.5 MiB
  size_t maxPendingBytes = size_t{12} << 20;       // file entries waiting for a layout
  size_t maxFolderBytes = size_t{16} << 20;        // directory entries seen
  size_t maxLocations = size_t{1} << 17;           // directories holding recorded files: ~72 bytes each
  size_t maxFoundDirectories = size_t{1} << 16;    // directory starts kept for inferring layouts: 1 MiB
  size_t maxProbeCache = size_t{1} << 16;          // cached first sectors and depths: ~64 bytes each
  size_t maxLayouts = 64;                          // data areas told apart
};

class CProfessionalFatRecovery final : public RecoveryEngineBase {
 public:
  explicit CProfessionalFatRecovery(const DeepFatLimits& limits = {});
  ~CProfessionalFatRecovery() override;
  CProfessionalFatRecovery(const CProfessionalFatRecovery&) = delete;
  CProfessionalFatRecovery& operator=(const CProfessionalFatRecovery&) = delete;

  // Open once; a second call returns 0 and changes nothing. The volume is the whole image (first
  // sector 0) or [firstSector, firstSector + sectorCount) of the disk.
  int32_t OpenImage(const std::string& path, uint16_t volumeTag) override;
  int32_t OpenDisk(int32_t driveNumber, uint64_t firstSector, uint64_t sectorCount, uint16_t volumeTag) override;
  // Never scanned on its own: the combined deep scan drives the entry points below.
  int32_t Scan(const char*) override { return 0; }

  // Forgets everything a previous scan kept and opens a result store: a new "Pro_Fat_" file in the
  // current scan folder (name null), or the named one (a continued scan appends to it).
  int32_t CreateResultStore(const std::string* name);
  // Adds the layout of the volume's boot sector when it has a FAT one. 0 (also when there is none),
  // or the read's error.
  int32_t LoadBootLayout();

  // Per-sector entry points of the walk. sector is one device sector (the walk's sector size) at
  // absolute device sector number sectorNumber; the bytes are only read during the call.
  // A sector that starts with the "." and ".." entries of a directory:
  void AddDirectoryStart(std::span<const uint8_t> sector, uint64_t sectorNumber);
  // Any other sector that passed the directory-block test:
  void AddDirectorySector(std::span<const uint8_t> sector, uint64_t sectorNumber);
  // Both tests and the hand-off in one: true when the sector went to one of the two entry points.
  bool OfferSector(std::span<const uint8_t> sector, uint64_t sectorNumber);
  // Places the sectors kept for later, writes the folder records and the files still waiting. 0.
  int32_t FinishScan();

  // What the engine holds between two sectors of the walk (layouts, directory starts, folder entries,
  // directory locations, files waiting for a layout, long-name tails, sectors kept for later and the
  // last directory context), so that a stopped scan continues as if it had never stopped. Caches
  // that only save reads are not kept. Load replaces the engine's state with the one saved, after
  // CreateResultStore and LoadBootLayout; bytes that are damaged or exceed the engine's limits are
  // refused as a whole (false) and leave the engine as it was.
  void SaveWalkState(std::vector<uint8_t>& out) const;
  bool LoadWalkState(std::span<const uint8_t> bytes);

  struct Usage {
    size_t orphans = 0, fragments = 0, pendingFiles = 0, folders = 0, locations = 0, layouts = 0;
    size_t approxBytes = 0;  // what the lists and maps above hold, roughly
    uint64_t dropped = 0;    // items not kept because a ceiling was reached
  };
  Usage GetUsage() const;
  const std::vector<FatLayout>& Layouts() const { return layouts_; }
  bool HasBootLayout() const { return bootLayout_; }
  uint32_t RootCluster() const { return rootCluster_; }
  uint32_t SectorSize() const { return sectorSize_; }

 protected:
  std::unique_ptr<RecordContent> OpenContent(const ResultRecord& record, int32_t* status) override;

 private:
  static constexpr uint16_t kNoLayout = 0xFFFF;

  // What a directory entry says about a file or folder, decoded once.
  struct FoundEntry {
    std::string name;
    uint64_t created = 0, accessed = 0, modified = 0;
    uint32_t cluster = 0;
    uint32_t size = 0;
    bool deleted = false;
  };
  struct PendingFile {
    FoundEntry entry;
    uint32_t dirCluster = 0;
    uint64_t sector = 0;  // the directory sector that held the entry
  };
  struct FolderInfo {
    FoundEntry entry;
    uint32_t parent = 0;  // cluster of the directory that holds the entry
    uint16_t layout = kNoLayout;
    uint64_t sector = 0;  // that directory's sector
  };
  struct Location {
    uint16_t layout = kNoLayout;
    uint64_t sector = 0;  // where the directory's data begins
  };
  // The tail of a directory buffer that ended inside a long-name sequence.
  struct Fragment {
    uint8_t checksum = 0;
    uint16_t layout = kNoLayout;
    uint32_t dirCluster = 0;
    uint64_t sector = 0;      // the directory sector the buffer was parsed as
    uint64_t tailSector = 0;  // the sector the tail lies in
    std::vector<uint8_t> bytes;
  };
  // A directory-looking sector that could not be placed yet; its bytes are read again later.
  struct Orphan {
    uint64_t sector = 0;
    uint8_t checksum = 0;  // long-name checksum, or short-name checksum of a live short entry
    uint8_t kind = 0;      // kOrphanPlain / kOrphanLongName / kOrphanShort
    bool used = false;
  };
  // What the first sector of a would-be directory holds.
  struct DirProbe {
    bool readable = false;
    bool start = false;  // "." then ".."
    uint32_t dot = 0;
    uint32_t dotDot = 0;
  };

  void Reset();
  int32_t OpenVolume(uint64_t firstSector, uint64_t sectorCount, uint16_t volumeTag);
  bool ReadAbsolute(uint64_t sector, uint32_t count, std::vector<uint8_t>& out);
  const FatLayout* LayoutAt(uint16_t index) const { return index < layouts_.size() ? &layouts_[index] : nullptr; }
  uint16_t FindLayoutForCluster(uint32_t cluster, uint64_t sector) const;
  uint16_t InferLayout(uint32_t cluster, uint64_t sector);
  uint16_t NearestLayoutBelow(uint64_t sector) const;

  DirProbe ProbeDirectory(uint64_t sector);
  int32_t ReadParentCluster(uint32_t cluster, uint16_t layout, uint32_t* parent);
  uint32_t CountDepth(uint32_t cluster, uint16_t layout);
  uint32_t ContentCheck(const FoundEntry& entry, uint16_t layout);
  uint32_t RecoverHighWord(const FoundEntry& entry, bool directory, uint16_t layout, uint16_t low);

  // Decodes the entries of bytes as directory dirCluster at sector (tailSector: where the last
  // bytes lie). *identified receives the directory the bytes turned out to belong to; fallback, when
  // not 0, is taken when nothing in or about the bytes names their directory.
  std::optional<Fragment> ParseDirectoryBuffer(uint16_t layout, std::span<const uint8_t> bytes, uint32_t dirCluster,
                                               uint64_t sector, uint64_t tailSector, uint32_t fallback = 0,
                                               uint32_t* identified = nullptr);
  void RegisterAncestry(uint32_t dir, uint16_t layout, uint64_t sector);
  void WriteFileRecord(const FoundEntry& entry, uint32_t dirCluster, uint16_t layout, uint64_t sector);
  void WriteFolderRecord(uint32_t cluster, const FoundEntry* entry, uint64_t entrySector, uint32_t parent,
                         uint16_t parentLayout);
  void FlushPendingFiles(size_t firstLayout);

  // Parses fragment + sector as more of the fragment's directory, then follows any sequence that
  // stays open through the kept orphans.
  void ParseJoined(const Fragment& fragment, std::span<const uint8_t> sector, uint64_t sectorNumber);
  void KeepOrFollow(std::optional<Fragment> fragment);
  bool ContinuesFragment(const Fragment& fragment, std::span<const uint8_t> sector, uint64_t sectorNumber) const;
  // The kept fragment this sector continues, if any (the most recent one).
  std::list<Fragment>::iterator FindFragmentFor(std::span<const uint8_t> sector, uint64_t sectorNumber);
  void KeepOrphan(std::span<const uint8_t> sector, uint64_t sectorNumber);
  // Places a sector no context explains; fallback as for ParseDirectoryBuffer. Returns the
  // directory it was taken for (0 when none).
  uint32_t PlaceSector(std::span<const uint8_t> sector, uint64_t sectorNumber, uint32_t fallback = 0);

  DeepFatLimits limits_;
  SectorDevice device_;
  bool opened_ = false;
  uint64_t volumeStart_ = 0;
  uint64_t volumeEnd_ = 0;  // first sector + sector count, clipped to the device
  uint32_t sectorSize_ = kDefaultSectorSize;
  uint32_t rootCluster_ = 2;

  std::vector<FatLayout> layouts_;
  bool bootLayout_ = false;
  size_t layoutsFlushed_ = 0;  // pending files were last tried against layouts below this index
  std::vector<std::pair<uint32_t, uint64_t>> foundDirectories_;
  std::map<uint32_t, FolderInfo> folders_;
  std::map<uint32_t, Location> locations_;
  std::vector<PendingFile> pending_;
  size_t pendingBytes_ = 0;
  size_t folderBytes_ = 0;
  std::list<Fragment> fragments_;
  std::array<uint32_t, 256> fragmentsByChecksum_{};
  std::vector<Orphan> orphans_;
  std::array<std::vector<uint32_t>, 256> orphansByChecksum_;
  size_t orphansUnused_ = 0;

  // The directory cluster last placed by cluster arithmetic (or a directory start): the sectors that
  // follow its first one inside the cluster continue that directory, and a cluster that follows its
  // last sector directly is taken as more of it when nothing else names its directory.
  struct Context {
    bool valid = false;
    uint16_t layout = kNoLayout;
    uint32_t directory = 0;   // the directory the cluster belongs to
    uint64_t sector = 0;      // first sector of the cluster
    uint64_t lastSector = 0;  // last sector parsed as part of it
  } context_;

  std::unordered_map<uint64_t, DirProbe> probes_;
  std::unordered_map<uint64_t, uint32_t> depths_;  // (layout << 32 | cluster) -> CountDepth
  uint64_t dropped_ = 0;
  std::vector<uint8_t> scratch_;
};

}  // namespace tallow
