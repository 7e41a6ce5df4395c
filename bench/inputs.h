// The benchmark inputs: deterministic texts that bench/peers.py rebuilds
// byte for byte, so that the Python peers measure exactly the same work.
// Every text is a window of a 64 KiB tile repeated, then patched. Small
// sizes are timed over several windows (variants) in turn, so that the
// branch predictor cannot learn one short text by heart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The 64-bit linear congruential generator both sides use; next() answers
// the top 31 bits of the new state.
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : state_(seed) {}
  uint32_t next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state_ >> 33);
  }

 private:
  uint64_t state_;
};

inline constexpr size_t kTileSize = 65536;

// Mixed-case prose in Windows-1250: letters, spaces, punctuation, digits and
// the Polish letters. Contains none of '#', '@', '%', '+', '<', '[', 0.
extern const std::string kProse;
// Lower-case letters only, for needles.
extern const std::string kLower;
// The bytes Trim removes in its benchmark.
extern const std::string kTrimSet;

// `n` bytes drawn from `alphabet` with a generator seeded by `seed`.
std::string Draw(uint64_t seed, const std::string& alphabet, size_t n);
// `tile` repeated, from byte `offset` (taken modulo the tile's size) on, cut
// to `size` bytes.
std::string Tiled(const std::string& tile, size_t size, size_t offset = 0);

// How many variants a size is timed over, and the window offset of each.
size_t VariantsOf(size_t size);
inline size_t VariantOffset(size_t variant) { return variant * 4099; }

// The tiles of each family of inputs.
const std::string& ProseTile();     // Draw(1, kProse, 64 KiB)
const std::string& UrlTile();       // escapes, '+' and prose, whole tokens
const std::string& ExplodeTile();   // <p>..</p> and [b]..[/b] pieces among prose

// Offset: the needle and the base text of one search case.
struct SearchCase {
  std::string needle;
  std::string base;
  int32_t expected;  // 1-based position from Start 1, or 0
};
// kind: "late1", "late8", "late64", "absent1", "absent8", "absent64",
// "adv_ab" ('a'*63 + 'b' in 'a'*n), "adv_ba" ('b' + 'a'*63 in 'a'*n).
SearchCase MakeSearch(const std::string& kind, size_t size, size_t variant = 0);

struct ReplaceCase {
  std::string source, what, with;
};
// kind: "few" (a 9-byte word every 4 KiB), "many" (every space by "%20"),
// "adv" ('a'*63 + 'b' in 'a'*n, never found).
ReplaceCase MakeReplace(const std::string& kind, size_t size, size_t variant = 0);

// Trim: a quarter of the size of set bytes at each end, prose between.
std::string MakeTrim(size_t size, size_t variant = 0);

}  // namespace bench
