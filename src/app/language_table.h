// The language table: texts of the chosen language file, looked up by section and key, plus the
// display formats for sizes, durations and file times that every window shares.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallow {

// Key -> text of one section, ordered by plain byte comparison.
using TextSection = std::map<std::string, std::string, std::less<>>;

class LanguageTable {
 public:
  // Limits of the files' lines; longer lines are skipped, never cut into a different key.
  static constexpr size_t kMaxLanguageIdLength = 63;
  static constexpr size_t kMaxLanguageLineLength = 127;
  static constexpr size_t kMaxLanguagesSectionLength = 10240;
  static constexpr size_t kMaxSectionNameLength = 255;
  static constexpr size_t kMaxTextLineLength = 1023;

  // Reads config.ini and the current language file from appDirectory (ending in "/").
  void LoadFrom(const std::string& appDirectory);

  // The section's map; a missing section is created empty. The reference stays valid for the life
  // of the table, across language switches (the maps are emptied and refilled, never destroyed).
  TextSection& GetSection(std::string_view name);
  std::string GetCurrentLanguage() const;
  // Writes the identifier to config.ini, reads it back and reloads the language file. False when
  // config.ini could not be written (the language file is reloaded all the same).
  bool SetCurrentLanguage(std::string_view identifier);
  // (identifier, display name) in the order of the "Languages" section.
  std::vector<std::pair<std::string, std::string>> GetLanguages() const;

  const std::string& ConfigPath() const { return configPath_; }
  const std::string& LanguagesFolder() const { return languagesFolder_; }

  // The one lock around every table: worker threads look texts up while the user-interface thread
  // may insert missing keys.
  static std::mutex& Mutex();

 private:
  void ReadCurrentLanguageLocked();
  void LoadLanguageFileLocked();

  std::string configPath_;
  std::string languagesFolder_;
  std::string current_ = "English";
  std::vector<std::pair<std::string, std::string>> languages_;
  std::map<std::string, TextSection, std::less<>> sections_;
};

// The process's table, loaded from the application directory on the first call.
LanguageTable& GetLanguageTable();
TextSection& GetSection(LanguageTable& table, std::string_view name);
// The text of a key; a missing key is inserted with an empty text. Safe from any thread.
std::string LookupText(TextSection& section, std::string_view key);
std::string GetCurrentLanguage(const LanguageTable& table);
bool SetCurrentLanguage(LanguageTable& table, std::string_view identifier);

// "1.00 KB", "512 Bytes", ... (two decimals above 1023 bytes).
std::string FormatSize(int64_t bytes);
// "2 Hour 1 Min", "1 Min 0 Sec", "59 Sec".
std::string FormatDuration(int64_t seconds);
// "2015-3-4 05:06:07": the file time as UTC, without conversion to local time.
std::string FormatFileTime(uint64_t fileTime);

}  // namespace tallow
