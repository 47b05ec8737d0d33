// Helpers shared by the tests: temporary folders, shell commands, loop devices, file contents.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tallow::test {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points XDG_DATA_HOME at a temporary folder for the life of the object, so that scan folders and
// the history index of a test never touch the user's own.
class ScopedDataHome {
 public:
  ScopedDataHome();
  ~ScopedDataHome();
  const std::string& Path() const { return dir_.Path(); }

 private:
  TempDir dir_;
  std::string old_;
  bool hadOld_ = false;
};

// Runs a shell command; returns its exit status (-1 when it could not run). Output goes to *output
// when given, else to the test's log.
int Run(const std::string& command, std::string* output = nullptr);
// True when a program is on PATH.
bool HaveTool(const std::string& name);
// True when the process may attach loop devices (root and /dev/loop-control present).
bool CanUseLoopDevices();

// A loop device attached to an image file read-only (or read-write for building fixtures), detached
// again in the destructor. With partitions, partx adds /dev/loopNpK nodes.
class LoopDevice {
 public:
  LoopDevice(const std::string& image, bool partitions = false, uint32_t sectorSize = 0, bool readOnly = true);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  bool Ok() const { return !device_.empty(); }
  const std::string& Device() const { return device_; }  // "/dev/loop7"
  std::string Name() const;                              // "loop7"

 private:
  std::string device_;
};

// A block device with unreadable sectors: a loop device over the one file of a small FUSE file system
// (tests/support/failing_fs.py) that serves an image and answers EIO for reads touching the given
// byte ranges. Unmounted and detached again in the destructor.
bool CanUseFailingDevices();
class FailingDevice {
 public:
  // goneFlag: while a file of that name exists, every read answers goneErrno ("ENXIO", "ENODEV"), as
  // a card that was taken out.
  FailingDevice(const std::string& image, const std::vector<std::pair<uint64_t, uint64_t>>& badByteRanges,
                const std::string& goneFlag = "", const std::string& goneErrno = "ENXIO");
  ~FailingDevice();
  FailingDevice(const FailingDevice&) = delete;
  FailingDevice& operator=(const FailingDevice&) = delete;
  bool Ok() const { return loop_ && loop_->Ok(); }
  const std::string& Device() const { return loop_->Device(); }
  // The FUSE file the loop device reads (its reads answer the FUSE errors themselves).
  std::string File() const { return mount_ / "disk"; }

 private:
  TempDir mount_;
  bool mounted_ = false;
  std::unique_ptr<LoopDevice> loop_;
};

// A tmpfs mounted on a folder (created when missing) with the given options ("size=100k"), for
// destinations that fill up or refuse writes; unmounted again in the destructor. Needs root.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& path, const std::string& options);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool Ok() const { return mounted_; }
  const std::string& Path() const { return path_; }
  // Remounts it read-only, as a locked card or a read-only share is.
  bool MakeReadOnly();

 private:
  std::string path_;
  bool mounted_ = false;
};

// The clusters of a file or folder on a FAT image ("DCIM/100CANON"), first to last, as mtools'
// mshowfat lists them; empty when it cannot.
std::vector<uint32_t> FatClusters(const std::string& image, const std::string& path);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Deterministic pseudo-random bytes.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);
// The folder of committed test data (tests/data).
std::string TestDataDir();

}  // namespace tallow::test
