// Deep scans stopped at chosen blocks of their walk (the Cancel answer, and a process killed between
// two of the walk's saves) and continued by a new engine, as a new process would: the findings, down
// to each record's placement (volume start, cluster size, sectors), are those of a scan that ran
// through. The stops fall inside the directory and MFT areas, where the deep engines hold state.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "engine/scan_history.h"
#include "jobs/scan_job.h"
#include "signature/deep_recovery.h"
#include "signature/engine_factory.h"
#include "support/test_support.h"

namespace tallow {
namespace {

// Every record of every result file of a scan folder, as sortable text.
std::vector<std::string> Findings(const std::string& folder) {
  std::vector<std::string> lines;
  ForEachStoredRecord(folder, [&](const StoredRecord& s) {
    const ResultRecord& r = s.record;
    lines.push_back(std::string(EngineName(r.engineCode)) + "|" + s.folderPath + std::string(r.Name()) + "|" +
                    std::to_string(r.isFolder) + std::to_string(r.isDeleted) + std::to_string(r.contentOk) + "|" +
                    std::to_string(r.size) + "|" + std::to_string(r.keyLow) + "|" + std::to_string(r.engineValue) +
                    "|" + std::to_string(r.enginePosition) + "|" + std::to_string(r.entrySector) + "|" +
                    std::to_string(r.volumeStart));
  });
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Answers the walk's reports (weight 90) and cancels at the given one; killAt makes the process end
// itself there with SIGKILL instead.
struct StopAt {
  int report = -1;
  bool kill = false;
  int seen = 0;
  static int32_t Proc(void* user, int32_t, int32_t weight, int32_t, uint64_t, uint64_t, uint64_t, int32_t) {
    auto* self = static_cast<StopAt*>(user);
    if (weight != 90 || self->report < 0 || self->seen++ != self->report) return 0;
    if (self->kill) raise(SIGKILL);
    return kCancelled;
  }
};

// Scans image with a new engine; returns the scan's result and the folder it wrote.
int32_t ScanOnce(const std::string& image, StopAt stop, std::string* folder) {
  ScanHistory::Get().Load();  // another process (a killed child) may have written the index
  auto engine = CreateImageEngine(image, 1001, true);
  auto* deep = dynamic_cast<CProfessionalRecovery*>(engine.get());
  if (!deep) return -1;
  deep->SetCallbacks(StopAt::Proc, nullptr, &stop, 90);
  int32_t rc = deep->Scan(nullptr);
  *folder = deep->ScanFolder();
  return rc;
}

struct Card {
  const char* name;
  const char* tools;
  const char* build;  // $IMG the image, $D a scratch folder
  std::vector<int> stops;  // walk reports (64 KiB blocks) to stop at, in order; the last one is a kill
};

const Card kCards[] = {
    {"FAT32 card without its boot sector", "mkfs.fat mcopy",
     "export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1600000000; truncate -s 48M $IMG && "
     "mkfs.fat -F 32 -s 1 --invariant $IMG >/dev/null && for f in 1 2 3; do mmd -i $IMG ::F$f ::F$f/SUB && "
     "for i in $(seq 1 40); do head -c $((700*i+f)) /dev/urandom >$D/x && "
     "mcopy -i $IMG $D/x ::F$f/long_document_name_$i.bin && mcopy -i $IMG $D/x ::F$f/SUB/d$i.bin || exit 1; done; "
     "head -c 6M /dev/zero >$D/fill && mcopy -i $IMG $D/fill ::F$f/fill.dat || exit 1; done && "
     "mdel -i $IMG ::F2/long_document_name_3.bin ::F3/SUB/d7.bin && "
     "dd if=/dev/zero of=$IMG bs=512 count=1 conv=notrunc 2>/dev/null && "
     "dd if=/dev/zero of=$IMG bs=512 seek=6 count=1 conv=notrunc 2>/dev/null",
     {13, 126, 130, 245}},
    {"NTFS card formatted again", "mkntfs ntfs-3g",
     "truncate -s 24M $IMG && mkntfs -F -Q -q $IMG >/dev/null 2>&1 && mkdir $D/m && ntfs-3g $IMG $D/m && "
     "for f in 1 2 3; do mkdir -p $D/m/Trip$f/Day && for i in $(seq 1 50); do "
     "head -c $((900*i+f)) /dev/urandom >$D/m/Trip$f/Day/photo_$i.bin || exit 1; done; done; umount $D/m && "
     "mkntfs -F -Q -q $IMG >/dev/null 2>&1",
     {0, 1, 2, 3}},
    {"exFAT card formatted again", "mkfs.exfat mount.exfat-fuse",
     "truncate -s 32M $IMG && mkfs.exfat $IMG >/dev/null && L=$(losetup -f --show $IMG) && mkdir $D/m && "
     "mount.exfat-fuse $L $D/m && for f in 1 2 3; do mkdir -p $D/m/Trip$f/Day && for i in $(seq 1 40); do "
     "head -c $((900*i+f)) /dev/urandom >\"$D/m/Trip$f/Day/Foto Nr. $i – Köln.bin\" || exit 1; done; done; "
     "umount $D/m && losetup -d $L && mkfs.exfat $IMG >/dev/null",
     {32, 33, 40, 60}},
};

TEST(DeepResumeTest, AScanStoppedInsideItsMetadataContinuesWithTheFindingsOfOneThatRanThrough) {
  for (const Card& card : kCards) {
    SCOPED_TRACE(card.name);
    const bool fuse = std::string(card.tools).find("ntfs-3g") != std::string::npos ||
                      std::string(card.tools).find("exfat-fuse") != std::string::npos;
    bool can = !fuse || (geteuid() == 0 && access("/dev/fuse", R_OK | W_OK) == 0);
    for (const char* tool : {"mkfs.fat", "mcopy", "mkntfs", "ntfs-3g", "mkfs.exfat", "mount.exfat-fuse"})
      if (std::string(card.tools).find(tool) != std::string::npos && !test::HaveTool(tool)) can = false;
    if (!can) {
      std::printf("skipped %s: needs %s\n", card.name, card.tools);
      continue;
    }
    test::TempDir dir;
    const std::string image = dir / "card.img";
    ASSERT_EQ(test::Run("IMG=" + image + " D=" + dir.Path() + "; " + card.build), 0);

    std::vector<std::string> ranThrough;
    {
      test::ScopedDataHome home;
      std::string folder;
      ASSERT_EQ(ScanOnce(image, StopAt{}, &folder), 0);
      ranThrough = Findings(folder);
    }
    ASSERT_GT(ranThrough.size(), 20u);

    test::ScopedDataHome home;
    std::string folder;
    for (size_t i = 0; i + 1 < card.stops.size(); ++i) {
      SCOPED_TRACE(card.stops[i]);
      ASSERT_EQ(ScanOnce(image, StopAt{card.stops[i] - (i ? card.stops[i - 1] : 0)}, &folder), kCancelled);
    }
    // The last stop kills a process: nothing of its end runs, only its saves count.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string ignored;
      ScanOnce(image, StopAt{card.stops.back() - card.stops[card.stops.size() - 2], true}, &ignored);
      _exit(0);  // the walk ended before the kill
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    std::string last;
    ASSERT_EQ(ScanOnce(image, StopAt{}, &last), 0);
    EXPECT_EQ(last, folder);
    EXPECT_EQ(Findings(last), ranThrough);
  }
}

}  // namespace
}  // namespace tallow
