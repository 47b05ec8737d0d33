#include "engine/file_output.h"

#include "platform/app_folders.h"
#include "platform/text_encoding.h"

namespace tallow {

namespace {
constexpr size_t kMaxFileNameBytes = 255;  // NAME_MAX of the file systems we write to
constexpr size_t kMaxKeptExtension = 32;
}  // namespace

std::string SafeFileName(std::string_view name) {
  std::string safe(name);
  for (char& c : safe)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
  if (safe.size() > kMaxFileNameBytes) {
    size_t dot = safe.rfind('.');
    std::string ext = dot != std::string::npos && safe.size() - dot <= kMaxKeptExtension ? safe.substr(dot) : "";
    std::string_view stem(safe.data(), safe.size() - ext.size());
    safe = std::string(TruncateUtf8(stem, kMaxFileNameBytes - ext.size())) + ext;
  }
  return safe;
}

std::string PreviewFolder() { return GetScanLogFolder() + "/"; }

}  // namespace tallow
