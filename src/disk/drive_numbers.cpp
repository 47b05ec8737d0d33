/*
 * Keeps the process-wide table of drive numbers. A drive number is the index of a kernel block
 * name in entries_, and an image number is kFirstImageNumber plus the index of a path in images_.
 * Refresh scans the sysfs block directory and appends names not seen before, so existing numbers
 * never move. The lookups read the tables under one mutex, and NumberOf and DevicePath call
 * Refresh once when a name or number is unknown.
 */
#include "disk/drive_numbers.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace tallow {

namespace {
// Refresh holds this lock only while updating, not while scanning sysfs. NumberOf releases it
// before calling Refresh, which locks it again.
std::mutex g_mutex;

// An unreadable file gives an empty string.
std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}
}  // namespace

std::string SysfsRoot() {
  const char* root = std::getenv("TALLOWMERE_SYSFS");
  // An empty variable counts as unset.
  return root && *root ? root : "/sys";
}

std::string DevfsRoot() {
  const char* root = std::getenv("TALLOWMERE_DEVFS");
  return root && *root ? root : "/dev";
}

bool IsDiskEntry(const std::string& sysfsRoot, const std::string& name) {
  if (name.starts_with("ram") || name.starts_with("zram")) return false;
  // A loop device counts only while its backing_file is nonempty.
  if (name.starts_with("loop")) return !ReadFirstLine(sysfsRoot + "/block/" + name + "/loop/backing_file").empty();
  return true;
}

DriveNumbers& DriveNumbers::Instance() {
  static DriveNumbers numbers;
  return numbers;
}

void DriveNumbers::Refresh() {
  std::string root = SysfsRoot();
  std::vector<std::string> names;
  std::error_code ec;
  // Passing ec turns a missing or unreadable block directory into an empty scan rather than an
  // exception; every entry is then marked absent.
  for (const auto& e : std::filesystem::directory_iterator(root + "/block", ec)) {
    std::string name = e.path().filename().string();
    if (IsDiskEntry(root, name)) names.push_back(name);
  }
  // Sorting before numbering gives new names ascending numbers within one refresh: sdc and sdb
  // first seen together become sdb, then sdc.
  std::sort(names.begin(), names.end());
  std::lock_guard lock(g_mutex);
  // Every entry starts absent, so a disk gone since the last refresh keeps its number but drops
  // out of Present.
  for (Entry& e : entries_) e.present = false;
  for (const std::string& name : names) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; });
    // A new name is appended and so takes the next index as its number.
    if (it == entries_.end())
      entries_.push_back(Entry{name, true});
    else
      it->present = true;
  }
}

std::vector<int> DriveNumbers::Present() const {
  std::lock_guard lock(g_mutex);
  std::vector<int> numbers;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].present) numbers.push_back(static_cast<int>(i));
  return numbers;
}

std::optional<std::string> DriveNumbers::NameOf(int number) const {
  std::lock_guard lock(g_mutex);
  // Image numbers are looked up in images_, never in entries_.
  if (number >= kFirstImageNumber) {
    size_t index = static_cast<size_t>(number - kFirstImageNumber);
    return index < images_.size() ? std::optional(images_[index]) : std::nullopt;
  }
  if (number < 0 || static_cast<size_t>(number) >= entries_.size()) return std::nullopt;
  return entries_[static_cast<size_t>(number)].name;
}

std::optional<int> DriveNumbers::NumberOf(const std::string& blockName) {
  // The second pass runs after one Refresh; the lock is dropped first because Refresh takes it
  // too.
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      std::lock_guard lock(g_mutex);
      for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].name == blockName) return static_cast<int>(i);
    }
    if (attempt == 0) Refresh();
  }
  return std::nullopt;
}

std::string DriveNumbers::DevicePath(int number) {
  // An unknown number triggers one refresh, in case the disk appeared since the last one.
  if (!NameOf(number)) Refresh();
  auto name = NameOf(number);
  if (!name) return std::string{};
  // Kernel names hold no '/', image paths always start with one.
  return name->starts_with("/") ? *name : DevfsRoot() + "/" + *name;
}

int DriveNumbers::NumberOfImage(const std::string& absolutePath) {
  std::lock_guard lock(g_mutex);
  auto it = std::find(images_.begin(), images_.end(), absolutePath);
  // An unseen path is appended, so the same path always maps to the same number.
  if (it == images_.end()) it = images_.insert(images_.end(), absolutePath);
  return kFirstImageNumber + static_cast<int>(it - images_.begin());
}

}  // namespace tallow
