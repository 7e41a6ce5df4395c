// Every fast string kernel against its plain reference on random inputs of
// many sizes, alignments and split points, and on the inputs that trip each
// path's switches (false candidates for the search filter, escapes at block
// edges for the decoder, Polish letters in every lane for the fold). The
// public functions run the active processor tier's path: ctest runs this
// program once per tier (QUILLBANK_CPU), and the plain references always run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "methods/byte_set.h"
#include "methods/case_fold.h"
#include "methods/cpu.h"
#include "methods/crc32.h"
#include "methods/kernels.h"
#include "methods/search.h"
#include "methods/url_decode.h"

namespace {

std::string RandomBytes(std::mt19937& rng, size_t size, const std::string& alphabet = "") {
  std::string s(size, '\0');
  for (char& c : s) {
    c = alphabet.empty() ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
  }
  return s;
}

// ---- The processor tier ----

TEST(ProcessorTier, ARequestCanOnlyLowerTheTier) {
  using qb::CpuTier;
  struct Case {
    CpuTier best;
    const char* request;
    CpuTier want;
  };
  const Case cases[] = {
      // A named tier at or below the best runs.
      {CpuTier::kAvx2, "avx2", CpuTier::kAvx2},
      {CpuTier::kAvx2, "ssse3", CpuTier::kSsse3},
      {CpuTier::kAvx2, "sse2", CpuTier::kSse2},
      {CpuTier::kAvx2, "plain", CpuTier::kPlain},
      {CpuTier::kSsse3, "sse2", CpuTier::kSse2},
      {CpuTier::kSse2, "plain", CpuTier::kPlain},
      // Any case, spaces and tabs around the name (cmd.exe's "set X=sse2 "
      // keeps the space).
      {CpuTier::kAvx2, "SSE2", CpuTier::kSse2},
      {CpuTier::kAvx2, "Plain", CpuTier::kPlain},
      {CpuTier::kAvx2, "sse2 ", CpuTier::kSse2},
      {CpuTier::kAvx2, " \tSsSe3\t ", CpuTier::kSsse3},
      {CpuTier::kSse2, "plain ", CpuTier::kPlain},
      // A tier above the best changes nothing.
      {CpuTier::kSse2, "avx2", CpuTier::kSse2},
      {CpuTier::kSse2, "ssse3", CpuTier::kSse2},
      {CpuTier::kPlain, "sse2", CpuTier::kPlain},
      // Nothing asked, or a name of no tier, changes nothing: spaces inside
      // a name, a prefix, a control byte where a digit would be.
      {CpuTier::kAvx2, "", CpuTier::kAvx2},
      {CpuTier::kAvx2, "   ", CpuTier::kAvx2},
      {CpuTier::kAvx2, "sse", CpuTier::kAvx2},
      {CpuTier::kAvx2, "ss e2", CpuTier::kAvx2},
      {CpuTier::kAvx2, "sse22", CpuTier::kAvx2},
      {CpuTier::kAvx2, "sse\x12", CpuTier::kAvx2},
      {CpuTier::kAvx2, "fast", CpuTier::kAvx2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qb::ChooseTier(c.best, c.request), c.want) << qb::TierName(c.best) << " asked '" << c.request << "'";
  }
  // Each tier needs the ones below it: no SSE2, no vector tier; AVX2
  // without SSSE3 is no processor, and runs SSE2.
  EXPECT_EQ(qb::BestTier(true, true, true), CpuTier::kAvx2);
  EXPECT_EQ(qb::BestTier(false, true, true), CpuTier::kSsse3);
  EXPECT_EQ(qb::BestTier(false, false, true), CpuTier::kSse2);
  EXPECT_EQ(qb::BestTier(true, false, true), CpuTier::kSse2);
  EXPECT_EQ(qb::BestTier(true, true, false), CpuTier::kPlain);
  EXPECT_EQ(qb::BestTier(false, false, false), CpuTier::kPlain);
}

TEST(ProcessorTier, TheActiveTierGatesEveryFeature) {
  const qb::CpuTier tier = qb::ActiveTier();
  EXPECT_EQ(qb::CpuHasAvx2(), tier == qb::CpuTier::kAvx2);
  EXPECT_EQ(qb::CpuHasSse2(), tier != qb::CpuTier::kPlain);
  EXPECT_EQ(qb::Kernels().tier, tier);
  // Each table's tier below is the next one down.
  for (const qb::KernelPaths* k = &qb::Kernels(); k->below != nullptr; k = k->below) {
    EXPECT_EQ(static_cast<int>(k->below->tier), static_cast<int>(k->tier) - 1);
  }
  if (tier != qb::CpuTier::kAvx2) {
    EXPECT_FALSE(qb::CpuHasVectorClmul());
  }
  if (tier == qb::CpuTier::kPlain) {
    EXPECT_FALSE(qb::CpuHasClmul());
  }
  GTEST_LOG_(INFO) << "tier: " << qb::TierName(tier);
}

// ---- CRC-32 ----

TEST(Crc32Paths, CheckValueOfEveryPath) {
  const char* check = "123456789";
  EXPECT_EQ(qb::Crc32Reference(check, 9), 0xCBF43926u);
  EXPECT_EQ(qb::Crc32Slicing(check, 9), 0xCBF43926u);
  EXPECT_EQ(qb::Crc32(check, 9), 0xCBF43926u);
  EXPECT_EQ(qb::Crc32Reference(check, 0), 0u);
  EXPECT_EQ(qb::Crc32(check, 0), 0u);
}

TEST(Crc32Paths, EveryPathEqualsTheReferenceOnRandomInput) {
  std::mt19937 rng(20261222);
  const std::string data = RandomBytes(rng, 300000);
  const bool clmul = qb::Crc32ClmulAvailable();
  const bool vector = qb::Crc32VectorClmulAvailable();
  if (!clmul) GTEST_LOG_(INFO) << "no carry-less multiplication: table paths only";
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 600; ++n) sizes.push_back(n);  // every block-edge case
  for (int i = 0; i < 200; ++i) sizes.push_back(rng() % 200000);
  for (size_t n : sizes) {
    const size_t offset = rng() % 64;
    const char* p = data.data() + offset;
    const uint32_t seed = (n % 3 == 0) ? 0 : static_cast<uint32_t>(rng());
    const uint32_t want = qb::Crc32Reference(p, n, seed);
    EXPECT_EQ(qb::Crc32Slicing(p, n, seed), want) << "slicing, size " << n << " offset " << offset;
    EXPECT_EQ(qb::Crc32(p, n, seed), want) << "dispatch, size " << n << " offset " << offset;
    if (clmul) {
      EXPECT_EQ(qb::Crc32Clmul(p, n, seed), want) << "clmul, size " << n << " offset " << offset;
    }
    if (vector) {
      EXPECT_EQ(qb::Crc32VectorClmul(p, n, seed), want) << "vector, size " << n;
    }
  }
}

