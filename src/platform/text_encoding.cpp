/*
 * Converts text between UTF-8, UTF-16 and code page 437 without failing. The UTF-8 decoder turns
 * each byte it cannot decode into U+FFFD and resumes at the next byte, so garbage never stops a
 * conversion. UTF-16 input gets the same treatment for lone surrogates. The same file holds
 * byte-level helpers: cutting UTF-8 at a character boundary, ASCII case folding, extension
 * extraction and case-insensitive comparison.
 */
#include "platform/text_encoding.h"

#include <algorithm>

namespace tallow {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Expects cp at most 0x10FFFF, which every caller guarantees. Example: U+00E9 becomes C3 A9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one code point at text[i], advancing i; malformed input yields U+FFFD and one byte.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
  auto b0 = static_cast<uint8_t>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // Lead bytes C0 and C1 (always overlong), F5 and up (beyond U+10FFFF) and stray continuation
  // bytes 80–BF all give length 0.
  size_t len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  // Also covers a sequence cut off by the end of the text.
  if (len == 0 || len > text.size() - i) {
    ++i;
    return kReplacement;
  }
  // Keeps the lead byte's payload bits: mask 0x1F for 2 bytes, 0x0F for 3 and 0x07 for 4.
  char32_t cp = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<uint8_t>(text[i + k]);
    // Only the lead byte is consumed, so the offending byte is decoded afresh: "\xC3A" gives
    // U+FFFD then 'A'.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Two-byte overlongs were already excluded by the C2 lower bound on the lead byte.
  bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

// The upper half of code page 437, indexed by byte minus 0x80; the lower half is ASCII and passes
// through unchanged.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0};

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // One UTF-8 byte never yields more than one UTF-16 unit, so this reserve is never exceeded.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = DecodeUtf8(utf8, i);
    // Splits into a surrogate pair: U+1F600 gives 0xF600, then D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t u = utf16[i];
    // Only a high surrogate followed by a low one is combined; any unpaired surrogate becomes
    // U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = kReplacement;
    }
    AppendUtf8(out, u);
  }
  return out;
}

std::string Utf16LeBytesToUtf8(std::span<const uint8_t> bytes, bool stopAtNul) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Little-endian: the first byte of each pair is the low half.
    char16_t u = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (u == 0 && stopAtNul) break;
    units += u;
  }
  return Utf16ToUtf8(units);
}

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    if (b < 0x80)
      out += c;
    else
      AppendUtf8(out, kCp437High[b - 0x80]);
  }
  return out;
}

std::string_view TruncateUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // If the byte at cut continues a sequence, that character would be split and is dropped whole.
  // Example: "é" (C3 A9) with maxBytes 1 gives "".
  size_t cut = maxBytes;
  // Step back over continuation bytes to the start of the sequence that would be split.
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

std::string_view ExtensionOf(std::string_view name) {
  // The last dot wins: "a.tar.gz" gives "gz", "name." gives "" and ".bashrc" gives "bashrc".
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::string GetExtension(std::string_view name) { return ToLowerAscii(ExtensionOf(name)); }

int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // The uint8_t overload makes bytes above 0x7F compare as unsigned values.
    int ca = LowerAscii(static_cast<uint8_t>(a[i])), cb = LowerAscii(static_cast<uint8_t>(b[i]));
    if (ca != cb) return ca - cb;
  }
  // With an equal prefix, the shorter string sorts first.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareNoCase(a, b) == 0; }

}  // namespace tallow
