// The shipped language files: every message id the windows use has a text in every language, and
// every language names the same controls.
#include <gtest/gtest.h>

#include <set>

#include "app/language_table.h"
#include "platform/app_folders.h"
#include "platform/ini_file.h"

namespace tallow {
namespace {

std::vector<std::string> UsedMessageIds() {
  std::vector<std::string> ids = {"MSG0101", "MSG0102"};
  auto range = [&ids](int from, int to) {
    for (int i = from; i <= to; ++i) {
      char id[16];
      snprintf(id, sizeof id, "MSG%04d", i);
      ids.push_back(id);
    }
  };
  range(201, 214);
  range(216, 222);
  range(301, 306);
  range(401, 405);
  range(501, 505);
  range(601, 602);
  range(701, 709);
  range(801, 805);
  range(807, 809);
  range(901, 905);
  range(1101, 1103);
  range(1201, 1207);
  ids.push_back("MSG1209");
  return ids;
}

TEST(LanguageFilesTest, EveryListedLanguageIsComplete) {
  std::string dir = GetAppDirectory();
  LanguageTable table;
  table.LoadFrom(dir);
  auto languages = table.GetLanguages();
  ASSERT_GE(languages.size(), 2u);
  EXPECT_EQ(languages[0].first, "English");

  IniFile english;
  ASSERT_TRUE(english.Load(dir + "Languages/English.ini"));
  for (const auto& [id, display] : languages) {
    IniFile file;
    ASSERT_TRUE(file.Load(dir + "Languages/" + id + ".ini")) << id;
    for (const std::string& msg : UsedMessageIds()) {
      auto text = file.Get("Messages", msg);
      ASSERT_TRUE(text.has_value()) << id << " " << msg;
      EXPECT_FALSE(text->empty()) << id << " " << msg;
    }
    // The same controls in every language (the message box's cancelbtn may stay with the skin).
    for (const char* section : {"MainWnd", "MenuWnd", "ScanWnd", "SearchProcessWnd", "PreviewProcessWnd",
                                "RecoverProcessWnd", "CreateImageWnd"}) {
      for (const std::string& line : english.SectionLines(section)) {
        std::string key = line.substr(0, line.find('='));
        EXPECT_TRUE(file.Get(section, key).has_value()) << id << " [" << section << "] " << key;
      }
    }
  }
}

TEST(LanguageFilesTest, FormatsTakeTheirArguments) {
  // The ids used as printf formats hold exactly the conversions their callers pass.
  struct Format {
    const char* id;
    const char* conversions;
  } formats[] = {{"MSG0701", "s"}, {"MSG0702", "s"}, {"MSG0802", "s"}, {"MSG0804", "sd"}, {"MSG0810", "s"}, {"MSG0811", "sd"},
                 {"MSG1102", "dddd"}, {"MSG1104", "ddddd"},
                 {"MSG1105", "s"}, {"MSG1106", "ss"}, {"MSG1107", "sss"}, {"MSG1108", "d"}, {"MSG1110", "ddd"},
                 {"MSG1111", "dddd"}, {"MSG1112", "s"}, {"MSG1113", "dd"}, {"MSG1201", "s"}, {"MSG1202", "s"}, {"MSG1203", "s"},
                 {"MSG0222", "uus"}, {"MSG1210", "s"},
                 {"MSG0307", "sss"}, {"MSG0308", "s"}};
  std::string dir = GetAppDirectory();
  LanguageTable table;
  table.LoadFrom(dir);
  for (const auto& [id, display] : table.GetLanguages()) {
    IniFile file;
    file.Load(dir + "Languages/" + id + ".ini");
    for (const Format& f : formats) {
      std::string text = file.GetString("Messages", f.id, "");
      std::string found;
      for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '%') {
          if (text[i + 1] == '%') ++i;
          else found += text[++i];
        }
      EXPECT_EQ(found, f.conversions) << id << " " << f.id << ": " << text;
    }
    // Texts that are not formats hold no conversion a caller could trip over.
    for (const char* msg : {"MSG0203", "MSG0501", "MSG0709", "MSG1206"})
      EXPECT_EQ(file.GetString("Messages", msg, "").find('%'), std::string::npos) << id << " " << msg;
  }
}

}  // namespace
}  // namespace tallow