TEST(Crc32Paths, SplittingATextAnywhereGivesTheSameCrc) {
  std::mt19937 rng(7);
  const std::string data = RandomBytes(rng, 5000);
  const uint32_t whole = qb::Crc32Reference(data.data(), data.size());
  for (int i = 0; i < 300; ++i) {
    const size_t cut = rng() % (data.size() + 1);
    EXPECT_EQ(qb::Crc32(data.data() + cut, data.size() - cut, qb::Crc32(data.data(), cut)), whole) << cut;
  }
}

// ---- Search ----

void ExpectSearchesAgree(const std::string& text, const std::string& needle, size_t from, const char* what) {
  qb::Searcher searcher(needle.data(), needle.size());
  const size_t want = qb::FindReference(text.data(), text.size(), needle.data(), needle.size(), from);
  EXPECT_EQ(searcher.Find(text.data(), text.size(), from), want)
      << what << ": text " << text.size() << " needle " << needle.size() << " from " << from;
  EXPECT_EQ(searcher.FindTwoWay(text.data(), text.size(), from), want)
      << what << " (two-way): text " << text.size() << " needle " << needle.size() << " from " << from;
}

TEST(SearchPaths, EdgeRules) {
  const std::string abc = "abcabc";
  qb::Searcher empty("", 0);
  EXPECT_EQ(empty.Find(abc.data(), 6, 0), 0u);   // empty needle: at from itself
  EXPECT_EQ(empty.Find(abc.data(), 6, 6), 6u);
  EXPECT_EQ(empty.Find(abc.data(), 6, 7), qb::kNotFound);
  qb::Searcher bc("bc", 2);
  EXPECT_EQ(bc.Find(abc.data(), 6, 0), 1u);
  EXPECT_EQ(bc.Find(abc.data(), 6, 2), 4u);     // from counts from the text's start
  EXPECT_EQ(bc.Find(abc.data(), 6, 5), qb::kNotFound);
  EXPECT_EQ(bc.Find(abc.data(), 6, 100), qb::kNotFound);
  // 0 bytes are ordinary bytes.
  const std::string zeros("a\0b\0c", 5);
  EXPECT_EQ(qb::FindFirst(zeros.data(), 5, "\0c", 2), 3u);
}

