// File access in place of CreateFileW/ReadFile/WriteFile: result codes, never exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace tallow {

// Opens a source (device, partition or image) read-only. Sources are never opened for writing.
// On failure the descriptor is invalid and LastError() holds the code.
UniqueFd OpenReadOnly(const std::string& path);

// Output files of the program itself (results, recovered files, images, the history index).
enum class CreateMode {
  kOpenAlways,    // open or create, keep the content (OPEN_ALWAYS)
  kCreateAlways,  // open or create, cut to zero length
  kCreateNew,     // fail with 183/80 when it exists
};
UniqueFd OpenForWriting(const std::string& path, CreateMode mode);

// An exclusive lock on a file of the program's own (created when missing, readable by the user
// only), held while the returned descriptor stays open. Invalid when the file cannot be opened, or
// when another descriptor holds the lock: *heldElsewhere tells the two apart.
UniqueFd LockFileExclusive(const std::string& path, bool* heldElsewhere);

// Reads up to count bytes from the current position in chunks of at most 64 KiB. Returns 0 when all
// bytes were read, 30 when a read failed or returned nothing first; *done receives the bytes read.
int32_t ReadWhole(int fd, size_t count, void* buffer, size_t* done);
// The same loop at an absolute offset (pread).
int32_t ReadAt(int fd, uint64_t offset, size_t count, void* buffer, size_t* done);
// Writes all bytes at the current position; the errno-derived code on failure (29 for a write of 0).
int32_t WriteWhole(int fd, const void* buffer, size_t count, size_t* done);
int32_t WriteAt(int fd, uint64_t offset, const void* buffer, size_t count);

// Size of a regular file or block device behind a descriptor, in bytes.
int32_t GetDescriptorSize(int fd, uint64_t* size);
// Size in bytes of the file at path, opened read-only.
int32_t GetImageSize(const std::string& path, uint64_t* size);
// Last-write time of a file as FILETIME ticks; 0 when it cannot be examined.
uint64_t GetLastWriteFileTime(const std::string& path);

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
// Creates a folder with every missing level; 0 when it exists afterwards, else the code.
int32_t CreateDirectories(const std::string& path);
// Deletes a file or a folder with everything in it; 0, or the code of the first failure.
int32_t RemoveTree(const std::string& path);
int32_t RemoveFile(const std::string& path);
int32_t RenameFile(const std::string& from, const std::string& to);

// The folder part of a path ("a/b/c.txt" -> "a/b"), as PathRemoveFileSpec leaves it.
std::string ParentPath(const std::string& path);
// Number of '/' or '\' characters in a path, the last character not counted.
int CountSeparators(const std::string& path);

}  // namespace tallow
