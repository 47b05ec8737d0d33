// What the file system under a folder is, for the checks before a disk image is written there.
#pragma once

#include <string>

namespace tallow {

// "FAT32", "FAT" (FAT12/16), "NTFS", another name the kernel gives, or "" when the folder cannot be
// examined. FAT32 is told apart from FAT12/16 by the volume's boot sector (its type text, or a zero
// 16-bit sectors-per-FAT field); an unreadable boot sector answers "FAT".
std::string GetFileSystemName(const std::string& folder);

}  // namespace tallow