TEST(SearchPaths, EveryPathEqualsTheReferenceOnRandomInput) {
  std::mt19937 rng(99);
  // Small alphabets give many partial matches and periodic needles.
  const std::string alphabets[] = {"a", "ab", "abc", "abcd", "\x01\x80\xFF"};
  for (int i = 0; i < 20000; ++i) {
    const std::string& alphabet = alphabets[i % 5];
    const size_t n = rng() % (i % 10 == 0 ? 5000 : 300);
    const size_t m = 1 + rng() % (i % 7 == 0 ? 100 : 9);
    std::string text = RandomBytes(rng, n, alphabet);
    const std::string needle = RandomBytes(rng, m, alphabet);
    if (n >= m && rng() % 2 == 0) std::memcpy(&text[rng() % (n - m + 1)], needle.data(), m);
    ExpectSearchesAgree(text, needle, rng() % (n + 2), "random");
  }
}

TEST(SearchPaths, LongNeedlesOverWideAlphabetsSkipAndStillAgree) {
  // Wide alphabets let long needles skip most of the text by byte pairs;
  // matches are planted, near-misses made by changing one byte of a copy.
  std::mt19937 rng(1234);
  std::string wide;
  for (int b = 1; b < 256; b += 3) wide += static_cast<char>(b);
  for (int i = 0; i < 3000; ++i) {
    const size_t n = rng() % 20000;
    const size_t m = 40 + rng() % 400;
    std::string text = RandomBytes(rng, n, i % 2 ? wide : wide.substr(0, 24));
    const std::string needle = RandomBytes(rng, m, i % 2 ? wide : wide.substr(0, 24));
    for (int k = 0; n >= m && k < 3; ++k) {
      const size_t at = rng() % (n - m + 1);
      std::memcpy(&text[at], needle.data(), m);
      if (rng() % 2) text[at + rng() % m] ^= 1;
    }
    ExpectSearchesAgree(text, needle, rng() % 64, "long needle");
  }
}

TEST(SearchPaths, SuccessiveSearchesWithOneSearcherFindEveryPlace) {
  // One searcher walking a text from match to match, as replacing and
  // cutting do; paths that gave up on earlier parts stay given up, and the
  // places must still be exactly the plain ones. The texts mix a region
  // that defeats the skip and the filter with ordinary ones.
  std::mt19937 rng(31);
  for (int i = 0; i < 300; ++i) {
    const size_t m = 2 + rng() % (i % 2 ? 80 : 8);
    const std::string needle = std::string(m - 1, 'a') + "b";
    std::string text = std::string(rng() % 3000, 'a') + RandomBytes(rng, rng() % 3000, "ab");
    for (int k = 0; k < 20 && text.size() >= m; ++k) {
      text.replace(rng() % (text.size() - m + 1), m, needle);
    }
    text += RandomBytes(rng, rng() % 3000, "abcdefghijklmnopqrstuvwxyz");
    qb::Searcher searcher(needle.data(), m);
    size_t want = qb::FindReference(text.data(), text.size(), needle.data(), m, 0);
    size_t got = searcher.Find(text.data(), text.size(), 0);
    while (want != qb::kNotFound && got == want) {
      want = qb::FindReference(text.data(), text.size(), needle.data(), m, want + m);
      got = searcher.Find(text.data(), text.size(), got + m);
    }
    EXPECT_EQ(got, want) << "needle of " << m << ", text of " << text.size();
  }
}

