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
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyName(c.name), c.category) << c.name;
}

TEST(FileTypesTest, MatchingIsAPlainSubstringSearch) {
  EXPECT_TRUE(InList("jp", kPhotoExtensions));
  EXPECT_TRUE(InList("", kArchiveExtensions));
  EXPECT_FALSE(InList("docx", "*.doc|"));
  EXPECT_TRUE(InList("doc", "*.docx|"));
  EXPECT_EQ(GetExtension("Report.DOC"), "doc");
  EXPECT_EQ(GetExtension("noext"), "");
}

TEST(FileTypesTest, OnlyPhotosWithAFailedCheckAreHidden) {
  EXPECT_TRUE(IsHiddenPhoto("a.JPG", 0));
  EXPECT_FALSE(IsHiddenPhoto("a.JPG", 1));
  EXPECT_FALSE(IsHiddenPhoto("b.txt", 0));
  EXPECT_FALSE(IsHiddenPhoto("nodot", 0));
}

}  // namespace
}  // namespace tallow
