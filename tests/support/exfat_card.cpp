/*
 * Creates an exFAT image with truncate and mkfs.exfat, then mounts it through a loop device and
 * exfat-fuse. Format and the destructor both call Unmount first, so formatting never runs on a
 * mounted image.
 */
#include "support/exfat_card.h"

#include <filesystem>

namespace tallow::test {

bool CanMakeExfatCards() {
  return CanUseLoopDevices() && std::filesystem::exists("/dev/fuse") && HaveTool("mkfs.exfat") &&
         HaveTool("mount.exfat-fuse");
}

ExfatCard::ExfatCard(const std::string& image, uint64_t sizeMiB, const std::string& label) : image_(image) {
  // Removing first makes truncate start from an empty file, so no bytes from an older image
  // survive.
  std::filesystem::remove(image);
  ok_ = Run("truncate -s " + std::to_string(sizeMiB) + "M '" + image + "'") == 0 && Format(label);
}

ExfatCard::~ExfatCard() { Unmount(); }

bool ExfatCard::Format(const std::string& label) {
  Unmount();
  return Run("mkfs.exfat -L '" + label + "' '" + image_ + "'") == 0;
}

bool ExfatCard::Mount() {
  if (mounted_) return true;
  loop_ = std::make_unique<LoopDevice>(image_, false, 0, false);
  if (!loop_->Ok()) return false;
  mounted_ = Run("mount.exfat-fuse '" + loop_->Device() + "' '" + mount_.Path() + "'") == 0;
  // Dropping the loop device on failure lets a later Mount try again from scratch.
  if (!mounted_) loop_.reset();
  return mounted_;
}

void ExfatCard::Unmount() {
  if (mounted_) {
    Run("sync; umount '" + mount_.Path() + "'");
    mounted_ = false;
  }
  loop_.reset();
}

}  // namespace tallow::test