TEST(SearchPaths, AdversarialTextsThatDefeatTheFilter) {
  // Candidates pass the first/last-byte filter at every position and fail
  // late: the search must give up the filter and still find the right place.
  const std::string as(20000, 'a');
  const std::string mid = std::string(40, 'a') + "b" + std::string(40, 'a');
  ExpectSearchesAgree(as, mid, 0, "absent middle");
  ExpectSearchesAgree(as + mid, mid, 0, "middle at the very end");
  ExpectSearchesAgree(as + mid + as, mid, 3, "middle inside");
  ExpectSearchesAgree(as, std::string(999, 'a') + "b", 0, "aaa...ab");
  ExpectSearchesAgree(as, "b" + std::string(999, 'a'), 0, "baa...a");
  ExpectSearchesAgree(as, as.substr(0, 5000), 7, "all a");
  std::string periodic;
  for (int i = 0; i < 3000; ++i) periodic += "abaab";
  ExpectSearchesAgree(periodic, "abaababaabaab", 0, "periodic");
  ExpectSearchesAgree(periodic + "x", "abaababaabaabx", 1, "periodic with end");
}

TEST(SearchPaths, SearchInATerminatedTextEqualsSearchOverItsLength) {
  // Texts longer than the blocks the end is looked for in, with matches
  // placed across block edges, and with the case folded on the way.
  std::mt19937 rng(3);
  for (int i = 0; i < 300; ++i) {
    const size_t n = rng() % 200000;
    std::string text = RandomBytes(rng, n, i % 2 ? "aAbB" : "abcdefgh");
    const size_t m = rng() % (i % 5 == 0 ? 3000 : 12);
    std::string needle = RandomBytes(rng, m, i % 2 ? "ab" : "abcdefgh");
    if (n >= m && i % 3 != 0) {
      const size_t edge = (size_t{32} << 10) * (1 + rng() % 4);
      const size_t at = edge > m / 2 && edge - m / 2 + m <= n ? edge - m / 2 : rng() % (n - m + 1);
      std::memcpy(&text[at], needle.data(), m);
    }
    const size_t from = rng() % 4 == 0 ? rng() % (n + 3) : rng() % 50;
    qb::Searcher exact(needle.data(), m);
    const size_t want = from < n ? qb::FindReference(text.data(), n, needle.data(), m, from) : qb::kNotFound;
    EXPECT_EQ(qb::FindInText(exact, text.c_str(), from), want) << "exact, text " << n << " needle " << m;

    std::string folded = text, foldedNeedle = needle;
    qb::FoldReference(qb::kLowerTable, folded.data(), n);
    qb::FoldReference(qb::kLowerTable, foldedNeedle.data(), m);
    const size_t wantFolded =
        from < n ? qb::FindReference(folded.data(), n, foldedNeedle.data(), m, from) : qb::kNotFound;
    std::string work = text;
    qb::Searcher lower(foldedNeedle.data(), m);
    EXPECT_EQ(qb::FindInText(lower, work.data(), n, from, true), wantFolded) << "folded, text " << n;
    // A limit short of the terminator ends the text there.
    const size_t limit = n / 2;
    const size_t wantShort =
        from < limit ? qb::FindReference(folded.data(), limit, foldedNeedle.data(), m, from) : qb::kNotFound;
    work = text;
    EXPECT_EQ(qb::FindInText(lower, work.data(), limit, from, true), wantShort) << "limit " << limit;
  }
  // The end is where the first 0 stands; from at the end finds nothing,
  // not even an empty needle.
  const std::string withZero("abc\0abc", 7);
  qb::Searcher abc("abc", 3), none("", 0);
  EXPECT_EQ(qb::FindInText(abc, withZero.c_str(), 1), qb::kNotFound);
  EXPECT_EQ(qb::FindInText(none, withZero.c_str(), 2), 2u);
  EXPECT_EQ(qb::FindInText(none, withZero.c_str(), 3), qb::kNotFound);
  EXPECT_EQ(qb::FindInText(none, withZero.c_str(), 5), qb::kNotFound);
}

