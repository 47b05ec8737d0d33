#include "engine/file_types.h"

#include <gtest/gtest.h>

namespace tallow {
namespace {

TEST(FileTypesTest, ClassifyName) {
  struct Case {
    const char* name;
    std::string_view category;
  } cases[] = {
      {"IMG_0001.JPG", kCategoryPhoto}, {"song.MP3", kCategoryAudio},   {"clip.rm", kCategoryAudio},
      {"notes.txt", kCategoryDocument}, {"backup.7z", kCategoryArchive}, {"data.bin", kCategoryOthers},
      {"README", kCategoryPhoto},       {"x.g", kCategoryPhoto},         {"PIC.TIFF", kCategoryPhoto},
      {"movie.MKV", kCategoryVideo},    {"a.tar.gz", kCategoryArchive},  {"trailing.", kCategoryPhoto},
      {"CLIP.MPG", kCategoryVideo},     {"clip.mpeg", kCategoryVideo},
      // An entry of its own wins over a longer entry that holds the text ("*.avif|" in photos).
      {"clip.AVI", kCategoryVideo},     {"cover.avif", kCategoryPhoto},
      // What the carving names: Outlook messages and raw AAC streams.
      {"00001234.msg", kCategoryDocument}, {"00005678.aac", kCategoryAudio},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyName(c.name), c.category) << c.name;
}

TEST(FileTypesTest, MatchingIsAPlainSubstringSearch) {
  EXPECT_TRUE(InList("jp", kPhotoExtensions));
  EXPECT_TRUE(InList("", kArchiveExtensions));
  EXPECT_FALSE(InList("docx", "*.doc|"));
  EXPECT_TRUE(InList("doc", "*.docx|"));
  // Entries of their own: the text between "." and "|".
  EXPECT_TRUE(HasListEntry("avi", kVideoExtensions));
  EXPECT_FALSE(HasListEntry("avi", kPhotoExtensions));
  EXPECT_FALSE(HasListEntry("doc", "*.docx|"));
  EXPECT_TRUE(HasListEntry("doc", "*.docx|*.doc|"));
  EXPECT_TRUE(HasListEntry("jpg", ".\\.jpg|"));
  EXPECT_FALSE(HasListEntry("", kArchiveExtensions));
}

TEST(FileTypesTest, OnlyPhotosWithAFailedCheckAreHidden) {
  EXPECT_TRUE(IsHiddenPhoto("a.JPG", 0));
  EXPECT_FALSE(IsHiddenPhoto("a.JPG", 1));
  EXPECT_FALSE(IsHiddenPhoto("b.txt", 0));
  EXPECT_FALSE(IsHiddenPhoto("nodot", 0));
  EXPECT_FALSE(IsHiddenPhoto("clip.avi", 0));  // no photo, though "avi" occurs in "*.avif|"
  EXPECT_TRUE(IsHiddenPhoto("cover.avif", 0));
}

}  // namespace
}  // namespace tallow
