/*
 * Translates POSIX errno values into the program's Win32-valued result codes, keeps a per-thread
 * last error the way GetLastError does, and turns codes into fixed English sentences.
 * SetLastErrorFromErrno passes errno through ErrnoToCode and stores the result in the thread-local
 * slot that LastError returns, so it has to run right after the failing system call, while errno
 * still holds that call's value. ErrorMessage does not touch the thread state and accepts any
 * code, listed or not.
 */
#include "platform/error_codes.h"

#include <cerrno>

namespace tallow {

namespace {
// One slot per thread, starting at kSuccess, so a failure recorded on one thread never shows up in
// another thread's LastError.
thread_local int32_t t_lastError = 0;
}

// Several errno values share one code, so the mapping cannot be reversed: EACCES, EPERM and EISDIR
// all become kErrorAccessDenied. Any errno not listed here, for example ELOOP, falls to
// kErrorGenFailure rather than passing a raw errno value on as a code.
int32_t ErrnoToCode(int err) {
  switch (err) {
    case 0: return kSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    // The per-process and the system-wide descriptor limits are reported as the same code.
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EROFS: return kErrorWriteProtect;  // a read-only mount, as a locked card reports itself
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    // A missing device, a device without a medium and a missing device address all map to not
    // ready.
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return kErrorNotReady;
    case EIO: return kErrorIoDevice;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EOPNOTSUPP: return kErrorNotSupported;
    case EEXIST: return kErrorAlreadyExists;
    case EINVAL:
    case ENOTTY:
    case EOVERFLOW:
    case ESPIPE: return kErrorInvalidParameter;
    case EPIPE: return kErrorBrokenPipe;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case EILSEQ: return kErrorNoUnicodeTranslation;
    case EHOSTUNREACH:
    case ECONNREFUSED:
    case ENETUNREACH: return kErrorInternetCannotConnect;
    case ETIMEDOUT: return kErrorInternetTimeout;
    default: return kErrorGenFailure;
  }
}

int32_t LastError() { return t_lastError; }

void SetLastError(int32_t code) { t_lastError = code; }

// Reads errno as it stands at the call, so nothing that may change errno can run in between;
// returning the code lets callers write return SetLastErrorFromErrno() in one step.
int32_t SetLastErrorFromErrno() {
  t_lastError = ErrnoToCode(errno);
  return t_lastError;
}

// A code with no case here, including one that ErrnoToCode never produces, gets a generic sentence
// with its number: 999 gives "Unknown error 999.".
std::string ErrorMessage(int32_t code) {
  switch (code) {
    case kSuccess: return "The operation completed successfully.";
    case kErrorFileNotFound: return "The system cannot find the file specified.";
    case kErrorPathNotFound: return "The system cannot find the path specified.";
    case kErrorTooManyOpenFiles: return "The system cannot open the file: too many files are open.";
    case kErrorAccessDenied: return "Access is denied.";
    case kErrorInvalidHandle: return "The handle is invalid.";
    case kErrorNotEnoughMemory: return "Not enough memory resources are available to process this command.";
    case kErrorWriteProtect: return "The media is write protected.";
    case kErrorNotReady: return "The device is not ready.";
    case kErrorCrc: return "Data error (cyclic redundancy check).";
    case kErrorWriteFault: return "The system cannot write to the specified device.";
    case kErrorReadFault: return "The system cannot read from the specified device.";
    case kErrorGenFailure: return "A device attached to the system is not functioning.";
    case kErrorSharingViolation: return "The process cannot access the file because it is being used by another process.";
    case kErrorHandleEof: return "Reached the end of the file.";
    case kErrorNotSupported: return "The request is not supported.";
    case kErrorFileExists: return "The file exists.";
    case kErrorInvalidParameter: return "The parameter is incorrect.";
    case kErrorBrokenPipe: return "The pipe has been ended.";
    case kErrorDiskFull: return "There is not enough space on the disk.";
    case kErrorInsufficientBuffer: return "The data area passed to a system call is too small.";
    case kErrorInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
    case kErrorDirNotEmpty: return "The directory is not empty.";
    case kErrorAlreadyExists: return "Cannot create a file when that file already exists.";
    case kErrorFilenameTooLong: return "The filename or extension is too long.";
    case kErrorNoUnicodeTranslation: return "No mapping for the Unicode character exists in the target multi-byte code page.";
    case kErrorIoDevice: return "The request could not be performed because of an I/O device error.";
    case kErrorInternetTimeout: return "The operation timed out.";
    case kErrorInternetNameNotResolved: return "The server name or address could not be resolved.";
    case kErrorInternetCannotConnect: return "The attempt to connect to the server failed.";
    case kCancelled: return "The operation was cancelled by the user.";
    default: return "Unknown error " + std::to_string(code) + ".";
  }
}

}  // namespace tallow
