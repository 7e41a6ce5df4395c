// The searches over 0-terminated texts against the plain reference: the
// one-pass scans for one needle byte (exact, and folded: the one or two
// bytes that fold to it), and the folded search that compares folded bytes
// without writing them, with its hand-over to folding in place. Each runs by
// the paths of the processor tier this run has (ctest runs the program once
// per tier) and by the plain ones always.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "methods/case_fold.h"
#include "methods/search.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// The Polish letters of both rows, so that folded needles meet both forms.
const std::string kPolish = "\xA5\xB9\xC6\xE6\xCA\xEA\xA3\xB3\xD1\xF1\xD3\xF3\x8C\x9C\xAF\xBF\x8F\x9F";

std::string RandomBytes(std::mt19937& rng, size_t size, const std::string& alphabet = "") {
  std::string s(size, '\0');
  for (char& c : s) c = alphabet.empty() ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
  return s;
}

// What every path must answer: the text ends at its first 0 or at limit;
// with fold, text and needle compare as FoldLower makes them.
size_t Want(std::string text, std::string needle, size_t limit, size_t from, bool fold) {
  const size_t n = qb::TextLength(text.data(), std::min(limit, text.size()));
  if (from >= n) return qb::kNotFound;
  if (fold) {
    qb::FoldReference(qb::kLowerTable, text.data(), n);
    qb::FoldReference(qb::kLowerTable, needle.data(), needle.size());
  }
  return qb::FindReference(text.data(), n, needle.data(), needle.size(), from);
}

// Searches `text` as it stands at `at` (a place inside a bigger buffer, for
// every alignment), exactly and folded, by both sets of paths.
void ExpectAgree(const std::string& text, const std::string& needle, size_t from, size_t at,
                 const std::string& trace) {
  std::string buffer(at, 'x');
  buffer += text;
  buffer.push_back('\0');
  buffer.append(200, 'y');  // bytes past the end that the scan may load but never report
  const std::string probe = trace + ": text " + std::to_string(text.size()) + " needle " +
                            std::to_string(needle.size()) + " from " + std::to_string(from) + " at " +
                            std::to_string(at);
  const size_t exact = Want(text, needle, qb::kNotFound, from, false);
  qb::Searcher searcher(needle.data(), needle.size());
  EXPECT_EQ(qb::FindInText(searcher, buffer.c_str() + at, from), exact) << probe;
  EXPECT_EQ(qb::FindInTextPortable(searcher, buffer.c_str() + at, from), exact) << probe << " (portable)";

  std::string folded = needle;
  qb::FoldReference(qb::kLowerTable, folded.data(), folded.size());
  qb::Searcher lower(folded.data(), folded.size());
  // No limit (kNotFound): the text ends at its 0 alone.
  for (size_t limit : {text.size(), text.size() / 2, qb::kNotFound}) {
    const size_t want = Want(text, needle, limit, from, true);
    std::string work = buffer;
    EXPECT_EQ(qb::FindInText(lower, work.data() + at, limit, from, true), want) << probe << " folded, limit " << limit;
    work = buffer;
    EXPECT_EQ(qb::FindInTextPortable(lower, work.data() + at, limit, from, true), want)
        << probe << " folded (portable), limit " << limit;
  }
}

TEST(SearchInText, OneByteNeedlesOfEveryValueAtEveryAlignment) {
  // Every needle byte, the Polish letters and 0 bytes among the text's, the
  // text at each of 130 alignments, the byte placed in every lane of the
  // first blocks and groups, and texts that end inside a group.
  std::mt19937 rng(20261222);
  for (int b = 1; b < 256; ++b) {
    const std::string needle(1, static_cast<char>(b));
    for (int i = 0; i < 12; ++i) {
      const size_t n = i < 6 ? rng() % 300 : rng() % 3000;
      std::string text = RandomBytes(rng, n, i % 3 == 0 ? "" : "abcXYZ .\x01\xFF" + kPolish);
      if (n > 0 && i % 2 == 0) text[rng() % n] = static_cast<char>(i % 4 == 0 ? b : qb::kUpperTable[b]);
      const size_t from = i % 4 == 1 ? rng() % (n + 2) : rng() % 40;
      ExpectAgree(text, needle, from, rng() % 130, "byte " + std::to_string(b));
    }
  }
  // The byte (or the end) in each of the first 300 places, from each start.
  const std::string prose = "the quick brown fox jumps over the lazy dog, " + kPolish + " again and again ";
  std::string text;
  while (text.size() < 300) text += prose;
  for (size_t place = 0; place < 300; ++place) {
    std::string t = text.substr(0, 300);
    t[place] = '#';
    for (size_t at : {size_t{0}, size_t{5}, size_t{31}, size_t{32}, size_t{97}}) {
      ExpectAgree(t, "#", place % 7, at, "byte at " + std::to_string(place));
      ExpectAgree(t.substr(0, place), "#", 0, at, "end at " + std::to_string(place));
    }
  }
}

