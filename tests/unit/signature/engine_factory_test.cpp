/*
 * Checks that CreateImageEngine picks an engine from what an image holds, and that ClassifyVolume
 * names the file system of real volumes. Images are made with truncate and the system mkfs tools.
 * When a tool is absent, the test skips everything after that point, so later checks run only
 * where earlier tools exist. A fast request yields the engine for the detected file system, or
 * null. A deep request yields the combined scan even for an image it does not recognise.
 */
#include "signature/engine_factory.h"

#include <gtest/gtest.h>

#include "engine/fast_ext_recovery.h"
#include "exfat/fast_exfat_recovery.h"
#include "fat/fast_fat_recovery.h"
#include "signature/deep_recovery.h"
#include "support/test_support.h"

namespace tallow {
namespace {

TEST(EngineFactoryTest, ImagesByFileSystem) {
  test::TempDir dir;
  test::ScopedDataHome home;
  // An image shorter than the 16 KiB probe gives no engine, deep or not.
  test::WriteFileBytes(dir / "short.img", std::vector<uint8_t>(16383, 0));
  EXPECT_EQ(CreateImageEngine(dir / "short.img", 1001, false), nullptr);
  EXPECT_EQ(CreateImageEngine(dir / "short.img", 1001, true), nullptr);
  // A path that does not exist also yields null.
  EXPECT_EQ(CreateImageEngine(dir / "missing.img", 1001, false), nullptr);
  // Zeros are no file system we read.
  test::WriteFileBytes(dir / "zero.img", std::vector<uint8_t>(65536, 0));
  EXPECT_EQ(CreateImageEngine(dir / "zero.img", 1001, false), nullptr);

  // GTEST_SKIP ends the whole test here, so the FAT and exFAT checks below also need mkfs.ext4 to
  // be present.
  if (!test::HaveTool("mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 missing";
  // A 4 MiB file is formatted in place with 4 KiB blocks; -F lets mkfs write to a regular file.
  ASSERT_EQ(test::Run("truncate -s 4M " + dir / "ext4.img" + " && mkfs.ext4 -q -b 4096 -F " + dir / "ext4.img"), 0);
  auto engine = CreateImageEngine(dir / "ext4.img", 1002, false);
  // The dynamic_cast checks which concrete engine the factory built; null means another type or no
  // engine at all.
  EXPECT_NE(dynamic_cast<CFastExtRecovery*>(engine.get()), nullptr);
  // A deep request gets the combined scan whatever the file system, unknown ones included.
  EXPECT_NE(dynamic_cast<CProfessionalRecovery*>(CreateImageEngine(dir / "ext4.img", 1002, true).get()), nullptr);
  EXPECT_NE(dynamic_cast<CProfessionalRecovery*>(CreateImageEngine(dir / "zero.img", 1003, true).get()), nullptr);

  if (!test::HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  ASSERT_EQ(test::Run("truncate -s 40M " + dir / "fat.img" + " && mkfs.fat -F 32 " + dir / "fat.img" + " >/dev/null"), 0);
  auto fat = CreateImageEngine(dir / "fat.img", 1004, false);
  EXPECT_NE(dynamic_cast<CFastFatRecovery*>(fat.get()), nullptr);

  if (!test::HaveTool("mkfs.exfat")) GTEST_SKIP() << "mkfs.exfat missing";
  ASSERT_EQ(test::Run("truncate -s 8M " + dir / "exfat.img" + " && mkfs.exfat " + dir / "exfat.img" + " >/dev/null"), 0);
  auto exfat = CreateImageEngine(dir / "exfat.img", 1005, false);
  auto* fast = dynamic_cast<CFastExfatRecovery*>(exfat.get());
  ASSERT_NE(fast, nullptr);
  // The exFAT engine must also come back with its image already open, not merely constructed.
  EXPECT_TRUE(fast->IsOpen());
}

TEST(EngineFactoryTest, RealVolumesAreClassified) {
  test::TempDir dir;
  struct Case {
    const char* name;
    // This is a shell command in which each X stands for the image path.
    std::string make;
    FileSystemKind kind;
  };
  std::vector<Case> cases;
  // Cases are added only for the tools present, so the set tested differs from machine to machine.
  if (test::HaveTool("mkfs.fat")) {
    cases.push_back({"FAT12", "truncate -s 1M X && mkfs.fat -F 12 X", FileSystemKind::kFat});
    cases.push_back({"FAT16", "truncate -s 20M X && mkfs.fat -F 16 X", FileSystemKind::kFat});
    cases.push_back({"FAT32", "truncate -s 40M X && mkfs.fat -F 32 -s 8 X", FileSystemKind::kFat});
  }
  if (test::HaveTool("mkfs.exfat")) {
    cases.push_back({"exFAT", "truncate -s 8M X && mkfs.exfat X", FileSystemKind::kExfat});
    cases.push_back({"exFAT 128 KiB clusters", "truncate -s 64M X && mkfs.exfat -c 128K X", FileSystemKind::kExfat});
  }
  if (test::HaveTool("mkntfs"))
    cases.push_back({"NTFS", "truncate -s 8M X && mkntfs -q -F -f -c 65536 X", FileSystemKind::kNtfs});
  if (test::HaveTool("mkfs.ext4")) {
    cases.push_back({"ext4 1 KiB blocks", "truncate -s 4M X && mkfs.ext4 -q -b 1024 -F X", FileSystemKind::kExt});
    cases.push_back({"ext2", "truncate -s 4M X && mkfs.ext2 -q -F X", FileSystemKind::kExt});
  }
  if (cases.empty()) GTEST_SKIP() << "no mkfs tools";
  for (const Case& c : cases) {
    // Every case reuses the same path; the rm -f below removes the previous volume first.
    std::string image = dir / "v.img";
    std::string command = c.make;
    // The image path itself may hold an X (temporary folder names do): go on behind each replacement.
    for (size_t at = 0; (at = command.find('X', at)) != std::string::npos; at += image.size()) {
      command.replace(at, 1, image);
    }
    // Tool output is discarded; only the exit status matters, with the case name shown on failure.
    ASSERT_EQ(test::Run("rm -f " + image + " && " + command + " >/dev/null 2>&1"), 0) << c.name;
    auto bytes = test::ReadFileBytes(image);
    // ClassifyVolume gets exactly kProbeBytes bytes, cut from a larger image or zero-padded from a
    // smaller one.
    bytes.resize(kProbeBytes);
    EXPECT_EQ(ClassifyVolume(bytes), c.kind) << c.name;
  }
}

}  // namespace
}  // namespace tallow
