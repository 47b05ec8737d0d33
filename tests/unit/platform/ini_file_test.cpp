/*
 * Tests IniFile parsing, lookup and saving, and the ReadIniString and WriteIniString helpers that
 * work on a file by its path.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tallow {
namespace {

TEST(IniFileTest, FirstOccurrenceWinsAndOrderIsKept) {
  IniFile ini;
  // The text opens with a UTF-8 byte order mark, mixes CRLF with LF, and has a ';' comment line.
  ini.Parse(
      "\xEF\xBB\xBF; comment\n[Languages]\r\nEnglish=English\nDeutsch = Deutsch  \n"
      "[MainWnd]\nTitle=First\nTitle=Second\n[languages]\nFrancais=Francais\n");
  // The later [languages] differs only in case, so it adds no section, and its Francais line joins
  // nothing.
  EXPECT_EQ(ini.SectionNames(), (std::vector<std::string>{"Languages", "MainWnd"}));
  // Trailing spaces are trimmed, but spaces around '=' stay.
  EXPECT_EQ(ini.SectionLines("LANGUAGES"), (std::vector<std::string>{"English=English", "Deutsch = Deutsch"}));
  // Keys match without case, and the first Title wins over the second.
  EXPECT_EQ(ini.GetString("mainwnd", "title", "x"), "First");
  EXPECT_EQ(ini.GetString("MainWnd", "Missing", "fallback"), "fallback");
  EXPECT_EQ(ini.GetString("Nowhere", "Title", "fallback"), "fallback");
}

TEST(IniFileTest, OverlongLinesAreRefused) {
  IniFile ini;
  // The A line is two characters past kMaxLineLength and is dropped whole, yet B on the next line
  // still parses.
  ini.Parse("[S]\nA=" + std::string(IniFile::kMaxLineLength, 'x') + "\nB=ok\n");
  EXPECT_FALSE(ini.Get("S", "A").has_value());
  EXPECT_EQ(ini.GetString("S", "B", ""), "ok");
}

TEST(IniFileTest, WriteReplacesInPlaceAndAppends) {
  test::TempDir dir;
  std::string path = dir / "config.ini";
  test::WriteFileBytes(path, {});
  IniFile ini;
  ini.Parse("[DefaultLanguage]\nDefault=English\n[Languages]\nEnglish=English\n");
  ASSERT_TRUE(ini.Save(path));
  ASSERT_TRUE(WriteIniString(path, "DefaultLanguage", "Default", "Deutsch"));
  ASSERT_TRUE(WriteIniString(path, "Install", "Host", "stats.example"));
  EXPECT_EQ(ReadIniString(path, "DefaultLanguage", "Default", ""), "Deutsch");
  IniFile back;
  ASSERT_TRUE(back.Load(path));
  EXPECT_EQ(back.SectionNames(), (std::vector<std::string>{"DefaultLanguage", "Languages", "Install"}));
  EXPECT_EQ(ReadIniString(dir / "missing.ini", "A", "B", "dflt"), "dflt");
}

}  // namespace
}  // namespace tallow
