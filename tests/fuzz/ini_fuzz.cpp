// The INI reader: any text parses, lookups answer, and a parsed table written out reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tallow::IniFile ini;
  ini.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const std::string& section : ini.SectionNames()) {
    for (const std::string& line : ini.SectionLines(section)) {
      size_t eq = line.find('=');
      if (eq != std::string::npos) (void)ini.Get(section, line.substr(0, eq));
    }
  }
  (void)ini.GetString("Install", "Host", "");
  std::string once = ini.Serialize();
  tallow::IniFile again;
  again.Parse(once);
  if (again.Serialize() != once) __builtin_trap();
  return 0;
}