TEST(SearchInText, FoldedSearchesEqualFoldingFirst) {
  // Texts of mixed case over letters that fold (ASCII and Polish) and ones
  // that do not, needles of both cases planted in either case, across the
  // edges of the blocks the end is looked for in.
  std::mt19937 rng(7);
  const std::string alphabets[] = {"aAbB", "abcdefghABCDEFGH .,", "xX" + kPolish, ""};
  for (int i = 0; i < 600; ++i) {
    const std::string& alphabet = alphabets[i % 4];
    const size_t n = i % 10 == 0 ? rng() % 140000 : rng() % 2000;
    const size_t m = 2 + rng() % (i % 3 == 0 ? 120 : 10);
    std::string text = RandomBytes(rng, n, alphabet);
    std::string needle = RandomBytes(rng, m, alphabet.empty() ? "aA" + kPolish : alphabet);
    if (n >= m && i % 4 != 3) {
      const size_t edge = (size_t{32} << 10) * (1 + rng() % 4);
      size_t at = edge > m / 2 && edge - m / 2 + m <= n ? edge - m / 2 : rng() % (n - m + 1);
      if (i % 2) at = n - m;
      for (size_t k = 0; k < m; ++k) {  // the needle in either case, byte by byte
        const auto c = static_cast<unsigned char>(needle[k]);
        text[at + k] = static_cast<char>(rng() % 2 ? qb::kUpperTable[c] : qb::kLowerTable[c]);
      }
    }
    const size_t from = rng() % 4 == 0 ? rng() % (n + 3) : rng() % 50;
    ExpectAgree(text, needle, from, rng() % 64, "folded");
  }
}

TEST(SearchInText, FoldedNeedleEndsMatchExactlyTheBytesThatFoldToThem) {
  // Every byte in place of a needle's first or last byte, for needles that
  // begin and end with each letter that has a capital (ASCII and Polish):
  // found exactly where that byte folds to the needle's.
  std::string letters = kPolish;
  for (char c = 'a'; c <= 'z'; ++c) letters += c;
  for (char c : letters) {
    const auto lower = static_cast<char>(qb::kLowerTable[static_cast<unsigned char>(c)]);
    for (size_t m : {size_t{2}, size_t{40}}) {
      std::string needle(m, 'k');
      needle.front() = needle.back() = lower;
      for (int v = 1; v < 256; ++v) {
        for (bool atFront : {true, false}) {
          std::string planted = needle;
          (atFront ? planted.front() : planted.back()) = static_cast<char>(v);
          const std::string text = std::string(37, '-') + planted + std::string(150, '-');
          ExpectAgree(text, needle, 0, 0, "end byte " + std::to_string(v) + " for " +
                                              std::to_string(static_cast<unsigned char>(lower)));
        }
      }
    }
  }
}

TEST(SearchInText, FiltersThatGiveUpHandOverAtTheRightPlace) {
  // Every start passes the first/last-byte filter and fails in the middle,
  // so the filter runs out of budget and two-way takes the rest (folded in
  // place first for the folded search); the match stands before, at and
  // after the hand-over point.
  const std::string needle = std::string(30, 'a') + "b" + std::string(30, 'A');
  for (size_t n : {size_t{5000}, size_t{40000}, size_t{70000}}) {
    for (bool mixed : {true, false}) {
      std::string text;
      for (size_t k = 0; k < n; ++k) text += mixed && k % 3 == 0 ? 'A' : 'a';
      ExpectAgree(text, needle, 0, 3, "absent");
      for (size_t place : {size_t{100}, n / 3, n / 2, n - needle.size()}) {
        std::string t = text;
        t.replace(place, needle.size(), mixed ? std::string(30, 'A') + "B" + std::string(30, 'a') : needle);
        ExpectAgree(t, needle, place % 5, 0, "placed at " + std::to_string(place));
      }
    }
  }
}

