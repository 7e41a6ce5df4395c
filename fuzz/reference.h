// Plain restatements of what the string methods answer, byte by byte and
// slowly, for the methods target to hold the plug-in's fast searches, folds,
// scans and CRC against. They share no code with the plug-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/plain_crc32.h"

namespace qbfuzz::reference {

// ASCII letters and the nine Polish pairs of Windows-1250, to one case.
inline std::string Fold(std::string_view s, bool toLower) {
  static const unsigned char kUpper[9] = {0xA5, 0xC6, 0xCA, 0xA3, 0xD1, 0xD3, 0x8C, 0xAF, 0x8F};
  static const unsigned char kLower[9] = {0xB9, 0xE6, 0xEA, 0xB3, 0xF1, 0xF3, 0x9C, 0xBF, 0x9F};
  const unsigned char* from = toLower ? kUpper : kLower;
  const unsigned char* to = toLower ? kLower : kUpper;
  std::string out(s);
  for (char& c : out) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (toLower && b >= 'A' && b <= 'Z') c = static_cast<char>(b + 0x20);
    if (!toLower && b >= 'a' && b <= 'z') c = static_cast<char>(b - 0x20);
    for (int k = 0; k < 9; ++k)
      if (b == from[k]) c = static_cast<char>(to[k]);
  }
  return out;
}
inline std::string FoldLower(std::string_view s) { return Fold(s, true); }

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
  return static_cast<int32_t>(qbtest::PlainCrc32(s));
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

// Every byte of CharsToTrim taken off both ends of Source.
inline std::string Trim(std::string_view source, std::string_view chars) {
  const std::string_view s = CText(source), set = CText(chars);
  size_t start = 0, end = s.size();
  while (start < end && set.find(s[start]) != std::string_view::npos) ++start;
  while (end > start && set.find(s[end - 1]) != std::string_view::npos) --end;
  return std::string(s.substr(start, end - start));
}

// "%" and two hexadecimal digits (a digit that is none, or past the end,
// counts as 0; the mask 0x5F also takes 0xC1-0xC6 and 0xE1-0xE6 as A-F),
// "+" a space; the result ends at its first 0 byte.
inline std::string UrlDecode(std::string_view source) {
  const std::string_view s = CText(source);
  auto digit = [&](size_t i) -> int {
    if (i >= s.size()) return 0;
    const unsigned char d = static_cast<unsigned char>(s[i]);
    if (d >= '0' && d <= '9') return d - '0';
    const unsigned char u = d & 0x5F;
    return u >= 'A' && u <= 'F' ? u - 0x37 : 0;
  };
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      out += static_cast<char>(digit(i + 1) * 16 + digit(i + 2));
      i += 3;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
      i += 1;
    }
  }
  return std::string(CText(out));
}

// The pieces between one pair of tags: after each opening tag up to the
// next closing tag (to the end of the text when there is none and unclosed
// pieces are kept, that is when allowUnclosed is 0), the next opening tag
// sought after the closing one.
inline std::vector<std::string> ExplodePair(std::string_view text, std::string_view open,
                                            std::string_view close, int32_t allowUnclosed) {
  std::vector<std::string> pieces;
  if (open.empty() || close.empty()) return pieces;
  size_t at = FindAt(text, open, 0);
  while (at != std::string_view::npos) {
    const size_t start = at + open.size();
    size_t closing = FindAt(text, close, start);
    const bool closed = closing != std::string_view::npos;
    if (!closed) {
      if (allowUnclosed != 0) break;
      closing = text.size();
    }
    pieces.emplace_back(text.substr(start, closing - start));
    if (!closed || closing + close.size() >= text.size()) break;
    at = FindAt(text, open, closing + close.size());
  }
  return pieces;
}

}  // namespace qbfuzz::reference
