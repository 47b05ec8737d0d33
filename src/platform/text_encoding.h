// Text conversions. The core keeps text as UTF-8; UTF-16 appears only where a disk format holds it
// (FAT long names, NTFS names, the history index's path fields), and FAT short names use code page 437.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tallow {

// Invalid input becomes U+FFFD; nothing is dropped silently.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// UTF-16LE code units read from bytes (an odd trailing byte is ignored), stopping at the first NUL
// unit when stopAtNul is set.
std::string Utf16LeBytesToUtf8(std::span<const uint8_t> bytes, bool stopAtNul = true);

// Code page 437 bytes (the DOS default of FAT short names) as UTF-8.
std::string Cp437ToUtf8(std::string_view bytes);

// The longest prefix of text that is at most maxBytes long and does not end inside a UTF-8 sequence.
std::string_view TruncateUtf8(std::string_view text, size_t maxBytes);

// ASCII lower case, leaving other bytes as they are (extension lists are ASCII).
constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr uint8_t LowerAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c; }
std::string ToLowerAscii(std::string_view text);
// The text after a name's last '.' as it stands; empty when the name has no '.'.
std::string_view ExtensionOf(std::string_view name);
// The same, ASCII lower-cased: the form the extension lists and the format table hold.
std::string GetExtension(std::string_view name);
// Case-insensitive byte comparison in the manner of _stricmp (ASCII letters folded to lower case).
int CompareNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace tallow
