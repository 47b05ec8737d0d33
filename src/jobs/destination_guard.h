// Whether a folder lies on what a scan reads. Recovered files written there could overwrite the very
// files still waiting to be recovered, so both front ends refuse such a folder before writing.
//
// The answer follows device numbers and file identities, never path strings: a folder is on the
// source when its file system lives on the scanned disk (any partition of it, or a device built on it
// such as a device-mapper volume), on a loop device whose backing file is the scanned image or lies on
// the scanned disk, or on a FUSE file system (ntfs-3g, exfat-fuse, fuse2fs ...) whose source is the
// scanned image or device. Bind mounts and symbolic links lead to the same answer as the place they
// show. An image file's own disk is not its source: recovering next to an image file is fine.
#pragma once

#include <string>

namespace tallow {

// sourcePath names what was scanned: a block device (a disk or a partition) or an image file.
// folder need not exist yet; the nearest folder above it that exists is judged.
bool DestinationOnSource(const std::string& sourcePath, const std::string& folder);

}  // namespace tallow
