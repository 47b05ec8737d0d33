/*
 * Tests the text helpers. These are UTF-8/UTF-16 conversion with U+FFFD for malformed input, code
 * page 437 decoding, truncation that keeps UTF-8 characters whole, comparison without case, and
 * file extensions. In all of these, folding touches only the ASCII letters A to Z.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

namespace tallow {
namespace {

TEST(TextEncodingTest, Utf8AndUtf16RoundTrip) {
  // The samples cover empty input and one-, two-, three- and four-byte UTF-8 sequences.
  const std::string samples[] = {"", "plain.txt", "Ferien Müller.jpg", "日本語の写真.png", "emoji \xF0\x9F\x93\xB7.jpg"};
  for (const std::string& s : samples) EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s) << s;
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x93\xB7").size(), 2u);  // a surrogate pair
}

TEST(TextEncodingTest, MalformedInputBecomesReplacementCharacters) {
  // A stray byte becomes one U+FFFD, and decoding resumes with the next byte.
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), (std::u16string{u'a', 0xFFFD, u'b'}));
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), (std::u16string{0xFFFD, 0xFFFD}));  // overlong '/'
  EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");  // lone high surrogate
}

TEST(TextEncodingTest, Cp437HighBytes) {
  // Bytes from 0x80 up map through the code page, and bytes below pass unchanged.
  EXPECT_EQ(Cp437ToUtf8("\x81\x9A" "B"), "üÜB");
  EXPECT_EQ(Cp437ToUtf8("\xE1"), "ß");
}

TEST(TextEncodingTest, TruncateStopsAtCharacterBoundary) {
  std::string s = "ab\xC3\xBC";  // "abü"
  // A limit of 3 would split the two-byte character, so it is dropped whole, while 4 keeps
  // everything.
  EXPECT_EQ(TruncateUtf8(s, 3), "ab");
  EXPECT_EQ(TruncateUtf8(s, 4), s);
  // Five bytes hold one three-byte character and part of the next, so only the first is kept.
  EXPECT_EQ(TruncateUtf8("\xE6\x97\xA5\xE6\x9C\xAC", 5), "\xE6\x97\xA5");
}

TEST(TextEncodingTest, CompareNoCaseOrdersLikeStricmp) {
  EXPECT_LT(CompareNoCase("Alpha.txt", "beta.txt"), 0);
  EXPECT_EQ(CompareNoCase("ZETA", "zeta"), 0);
  // A string that is a prefix of another sorts first.
  EXPECT_LT(CompareNoCase("abc", "abcd"), 0);
  // '_' (0x5F) sorts after letters folded to lower case? No: 'a' is 0x61, so '_' comes first.
  EXPECT_LT(CompareNoCase("_x", "ax"), 0);
}


// ExtensionOf returns the text after the last dot as written, and GetExtension returns it lowered.
TEST(TextEncodingTest, ExtensionsAndAsciiCase) {
  struct Case {
    const char* name;
    const char* raw;
    const char* lowered;
  } cases[] = {
      {"Report.DOC", "DOC", "doc"},      {"noext", "", ""},           {"archive.tar.GZ", "GZ", "gz"},
      {"trailing.", "", ""},             {".hidden", "hidden", "hidden"}, {"\xC3\x84.JPG", "JPG", "jpg"},
      {"mixed.\xC3\x84Z", "\xC3\x84Z", "\xC3\x84z"},
  };
  // A trailing dot gives an empty extension, while ".hidden" counts as having one.
  for (const Case& c : cases) {
    EXPECT_EQ(ExtensionOf(c.name), c.raw) << c.name;
    EXPECT_EQ(GetExtension(c.name), c.lowered) << c.name;
  }
  // Only A to Z fold: bytes of UTF-8 sequences and punctuation next to the letters stay.
  EXPECT_EQ(ToLowerAscii("@AZ[`az{\xC0\xDE"), "@az[`az{\xC0\xDE");
  // A single byte above 0x7F is returned unchanged.
  EXPECT_EQ(LowerAscii(static_cast<uint8_t>(0xC4)), 0xC4);
  EXPECT_TRUE(EqualsNoCase("JPEG", "jpeg"));
  EXPECT_FALSE(EqualsNoCase("jpe", "jpeg"));
}

}  // namespace
}  // namespace tallow
