/*
 * Test fixtures that wrap the system: temporary folders and environment, shell commands through
 * popen, loop devices attached with losetup and partx, a FUSE file system with failing reads under
 * a loop device, and tmpfs mounts. Each fixture undoes its setup in its destructor, and the device
 * and mount fixtures report failure through Ok() rather than an error, so tests check it before
 * use. Paths go into shell commands inside single quotes.
 */
#include "support/test_support.h"

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace tallow::test {

TempDir::TempDir() {
  std::string pattern = "/tmp/tallowmere-test-XXXXXX";
  char* made = ::mkdtemp(pattern.data());
  // When mkdtemp fails, a fixed path is used, which the destructor still removes.
  path_ = made ? made : "/tmp/tallowmere-test";
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedDataHome::ScopedDataHome() {
  // Remembers whether the variable was set at all, so the destructor can unset it rather than
  // leave it empty.
  if (const char* old = std::getenv("XDG_DATA_HOME")) {
    old_ = old;
    hadOld_ = true;
  }
  ::setenv("XDG_DATA_HOME", dir_.Path().c_str(), 1);
}

ScopedDataHome::~ScopedDataHome() {
  if (hadOld_)
    ::setenv("XDG_DATA_HOME", old_.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

int Run(const std::string& command, std::string* output) {
  // Stderr is merged into the pipe so the caller sees both streams.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) text.append(buf, n);
  int status = ::pclose(pipe);
  if (output)
    *output = text;
  else if (!text.empty())
    std::fprintf(stderr, "[%s]\n%s", command.c_str(), text.c_str());
  // A command killed by a signal counts as -1, like one that could not start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveTool(const std::string& name) {
  std::string out;
  // The output is captured only to keep it out of the log.
  return Run("command -v " + name, &out) == 0;
}

bool CanUseLoopDevices() { return ::geteuid() == 0 && std::filesystem::exists("/dev/loop-control"); }

LoopDevice::LoopDevice(const std::string& image, bool partitions, uint32_t sectorSize, bool readOnly) {
  std::string cmd = "losetup -f --show";
  if (readOnly) cmd += " -r";
  if (partitions) cmd += " -P";
  if (sectorSize) cmd += " -b " + std::to_string(sectorSize);
  std::string out;
  if (Run(cmd + " '" + image + "'", &out) != 0) return;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  if (out.rfind("/dev/", 0) != 0) return;
  device_ = out;
  // This kernel does not scan partition tables itself; partx adds the partition nodes.
  if (!partitions) return;
  Run("partx -a '" + device_ + "'", &out);
  // Without udev the nodes may appear a moment after partx returns (and while other programs
  // attach loop devices, later still): wait a little for the first one.
  for (int i = 0; i < 50 && !std::filesystem::exists(device_ + "p1"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

LoopDevice::~LoopDevice() {
  if (device_.empty()) return;
  std::string out;
  Run("partx -d '" + device_ + "'", &out);
  Run("losetup -d '" + device_ + "'", &out);
}

bool CanUseFailingDevices() {
  return CanUseLoopDevices() && std::filesystem::exists("/dev/fuse") &&
         Run("/usr/bin/python3 -c 'import fuse' 2>/dev/null") == 0;
}

FailingDevice::FailingDevice(const std::string& image, const std::vector<std::pair<uint64_t, uint64_t>>& badByteRanges,
                             const std::string& goneFlag, const std::string& goneErrno) {
  std::string ranges;
  for (const auto& [first, length] : badByteRanges)
    ranges += (ranges.empty() ? "" : ",") + std::to_string(first) + ":" + std::to_string(length);
  // Without -f the file system goes to the background once it is mounted.
  std::string script = std::string(TALLOWMERE_TEST_SUPPORT_DIR) + "/failing_fs.py";
  const std::string environment =
      goneFlag.empty() ? "" : "FAILING_FS_GONE='" + goneFlag + "' FAILING_FS_ERRNO='" + goneErrno + "' ";
  if (Run(environment + "/usr/bin/python3 '" + script + "' '" + image + "' '" + ranges + "' '" + mount_.Path() +
          "' -s -o direct_io,ro") != 0)
    return;
  mounted_ = true;
  // The loop device sits over the file named disk in the mounted folder; its Ok() decides whether
  // this FailingDevice is usable.
  loop_ = std::make_unique<LoopDevice>(mount_ / "disk");
}

FailingDevice::~FailingDevice() {
  // The device name is copied before loop_ is reset, since the retry loop may need to detach it
  // again.
  const std::string device = Ok() ? loop_->Device() : std::string();
  loop_.reset();
  if (!mounted_) return;
  // A loop device still open somewhere (udev probing it) is detached only when it is closed, and
  // the file system cannot be unmounted before: ask again for a while.
  std::string out;
  for (int attempt = 0; attempt < 50 && Run("umount '" + mount_.Path() + "'", &out) != 0; ++attempt) {
    if (!device.empty()) Run("losetup -d '" + device + "'", &out);
    ::usleep(100000);
  }
}

TmpfsMount::TmpfsMount(const std::string& path, const std::string& options) : path_(path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // The folder is created even without root, but only root mounts, so mounted_ stays false
  // otherwise.
  mounted_ = ::geteuid() == 0 && ::mount("tallowmere-test", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
  // MNT_DETACH unmounts lazily, so files still open there do not make the destructor fail.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool TmpfsMount::MakeReadOnly() {
  return mounted_ && ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Drops the five characters of "/dev/".
std::string LoopDevice::Name() const { return device_.empty() ? std::string{} : device_.substr(5); }

std::vector<uint32_t> FatClusters(const std::string& image, const std::string& path) {
  std::string out;
  std::vector<uint32_t> clusters;
  if (Run("MTOOLS_SKIP_CHECK=1 mshowfat -i '" + image + "' '::/" + path + "'", &out) != 0) return clusters;
  // "<first-last>" for each run of the chain, "<n>" for a run of one cluster.
  for (size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1)) {
    // stoul reads the digits after '<' and stops at '-' or '>'; a dash before the closing bracket
    // marks a run with a last cluster, else the run is one cluster. For "<5-7>" the list gains 5,
    // 6 and 7.
    uint32_t first = static_cast<uint32_t>(std::stoul(out.substr(at + 1)));
    size_t dash = out.find('-', at), close = out.find('>', at);
    uint32_t last = dash < close ? static_cast<uint32_t>(std::stoul(out.substr(dash + 1))) : first;
    for (uint32_t c = first; c <= last; ++c) clusters.push_back(c);
  }
  return clusters;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives an empty vector; the extra parentheses keep this from parsing as a
  // function declaration.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  // Each byte is the low eight bits of one mt19937 output, so the same seed gives the same bytes.
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

std::string TestDataDir() {
  const char* dir = std::getenv("TALLOWMERE_TEST_DATA");
  // A relative fallback, resolved against the working directory.
  return dir ? dir : "tests/data";
}

}  // namespace tallow::test
