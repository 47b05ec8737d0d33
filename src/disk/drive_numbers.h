// Drive numbers: the number N of a whole disk, in place of "\\.\PhysicalDriveN". Numbers are handed
// out in discovery order and never reused while the process runs, so a number keeps naming the same
// disk across refreshes of the disk list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallow {

// The sysfs and /dev roots, overridable with TALLOWMERE_SYSFS and TALLOWMERE_DEVFS for tests.
std::string SysfsRoot();
std::string DevfsRoot();

// Whether a /sys/block entry is a disk: ram, zram and loop devices without a backing file are not.
bool IsDiskEntry(const std::string& sysfsRoot, const std::string& blockName);

class DriveNumbers {
 public:
  static DriveNumbers& Instance();

  // Looks at /sys/block again and numbers the disks not seen before (in name order).
  void Refresh();
  // The numbers of the disks present at the last refresh, ascending.
  std::vector<int> Present() const;
  // Kernel name ("sdb", "loop3") of a number handed out, whether or not the disk is still present.
  std::optional<std::string> NameOf(int number) const;
  // The number of a kernel name, refreshing once when it is not known yet.
  std::optional<int> NumberOf(const std::string& blockName);
  // "/dev/<name>" of a number, empty when the number was never handed out; the file's path for an
  // image number.
  std::string DevicePath(int number);
  // A number for an image file (an absolute path), so that a volume inside it can be opened like a
  // volume of a disk. Image numbers are never present and are kept for the process's life; the same
  // path gets the same number. They lie far above any disk's number, so that a scan remembered for an
  // image is never looked up for a disk.
  static constexpr int kFirstImageNumber = 1 << 20;
  int NumberOfImage(const std::string& absolutePath);

 private:
  DriveNumbers() = default;
  struct Entry {
    std::string name;
    bool present = false;
  };
  std::vector<Entry> entries_;      // index = drive number
  std::vector<std::string> images_;  // index = image number - kFirstImageNumber
};

}  // namespace tallow
