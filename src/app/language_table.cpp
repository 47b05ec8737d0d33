/*
 * Loads interface text from config.ini and Languages/<id>.ini into one process-wide table, guarded
 * by a single static mutex. LoadFrom reads the current language identifier and the [Languages]
 * list, then fills the text sections from that language's file; SetCurrentLanguage writes a new
 * identifier and reloads the same way. Sections are only emptied, never removed, so a reference
 * from GetSection survives a reload, and LookupText adds empty text for missing keys. Helpers at
 * the end format sizes, durations and file times.
 */
#include "app/language_table.h"

#include <cstdio>

#include "platform/app_folders.h"
#include "platform/file_time.h"
#include "platform/ini_file.h"

namespace tallow {

namespace {

// Only spaces and tabs are trimmed; other whitespace is kept.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "key=text" split at the first "="; a line without one is both key and text.
std::pair<std::string, std::string> SplitLine(std::string_view line) {
  // Examples: " a = b " gives {"a", "b"}; "a=b=c" gives {"a", "b=c"}; "Hello" gives {"Hello",
  // "Hello"}, untrimmed.
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {std::string(line), std::string(line)};
  return {std::string(TrimBlanks(line.substr(0, eq))), std::string(TrimBlanks(line.substr(eq + 1)))};
}

}  // namespace

std::mutex& LanguageTable::Mutex() {
  // A function-local static is built on first use, and the same mutex guards every table as well
  // as LookupText.
  static std::mutex mutex;
  return mutex;
}

void LanguageTable::LoadFrom(const std::string& appDirectory) {
  std::lock_guard lock(Mutex());
  // The paths are plain concatenations, so appDirectory must end with a separator.
  configPath_ = appDirectory + "config.ini";
  languagesFolder_ = appDirectory + "Languages/";
  // Must come after configPath_ is set, because it reads from that path.
  ReadCurrentLanguageLocked();

  languages_.clear();
  IniFile config;
  config.Load(configPath_);
  size_t sectionLength = 0;
  for (const std::string& line : config.SectionLines("Languages")) {
    // Overlong lines are skipped and not counted; every kept line adds its length plus one, and
    // reading stops at the first line that pushes the total past the limit.
    if (line.size() > kMaxLanguageLineLength) continue;
    sectionLength += line.size() + 1;
    if (sectionLength > kMaxLanguagesSectionLength) break;
    languages_.push_back(SplitLine(line));
  }
  LoadLanguageFileLocked();
}

void LanguageTable::ReadCurrentLanguageLocked() {
  // "English" is passed as the default, and an overlong identifier is also replaced with it.
  std::string id = ReadIniString(configPath_, "DefaultLanguage", "Default", "English");
  // An identifier longer than its buffer is no identifier we could have written.
  current_ = id.size() > kMaxLanguageIdLength ? std::string("English") : id;
}

void LanguageTable::LoadLanguageFileLocked() {
  // Sections are emptied, not destroyed, so that windows holding a section keep a valid reference.
  for (auto& [name, section] : sections_) section.clear();
  // An identifier is a file name, never a path.
  if (current_.empty() || current_.find('/') != std::string::npos || current_ == "." || current_ == "..") return;
  IniFile file;
  // If the file cannot be loaded, every section stays empty.
  if (!file.Load(languagesFolder_ + current_ + ".ini")) return;
  for (const std::string& name : file.SectionNames()) {
    // Sections with overlong names are skipped entirely.
    if (name.size() > kMaxSectionNameLength) continue;
    TextSection& section = sections_[name];
    for (const std::string& line : file.SectionLines(name)) {
      if (line.size() > kMaxTextLineLength) continue;
      auto [key, text] = SplitLine(line);
      section.emplace(std::move(key), std::move(text));  // the first occurrence of a key wins
    }
  }
}

// An unknown name gets an empty section, so a window can hold it before any text is loaded into
// it.
TextSection& LanguageTable::GetSection(std::string_view name) {
  std::lock_guard lock(Mutex());
  auto it = sections_.find(name);
  if (it == sections_.end()) it = sections_.emplace(std::string(name), TextSection{}).first;
  return it->second;
}

std::string LanguageTable::GetCurrentLanguage() const {
  std::lock_guard lock(Mutex());
  return current_;
}

bool LanguageTable::SetCurrentLanguage(std::string_view identifier) {
  std::lock_guard lock(Mutex());
  // The identifier is read back and the file reloaded even when the write fails, so current_
  // matches what config.ini actually holds; the return value reports only the write.
  bool written = WriteIniString(configPath_, "DefaultLanguage", "Default", identifier);
  ReadCurrentLanguageLocked();
  LoadLanguageFileLocked();
  return written;
}

std::vector<std::pair<std::string, std::string>> LanguageTable::GetLanguages() const {
  std::lock_guard lock(Mutex());
  return languages_;
}

LanguageTable& GetLanguageTable() {
  // Built once on first call and never deleted, so the table outlives static destruction.
  static LanguageTable* table = [] {
    auto* t = new LanguageTable;
    t->LoadFrom(GetAppDirectory());
    return t;
  }();
  return *table;
}

TextSection& GetSection(LanguageTable& table, std::string_view name) { return table.GetSection(name); }

// A missing key is inserted with empty text. The text is returned by value, so the caller's string
// does not change when a reload empties the section.
std::string LookupText(TextSection& section, std::string_view key) {
  std::lock_guard lock(LanguageTable::Mutex());
  auto it = section.find(key);
  if (it == section.end()) it = section.emplace(std::string(key), std::string()).first;
  return it->second;
}

std::string GetCurrentLanguage(const LanguageTable& table) { return table.GetCurrentLanguage(); }

bool SetCurrentLanguage(LanguageTable& table, std::string_view identifier) {
  return table.SetCurrentLanguage(identifier);
}

// Units step by 1024: 1536 gives "1.50 KB" and 1048576 gives "1.00 MB"; values below 1024 print as
// whole bytes.
std::string FormatSize(int64_t bytes) {
  char buffer[64];
  constexpr int64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024, kTB = kGB * 1024;
  if (bytes >= kTB) std::snprintf(buffer, sizeof buffer, "%.2f TB", static_cast<double>(bytes) / kTB);
  else if (bytes >= kGB) std::snprintf(buffer, sizeof buffer, "%.2f GB", static_cast<double>(bytes) / kGB);
  else if (bytes >= kMB) std::snprintf(buffer, sizeof buffer, "%.2f MB", static_cast<double>(bytes) / kMB);
  else if (bytes >= kKB) std::snprintf(buffer, sizeof buffer, "%.2f KB", static_cast<double>(bytes) / kKB);
  else std::snprintf(buffer, sizeof buffer, "%d Bytes", static_cast<int32_t>(static_cast<uint32_t>(bytes)));
  return buffer;
}

// Examples: 3725 gives "1 Hour 2 Min" (3725 / 3600 = 1, 125 / 60 = 2), dropping the seconds; 125
// gives "2 Min 5 Sec".
std::string FormatDuration(int64_t seconds) {
  char buffer[64];
  if (seconds > 3599)
    std::snprintf(buffer, sizeof buffer, "%lld Hour %lld Min", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds % 3600 / 60));
  else if (seconds > 59)
    std::snprintf(buffer, sizeof buffer, "%lld Min %lld Sec", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  else
    std::snprintf(buffer, sizeof buffer, "%lld Sec", static_cast<long long>(seconds));
  return buffer;
}

std::string FormatFileTime(uint64_t fileTime) {
  SystemTime st;
  FileTimeToSystemTime(fileTime, &st);  // a refused value prints as zeros
  char buffer[260];
  // Year, month and day are printed unpadded, while hour, minute and second always take two
  // digits.
  std::snprintf(buffer, sizeof buffer, "%d-%d-%d %02d:%02d:%02d", st.year, st.month, st.day, st.hour, st.minute,
                st.second);
  return buffer;
}

}  // namespace tallow
