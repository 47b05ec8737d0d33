/*
 * Tests the helpers that turn byte counts, second counts and file times into text, and the
 * language table that reads the language list from config.ini and the texts from
 * Languages/<id>.ini. The fixture writes both kinds of file into a temporary folder and loads the
 * table from it before each test. The tests then look texts up through section references taken
 * from GetSection and switch languages with SetCurrentLanguage. They expect those references to
 * keep working across reloads and switches, and to show the texts of the newly loaded language.
 */
#include "app/language_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/file_time.h"
#include "platform/ini_file.h"
#include "support/test_support.h"

namespace tallow {
namespace {

// Missing parent folders are created first, so a path such as Languages/Test.ini works in a fresh
// temporary folder. Binary mode writes the text byte for byte.
void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FormatSizeTest, Examples) {
  struct Case {
    const char* name;
    int64_t value;
    const char* text;
  } cases[] = {
      {"zero", 0, "0 Bytes"},
      {"below one KB", 1023, "1023 Bytes"},
      {"one KB", 1024, "1.00 KB"},
      {"rounds up to 1024.00 KB, stays in KB", 1048575, "1024.00 KB"},
      {"one MB", 1048576, "1.00 MB"},
      {"one and a half GB", 3LL << 29, "1.50 GB"},
      {"one TB", 1LL << 40, "1.00 TB"},
      {"far beyond TB stays TB", 5000LL << 40, "5000.00 TB"},
      {"negative", -5, "-5 Bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSize(c.value), c.text) << c.name;
}

// Under an hour the text shows minutes and seconds; from an hour on it shows hours and minutes and
// drops the seconds. For example, 7299 = 2×3600 + 60 + 39 prints "2 Hour 1 Min". Negative values
// stay in seconds.
TEST(FormatDurationTest, Examples) {
  struct Case {
    int64_t value;
    const char* text;
  } cases[] = {{0, "0 Sec"},         {59, "59 Sec"},          {60, "1 Min 0 Sec"}, {3599, "59 Min 59 Sec"},
               {3600, "1 Hour 0 Min"}, {7299, "2 Hour 1 Min"}, {-7, "-7 Sec"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.value), c.text) << c.value;
}

TEST(FormatFileTimeTest, PrintsUtcWhateverTheTimeZone) {
  // Month and day are expected without zero padding, while the time fields are padded to two
  // digits.
  SystemTime st;
  st.year = 2015;
  st.month = 3;
  st.day = 4;
  st.hour = 5;
  st.minute = 6;
  st.second = 7;
  uint64_t ft = 0;
  // ASSERT stops the test here, because a failed conversion would leave ft at 0 and make the zone
  // checks meaningless.
  ASSERT_TRUE(SystemTimeToFileTime(st, &ft));
  // Setting TZ and calling tzset changes the process time zone. The same text in every zone shows
  // that FormatFileTime does not apply local time.
  for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata"}) {
    setenv("TZ", zone, 1);
    tzset();
    EXPECT_EQ(FormatFileTime(ft), "2015-3-4 05:06:07") << zone;
  }
  // TZ is cleared again so later tests in the same process run under the default zone.
  unsetenv("TZ");
  tzset();
  // A file time of 0 prints as the first moment the file-time count can express.
  EXPECT_EQ(FormatFileTime(0), "1601-1-1 00:00:00");
}

class LanguageTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "Bare" has no "=", and the language list is expected to use its identifier as its display
    // name too.
    WriteText(dir_ / "config.ini",
              "[DefaultLanguage]\nDefault=Test\n[Languages]\nEnglish=English\nTest=Test Language\nBare\n");
    // The Test language holds a repeated key, a value containing "=" and a second [Messages]
    // section, and the tests below check each one.
    WriteText(dir_ / "Languages/Test.ini",
              "[Messages]\nMSG0101=first\nMSG0102=a=b\nMSG0101=second\n[MainWnd]\nBtnScan=Scan\n"
              "[Messages]\nMSG0103=from a repeated section\n");
    WriteText(dir_ / "Languages/English.ini", "[Messages]\nMSG0101=english\n");
    // The folder is passed with a trailing slash, so LoadFrom receives a path prefix.
    table_.LoadFrom(dir_.Path() + "/");
  }
  // dir_ is declared before table_, so table_ is destroyed first, before the temporary folder goes
  // away.
  test::TempDir dir_;
  LanguageTable table_;
};

TEST_F(LanguageTableTest, LoadsListAndFirstOccurrenceWins) {
  EXPECT_EQ(table_.GetCurrentLanguage(), "Test");
  auto languages = table_.GetLanguages();
  // The entries keep the order of config.ini: English, Test, Bare.
  ASSERT_EQ(languages.size(), 3u);
  EXPECT_EQ(languages[1], (std::pair<std::string, std::string>{"Test", "Test Language"}));
  EXPECT_EQ(languages[2], (std::pair<std::string, std::string>{"Bare", "Bare"}));

  TextSection& messages = table_.GetSection("Messages");
  EXPECT_EQ(LookupText(messages, "MSG0101"), "first");
  EXPECT_EQ(LookupText(messages, "MSG0102"), "a=b");  // split at the first "=" only
  // A repeated section name reads as its first occurrence, as the profile functions do.
  EXPECT_EQ(LookupText(messages, "MSG0103"), "");
  EXPECT_EQ(LookupText(table_.GetSection("MainWnd"), "BtnScan"), "Scan");
}

