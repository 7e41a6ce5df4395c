// The benchmark inputs. bench/peers.py holds the same construction in
// Python; a change here must be made there too (run-bench compares the
// CRC-32 of every input on both sides before it reports).
#include "bench/inputs.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace bench {

namespace {
std::string PolishAndFriends() {
  // The nine Polish pairs of Windows-1250 and two pairs the folding keeps
  // (C caron, S caron).
  static const unsigned char kBytes[] = {0xA5, 0xB9, 0xC6, 0xE6, 0xCA, 0xEA, 0xA3, 0xB3,
                                         0xD1, 0xF1, 0xD3, 0xF3, 0x8C, 0x9C, 0xAF, 0xBF,
                                         0x8F, 0x9F, 0xC8, 0xE8, 0x8A, 0x9A};
  return std::string(reinterpret_cast<const char*>(kBytes), sizeof kBytes);
}

// Appends lower-case letters drawn from `rng` until `out` has `n` bytes.
void PadLetters(Lcg& rng, std::string& out, size_t n) {
  while (out.size() < n) out.push_back(kLower[rng.next() % kLower.size()]);
}
}  // namespace

const std::string kLower = "abcdefghijklmnopqrstuvwxyz";
const std::string kProse = "abcdefghijklmnopqrstuvwxyz      ABCDEFGHIJKLMNOPQRSTUVWXYZ.,;:-'!?0123456789" +
                           PolishAndFriends();
const std::string kTrimSet = " \t\r\n.";

std::string Draw(uint64_t seed, const std::string& alphabet, size_t n) {
  Lcg rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = alphabet[rng.next() % alphabet.size()];
  return out;
}

std::string Tiled(const std::string& tile, size_t size, size_t offset) {
  std::string out;
  out.reserve(size);
  offset %= tile.size();
  out.append(tile, offset, std::min(size, tile.size() - offset));
  while (out.size() + tile.size() <= size) out += tile;
  out.append(tile, 0, size - out.size());
  return out;
}

size_t VariantsOf(size_t size) { return size <= 4096 ? 16 : 1; }

const std::string& ProseTile() {
  static const std::string tile = Draw(1, kProse, kTileSize);
  return tile;
}

const std::string& UrlTile() {
  static const std::string tile = [] {
    static const char kHex[] = "0123456789abcdefABCDEF";
    Lcg rng(5);
    std::string t;
    while (t.size() + 3 <= kTileSize) {
      uint32_t r = rng.next() % 10;
      if (r < 2) {  // an escape of a byte from 0x01 to 0xFF, digits of either case
        t.push_back('%');
        t.push_back(kHex[1 + rng.next() % 21]);  // never '0', so never %00
        t.push_back(kHex[rng.next() % 22]);
      } else if (r == 2) {
        t.push_back('+');
      } else {
        t.push_back(kProse[rng.next() % kProse.size()]);
      }
    }
    PadLetters(rng, t, kTileSize);
    return t;
  }();
  return tile;
}

const std::string& ExplodeTile() {
  static const std::string tile = [] {
    Lcg rng(6);
    std::string t;
    auto letters = [&](uint32_t lo, uint32_t hi) {
      uint32_t n = lo + rng.next() % (hi - lo + 1);
      for (uint32_t i = 0; i < n; ++i) t.push_back(kProse[rng.next() % kProse.size()]);
    };
    for (;;) {
      // The longest token is 3 + 40 + 4 bytes; stop while it surely fits.
      if (t.size() + 47 > kTileSize) break;
      uint32_t r = rng.next() % 8;
      if (r < 2) {
        t += "<p>";
        letters(8, 40);
        t += "</p>";
      } else if (r == 2) {
        t += "[b]";
        letters(4, 20);
        t += "[/b]";
      } else {
        letters(1, 32);
      }
    }
    PadLetters(rng, t, kTileSize);
    return t;
  }();
  return tile;
}

SearchCase MakeSearch(const std::string& kind, size_t size, size_t variant) {
  SearchCase c;
  if (kind == "adv_ab" || kind == "adv_ba") {
    c.base.assign(size, 'a');
    c.needle.assign(63, 'a');
    if (kind == "adv_ab") c.needle.push_back('b');
    else c.needle.insert(c.needle.begin(), 'b');
    c.expected = 0;
    return c;
  }
  bool late = kind.rfind("late", 0) == 0;
  size_t m = std::stoul(kind.substr(late ? 4 : 6));
  if (m == 1) {
    c.needle.assign(1, late ? '#' : '@');  // bytes that prose never holds
  } else {
    c.needle = Draw(late ? 2 : 3, kLower, m);
  }
  // The needle must not stand anywhere in the repeated tile, not even across
  // the seam of two tiles.
  const std::string& tile = ProseTile();
  // The case-insensitive mode searches the folded tile, so check that too.
  std::string twice = tile + tile;
  std::string folded = twice;
  for (auto& b : folded)
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 0x20);
  for (const std::string* t : {&twice, &folded})
    if (std::string_view(*t).find(c.needle) != std::string_view::npos)
      throw std::logic_error("search needle occurs in the prose tile: " + kind);
  c.base = Tiled(tile, size, VariantOffset(variant));
  c.expected = 0;
  if (late && size >= m) {
    c.base.replace(size - m, m, c.needle);
    c.expected = static_cast<int32_t>(size - m + 1);
  }
  return c;
}

ReplaceCase MakeReplace(const std::string& kind, size_t size, size_t variant) {
  ReplaceCase c;
  if (kind == "adv") {
    c.source.assign(size, 'a');
    c.what.assign(63, 'a');
    c.what.push_back('b');
    c.with.assign(1, 'x');
  } else if (kind == "many") {
    c.source = Tiled(ProseTile(), size, VariantOffset(variant));
    c.what.assign(1, ' ');
    c.with.assign("%20", 3);
  } else {
    c.source = Tiled(ProseTile(), size, VariantOffset(variant));
    c.what = "quillbank";
    c.with = "Quillbank Ltd.";
    for (size_t at = 2048; at + c.what.size() <= size; at += 4096) c.source.replace(at, c.what.size(), c.what);
  }
  return c;
}

std::string MakeTrim(size_t size, size_t variant) {
  size_t q = size / 4;
  const size_t offset = VariantOffset(variant);
  std::string s = Tiled(Draw(7, kTrimSet, 4096), q, offset);
  std::string body = Tiled(ProseTile(), size - 2 * q, offset);
  if (!body.empty()) {
    body.front() = 'x';
    body.back() = 'x';
  }
  s += body;
  s += Tiled(Draw(8, kTrimSet, 4096), q, offset);
  return s;
}

}  // namespace bench
