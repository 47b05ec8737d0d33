#include "platform/file_io.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tallow {
namespace {

TEST(FileIoTest, ExclusiveLockIsHeldUntilItsDescriptorCloses) {
  test::TempDir dir;
  const std::string path = dir / "app.lock";
  bool heldElsewhere = true;
  UniqueFd first = LockFileExclusive(path, &heldElsewhere);
  ASSERT_TRUE(first.Valid());
  EXPECT_FALSE(heldElsewhere);
  EXPECT_TRUE(PathExists(path));

  // A second open of the same file is refused while the first holds the lock.
  UniqueFd second = LockFileExclusive(path, &heldElsewhere);
  EXPECT_FALSE(second.Valid());
  EXPECT_TRUE(heldElsewhere);

  first.Reset();
  UniqueFd third = LockFileExclusive(path, &heldElsewhere);
  EXPECT_TRUE(third.Valid());
  EXPECT_FALSE(heldElsewhere);

  // No file to be had is no lock, and no sign of another holder either.
  UniqueFd none = LockFileExclusive(dir / "missing/app.lock", &heldElsewhere);
  EXPECT_FALSE(none.Valid());
  EXPECT_FALSE(heldElsewhere);
}

}  // namespace
}  // namespace tallow
