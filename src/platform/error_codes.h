// Result codes shared by every layer. They keep the values of the Win32 codes the recovery engines
// have always reported, so that stored results, callers and messages agree on their meaning.
#pragma once

#include <cstdint>
#include <string>

namespace tallow {

inline constexpr int32_t kSuccess = 0;
inline constexpr int32_t kErrorFileNotFound = 2;
inline constexpr int32_t kErrorPathNotFound = 3;
inline constexpr int32_t kErrorTooManyOpenFiles = 4;
inline constexpr int32_t kErrorAccessDenied = 5;
inline constexpr int32_t kErrorInvalidHandle = 6;
inline constexpr int32_t kErrorNotEnoughMemory = 8;
inline constexpr int32_t kErrorWriteProtect = 19;
inline constexpr int32_t kErrorNotReady = 21;
inline constexpr int32_t kErrorCrc = 23;
inline constexpr int32_t kErrorWriteFault = 29;
inline constexpr int32_t kErrorReadFault = 30;
inline constexpr int32_t kErrorGenFailure = 31;
inline constexpr int32_t kErrorSharingViolation = 32;
inline constexpr int32_t kErrorHandleEof = 38;
inline constexpr int32_t kErrorNotSupported = 50;
inline constexpr int32_t kErrorFileExists = 80;
inline constexpr int32_t kErrorInvalidParameter = 87;
inline constexpr int32_t kErrorBrokenPipe = 109;
inline constexpr int32_t kErrorDiskFull = 112;
inline constexpr int32_t kErrorInsufficientBuffer = 122;
inline constexpr int32_t kErrorInvalidName = 123;
inline constexpr int32_t kErrorDirNotEmpty = 145;
inline constexpr int32_t kErrorAlreadyExists = 183;
inline constexpr int32_t kErrorFilenameTooLong = 206;
inline constexpr int32_t kErrorNoUnicodeTranslation = 1113;
inline constexpr int32_t kErrorIoDevice = 1117;
inline constexpr int32_t kErrorInternetNameNotResolved = 12007;
inline constexpr int32_t kErrorInternetCannotConnect = 12029;
inline constexpr int32_t kErrorInternetTimeout = 12002;

// Returned by a progress callback to stop an operation, and then by the operation itself.
inline constexpr int32_t kCancelled = -9527;

// Maps an errno value onto the result codes above.
int32_t ErrnoToCode(int err);

// The calling thread's last error, as GetLastError keeps it.
int32_t LastError();
void SetLastError(int32_t code);
// Sets the last error from errno and returns it.
int32_t SetLastErrorFromErrno();

// An English sentence for a result code, for the places that show "the system's message text".
std::string ErrorMessage(int32_t code);

}  // namespace tallow
