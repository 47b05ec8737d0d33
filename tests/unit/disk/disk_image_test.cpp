/*
 * Tests CopySourceToImage, which copies a sector range from a source file into an image file and
 * reports progress to a callback. The callback receives a user pointer and can cancel the copy.
 * Progress records every call so that the tests can check percents, sector counts and the time
 * estimate. The tests also cover cancelling partway, refused ranges and refused targets, and an
 * empty range.
 */
#include "disk/disk_image.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/error_codes.h"
#include "support/test_support.h"

namespace tallow {
namespace {

struct Progress {
  std::vector<int32_t> percents;
  uint64_t lastDone = 0, lastTotal = 0;
  int32_t lastSeconds = 0;
  int stopAfter = -1;  // answer -9527 at this call
};

// Records each call's arguments. It returns kCancelled on the stopAfter-th call, counting from 1,
// and 0 otherwise, so the default of -1 never cancels.
int32_t Record(void* user, int32_t percent, uint64_t done, uint64_t total, int32_t secondsLeft) {
  auto* p = static_cast<Progress*>(user);
  p->percents.push_back(percent);
  p->lastDone = done;
  p->lastTotal = total;
  p->lastSeconds = secondsLeft;
  return static_cast<int>(p->percents.size()) == p->stopAfter ? kCancelled : 0;
}

// Returns the bytes [from, from + size) of the buffer.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t size) {
  return {bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + size)};
}

TEST(DiskImageTest, CopiesARangeAndCutsALongerOldImage) {
  test::TempDir dir;
  auto source = test::RandomBytes(512 * 1000, 3);
  test::WriteFileBytes(dir / "card.img", source);
  // The older file is 2000 sectors long. The result must be exactly 300 sectors, so the copy has
  // to cut the old file rather than overwrite its start.
  test::WriteFileBytes(dir / "out.img", std::vector<uint8_t>(512 * 2000, 0xEE));  // an older, longer image

  ImageCopyJob job;
  Progress progress;
  job.progress = Record;
  // The copy starts at sector 100 and takes 300 sectors, so done and total end at 300 sectors.
  ASSERT_EQ(CopySourceToImage(job, dir / "card.img", 100, 300, dir / "out.img", &progress), 0);
  EXPECT_EQ(test::ReadFileBytes(dir / "out.img"), Slice(source, 512 * 100, 512 * 300));
  ASSERT_FALSE(progress.percents.empty());
  EXPECT_EQ(progress.percents.back(), 100);
  EXPECT_EQ(progress.lastDone, 300u);
  EXPECT_EQ(progress.lastTotal, 300u);
  EXPECT_EQ(progress.lastSeconds, -1);  // no estimate within the first five seconds
  EXPECT_TRUE(std::is_sorted(progress.percents.begin(), progress.percents.end()));

  // Count 0: everything from the first sector on.
  ImageCopyJob whole;
  // A null user pointer is accepted, and count 0 copies to the end of the source.
  ASSERT_EQ(CopySourceToImage(whole, dir / "card.img", 0, 0, dir / "whole.img", nullptr), 0);
  EXPECT_EQ(test::ReadFileBytes(dir / "whole.img"), source);
}

TEST(DiskImageTest, CancelKeepsWhatWasCopied) {
  test::TempDir dir;
  auto source = test::RandomBytes(512 * 1000, 4);
  test::WriteFileBytes(dir / "card.img", source);
  ImageCopyJob job;
  Progress progress;
  // The copy is cancelled at the second progress call. The expected file of two chunks shows that
  // one chunk is written before each call.
  progress.stopAfter = 2;
  job.progress = Record;
  EXPECT_EQ(CopySourceToImage(job, dir / "card.img", 0, 0, dir / "out.img", &progress), kCancelled);
  EXPECT_EQ(test::ReadFileBytes(dir / "out.img"), Slice(source, 0, 2 * kImageCopyChunk));
  // The partial image is kept and marked as created, and both file handles are closed.
  EXPECT_TRUE(job.imageCreated) << "the part is the copy's own file";
  EXPECT_FALSE(job.source.Valid());
  EXPECT_FALSE(job.image.Valid());
}

TEST(DiskImageTest, RefusesBadRangesAndTheSourceAsTarget) {
  test::TempDir dir;
  auto source = test::RandomBytes(512 * 64, 5);
  test::WriteFileBytes(dir / "card.img", source);
  // A copy refused before it starts leaves an existing file of the image's name alone, and says so.
  const std::vector<uint8_t> older = {1, 2, 3};
  test::WriteFileBytes(dir / "out.img", older);
  ImageCopyJob job;
  // The flag is preset to true so that the refused call can be seen resetting it.
  job.imageCreated = true;
  // Sectors 60 + 5 pass the 64-sector source. Start 65 lies beyond it, and the next call names the
  // source as its own target.
  EXPECT_EQ(CopySourceToImage(job, dir / "card.img", 60, 5, dir / "out.img", nullptr), kErrorInvalidParameter);
  EXPECT_FALSE(job.imageCreated);
  EXPECT_EQ(CopySourceToImage(job, dir / "card.img", 65, 0, dir / "out.img", nullptr), kErrorInvalidParameter);
  EXPECT_EQ(CopySourceToImage(job, dir / "card.img", 0, 0, dir / "card.img", nullptr), kErrorInvalidParameter);
  EXPECT_EQ(test::ReadFileBytes(dir / "card.img"), source);
  EXPECT_EQ(CopySourceToImage(job, dir / "missing.img", 0, 0, dir / "out.img", nullptr), kErrorFileNotFound);
  EXPECT_FALSE(job.imageCreated);
  EXPECT_EQ(test::ReadFileBytes(dir / "out.img"), older);
  // The target folder does not exist, so the copy fails with some error.
  EXPECT_NE(CopySourceToImage(job, dir / "card.img", 0, 0, dir / "no/such/folder/out.img", nullptr), 0);
  // An empty range makes an empty image and still reports its end.
  Progress progress;
  job.progress = Record;
  // Start 64 with count 0 leaves nothing to copy. It still makes a file and reports one 100
  // percent call.
  EXPECT_EQ(CopySourceToImage(job, dir / "card.img", 64, 0, dir / "empty.img", &progress), 0);
  EXPECT_TRUE(test::ReadFileBytes(dir / "empty.img").empty());
  EXPECT_EQ(progress.percents, std::vector<int32_t>{100});
}

}  // namespace
}  // namespace tallow
