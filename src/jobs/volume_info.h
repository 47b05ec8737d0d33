// What the file system under a folder is, for the checks before a disk image is written there.
#pragma once

#include <string>

namespace tallow {

// "FAT32", "FAT" (FAT12/16), "NTFS", "FUSE", "EXT4", "OTHER", or "" when the folder cannot be
// examined. FAT32 is told apart from FAT12/16 by the volume's boot sector, decoded as the FAT engines
// decode it; a boot sector that cannot be read or decoded answers "FAT".
std::string GetFileSystemName(const std::string& folder);

}  // namespace tallow
