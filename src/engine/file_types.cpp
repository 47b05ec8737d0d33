#include "engine/file_types.h"

#include <cstdint>

#include "platform/text_encoding.h"

namespace tallow {

std::string GetExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return ToLowerAscii(name.substr(dot + 1));
}

bool InList(std::string_view extension, std::string_view list) { return list.find(extension) != std::string_view::npos; }

std::string_view ClassifyName(std::string_view name) {
  std::string ext = GetExtension(name);
  if (InList(ext, kPhotoExtensions)) return kCategoryPhoto;
  if (InList(ext, kAudioExtensions)) return kCategoryAudio;
  if (InList(ext, kVideoExtensions)) return kCategoryVideo;
  if (InList(ext, kDocumentExtensions)) return kCategoryDocument;
  if (InList(ext, kArchiveExtensions)) return kCategoryArchive;
  return kCategoryOthers;
}

bool IsHiddenPhoto(std::string_view name, uint32_t contentOk) {
  if (contentOk != 0) return false;
  if (name.find('.') == std::string_view::npos) return false;
  return InList(GetExtension(name), kPhotoExtensions);
}

}  // namespace tallow
