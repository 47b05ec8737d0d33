// exFAT card images made by the real tools: mkfs.exfat (exfatprogs) formats the image, and files are
// written and deleted through exfat-fuse on a loop device, as a camera or a computer would.
#pragma once

#include <memory>
#include <string>

#include "support/test_support.h"

namespace tallow::test {

// Root, loop devices, /dev/fuse, mkfs.exfat and mount.exfat-fuse.
bool CanMakeExfatCards();

class ExfatCard {
 public:
  // Creates (or replaces) an image of sizeMiB and formats it.
  ExfatCard(const std::string& image, uint64_t sizeMiB, const std::string& label = "CARD");
  ~ExfatCard();
  ExfatCard(const ExfatCard&) = delete;
  ExfatCard& operator=(const ExfatCard&) = delete;

  bool Ok() const { return ok_; }
  // Mounts the image read-write; Root() is the mount point while mounted.
  bool Mount();
  // Unmounts (flushing everything to the image) and detaches the loop device.
  void Unmount();
  // Formats the image again (a quick format, as a camera's "format card" does). Unmounted first.
  bool Format(const std::string& label = "CARD");
  const std::string& Root() const { return mount_.Path(); }
  std::string operator/(const std::string& name) const { return mount_.Path() + "/" + name; }

 private:
  std::string image_;
  TempDir mount_;
  std::unique_ptr<LoopDevice> loop_;
  bool mounted_ = false;
  bool ok_ = false;
};

}  // namespace tallow::test
