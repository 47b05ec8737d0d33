// A small INI reader and writer with the private-profile semantics the program relies on: sections
// and lines in file order, section and key names compared without case, the first occurrence of a
// section or key wins, and over-long lines are refused rather than cut or overrun.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallow {

class IniFile {
 public:
  // Lines longer than this many bytes are ignored when parsing.
  static constexpr size_t kMaxLineLength = 4096;

  // Parses the file; a missing or unreadable file gives an empty table and false.
  bool Load(const std::string& path);
  void Parse(std::string_view text);
  // Writes the table back through a temporary file that replaces the old one when complete.
  bool Save(const std::string& path) const;
  std::string Serialize() const;

  std::vector<std::string> SectionNames() const;
  // The "key=value" lines of the first section of that name, trimmed, comments left out.
  std::vector<std::string> SectionLines(std::string_view section) const;
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  std::string GetString(std::string_view section, std::string_view key, std::string_view fallback) const;
  // Replaces the first occurrence of the key (keeping the file's order) or appends it.
  void Set(std::string_view section, std::string_view key, std::string_view value);

 private:
  struct Line {
    std::string key;  // empty for a line without "=" (kept as text)
    std::string value;
    std::string text;  // the whole trimmed line
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };
  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);

  std::vector<Section> sections_;
};

// Reads one value the way GetPrivateProfileString does, with a fallback for a missing file or key.
std::string ReadIniString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view fallback);
// Writes one value the way WritePrivateProfileString does; false when the file cannot be written.
bool WriteIniString(const std::string& path, std::string_view section, std::string_view key, std::string_view value);

}  // namespace tallow