TEST(SearchPaths, BytePlacesAndCountsAgreeWithAPlainScan) {
  std::mt19937 rng(8);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = RandomBytes(rng, rng() % 300, i % 2 ? "ab" : "abcdefgh\xFF");
    const char byte = i % 3 ? 'a' : '\xFF';
    std::vector<size_t> want, got;
    for (size_t k = 0; k < text.size(); ++k)
      if (text[k] == byte) want.push_back(k);
    qb::ByteMatches places(text.data(), text.size(), byte);
    for (size_t at = places.Next(); at != qb::kNotFound; at = places.Next()) got.push_back(at);
    EXPECT_EQ(got, want) << "text of " << text.size();
    EXPECT_EQ(qb::CountByte(text.data(), text.size(), byte), want.size()) << "text of " << text.size();
  }
}

TEST(SearchPaths, TextLengthAndOneByteFindAgreeWithPlainScans) {
  // Every start alignment of a block and group, the end (a 0 or the limit)
  // at every distance from it, no limit at all, and one-byte needles that
  // are 0 or stand among 0 bytes (ordinary bytes in a sized search).
  std::mt19937 rng(31);
  for (int i = 0; i < 6000; ++i) {
    const size_t offset = rng() % 160;
    const size_t n = rng() % (i % 10 == 0 ? 3000 : 400);
    std::string buffer = RandomBytes(rng, offset + n + 1, i % 3 == 0 ? std::string("a\0b", 3) : "ab\x80");
    buffer[offset + n] = '\0';
    const char* text = buffer.data() + offset;
    const size_t limit = i % 4 == 0 ? qb::kNotFound : rng() % (n + 2);
    size_t want = 0;
    while (want < std::min(limit, n + 1) && text[want] != '\0') ++want;
    EXPECT_EQ(qb::TextLength(text, limit), want) << "offset " << offset << " size " << n << " limit " << limit;
    EXPECT_EQ(qb::TextLengthPortable(text, limit), want) << "offset " << offset << " size " << n << " limit " << limit;

    const char byte = "\0ab\x80"[rng() % 4];
    const size_t from = rng() % (n + 2);
    qb::Searcher searcher(&byte, 1);
    EXPECT_EQ(searcher.Find(text, n, from), qb::FindReference(text, n, &byte, 1, from))
        << "byte " << int(byte) << " offset " << offset << " size " << n << " from " << from;
  }
}

// ---- Case fold ----

TEST(FoldPaths, VectorFoldEqualsTheTableOnEveryByteAndLane) {
  std::mt19937 rng(5);
  // Every byte value at every position of a block, then random texts of
  // every length around the block edges at every alignment.
  std::string all;
  for (int k = 0; k < 33; ++k)
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::vector<std::string> texts = {all};
  for (size_t n = 0; n < 130; ++n) texts.push_back(RandomBytes(rng, n));
  for (int i = 0; i < 200; ++i) texts.push_back(RandomBytes(rng, rng() % 5000));
  for (const std::string& text : texts) {
    for (size_t offset : {size_t{0}, size_t{1}, size_t{7}, size_t{31}}) {
      std::string lower = "........................................" + text;
      std::string upper = lower, wantLower = lower, wantUpper = lower;
      qb::FoldLower(&lower[offset], text.size());
      qb::FoldUpper(&upper[offset], text.size());
      qb::FoldReference(qb::kLowerTable, &wantLower[offset], text.size());
      qb::FoldReference(qb::kUpperTable, &wantUpper[offset], text.size());
      EXPECT_EQ(lower, wantLower) << "lower, size " << text.size() << " offset " << offset;
      EXPECT_EQ(upper, wantUpper) << "upper, size " << text.size() << " offset " << offset;
    }
  }
}