// LookupText inserts an empty entry for a missing key, so the count goes from 0 to 1. An unknown
// section name gives an empty section instead of an error.
TEST_F(LanguageTableTest, MissingKeysAndSectionsGiveEmptyTexts) {
  TextSection& messages = table_.GetSection("Messages");
  EXPECT_EQ(messages.count("MSG1209"), 0u);
  EXPECT_EQ(LookupText(messages, "MSG1209"), "");
  EXPECT_EQ(messages.count("MSG1209"), 1u);  // inserted
  EXPECT_TRUE(table_.GetSection("NoSuchSection").empty());
}

// A 1100-character value line and a 300-character section header are dropped whole rather than
// shortened, and the short line after them still loads.
TEST_F(LanguageTableTest, OverlongLinesAreSkippedNotCut) {
  WriteText(dir_ / "Languages/Test.ini",
            "[Messages]\nMSG0201=" + std::string(1100, 'x') + "\nMSG0202=short\n[" + std::string(300, 's') +
                "]\nkey=value\n");
  // Reloading replaces the texts seen through the section references.
  table_.LoadFrom(dir_.Path() + "/");
  TextSection& messages = table_.GetSection("Messages");
  EXPECT_EQ(LookupText(messages, "MSG0201"), "");
  EXPECT_EQ(LookupText(messages, "MSG0202"), "short");
  EXPECT_TRUE(table_.GetSection(std::string(300, 's')).empty());
}

TEST_F(LanguageTableTest, SwitchRewritesConfigAndKeepsSectionReferences) {
  TextSection& messages = table_.GetSection("Messages");
  // The switch writes the new identifier into [DefaultLanguage] Default and reloads. English.ini
  // has no [MainWnd], so BtnScan turns empty.
  EXPECT_TRUE(table_.SetCurrentLanguage("English"));
  EXPECT_EQ(ReadIniString(dir_ / "config.ini", "DefaultLanguage", "Default", ""), "English");
  EXPECT_EQ(table_.GetCurrentLanguage(), "English");
  EXPECT_EQ(LookupText(messages, "MSG0101"), "english");  // the held reference sees the new language
  EXPECT_EQ(LookupText(table_.GetSection("MainWnd"), "BtnScan"), "");
  // The rest of config.ini is kept.
  EXPECT_EQ(table_.GetLanguages().size(), 3u);
  // A second table loaded from the same folder shows that the switch was saved and that the
  // language list survived the rewrite.
  LanguageTable again;
  again.LoadFrom(dir_.Path() + "/");
  EXPECT_EQ(again.GetLanguages().size(), 3u);
  EXPECT_EQ(again.GetCurrentLanguage(), "English");
}

TEST_F(LanguageTableTest, MissingFilesAndBadIdentifiers) {
  // A path in the identifier never reaches outside the Languages folder.
  WriteText(dir_ / "evil.ini", "[Messages]\nMSG0101=outside\n");
  // The request "../evil" must not read dir_/evil.ini. Afterwards MSG0101 is empty, so the earlier
  // Test text is gone as well.
  table_.SetCurrentLanguage("../evil");
  EXPECT_EQ(LookupText(table_.GetSection("Messages"), "MSG0101"), "");

  // With no config.ini the current language falls back to English, the list is empty and no texts
  // load.
  test::TempDir empty;
  LanguageTable fresh;
  fresh.LoadFrom(empty.Path() + "/");
  EXPECT_EQ(fresh.GetCurrentLanguage(), "English");
  EXPECT_TRUE(fresh.GetLanguages().empty());
  EXPECT_EQ(LookupText(fresh.GetSection("Messages"), "MSG0101"), "");
}

// Thread a looks up K0..K499 and thread b looks up K250..K749, so the two overlap. Their union is
// 750 new keys, added to MSG0101 and MSG0102. The expected size shows that concurrent inserts are
// neither lost nor doubled.
TEST_F(LanguageTableTest, LookupsFromTwoThreads) {
  TextSection& messages = table_.GetSection("Messages");
  auto work = [&messages](int base) {
    // Because of i % 500, each thread cycles through its 500 keys four times.
    for (int i = 0; i < 2000; ++i) LookupText(messages, "K" + std::to_string(base + i % 500));
  };
  std::thread a(work, 0), b(work, 250);
  a.join();
  b.join();
  EXPECT_EQ(messages.size(), 2u + 750u);
}

}  // namespace
}  // namespace tallow
