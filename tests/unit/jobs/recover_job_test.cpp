/*
 * Tests the recover job's helpers: how a file name picks its category folder, how a destination
 * path is chosen so an existing file is never overwritten, and how a type list is parsed and
 * matched. The type tests reuse one TypeSelection, so each Parse must replace the previous
 * selection.
 */
#include "jobs/recover_job.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace tallow {
namespace {

TEST(RecoverJobTest, CategoryFolders) {
  struct Case {
    const char* name;
    const char* folder;
  };
  const Case cases[] = {
      {"2048.jpg", "photo"},   {"IMG_0001.JPG", "photo"}, {"shot.raw", "photo"},   {"song.mp3", "audio"},
      {"clip.mp4", "video"},   {"film.rm", "audio"},      {"notes.txt", "document"}, {"backup.7z", "archive"},
      {"data.xyz", "others"},  {"README", "others"},      {"trailing.", "others"},
  };
  // The category comes from the extension regardless of case; a name with no extension or a
  // trailing dot goes to "others".
  for (const Case& c : cases) EXPECT_EQ(CategoryFolderFor(c.name), c.folder) << c.name;
}

TEST(RecoverJobTest, DestinationsNeverOverwrite) {
  test::TempDir dir;
  ResultRecord record;
  record.SetName("2048.jpg");
  // The base path is given with a trailing slash here and without one below, and both must produce
  // the same single-separator path.
  std::string first = DestinationFor(dir.Path() + "/", record);
  EXPECT_EQ(first, dir / "photo/2048.jpg");
  std::filesystem::create_directories(dir / "photo");
  test::WriteFileBytes(first, {1});
  // While the plain name exists, a counter is added before the extension: "(1)", then "(2)".
  EXPECT_EQ(DestinationFor(dir.Path(), record), dir / "photo/2048(1).jpg");
  test::WriteFileBytes(dir / "photo/2048(1).jpg", {2});
  EXPECT_EQ(DestinationFor(dir.Path(), record), dir / "photo/2048(2).jpg");
  // No extension, a dot only in a folder name, and a name that tries to leave the folder.
  test::WriteFileBytes(dir / "README", {3});
  EXPECT_EQ(UniqueDestination(dir / "README"), dir / "README(1)");
  std::filesystem::create_directories(dir / "a.b");
  test::WriteFileBytes(dir / "a.b/file", {4});
  // The dot in "a.b" belongs to the folder, so the counter goes at the end of the name.
  EXPECT_EQ(UniqueDestination(dir / "a.b/file"), dir / "a.b/file(1)");
  record.SetName("../../etc/passwd");
  std::string escaped = DestinationFor(dir.Path(), record);
  // A name with ".." components must still land under "others/" with no "/../" segment left.
  EXPECT_EQ(escaped.rfind(dir / "others/", 0), 0u) << escaped;
  EXPECT_EQ(escaped.find("/../"), std::string::npos) << escaped;
}

TEST(RecoverJobTest, TypeLists) {
  TypeSelection s;
  std::string error;
  ASSERT_TRUE(TypeSelection::Parse("photo", &s, &error));
  EXPECT_TRUE(s.Matches("a.jpg"));
  EXPECT_TRUE(s.Matches("a.CR2"));
  EXPECT_FALSE(s.Matches("a.mp3"));
  EXPECT_FALSE(s.Matches("README"));

  // Entries may be category names or extensions written as "*.PDF" or ".docx", in any case.
  ASSERT_TRUE(TypeSelection::Parse("Audio,*.PDF,.docx", &s, &error));
  EXPECT_TRUE(s.Matches("a.mp3"));
  EXPECT_TRUE(s.Matches("a.pdf"));
  EXPECT_TRUE(s.Matches("a.docx"));
  EXPECT_FALSE(s.Matches("a.jpg"));

  ASSERT_TRUE(TypeSelection::Parse("others", &s, &error));
  EXPECT_TRUE(s.others);
  EXPECT_TRUE(s.Matches("a.xyz"));
  EXPECT_TRUE(s.Matches("README"));
  EXPECT_FALSE(s.Matches("a.jpg"));

  ASSERT_TRUE(TypeSelection::Parse("all", &s, &error));
  EXPECT_TRUE(s.Matches("README"));

  TypeSelection d = TypeSelection::Default();
  EXPECT_TRUE(d.Matches("a.jpg") && d.Matches("a.wav") && d.Matches("a.mkv"));
  EXPECT_FALSE(d.Matches("a.pdf"));

  // Empty entries, slashes, inner wildcards and spaces make Parse fail.
  for (const char* bad : {"", "photo,", ",jpg", "j/pg", "*.j*g", "ph oto"})
    EXPECT_FALSE(TypeSelection::Parse(bad, &s, &error)) << bad;
}

}  // namespace
}  // namespace tallow
