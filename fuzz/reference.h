// Plain restatements of what Quillbank_Offset, Quillbank_Hash and
// Quillbank_strReplace answer, byte by byte and slowly, for the methods
// target to hold the plug-in's fast searches and CRC against. They share no
// code with the plug-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbfuzz::reference {

// ASCII letters and the nine Polish pairs of Windows-1250, to lower case.
inline std::string FoldLower(std::string_view s) {
  static const unsigned char kUpper[9] = {0xA5, 0xC6, 0xCA, 0xA3, 0xD1, 0xD3, 0x8C, 0xAF, 0x8F};
  static const unsigned char kLower[9] = {0xB9, 0xE6, 0xEA, 0xB3, 0xF1, 0xF3, 0x9C, 0xBF, 0x9F};
  std::string out(s);
  for (char& c : out) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b >= 'A' && b <= 'Z') c = static_cast<char>(b + 0x20);
    for (int k = 0; k < 9; ++k)
      if (b == kUpper[k]) c = static_cast<char>(kLower[k]);
  }
  return out;
}

// The text a C string holds: up to its first 0 byte.
inline std::string_view CText(std::string_view s) { return s.substr(0, s.find('\0')); }

// The first place at or after `from` where `sub` stands in `base`, tried
// place by place; npos when there is none.
inline size_t FindAt(std::string_view base, std::string_view sub, size_t from) {
  for (size_t at = from; at + sub.size() <= base.size(); ++at)
    if (base.compare(at, sub.size(), sub) == 0) return at;
  return std::string_view::npos;
}

inline int32_t Offset(std::string_view sub, std::string_view base, int32_t start, int32_t caseSensitive) {
  std::string s(CText(sub)), b(CText(base));
  if (caseSensitive == 0) s = FoldLower(s), b = FoldLower(b);
  const size_t from = start < 1 ? 0 : static_cast<size_t>(start) - 1;
  if (from >= b.size()) return 0;
  const size_t at = FindAt(b, s, from);
  return at == std::string_view::npos ? 0 : static_cast<int32_t>(at + 1);
}

inline int32_t Hash(std::string_view source, int32_t caseSensitive) {
  std::string s(CText(source));
  if (caseSensitive == 0) s = FoldLower(s);
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return static_cast<int32_t>(~crc);
}

// No answer (void) for an empty Source or What.
inline std::optional<std::string> StrReplace(std::string_view source, std::string_view what,
                                             std::string_view with) {
  const std::string_view s = CText(source), w = CText(what), n = CText(with);
  if (s.empty() || w.empty()) return std::nullopt;
  std::string out;
  for (size_t at = 0; at < s.size();) {
    if (s.compare(at, w.size(), w) == 0) {
      out += n;
      at += w.size();
    } else {
      out += s[at++];
    }
  }
  return out;
}

}  // namespace qbfuzz::reference
