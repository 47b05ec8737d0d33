// The five extension lists and their matching rule. An extension matches a list when it occurs in
// the list's text as a plain substring: "jp" matches through "*.jpg|", and an empty extension matches
// every list. Callers rely on exactly this rule (search texts, category folders, hidden photos).
#pragma once

#include <string>
#include <string_view>

namespace tallow {

inline constexpr std::string_view kPhotoExtensions =
    "*.bmp|*.gif|*.jpg|*.jpeg|*.png|*.psd|*.tif|*.tiff|*.pcx|*.scr|*.ico|*.nef|*.nrw|*.crw|*.cr2|*.sr2|*.arw|"
    "*.srf|*.divu|*.pgm|*.k25|*.kdc|*.dcr|*.raf|*.iff|*.pbm|*.mef|*.jp2|*.mos|*.x3f|*.orf|*.erf|*.indd|*.pef|"
    "*.psp|*.mrw|*.dng|*.raw|*.pct|*.tga|*.thm|*.heic|*.heif|*.avif|*.cr3|*.webp|";
inline constexpr std::string_view kAudioExtensions =
    "*.mp3|*.wav|*.ape|*.aiff|*.rps|*.mid|*.midi|*.m4a|*.m4p|*.au|*.ogg|*.wma|*.rm|*.ra|*.acd|*.amr|*.at3|*.caf|"
    "*.dss|*.m4r|*.nra|*.snd|*.aac|";
inline constexpr std::string_view kVideoExtensions =
    "*.rmvb|*.rm|*.mpeg|*.mpg|*.mov|*.avi|*.wmv|*.asf|*.mp4|*.flv|*.fla|*.swf|*.m4v|*.3gp|*.dv|*.3g2|*.m4b|*.mkv|*.mts|"
    "*.divx|*.ogm|*.moi|*.vob|*.ajp|*.f4v|*.mqv|*.svi|*.vid|*.tod|*.hdmov|*.mod|*.mxf|*.lrv|";
inline constexpr std::string_view kDocumentExtensions =
    "*.doc|*.xls|*.ppt|*.odt|*.ods|*.pdf|*.docx|*.xlsx|*.pptx|*.ole|*.txt|*.xml|*.chm|*.html|*.pst|*.dbx|*.wps|"
    "*.dps|*.et|*.one|*.mpp|*.mdb|*.accdb|*.msg|";
inline constexpr std::string_view kArchiveExtensions =
    "*.zip|*.rar|*.gzip|*.tar|*.7z|*.cab|*.arj|*.lzh|*.ace|*.gz|*.uue|*.bz2|*.jar|*.iso|";

inline constexpr std::string_view kCategoryPhoto = "photo";
inline constexpr std::string_view kCategoryAudio = "audio";
inline constexpr std::string_view kCategoryVideo = "video";
inline constexpr std::string_view kCategoryDocument = "document";
inline constexpr std::string_view kCategoryArchive = "archive";
inline constexpr std::string_view kCategoryOthers = "others";

// Plain substring test of the extension in the list text.
bool InList(std::string_view extension, std::string_view list);
// Whether the list names the extension as an entry of its own ("*.avi|" holds avi, "*.avif|" not).
bool HasListEntry(std::string_view extension, std::string_view list);
// "photo", "audio", "video", "document", "archive" or "others", tested in that order.
std::string_view ClassifyName(std::string_view name);

// A photo whose content check failed is hidden from listings and searches.
bool IsHiddenPhoto(std::string_view name, uint32_t contentOk);

}  // namespace tallow