TEST(FoldPaths, FoldingATextStopsAtItsEnd) {
  // The length answered is the place of the first 0 (or the limit); the
  // bytes before it are folded as the table folds them; none at or past
  // the limit is touched.
  std::mt19937 rng(21);
  for (int i = 0; i < 3000; ++i) {
    const size_t limit = rng() % 300;
    std::string text = RandomBytes(rng, limit + 40, "aZ\xA5\xB9.");
    if (limit > 0 && i % 2 == 0) text[rng() % limit] = '\0';
    const size_t end = qb::TextLength(text.data(), limit);
    std::string want = text;
    qb::FoldReference(qb::kLowerTable, want.data(), end);
    std::string got = text;
    EXPECT_EQ(qb::FoldLowerText(got.data(), limit), end) << "limit " << limit;
    EXPECT_EQ(got.substr(0, end), want.substr(0, end)) << "limit " << limit;
    EXPECT_EQ(got.substr(limit), text.substr(limit)) << "limit " << limit;
  }
}

TEST(FoldPaths, CrcOfTheFoldedTextEqualsTheTableFoldsCrc) {
  // Hash's fold and CRC in one: the CRC and length of the text up to its
  // first 0 (or the limit), folded as the table folds it. Every byte value
  // at every place of a step; texts with and without bytes at or above
  // 0x80 (a step may skip the Polish letters' fold only when it has none);
  // a 0 in the first step, in a later one, in the blocks and the bytes
  // after the last step, or none; every length around the steps' edges.
  std::mt19937 rng(27);
  std::string all;
  for (int k = 0; k < 9; ++k)
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string alphabets[] = {"", "aZ\xA5\xB9\x8F\xAF.", "abcXYZ 09", "\xA3\xD3\xC6\xCA\xD1\x8C"};
  std::vector<std::string> texts = {all, all.substr(5)};
  for (size_t n = 0; n < 600; ++n) texts.push_back(RandomBytes(rng, n, alphabets[n % 4]));
  for (int i = 0; i < 60; ++i) texts.push_back(RandomBytes(rng, rng() % 200000, alphabets[i % 4]));
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string text = texts[i];
    if (!text.empty() && i % 3 == 1) text[rng() % text.size()] = '\0';
    const size_t limit = i % 5 == 2 && !text.empty() ? rng() % text.size() : text.size();
    const size_t end = qb::TextLength(text.data(), limit);
    std::string folded = text.substr(0, end);
    qb::FoldReference(qb::kLowerTable, folded.data(), end);
    const size_t offset = i % 7;
    std::string got = std::string(offset, '.') + text;
    size_t length = 0;
    EXPECT_EQ(qb::FoldLowerTextCrc32(&got[offset], limit, &length), qb::Crc32Reference(folded.data(), end))
        << "text " << i << " of " << text.size() << ", limit " << limit;
    EXPECT_EQ(length, end) << "text " << i << ", limit " << limit;
    EXPECT_EQ(got.substr(offset + limit), text.substr(limit)) << "text " << i << ": bytes past the limit changed";
  }
}

// ---- Trimming ----

TEST(TrimPaths, VectorScansEqualThePlainLoops) {
  // Sets of every size and kind (high bytes, both halves of a nibble row),
  // texts whose ends are long runs of members.
  std::mt19937 rng(17);
  for (int i = 0; i < 3000; ++i) {
    std::string members = RandomBytes(rng, rng() % (i % 5 == 0 ? 200 : 6));
    members.erase(std::remove(members.begin(), members.end(), '\0'), members.end());
    const qb::ByteSet set(members.c_str());
    std::string pool = members.empty() ? std::string("x") : members;
    std::string text = RandomBytes(rng, rng() % 120, pool) + RandomBytes(rng, rng() % 40) +
                       RandomBytes(rng, rng() % 120, pool);
    EXPECT_EQ(set.SkipFront(text.data(), text.size()), set.SkipFrontReference(text.data(), text.size()))
        << "set of " << members.size() << ", text of " << text.size();
    EXPECT_EQ(set.SkipBack(text.data(), text.size()), set.SkipBackReference(text.data(), text.size()))
        << "set of " << members.size() << ", text of " << text.size();
  }
  // Membership is exact for all 256 byte values.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  for (int b = 1; b < 256; ++b) {
    const char one[2] = {static_cast<char>(b), '\0'};
    const qb::ByteSet set(one);
    const size_t front = set.SkipFront(all.data() + (b - 1), all.size() - (b - 1));
    EXPECT_EQ(front, 1u) << "byte " << b;
  }
}

