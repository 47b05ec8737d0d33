/*
 * Sorts file names into categories by extension, using extension lists written as "*.ext|"
 * entries. An exact entry match is tried in each list first, then a plain substring match in the
 * same order, and Others is the last answer.
 */
#include "engine/file_types.h"

#include <cstdint>
#include <utility>

#include "platform/text_encoding.h"

namespace tallow {

// A plain substring search, so "av" matches inside "*.avi|".
bool InList(std::string_view extension, std::string_view list) { return list.find(extension) != std::string_view::npos; }

bool HasListEntry(std::string_view extension, std::string_view list) {
  // An empty extension would be found at every position, so it is refused here.
  if (extension.empty()) return false;
  for (size_t at = list.find(extension); at != std::string_view::npos; at = list.find(extension, at + 1)) {
    size_t end = at + extension.size();
    // An entry must have '.' before it and '|' or the list's end after it. "avi" in "*.avif|" has
    // '.' before it but 'f' after it, so the search goes on.
    if (at > 0 && list[at - 1] == '.' && (end == list.size() || list[end] == '|')) return true;
  }
  return false;
}

std::string_view ClassifyName(std::string_view name) {
  std::string ext = GetExtension(name);
  // A list that names the extension itself wins over one where it only occurs inside a longer one
  // ("avi" inside the photo list's "*.avif|").
  constexpr std::pair<std::string_view, std::string_view> kLists[] = {
      {kPhotoExtensions, kCategoryPhoto},       {kAudioExtensions, kCategoryAudio},
      {kVideoExtensions, kCategoryVideo},       {kDocumentExtensions, kCategoryDocument},
      {kArchiveExtensions, kCategoryArchive}};
  for (const auto& [list, category] : kLists)
    if (HasListEntry(ext, list)) return category;
  // A substring match decides only when no list has an exact entry, and the lists are tried in the
  // same order as above.
  if (InList(ext, kPhotoExtensions)) return kCategoryPhoto;
  if (InList(ext, kAudioExtensions)) return kCategoryAudio;
  if (InList(ext, kVideoExtensions)) return kCategoryVideo;
  if (InList(ext, kDocumentExtensions)) return kCategoryDocument;
  if (InList(ext, kArchiveExtensions)) return kCategoryArchive;
  return kCategoryOthers;
}

bool IsHiddenPhoto(std::string_view name, uint32_t contentOk) {
  // A nonzero contentOk rules the name out at once.
  if (contentOk != 0) return false;
  // A name with no dot has no extension to match.
  if (name.find('.') == std::string_view::npos) return false;
  return HasListEntry(GetExtension(name), kPhotoExtensions);
}

}  // namespace tallow
