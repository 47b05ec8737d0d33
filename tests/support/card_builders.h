// FAT card images made by the real tools (dosfstools, mtools), shared by the tests that need the
// same card. Deterministic where the tests compare bytes: mkfs.fat --invariant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tallow::test {

// Makes image a file of sizeMiB and formats it with mkfs.fat and the options given. The exit status
// of the commands (0 when both ran).
int MakeFatCard(const std::string& image, int sizeMiB, const std::string& mkfsOptions = "");

// The same with mkntfs (quick format, no questions asked).
int MakeNtfsCard(const std::string& image, int sizeMiB, const std::string& mkntfsOptions = "");

// A 20 MiB FAT16 card of one-sector clusters on which the deleted NOTES.TXT (holding notes, more
// than one cluster) had its later clusters taken by a newer file: D/B.BIN took its first cluster
// again with the same bytes and was deleted, D/C.BIN took the clusters after it. The files are
// staged in folder. The exit status of the tools.
int MakeReusedClustersCard(const std::string& image, const std::string& folder, const std::vector<uint8_t>& notes);

}  // namespace tallow::test
