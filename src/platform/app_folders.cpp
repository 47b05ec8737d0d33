/*
 * Finds the application directory from /proc/self/exe and the per-user data folder from
 * XDG_DATA_HOME or HOME, and keeps a "Used" marker file there. Processes are ended by scanning the
 * numeric entries of /proc and matching each one's comm, with cmdline consulted for names longer
 * than 15 bytes. The install notification reads a host from config.ini, resolves it, and tries
 * each address in turn with 5-second timeouts. It sends one GET request, reads only the response
 * headers, and treats the answer as a success when a Content-Length header is present.
 */
#include "platform/app_folders.h"

#include <dirent.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/text_encoding.h"

namespace tallow {

std::string AppDirectoryOf(std::string_view modulePath) {
  std::string path(modulePath);
  for (char& c : path)
    if (c == '\\') c = '/';
  // Backslashes have already become slashes, so "C:\x\a.exe" gives "C:/x/". A path with no slash
  // gives an empty string.
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) return {};
  return path.substr(0, cut + 1);
}

const std::string& GetAppDirectory() {
  static const std::string dir = [] {
    char buf[4096];
    // readlink does not add a terminating NUL, so its returned length is passed on. If it fails,
    // the directory is empty, and "config.ini" is then looked up relative to the working
    // directory.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? AppDirectoryOf(std::string_view(buf, static_cast<size_t>(n))) : std::string{};
  }();
  return dir;
}

std::string GetUserDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME is used only when it holds an absolute path. An unset or empty HOME falls back
  // to /tmp.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/Tallowmere";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/Tallowmere";
}

std::string GetScanLogFolder() { return GetUserDataFolder() + "/ScanLog"; }

namespace {

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  // Reading stops at the first NUL or at the end of the file, so for cmdline this yields argv[0].
  // A missing file gives an empty string.
  std::getline(in, text, '\0');
  return text;
}

// The name a process runs under: the kernel's command name (the script's own name for a script),
// which is cut to 15 bytes, so longer names are compared against the first argument's base name.
bool ProcessHasName(const std::string& pidDir, std::string_view name) {
  std::string comm = ReadSmallFile(pidDir + "/comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  if (name.size() <= 15) return comm == name;
  if (comm != name.substr(0, 15)) return false;
  std::string argv0 = ReadSmallFile(pidDir + "/cmdline");  // up to the first NUL
  size_t slash = argv0.rfind('/');
  return std::string_view(argv0).substr(slash == std::string::npos ? 0 : slash + 1) == name;
}

}  // namespace

int32_t TerminateProcessesByName(std::string_view name) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return SetLastErrorFromErrno();
  pid_t self = ::getpid();
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    // Only entries made wholly of digits are processes: "self" parses to 0 with end at 's' and is
    // skipped. The caller's own process is never ended, and the result of kill is ignored.
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    if (ProcessHasName(std::string("/proc/") + e->d_name, name)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  ::closedir(proc);
  return kSuccess;
}

bool IsFirstUse() { return !PathExists(GetUserDataFolder() + "/Used"); }

int32_t MarkFirstUse() {
  std::string folder = GetUserDataFolder();
  if (!PathExists(folder)) CreateDirectories(folder);
  // The result of CreateDirectories is ignored as well, so this returns kSuccess whatever happens.
  OpenForWriting(folder + "/Used", CreateMode::kCreateNew);  // closed at once; failures are ignored
  return kSuccess;
}

int32_t SendInstallNotification() {
  std::string host = ReadIniString(GetAppDirectory() + "config.ini", "Install", "Host", "");
  return SendInstallNotificationTo(host);
}

int32_t SendInstallNotificationTo(const std::string& hostAndPort) {
  if (hostAndPort.empty()) return kErrorInternetNameNotResolved;
  std::string host = hostAndPort, port = "80";
  // The split is at the last colon: "example.org:8080" gives port "8080", while a value without a
  // colon gets port 80.
  if (size_t colon = hostAndPort.rfind(':'); colon != std::string::npos) {
    host = hostAndPort.substr(0, colon);
    port = hostAndPort.substr(colon + 1);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return kErrorInternetNameNotResolved;
  // The result stays cannot-connect until some address accepts both the connection and the whole
  // request.
  int32_t result = kErrorInternetCannotConnect;
  for (addrinfo* a = found; a; a = a->ai_next) {
    UniqueFd sock(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!sock) continue;
    // The timeouts let a silent server end the recv loop instead of blocking it.
    timeval timeout{5, 0};
    ::setsockopt(sock.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(sock.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    if (::connect(sock.Get(), a->ai_addr, a->ai_addrlen) != 0) continue;
    std::string request = std::string("GET ") + kInstallNotificationPath + " HTTP/1.1\r\nHost: " + hostAndPort +
                          "\r\nUser-Agent: codegurubrowser1.0\r\nConnection: close\r\n\r\n";
    if (WriteWhole(sock.Get(), request.data(), request.size(), nullptr) != 0) continue;
    // Only the header block is read; the body is never used.
    std::string head;
    char buf[1024];
    // Reading stops at the blank line that ends the headers, after 64 KiB, or on close, error or
    // timeout.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      ssize_t n = ::recv(sock.Get(), buf, sizeof(buf), 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    // Lowercasing makes the header match regardless of case. A missing header yields 12150.
    result = ToLowerAscii(head).find("\r\ncontent-length:") != std::string::npos ? kSuccess : 12150;
    // The first address that connects and accepts the request decides the result; later addresses
    // are not tried.
    break;
  }
  ::freeaddrinfo(found);
  return result;
}

}  // namespace tallow
