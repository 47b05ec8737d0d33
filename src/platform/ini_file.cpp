/*
 * Keeps an INI file as an ordered list of sections, each a list of trimmed lines with any key and
 * value split out, so that a write changes one line and leaves the order of the rest. Load reads
 * the whole file and hands it to Parse; lookups go through FindSection, which takes the first
 * section whose name matches without case, and Set edits or appends within that section. Save
 * serializes the table into a temporary file and renames it over the target, and ReadIniString and
 * WriteIniString each load the whole file for a single value.
 */
#include "platform/ini_file.h"

#include <fstream>
#include <sstream>

#include "platform/file_io.h"
#include "platform/text_encoding.h"

namespace tallow {

namespace {

// Only space, tab and carriage return are trimmed, so a CRLF file parses like an LF one.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool IniFile::Load(const std::string& path) {
  // Clearing first means a missing file leaves an empty table rather than the earlier content.
  sections_.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream buffer;
  buffer << in.rdbuf();
  Parse(buffer.str());
  return true;
}

void IniFile::Parse(std::string_view text) {
  sections_.clear();
  // A UTF-8 byte order mark is not part of the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Section* current = nullptr;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // A last line without a newline is still taken, and the loop ends once no text is left.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // The length is measured before trimming, so padding counts toward the limit; a skipped line
    // is not stored and is gone after a Save.
    if (raw.size() > kMaxLineLength) continue;
    std::string_view line = Trim(raw);
    // Blank and comment lines are not stored either, so a Save leaves them out of the rewritten
    // file.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      // Without a closing bracket the rest of the line is the name ("[main" gives "main"); text
      // after "]" is ignored. A repeated name makes a separate section, but lookups only ever
      // reach the first.
      std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      sections_.push_back(Section{std::string(name), {}});
      current = &sections_.back();
      continue;
    }
    // Such lines are not stored, so a Save drops them.
    if (!current) continue;  // lines before the first section belong to none
    Line l;
    l.text = std::string(line);
    size_t eq = line.find('=');
    // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c"; a line without one
    // keeps an empty key, which Get and Set skip.
    if (eq != std::string_view::npos) {
      l.key = std::string(Trim(line.substr(0, eq)));
      l.value = std::string(Trim(line.substr(eq + 1)));
    }
    current->lines.push_back(std::move(l));
  }
}

std::string IniFile::Serialize() const {
  std::string out;
  for (const Section& s : sections_) {
    // Every line ends with LF on output, so a CRLF file comes back as LF.
    out += "[" + s.name + "]\n";
    for (const Line& l : s.lines) out += l.text + "\n";
  }
  return out;
}

bool IniFile::Save(const std::string& path) const {
  std::string tmp = path + ".tmp";
  {
    // The descriptor closes at the end of this block, before the rename.
    UniqueFd fd = OpenForWriting(tmp, CreateMode::kCreateAlways);
    if (!fd) return false;
    std::string text = Serialize();
    if (WriteWhole(fd.Get(), text.data(), text.size(), nullptr) != 0) {
      RemoveFile(tmp);
      return false;
    }
  }
  // rename replaces the target in one step, so it holds either the old file or the complete new
  // one; when the rename fails the temporary file stays behind.
  return RenameFile(tmp, path) == 0;
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  for (const Section& s : sections_)
    if (EqualsNoCase(s.name, name)) return &s;
  return nullptr;
}

IniFile::Section* IniFile::FindSection(std::string_view name) {
  // Reuses the const search; casting the const away is allowed because this form is only reached
  // through a non-const object.
  return const_cast<Section*>(static_cast<const IniFile*>(this)->FindSection(name));
}

std::vector<std::string> IniFile::SectionNames() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) {
    bool seen = false;
    // Names that differ only in case count once, under the spelling of their first occurrence.
    for (const std::string& n : names) seen = seen || EqualsNoCase(n, s.name);
    if (!seen) names.push_back(s.name);
  }
  return names;
}

std::vector<std::string> IniFile::SectionLines(std::string_view section) const {
  std::vector<std::string> lines;
  if (const Section* s = FindSection(section))
    for (const Line& l : s->lines) lines.push_back(l.text);
  return lines;
}

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (!s) return std::nullopt;
  for (const Line& l : s->lines)
    if (!l.key.empty() && EqualsNoCase(l.key, key)) return l.value;
  return std::nullopt;
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view fallback) const {
  auto v = Get(section, key);
  return v ? *v : std::string(fallback);
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  Section* s = FindSection(section);
  // A missing section is appended at the end under the spelling given here.
  if (!s) {
    sections_.push_back(Section{std::string(section), {}});
    s = &sections_.back();
  }
  for (Line& l : s->lines) {
    if (!l.key.empty() && EqualsNoCase(l.key, key)) {
      l.value = std::string(value);
      // The line is rebuilt from the stored key, so the file's spelling of the key is kept and any
      // spaces around "=" are lost.
      l.text = l.key + "=" + l.value;
      return;
    }
  }
  s->lines.push_back(Line{std::string(key), std::string(value), std::string(key) + "=" + std::string(value)});
}

std::string ReadIniString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view fallback) {
  IniFile ini;
  // Load's result is not checked: a missing file gives an empty table and so the fallback.
  ini.Load(path);
  return ini.GetString(section, key, fallback);
}

bool WriteIniString(const std::string& path, std::string_view section, std::string_view key, std::string_view value) {
  IniFile ini;
  // A missing file starts empty, so the first write creates it with one section and one line.
  ini.Load(path);
  ini.Set(section, key, value);
  return ini.Save(path);
}

}  // namespace tallow
