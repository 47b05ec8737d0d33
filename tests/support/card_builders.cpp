/*
 * Builds card images for tests by running shell commands: truncate sets the size, then mkfs.fat or
 * mkntfs formats it, and the reused-clusters card then uses mtools to create, copy and delete
 * files in a fixed order. Each function returns the shell's exit status.
 */
#include "support/card_builders.h"

#include <algorithm>

#include "support/test_support.h"

namespace tallow::test {

int MakeFatCard(const std::string& image, int sizeMiB, const std::string& mkfsOptions) {
  return Run("truncate -s " + std::to_string(sizeMiB) + "M " + image + " && mkfs.fat " +
             (mkfsOptions.empty() ? "" : mkfsOptions + " ") + image + " >/dev/null");
}

int MakeNtfsCard(const std::string& image, int sizeMiB, const std::string& mkntfsOptions) {
  // The image path is single-quoted, so a path with spaces reaches truncate and mkntfs as one
  // argument.
  return Run("truncate -s " + std::to_string(sizeMiB) + "M '" + image + "' && mkntfs -F -Q -q " +
             (mkntfsOptions.empty() ? "" : mkntfsOptions + " ") + "'" + image + "' >/dev/null 2>&1");
}

int MakeReusedClustersCard(const std::string& image, const std::string& folder, const std::vector<uint8_t>& notes) {
  WriteFileBytes(folder + "/notes.txt", notes);
  // B.BIN holds the first 512 bytes of notes (all of them if shorter), so with one-sector clusters
  // it matches NOTES.TXT's first cluster.
  WriteFileBytes(folder + "/b.bin", std::vector<uint8_t>(notes.begin(), notes.begin() + std::min<size_t>(512, notes.size())));
  WriteFileBytes(folder + "/c.bin", std::vector<uint8_t>(4000, 'A'));
  if (int rc = MakeFatCard(image, 20, "-F 16 -s 1 --invariant"); rc != 0) return rc;
  const std::string m = " -i " + image + " ";
  // NOTES.TXT is deleted before B.BIN and C.BIN are copied, so they land in its freed clusters; &&
  // stops at the first failing tool.
  return Run("mmd" + m + "::/D && mcopy" + m + folder + "/notes.txt ::/NOTES.TXT && mdel" + m +
             "::/NOTES.TXT && mcopy" + m + folder + "/b.bin ::/D/B.BIN && mcopy" + m + folder +
             "/c.bin ::/D/C.BIN && mdel" + m + "::/D/B.BIN");
}

}  // namespace tallow::test