TEST(SearchInText, ALimitEndsTheTextWhereverItFalls) {
  // The needle stands one byte past the limit, then just inside it, for
  // limits at every place of the blocks the filters step by.
  for (size_t m : {size_t{2}, size_t{5}, size_t{40}}) {
    std::string needle(m, 'r');
    needle.front() = 'q';
    needle.back() = 's';
    for (size_t limit = m; limit < m + 300; ++limit) {
      for (bool fold : {false, true}) {
        std::string text(limit + 100, 'x');
        text.replace(limit - m + 1, m, needle);  // its last byte at the limit
        qb::Searcher searcher(needle.data(), m);
        EXPECT_EQ(qb::FindInText(searcher, text.data(), limit, 0, fold), qb::kNotFound) << limit << " " << m;
        EXPECT_EQ(qb::FindInText(searcher, text.data(), limit + 1, 0, fold), limit - m + 1) << limit << " " << m;
        EXPECT_EQ(qb::FindInTextPortable(searcher, text.data(), limit, 0, fold), qb::kNotFound) << limit << " " << m;
      }
    }
  }
}

// Two pages between inaccessible ones, for texts that touch the edges.
class GuardedPages {
 public:
  GuardedPages() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    base_ = static_cast<char*>(VirtualAlloc(nullptr, 4 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (base_ != nullptr) {
      VirtualProtect(base_, page_, PAGE_NOACCESS, &old);
      VirtualProtect(base_ + 3 * page_, page_, PAGE_NOACCESS, &old);
    }
#else
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 4 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    if (base_ != nullptr) {
      mprotect(base_, page_, PROT_NONE);
      mprotect(base_ + 3 * page_, page_, PROT_NONE);
    }
#endif
  }
  ~GuardedPages() {
    if (base_ == nullptr) return;
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, 4 * page_);
#endif
  }
  bool ok() const { return base_ != nullptr; }
  char* first() const { return base_ + page_; }  // 2 pages of readable bytes
  size_t size() const { return 2 * page_; }

 private:
  char* base_ = nullptr;
  size_t page_ = 0;
};

TEST(SearchInText, ScansNeverReachPastThePagesOfTheText) {
  // Texts that begin on the first byte after an inaccessible page and end
  // (terminator included) on the last byte before one.
  GuardedPages pages;
  ASSERT_TRUE(pages.ok());
  for (size_t n : {size_t{0}, size_t{1}, size_t{31}, size_t{127}, size_t{128}, size_t{129}, size_t{4000},
                   size_t{4100}, pages.size() - 1}) {
    for (bool atStart : {true, false}) {
      char* text = atStart ? pages.first() : pages.first() + pages.size() - 1 - n;
      std::memset(text, 'a', n);
      text[n] = '\0';
      qb::Searcher hash("#", 1), a("a", 1), capital("A", 1), ab("ab", 2);
      EXPECT_EQ(qb::FindInText(hash, text, 0), qb::kNotFound) << n;
      EXPECT_EQ(qb::FindInText(a, text, 0), n > 0 ? 0 : qb::kNotFound) << n;
      EXPECT_EQ(qb::FindInText(ab, text, 0), qb::kNotFound) << n;
      EXPECT_EQ(qb::FindInText(hash, text, n, 0, true), qb::kNotFound) << n;
      EXPECT_EQ(qb::FindInText(ab, text, n, 0, true), qb::kNotFound) << n;
      // Needles of many lengths at the very end, and one byte short of it.
      for (size_t m : {size_t{2}, size_t{3}, size_t{31}, size_t{32}, size_t{33}, size_t{64}, size_t{65}, size_t{200}}) {
        if (m > n) continue;
        const std::string needle = std::string(m - 1, 'a') + "b";
        qb::Searcher exact(needle.data(), m);
        text[n - 1] = 'b';
        EXPECT_EQ(qb::FindInText(exact, text, 0), n - m) << n << " needle " << m;
        EXPECT_EQ(qb::FindInText(exact, text, n, 0, true), n - m) << n << " needle " << m << " folded";
        text[n - 1] = 'a';
        EXPECT_EQ(qb::FindInText(exact, text, 0), qb::kNotFound) << n << " needle " << m;
        EXPECT_EQ(qb::FindInText(exact, text, n, 0, true), qb::kNotFound) << n << " needle " << m << " folded";
      }
      if (n > 0) {
        text[n - 1] = 'A';
        EXPECT_EQ(qb::FindInText(hash, text, n - 1), qb::kNotFound) << n;
        EXPECT_EQ(qb::FindInText(capital, text, n - 1), n - 1) << n;
        qb::Searcher lower("a", 1);
        EXPECT_EQ(qb::FindInText(lower, text, n, n - 1, true), n - 1) << n;
      }
    }
  }
}

}  // namespace
