// What several fuzz targets share: a private scratch folder that is also the data folder, the
// removal of a result store's files, and a short browse that previews a few found files.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "engine/recovery_engine.h"

namespace tallow::fuzz {

// One folder per process under the temporary folder, made the data folder (XDG_DATA_HOME) so that
// scan folders and previews never reach the user's; removed at exit. Empty when it cannot be made.
const std::string& ScratchFolder();

// Removes a result store's three files (main, _Relation, _DirInfo); nothing for an empty name.
void RemoveStore(const std::string& main);

// Walks the top level and one level below, builds every path, and previews up to limit files into
// a memory buffer; each previewed file is also handed to also, when given.
void PreviewSomeFiles(IFileRecoveryParse& engine, size_t limit,
                      const std::function<void(const ResultRecord&)>& also = nullptr);

}  // namespace tallow::fuzz