// ---- URL decoding ----

TEST(UrlDecodePaths, FastDecoderEqualsTheLoop) {
  std::mt19937 rng(11);
  const std::string alphabets[] = {"%+aF0", "%%%%+9", "abcdefghij+", "%4142+zz"};
  for (int i = 0; i < 20000; ++i) {
    std::string in = RandomBytes(rng, rng() % (i % 10 == 0 ? 3000 : 100), alphabets[i % 4]);
    if (i % 3 == 0) in += RandomBytes(rng, rng() % 40);  // any bytes, 0 included
    std::string fast(in.size() + 1, '\x7E'), plain(in.size() + 1, '\x7E');
    const size_t nf = qb::UrlDecode(in.data(), in.size(), fast.data());
    const size_t np = qb::UrlDecodeReference(in.data(), in.size(), plain.data());
    ASSERT_EQ(nf, np) << "input size " << in.size();
    EXPECT_EQ(fast.substr(0, nf), plain.substr(0, np)) << "input size " << in.size();
  }
}

// ---- Which paths ran ----

// The tier whose path of a kernel this program's tier must have run: the
// search, the scans and urlDecode have no SSSE3 paths (that tier runs
// SSE2's), the CRC's paths need the carry-less multiply.
qb::CpuTier ExpectedTier(qb::Kernel kernel, qb::CpuTier tier) {
  using qb::CpuTier;
  switch (kernel) {
    case qb::Kernel::kFold:
    case qb::Kernel::kByteSet: return tier;
    case qb::Kernel::kSearch:
    case qb::Kernel::kUrlDecode: return tier == CpuTier::kSsse3 ? CpuTier::kSse2 : tier;
    case qb::Kernel::kFoldedCrc:
      // The fused fold and CRC need a byte shuffle and the carry-less
      // multiply; below that the fold and the CRC run one after the other.
      if (tier == CpuTier::kAvx2 && qb::CpuHasVectorClmul()) return CpuTier::kAvx2;
      return tier >= CpuTier::kSsse3 && qb::CpuHasClmul() ? CpuTier::kSsse3 : CpuTier::kPlain;
    case qb::Kernel::kCrc: break;
  }
  if (qb::CpuHasVectorClmul()) return CpuTier::kAvx2;
  return qb::CpuHasClmul() ? CpuTier::kSse2 : CpuTier::kPlain;
}

// Last in the program: the tests above ran every kernel on inputs long
// enough for every tier's blocks. Each must have run its tier's path (a
// vector suite whose table points lower fails here) and none above it
// (tests/main.cpp checks that in every program).
TEST(KernelPaths, EveryKernelRanTheActiveTiersPath) {
  if (testing::GTEST_FLAG(filter) != "*") GTEST_SKIP() << "only with every test of the program run";
  const qb::CpuTier tier = qb::ActiveTier();
  for (int k = 0; k < qb::kKernelCount; ++k) {
    const auto kernel = static_cast<qb::Kernel>(k);
    const unsigned want = 1u << static_cast<int>(ExpectedTier(kernel, tier));
    EXPECT_NE(qb::KernelPathsTaken(kernel) & want, 0u)
        << qb::KernelName(kernel) << ": the " << qb::TierName(ExpectedTier(kernel, tier))
        << " path never ran at tier " << qb::TierName(tier) << " (paths taken: " << qb::KernelPathsTaken(kernel)
        << ")";
  }
}

}  // namespace
