#include "jobs/recover_job.h"

#include <set>
#include <tuple>
#include <utility>

#include "engine/file_output.h"
#include "engine/file_types.h"
#include "engine/resumable_scan.h"
#include "platform/error_codes.h"
#include "platform/file_io.h"
#include "platform/text_encoding.h"

namespace tallow {

namespace {

// Deeper than any real tree; a damaged store cannot make the walk endless.
constexpr uint32_t kMaxWalkDepth = 256;

std::string_view CategoryList(std::string_view category) {
  if (category == kCategoryPhoto) return kPhotoExtensions;
  if (category == kCategoryAudio) return kAudioExtensions;
  if (category == kCategoryVideo) return kVideoExtensions;
  if (category == kCategoryDocument) return kDocumentExtensions;
  if (category == kCategoryArchive) return kArchiveExtensions;
  return {};
}

// Folders are told apart by engine, depth and key: two engines may hold folders of one key (a deep
// FAT LostFolder at the first cluster of a folder the fast scan lists), and each holds its own
// files. A file is taken once however many folders list it.
struct FolderWalk {
  const TypeSelection& selection;
  std::set<std::tuple<uint32_t, uint32_t, uint32_t>> folders;
  std::set<std::pair<uint32_t, uint32_t>> files;
  RecordVector& out;
};

void Walk(IFileRecoveryParse& engine, const ResultRecord* folder, uint32_t depth, FolderWalk& state) {
  if (depth > kMaxWalkDepth) return;
  RecordVector children;
  if (engine.GetChildren(folder, folder ? depth : 0, children) != 0) return;
  for (const ResultRecord& child : children) {
    if (child.isFolder) {
      if (state.folders.emplace(child.engineCode, depth + 1, child.keyLow).second)
        Walk(engine, &child, depth + 1, state);
    } else if (state.selection.Matches(child.Name()) && state.files.emplace(child.engineCode, child.recordNumber).second) {
      state.out.push_back(child);
    }
  }
}

struct RecoverContext {
  IFileRecoveryParse* engine;
  const std::function<int32_t(int32_t, const std::string&)>* onProgress;
  const std::function<void(const RecoveredFile&)>* onFile;
  const ResultRecord* record;
  bool finished = false;
};

int32_t RecoverCallback(void* user, int32_t percent, int32_t weight, int32_t status, const std::string& path) {
  auto* ctx = static_cast<RecoverContext*>(user);
  int32_t m = percent * weight / 100;
  if (m >= 100) {
    ctx->finished = true;
    if (*ctx->onFile) {
      ContentEnd cause = status != 0 ? ctx->engine->LastFailureCause() : ContentEnd::kUnknown;
      (*ctx->onFile)(RecoveredFile{path, status, ctx->record->size, std::string(ctx->record->Name()), cause});
    }
  }
  return *ctx->onProgress ? (*ctx->onProgress)(m, path) : 0;
}

}  // namespace

TypeSelection TypeSelection::Default() {
  TypeSelection s;
  s.extensionList = std::string(kPhotoExtensions) + std::string(kAudioExtensions) + std::string(kVideoExtensions);
  return s;
}

bool TypeSelection::Parse(std::string_view list, TypeSelection* out, std::string* error) {
  TypeSelection s;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string item = ToLowerAscii(list.substr(start, comma == std::string_view::npos ? list.npos : comma - start));
    start = comma == std::string_view::npos ? list.size() + 1 : comma + 1;
    if (item.starts_with("*.")) item.erase(0, 2);
    else if (item.starts_with(".")) item.erase(0, 1);
    if (item.empty()) {
      *error = "empty item in the type list '" + std::string(list) + "'";
      return false;
    }
    if (item == "all") {
      s.all = true;
    } else if (item == kCategoryOthers) {
      s.others = true;
    } else if (std::string_view categoryList = CategoryList(item); !categoryList.empty()) {
      s.extensionList += categoryList;
    } else {
      for (char c : item) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
          *error = "'" + item + "' is neither a category (photo, audio, video, document, archive, others, all) "
                   "nor an extension";
          return false;
        }
      }
      s.extensionList += "*." + item + "|";
    }
  }
  *out = std::move(s);
  return true;
}

bool TypeSelection::Matches(std::string_view name) const {
  if (all) return true;
  std::string extension = GetExtension(name);
  if (others && CategoryFolderFor(name) == kCategoryOthers) return true;
  return HasListEntry(extension, extensionList);
}

int32_t CollectRecords(IFileRecoveryParse& engine, const TypeSelection& selection, RecordVector& out,
                       PercentProc proc, void* user) {
  if (selection.all || selection.others) {
    const size_t first = out.size();
    FolderWalk state{selection, {}, {}, out};
    Walk(engine, nullptr, 0, state);
    // The same file found by several engines is written once, by the rule of the merged search.
    if (IResumableScan* deep = engine.ResumableScan()) deep->DropDuplicateFindings(out, first);
    return 0;
  }
  engine.SetSearchCallback(proc, user);
  int32_t rc = engine.Search(selection.extensionList, out);
  return rc == kCancelled ? kCancelled : 0;
}

std::string RecoverStatusText(int32_t status, ContentEnd cause) {
  if (status == 0) return "Success";
  if (cause == ContentEnd::kClustersReused)
    return "Part of the file's clusters now belong to another file; it was kept as far as it could be read.";
  if (cause == ContentEnd::kUnreadableSectors)
    return "Damaged: some of the file's sectors could not be read from the card; they are zeros in the copy.";
  return ErrorMessage(status);
}

std::string CategoryFolderFor(std::string_view name) {
  // A name without an extension says nothing about its content: it goes to "others", not to the
  // first list that an empty extension would match.
  if (GetExtension(name).empty()) return std::string(kCategoryOthers);
  return std::string(ClassifyName(name));
}

std::string UniqueDestination(const std::string& path) {
  if (!PathExists(path)) return path;
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) dot = path.size();
  std::string stem = path.substr(0, dot);
  std::string extension = path.substr(dot);
  for (int n = 1;; ++n) {
    std::string candidate = stem + "(" + std::to_string(n) + ")" + extension;
    if (!PathExists(candidate)) return candidate;
  }
}

std::string DestinationFor(const std::string& destination, const ResultRecord& record) {
  std::string folder = destination;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return UniqueDestination(folder + "/" + CategoryFolderFor(record.Name()) + "/" + SafeFileName(record.Name()));
}

int32_t RecoverRecords(IFileRecoveryParse& engine, const RecordVector& records, const std::string& destination,
                       const std::function<void(const RecoveredFile&)>& onFile,
                       const std::function<int32_t(int32_t percent, const std::string& path)>& onProgress) {
  std::string root = destination;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  int32_t rootSeparators = CountSeparators(root + "/");
  for (const ResultRecord& record : records) {
    std::string path = DestinationFor(root, record);
    RecoverContext ctx{&engine, &onProgress, &onFile, &record};
    engine.SetCallbacks(nullptr, RecoverCallback, &ctx, 100);
    int32_t rc = engine.Recover(&record, path, rootSeparators);
    if (rc == kCancelled) return kCancelled;
    // A failure the engine did not report through the callback still counts as this file's failure.
    if (!ctx.finished && onFile) onFile(RecoveredFile{path, rc != 0 ? rc : kErrorGenFailure, record.size, std::string(record.Name())});
  }
  return 0;
}

}  // namespace tallow
