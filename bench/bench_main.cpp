// The benchmark program: every method through Invoke on a real instance in
// the stand-in host, next to the C++ peers doing the same work in the same
// run. Each case first checks that the method and the peer give the same
// result; a method that answers void or differs is reported as an error, not
// timed. Names are "<case>/<implementation>/<size>"; bench/report.py reads them.
//
// Own flags (beside Google Benchmark's):
//   --qb_max_size=N    largest text size (default 64 MiB)
//   --qb_elements=N    elements of the save/load list (default 1,000,000)
//   --qb_list_min_time=S  least time of one repetition of save and load
//                      (default 0.5 s: one call takes about 0.1 s)
//   --qb_inputs        print "name size crc32" of every input and exit
//   --qb_tier          print the processor tier the kernels run at (as the
//                      plug-in chooses it: this processor, QUILLBANK_CPU)
//                      and exit
//   --qb_rounds=N      run each benchmark N times in a row (use with
//                      --benchmark_repetitions=1), and before each time
//                      print "qb-step NAME" and wait for a line on standard
//                      input: bench/interleave.py alternates two programs
//
// The same source builds for 32-bit Windows (run under Wine): there the
// benchmark interface is bench/minibench's, and the peers are those of the
// libraries at hand for that target (no libdeflate, no memmem).
#include <benchmark/benchmark.h>
#ifdef _WIN32
#include <process.h>
#else
#include <malloc.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/inputs.h"
#include "bench/peers.h"
#include "hostsim/host.h"
#include "methods/cpu.h"
#include "persist/file_calls.h"
#include "persist/serial.h"

namespace {

using hostsim::HostValue;
using hostsim::Kind;

hostsim::Host* gHost = nullptr;
hostsim::Plugin* gPlugin = nullptr;
std::string gTempDir;

size_t gMaxSize = size_t{64} << 20;
size_t gElements = 1000000;
double gListMinTime = 0.5;

const size_t kSizes[] = {64, 4096, size_t{1} << 20, size_t{64} << 20};

std::string SizeName(size_t n) {
  if (n >= (size_t{1} << 20) && n % (size_t{1} << 20) == 0) return std::to_string(n >> 20) + "MiB";
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + "KiB";
  return std::to_string(n) + "B";
}

// Error texts must outlive the run that reports them.
const char* Keep(std::string text) {
  static std::deque<std::string> kept;
  kept.push_back(std::move(text));
  return kept.back().c_str();
}

int Selector(const char* name) {
  int sel = gPlugin->selectorOf(name);
  if (sel < 0) {
    std::fprintf(stderr, "the plug-in registered no method %s\n", name);
    std::exit(2);
  }
  return sel;
}

// The inputs of one variant of the case in hand, on both sides: the texts
// for the peers and the host values for the plug-in.
struct Prepared {
  std::vector<std::string> texts;
  std::vector<HostValue> args;  // the Invoke arguments, in order
  std::vector<std::vector<std::string>> expectedPieces;
  int32_t expectedInt = 0;
  std::string expectedText;
  bool checked = false;  // the plug-in's result was compared once
  std::string checkError;

  void Clear() {
    for (auto& v : args) gHost->release(v);
    *this = Prepared();
  }
};

// The case in hand: its variants (bench::VariantsOf), timed in turn. One
// case at a time is kept; the benchmarks of a case and size run one after
// the other and share it.
struct Case {
  std::string key;
  std::vector<Prepared> v;
};
Case gCase;

void ClearCase() {
  for (auto& p : gCase.v) p.Clear();
  gCase = Case();
}

Case& PrepareCase(const std::string& key, size_t variants, const std::function<void(Prepared&, size_t)>& build) {
  if (gCase.key != key) {
    ClearCase();
    gCase.v.resize(variants);
    for (size_t j = 0; j < variants; ++j) build(gCase.v[j], j);
    gCase.key = key;
  }
  return gCase;
}

Prepared& Prepare(const std::string& key, const std::function<void(Prepared&)>& build) {
  return PrepareCase(key, 1, [&](Prepared& p, size_t) { build(p); }).v[0];
}

// The result check of one method: "" when the result is right.
using Check = std::function<std::string(const HostValue&)>;
// The check of one variant's result.
using CheckOf = std::function<Check(const Prepared&)>;

std::string Describe(const HostValue& v) {
  switch (gHost->kind(v)) {
    case Kind::kVoid: return "void";
    case Kind::kInteger: return "integer " + std::to_string(gHost->toInt(v));
    case Kind::kString: return "a string of " + std::to_string(gHost->text(v).size()) + " bytes";
    case Kind::kList: return "a list of " + std::to_string(gHost->items(v).size());
    default: return "kind " + std::to_string(static_cast<int>(gHost->kind(v)));
  }
}

Check ExpectInt(int32_t want) {
  return [want](const HostValue& v) -> std::string {
    if (gHost->kind(v) == Kind::kInteger && gHost->toInt(v) == want) return "";
    return "answered " + Describe(v) + ", not " + std::to_string(want);
  };
}

Check ExpectText(const std::string* want) {
  return [want](const HostValue& v) -> std::string {
    if (gHost->kind(v) == Kind::kString && gHost->text(v) == *want) return "";
    return "answered " + Describe(v) + ", not the peer's " + std::to_string(want->size()) + " bytes";
  };
}

const CheckOf kExpectInt = [](const Prepared& p) { return ExpectInt(p.expectedInt); };
const CheckOf kExpectText = [](const Prepared& p) { return ExpectText(&p.expectedText); };

// Compares the plug-in's result for `p` with the expected one, once.
bool Checked(Prepared& p, int selector, const Check& check) {
  if (!p.checked) {
    HostValue r = gPlugin->invoke(selector, p.args);
    p.checkError = check(r);
    gHost->release(r);
    p.checked = true;
  }
  return p.checkError.empty();
}

// Times Invoke of `selector` with the prepared arguments, the result
// released each time (a script drops it too). `bytes` per call.
void RunInvoke(benchmark::State& st, Prepared& p, int selector, size_t bytes, const Check& check) {
  if (!Checked(p, selector, check)) {
    st.SkipWithError(Keep("Quillbank " + p.checkError));
    return;
  }
  for (auto _ : st) {
    HostValue r = gPlugin->invoke(selector, p.args);
    benchmark::DoNotOptimize(r);
    gHost->release(r);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(bytes));
}

// The same over the case's variants in turn.
void RunInvoke(benchmark::State& st, Case& c, int selector, size_t bytes, const CheckOf& checkOf) {
  for (Prepared& p : c.v) {
    if (!Checked(p, selector, checkOf(p))) {
      st.SkipWithError(Keep("Quillbank " + p.checkError));
      return;
    }
  }
  const size_t n = c.v.size();
  size_t j = 0;
  for (auto _ : st) {
    HostValue r = gPlugin->invoke(selector, c.v[j].args);
    benchmark::DoNotOptimize(r);
    gHost->release(r);
    if (++j == n) j = 0;
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(bytes));
}

// Times a peer over the case's variants in turn; `run` answers something
// that depends on the whole result so that nothing is optimised away, and
// `ok` says whether the peer agrees with the expected result.
template <typename Run>
void RunPeer(benchmark::State& st, Case& c, size_t bytes, const std::function<bool(const Prepared&)>& ok, Run run) {
  for (const Prepared& p : c.v) {
    if (!ok(p)) {
      st.SkipWithError("the peer's result differs from the expected one");
      return;
    }
  }
  const size_t n = c.v.size();
  size_t j = 0;
  for (auto _ : st) {
    auto r = run(c.v[j]);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    if (++j == n) j = 0;
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(bytes));
}
const std::function<bool(const Prepared&)> kAgrees = [](const Prepared&) { return true; };

// A peer on one input, for the one-call cases.
template <typename Fn>
void RunPeer(benchmark::State& st, size_t bytes, Fn run) {
  for (auto _ : st) {
    auto r = run();
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(bytes));
}

// --qb_rounds: how many times each benchmark is registered in a row, each
// waiting for its turn (0: once, not waiting).
int gRounds = 0;

// Says which benchmark is next and waits for a line on standard input: the
// program that drives two of these (bench/interleave.py) lets them run one
// benchmark each in turn. Outside the timed loop, so no wait is timed.
void WaitForTurn(const std::string& name) {
  std::printf("qb-step %s\n", name.c_str());
  std::fflush(stdout);
  char line[64];
  if (std::fgets(line, sizeof line, stdin) == nullptr) {
    std::fprintf(stderr, "qbbench: standard input closed before %s\n", name.c_str());
    std::exit(2);
  }
}

using Body = std::function<void(benchmark::State&)>;
// Registers a benchmark (`minTime` > 0: its own least time per run), or
// with --qb_rounds that many copies of it, each waiting for its turn before
// its first run.
void Add(const std::string& name, Body body, double minTime = 0) {
  for (int k = 0; k < (gRounds > 0 ? gRounds : 1); ++k) {
    auto waited = std::make_shared<bool>(gRounds == 0);
    auto* b = benchmark::RegisterBenchmark(name.c_str(), [name, body, waited](benchmark::State& st) {
      if (!*waited) {
        *waited = true;
        WaitForTurn(name);
      }
      body(st);
    });
    b->UseRealTime();
    if (minTime > 0) b->MinTime(minTime);
  }
}

HostValue Str(const std::string& s) { return gHost->string(s); }

std::string Folded(std::string s, const std::array<uint8_t, 256>& table) {
  for (auto& c : s) c = static_cast<char>(table[static_cast<uint8_t>(c)]);
  return s;
}

std::string ProseText(size_t size, size_t variant) {
  return bench::Tiled(bench::ProseTile(), size, bench::VariantOffset(variant));
}

// ---- Hash -----------------------------------------------------------------

void RegisterHash(size_t size) {
  std::string sz = SizeName(size);
  for (int cs : {1, 0}) {
    std::string name = cs ? "hash.cs" : "hash.ci";
    std::string key = name + "/" + sz;
    auto prep = [=]() -> Case& {
      return PrepareCase(key, bench::VariantsOf(size), [&](Prepared& p, size_t j) {
        p.texts = {ProseText(size, j)};
        p.args = {Str(p.texts[0]), gHost->integer(cs)};
        std::string hashed = cs ? p.texts[0] : Folded(p.texts[0], bench::LowerTable());
        p.expectedInt = static_cast<int32_t>(bench::BestCrc32(hashed));
      });
    };
    Add(name + "/quillbank/" + sz, [=](benchmark::State& st) {
      RunInvoke(st, prep(), Selector("Quillbank_Hash"), size, kExpectInt);
    });
    if (cs) {
#if QB_BENCH_LIBDEFLATE
      Add(name + "/libdeflate/" + sz, [=](benchmark::State& st) {
        auto run = [](const Prepared& p) { return bench::LibdeflateCrc32(p.texts[0]); };
        RunPeer(st, prep(), size, [&](const Prepared& p) { return static_cast<int32_t>(run(p)) == p.expectedInt; }, run);
      });
#endif
      Add(name + "/zlib/" + sz, [=](benchmark::State& st) {
        auto run = [](const Prepared& p) { return bench::ZlibCrc32(p.texts[0]); };
        RunPeer(st, prep(), size, [&](const Prepared& p) { return static_cast<int32_t>(run(p)) == p.expectedInt; }, run);
      });
    } else {
      // The same work by hand: fold into a fresh copy, then the fastest CRC.
      Add(name + "/fold_" + bench::kBestCrc32 + "/" + sz, [=](benchmark::State& st) {
        auto run = [](const Prepared& p) {
          std::string_view s = p.texts[0];
          bench::Buffer f = bench::TableTranslate(s, bench::LowerTable());
          return bench::BestCrc32(std::string_view(f.get(), s.size()));
        };
        RunPeer(st, prep(), size, [&](const Prepared& p) { return static_cast<int32_t>(run(p)) == p.expectedInt; }, run);
      });
    }
  }
}

// ---- Offset ---------------------------------------------------------------

const char* const kSearchKinds[] = {"late1", "late8", "late64", "absent1", "absent8", "absent64", "adv_ab", "adv_ba"};

void RegisterOffset(size_t size) {
  std::string sz = SizeName(size);
  for (const char* kind : kSearchKinds) {
    for (int cs : {1, 0}) {
      std::string name = std::string(cs ? "offset.cs." : "offset.ci.") + kind;
      std::string key = name + "/" + sz;
      std::string k = kind;
      auto prep = [=]() -> Case& {
        return PrepareCase(key, bench::VariantsOf(size), [&](Prepared& p, size_t j) {
          bench::SearchCase c = bench::MakeSearch(k, size, j);
          p.texts = {c.needle, c.base};
          p.expectedInt = c.expected;
          p.args = {Str(c.needle), Str(c.base), gHost->integer(1), gHost->integer(cs)};
        });
      };
      Add(name + "/quillbank/" + sz, [=](benchmark::State& st) {
        RunInvoke(st, prep(), Selector("Quillbank_Offset"), size, kExpectInt);
      });
      if (!cs) continue;  // the case-insensitive mode is held against the exact one
#if QB_BENCH_MEMMEM
      Add(name + "/memmem/" + sz, [=](benchmark::State& st) {
        auto run = [](const Prepared& p) { return bench::MemmemFind(p.texts[1], p.texts[0]); };
        RunPeer(st, prep(), size, [&](const Prepared& p) { return run(p) == p.expectedInt; }, run);
      });
#endif
      Add(name + "/sv_find/" + sz, [=](benchmark::State& st) {
        auto run = [](const Prepared& p) { return bench::StringViewFind(p.texts[1], p.texts[0]); };
        RunPeer(st, prep(), size, [&](const Prepared& p) { return run(p) == p.expectedInt; }, run);
      });
    }
  }
}

// ---- toLower / toUpper ----------------------------------------------------

void RegisterCase(size_t size) {
  std::string sz = SizeName(size);
  for (int lower : {1, 0}) {
    std::string name = lower ? "lower" : "upper";
    const auto* table = lower ? &bench::LowerTable() : &bench::UpperTable();
    std::string key = name + "/" + sz;
    auto prep = [=]() -> Case& {
      return PrepareCase(key, bench::VariantsOf(size), [&](Prepared& p, size_t j) {
        p.texts = {ProseText(size, j)};
        p.expectedText = Folded(p.texts[0], *table);
        p.args = {Str(p.texts[0])};
      });
    };
    Add(name + "/quillbank/" + sz, [=](benchmark::State& st) {
      RunInvoke(st, prep(), Selector(lower ? "Quillbank_toLower" : "Quillbank_toUpper"), size, kExpectText);
    });
    Add(name + "/table/" + sz, [=](benchmark::State& st) {
      auto run = [table](const Prepared& p) { return bench::TableTranslate(p.texts[0], *table); };
      RunPeer(st, prep(), size,
              [&](const Prepared& p) { return std::memcmp(run(p).get(), p.expectedText.data(), size) == 0; }, run);
    });
  }
}

// ---- strReplace -----------------------------------------------------------

void RegisterReplace(size_t size) {
  std::string sz = SizeName(size);
  for (const char* kind : {"few", "many", "adv"}) {
    std::string name = std::string("replace.") + kind;
    std::string key = name + "/" + sz;
    std::string k = kind;
    auto prep = [=]() -> Case& {
      return PrepareCase(key, bench::VariantsOf(size), [&](Prepared& p, size_t j) {
        bench::ReplaceCase c = bench::MakeReplace(k, size, j);
        p.texts = {c.source, c.what, c.with};
        auto out = bench::TwoPassReplace(c.source, c.what, c.with);
        p.expectedText.assign(out.first.get(), out.second);
        p.args = {Str(c.source), Str(c.what), Str(c.with)};
      });
    };
    Add(name + "/quillbank/" + sz, [=](benchmark::State& st) {
      RunInvoke(st, prep(), Selector("Quillbank_strReplace"), size, kExpectText);
    });
    Add(name + "/two_pass/" + sz, [=](benchmark::State& st) {
      RunPeer(st, prep(), size, kAgrees,
              [](const Prepared& p) { return bench::TwoPassReplace(p.texts[0], p.texts[1], p.texts[2]); });
    });
  }
}

// ---- urlDecode, Trim, explode ---------------------------------------------

void RegisterUrlDecode(size_t size) {
  std::string sz = SizeName(size);
  std::string key = "urldecode/" + sz;
  auto prep = [=]() -> Case& {
    return PrepareCase(key, bench::VariantsOf(size), [&](Prepared& p, size_t j) {
      p.texts = {bench::Tiled(bench::UrlTile(), size, bench::VariantOffset(j))};
      auto out = bench::UrlDecodeLoop(p.texts[0]);
      p.expectedText.assign(out.first.get(), out.second);
      p.args = {Str(p.texts[0])};
    });
  };
  Add("urldecode/quillbank/" + sz, [=](benchmark::State& st) {
    RunInvoke(st, prep(), Selector("Quillbank_urlDecode"), size, kExpectText);
  });
  Add("urldecode/loop/" + sz, [=](benchmark::State& st) {
    RunPeer(st, prep(), size, kAgrees, [](const Prepared& p) { return bench::UrlDecodeLoop(p.texts[0]); });
  });
}

void RegisterTrim(size_t size) {
  std::string sz = SizeName(size);
  std::string key = "trim/" + sz;
  auto prep = [=]() -> Case& {
    return PrepareCase(key, bench::VariantsOf(size), [&](Prepared& p, size_t j) {
      p.texts = {bench::MakeTrim(size, j), bench::kTrimSet};
      auto out = bench::TrimLoop(p.texts[0], p.texts[1]);
      p.expectedText.assign(out.first.get(), out.second);
      p.args = {Str(p.texts[0]), Str(p.texts[1])};
    });
  };
  Add("trim/quillbank/" + sz, [=](benchmark::State& st) {
    RunInvoke(st, prep(), Selector("Quillbank_Trim"), size, kExpectText);
  });
  Add("trim/loop/" + sz, [=](benchmark::State& st) {
    RunPeer(st, prep(), size, kAgrees, [](const Prepared& p) { return bench::TrimLoop(p.texts[0], p.texts[1]); });
  });
}

// A list made of `items`, which are released: the list holds its own.
HostValue ListOf(std::vector<HostValue> items) {
  HostValue list = gHost->list(items);
  for (auto& v : items) gHost->release(v);
  return list;
}

const std::vector<std::pair<std::string, std::string>> kExplodeTags = {{"<p>", "</p>"}, {"[b]", "[/b]"}};

HostValue TagsValue(const std::vector<std::pair<std::string, std::string>>& tags) {
  std::vector<HostValue> pairs;
  for (const auto& t : tags) pairs.push_back(ListOf({Str(t.first), Str(t.second)}));
  return ListOf(std::move(pairs));
}

Check ExpectPieces(const std::vector<std::vector<std::string>>* want) {
  return [want](const HostValue& v) -> std::string {
    if (gHost->kind(v) != Kind::kList) return "answered " + Describe(v);
    std::vector<HostValue> subs = gHost->items(v);
    if (subs.size() != want->size()) return "answered " + Describe(v) + " sub-lists";
    for (size_t i = 0; i < subs.size(); ++i) {
      if (gHost->kind(subs[i]) != Kind::kList) return "answered a sub-list that is " + Describe(subs[i]);
      std::vector<HostValue> pieces = gHost->items(subs[i]);
      if (pieces.size() != (*want)[i].size())
        return "cut " + std::to_string(pieces.size()) + " pieces, not " + std::to_string((*want)[i].size());
      for (size_t j = 0; j < pieces.size(); ++j)
        if (gHost->text(pieces[j]) != (*want)[i][j]) return "cut piece " + std::to_string(j + 1) + " differently";
    }
    return "";
  };
}

void RegisterExplode(size_t size) {
  std::string sz = SizeName(size);
  std::string key = "explode/" + sz;
  auto prep = [=]() -> Case& {
    return PrepareCase(key, bench::VariantsOf(size), [&](Prepared& p, size_t j) {
      p.texts = {bench::Tiled(bench::ExplodeTile(), size, bench::VariantOffset(j))};
      p.expectedPieces = bench::ExplodeLoop(p.texts[0], kExplodeTags, false);
      p.args = {Str(p.texts[0]), TagsValue(kExplodeTags), gHost->integer(0)};
    });
  };
  Add("explode/quillbank/" + sz, [=](benchmark::State& st) {
    RunInvoke(st, prep(), Selector("Quillbank_explode"), size,
              [](const Prepared& p) { return ExpectPieces(&p.expectedPieces); });
  });
  Add("explode/memmem_loop/" + sz, [=](benchmark::State& st) {
    RunPeer(st, prep(), size, kAgrees, [](const Prepared& p) { return bench::ExplodeLoop(p.texts[0], kExplodeTags, false); });
  });
}

// ---- saveData / loadData ----------------------------------------------------

// The list of gElements mixed elements, built once: element i is, by i mod 5,
// an integer, a float, a short string, a symbol, or [integer, float, string].
// bench/peers.py builds the same list in Python.
HostValue gSaveList{};
const HostValue& SaveList() {
  if (gHost->kind(gSaveList) == Kind::kVoid) {
    std::vector<HostValue> items;
    items.reserve(gElements);
    for (size_t i = 0; i < gElements; ++i) {
      int32_t n = static_cast<int32_t>(static_cast<uint32_t>(i * 2654435761u));
      switch (i % 5) {
        case 0: items.push_back(gHost->integer(n)); break;
        case 1: items.push_back(gHost->floating(static_cast<double>(i) * 0.25 + 0.5)); break;
        case 2: items.push_back(Str("item" + std::to_string(i % 100000))); break;
        case 3: items.push_back(gHost->symbol("sym" + std::to_string(i % 64))); break;
        default:
          items.push_back(ListOf({gHost->integer(static_cast<int32_t>(i)), gHost->floating(static_cast<double>(i) / 4),
                                  Str("x" + std::to_string(i % 10))}));
      }
    }
    gSaveList = ListOf(std::move(items));
  }
  return gSaveList;
}

std::string DataFile() { return gTempDir + "/data.qb"; }

void RegisterSaveLoad() {
  Add("save/quillbank/list", [](benchmark::State& st) {
    Prepared& p = Prepare("save", [](Prepared& p) { p.args = {Str(DataFile()), gHost->integer(0)}; });
    // The data is shared with the load case: not one of the prepared values.
    std::vector<HostValue> args = {p.args[0], SaveList()};
    std::error_code ec;
    std::filesystem::remove(DataFile(), ec);
    int64_t before = gHost->accounting().allocCalls;
    HostValue r = gPlugin->invoke(Selector("Quillbank_saveData"), args);
    int64_t allocs = gHost->accounting().allocCalls - before;
    bool saved = gHost->kind(r) == Kind::kInteger && gHost->toInt(r) != 0;
    gHost->release(r);
    uintmax_t fileBytes = std::filesystem::file_size(DataFile(), ec);
    if (!saved || ec || fileBytes < 25) {
      st.SkipWithError("Quillbank_saveData wrote no data file");
      return;
    }
    for (auto _ : st) {
      HostValue r2 = gPlugin->invoke(Selector("Quillbank_saveData"), args);
      gHost->release(r2);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(gElements));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(fileBytes));
    st.counters["file_bytes"] = static_cast<double>(fileBytes);
    st.counters["allocs_per_save"] = static_cast<double>(allocs);
    st.counters["elements"] = static_cast<double>(gElements);
  }, gListMinTime);
  Add("load/quillbank/list", [](benchmark::State& st) {
    Prepared& p = Prepare("load", [](Prepared& p) {
      p.args = {Str(DataFile())};
      std::vector<HostValue> args = {p.args[0], SaveList()};
      HostValue r = gPlugin->invoke(Selector("Quillbank_saveData"), args);
      gHost->release(r);
      HostValue loaded = gPlugin->invoke(Selector("Quillbank_loadData"), p.args);
      if (gHost->kind(loaded) == Kind::kVoid) p.checkError = "Quillbank_loadData answered void";
      else if (!gHost->equal(loaded, SaveList())) p.checkError = "Quillbank_loadData answered another list";
      gHost->release(loaded);
    });
    if (!p.checkError.empty()) {
      st.SkipWithError(Keep(p.checkError));
      return;
    }
    std::error_code ec;
    uintmax_t fileBytes = std::filesystem::file_size(DataFile(), ec);
    for (auto _ : st) {
      HostValue r = gPlugin->invoke(Selector("Quillbank_loadData"), p.args);
      benchmark::DoNotOptimize(r);
      gHost->release(r);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(gElements));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(fileBytes));
    st.counters["file_bytes"] = static_cast<double>(fileBytes);
    st.counters["elements"] = static_cast<double>(gElements);
  }, gListMinTime);
}

// ---- What making a save durable costs ---------------------------------------

// A save as saveData makes it (encode, the temporary file written and
// synced, renamed over the target, the folder synced) beside the same save
// with the two syncs left out, by the serializer linked in so that its
// durable calls can be swapped. The file lies on a disk: on /dev/shm a sync
// costs nothing.
std::string gDiskDir;
bool SkipSync(intptr_t) { return true; }

void RegisterSaveCost() {
  for (size_t size : {size_t{64}, size_t{4} << 20}) {
    for (bool durable : {true, false}) {
      Add(std::string("savesync/") + (durable ? "quillbank/" : "nosync/") + SizeName(size), [=](benchmark::State& st) {
        qb::CMMSerial serial(reinterpret_cast<qb::IMoaCallback*>(gHost->callback()));
        HostValue text = Str(std::string(size, 's'));
        const std::string path = gDiskDir + "/cost.qb";
        const qb::DurableCalls platform = qb::Durable();
        if (!durable) qb::Durable().syncFile = qb::Durable().syncFolder = SkipSync;
        for (auto _ : st) {
          const bool saved = serial.EncodeValue(&text) && serial.WriteDataFile(path.c_str());
          serial.ReleaseBuffer();
          if (!saved) {
            st.SkipWithError("the save failed");
            break;
          }
        }
        qb::Durable() = platform;
        gHost->release(text);
        st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(size));
      });
    }
  }
}

// ---- One call on tiny inputs: the cost of Invoke itself ----------------------

struct TinyCall {
  const char* name;    // case name after "call."
  const char* method;  // the script method
  std::function<std::vector<HostValue>()> args;
  Check check;
  std::function<size_t()> peer;  // the C++ peer on the same input, or empty
};

void RegisterTinyCalls() {
  static const std::string kVersion = "xtra Quillbank -- version 1.0.0.1d";
  static const std::string kDecoded = "a b c", kTrimmed = "ab", kLowered = "abc", kUppered = "ABC", kReplaced = "axc";
  static const std::vector<std::vector<std::string>> kPieces = {{"x"}};
  static const std::vector<std::pair<std::string, std::string>> kTags = {{"[a]", "[/a]"}};
  static const std::vector<TinyCall> calls = {
      {"getversion", "Quillbank_GetVersion", [] { return std::vector<HostValue>{}; }, ExpectText(&kVersion), {}},
      {"geterror", "Quillbank_GetError", [] { return std::vector<HostValue>{}; },
       [](const HostValue& v) -> std::string {
         return gHost->kind(v) == Kind::kPropList ? "" : "answered " + Describe(v);
       },
       {}},
      {"urldecode", "Quillbank_urlDecode", [] { return std::vector<HostValue>{Str("a%20b+c")}; }, ExpectText(&kDecoded),
       [] { return bench::UrlDecodeLoop("a%20b+c").second; }},
      {"offset", "Quillbank_Offset",
       [] { return std::vector<HostValue>{Str("b"), Str("abc"), gHost->integer(1), gHost->integer(1)}; }, ExpectInt(2),
       [] { return static_cast<size_t>(bench::MemmemFind("abc", "b")); }},
      {"hash", "Quillbank_Hash", [] { return std::vector<HostValue>{Str("abc"), gHost->integer(1)}; },
       ExpectInt(static_cast<int32_t>(0x352441C2u)), [] { return static_cast<size_t>(bench::BestCrc32("abc")); }},
      {"trim", "Quillbank_Trim", [] { return std::vector<HostValue>{Str(" ab "), Str(" ")}; }, ExpectText(&kTrimmed),
       [] { return bench::TrimLoop(" ab ", " ").second; }},
      {"tolower", "Quillbank_toLower", [] { return std::vector<HostValue>{Str("AbC")}; }, ExpectText(&kLowered),
       [] { return static_cast<size_t>(bench::TableTranslate("AbC", bench::LowerTable())[0]); }},
      {"toupper", "Quillbank_toUpper", [] { return std::vector<HostValue>{Str("aBc")}; }, ExpectText(&kUppered),
       [] { return static_cast<size_t>(bench::TableTranslate("aBc", bench::UpperTable())[0]); }},
      {"explode", "Quillbank_explode",
       [] { return std::vector<HostValue>{Str("[a]x[/a]"), TagsValue(kTags), gHost->integer(0)}; },
       ExpectPieces(&kPieces), [] { return bench::ExplodeLoop("[a]x[/a]", kTags, false).size(); }},
      {"strreplace", "Quillbank_strReplace", [] { return std::vector<HostValue>{Str("abc"), Str("b"), Str("x")}; },
       ExpectText(&kReplaced), [] { return bench::TwoPassReplace("abc", "b", "x").second; }},
      {"savedata", "Quillbank_saveData", [] { return std::vector<HostValue>{Str(gTempDir + "/tiny.qb"), gHost->integer(1)}; },
       [](const HostValue& v) -> std::string {
         return gHost->kind(v) == Kind::kInteger && gHost->toInt(v) != 0 ? "" : "answered " + Describe(v);
       },
       {}},
      {"loaddata", "Quillbank_loadData",
       [] {
         // The file the save case wrote; written here too when it runs alone.
         std::vector<HostValue> save = {Str(gTempDir + "/tiny.qb"), gHost->integer(1)};
         HostValue r = gPlugin->invoke(Selector("Quillbank_saveData"), save);
         gHost->release(r);
         gHost->release(save[1]);
         return std::vector<HostValue>{save[0]};
       },
       ExpectInt(1), {}},
  };
  for (const TinyCall& c : calls) {
    std::string name = std::string("call.") + c.name;
    Add(name + "/quillbank/tiny", [&c, name](benchmark::State& st) {
      Prepared& p = Prepare(name, [&](Prepared& p) { p.args = c.args(); });
      RunInvoke(st, p, Selector(c.method), 1, c.check);
      st.SetBytesProcessed(0);
    });
    if (c.peer) {
      std::string peerName = name == "call.offset" ? bench::kMemmem : name == "call.hash" ? bench::kBestCrc32
                             : name == "call.tolower" || name == "call.toupper" ? "table"
                             : name == "call.strreplace"                         ? "two_pass"
                             : name == "call.explode"                            ? "memmem_loop"
                                                                                 : "loop";
      Add(name + "/" + peerName + "/tiny", [&c](benchmark::State& st) { RunPeer(st, 0, c.peer); });
    }
  }
}

uint32_t Crc(const std::string& s) { return bench::BestCrc32(s); }

// Every input by name and size with its CRC-32, for the check that
// bench/peers.py builds the very same bytes.
void PrintInputs() {
  for (size_t size : kSizes) {
    if (size > gMaxSize) continue;
    for (size_t j = 0; j < bench::VariantsOf(size); ++j) {
      auto line = [size, j](const std::string& name, const std::string& s) {
        std::printf("%s#%zu %zu %zu %08x\n", name.c_str(), j, size, s.size(), Crc(s));
      };
      const size_t offset = bench::VariantOffset(j);
      line("prose", bench::Tiled(bench::ProseTile(), size, offset));
      line("url", bench::Tiled(bench::UrlTile(), size, offset));
      line("explode", bench::Tiled(bench::ExplodeTile(), size, offset));
      line("trim", bench::MakeTrim(size, j));
      for (const char* kind : kSearchKinds) {
        bench::SearchCase c = bench::MakeSearch(kind, size, j);
        line(std::string("search.") + kind + ".needle", c.needle);
        line(std::string("search.") + kind + ".base", c.base);
      }
      for (const char* kind : {"few", "many", "adv"}) {
        bench::ReplaceCase c = bench::MakeReplace(kind, size, j);
        line(std::string("replace.") + kind + ".source", c.source);
        line(std::string("replace.") + kind + ".what", c.what);
        line(std::string("replace.") + kind + ".with", c.with);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bool listInputs = false, printTier = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--qb_max_size=", 0) == 0) gMaxSize = std::stoull(a.substr(14));
    else if (a.rfind("--qb_elements=", 0) == 0) gElements = std::stoull(a.substr(14));
    else if (a.rfind("--qb_list_min_time=", 0) == 0) gListMinTime = std::stod(a.substr(19));
    else if (a.rfind("--qb_rounds=", 0) == 0) gRounds = std::stoi(a.substr(12));
    else if (a == "--qb_inputs") listInputs = true;
    else if (a == "--qb_tier") printTier = true;
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (listInputs) {
    PrintInputs();
    return 0;
  }
  if (printTier) {
    std::printf("%s\n", qb::TierName(qb::ActiveTier()));
    return 0;
  }

  const char* env = std::getenv("QB_PLUGIN");
  std::string path = env != nullptr && *env != 0 ? env : QB_PLUGIN_DEFAULT;
#ifdef _WIN32
  {
    // A folder of this run's in `preferred` where it can be seen (under
    // Wine, whose drive of the current folder maps the Unix root), else in
    // the temporary folder; empty when it cannot be made.
    auto makeFolder = [](const char* preferred, const char* name) {
      std::error_code ec;
      const std::filesystem::path base =
          std::filesystem::is_directory(preferred, ec) ? preferred : std::filesystem::temp_directory_path(ec);
      const std::filesystem::path dir = base / (name + std::to_string(_getpid()));
      std::filesystem::create_directories(dir, ec);
      if (ec) std::fprintf(stderr, "cannot make %s\n", dir.string().c_str());
      return ec ? std::string() : dir.string();
    };
    // Data files in memory, as natively; the synced saves on a disk.
    gTempDir = makeFolder("/dev/shm", "qbbench.");
    gDiskDir = makeFolder("/var/tmp", "qbbench-disk.");
    if (gTempDir.empty() || gDiskDir.empty()) return 2;
  }
#else
  // Data files go to memory where there is a memory file system: the peers
  // serialise into memory, and a disk's write-back is no cost of the method.
  std::string tmplText = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/qbbench.XXXXXX" : "/tmp/qbbench.XXXXXX";
  std::vector<char> tmpl(tmplText.begin(), tmplText.end());
  tmpl.push_back('\0');
  if (mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  gTempDir = tmpl.data();
  std::vector<char> diskTmpl(std::begin("/var/tmp/qbbench-disk.XXXXXX"), std::end("/var/tmp/qbbench-disk.XXXXXX"));
  if (mkdtemp(diskTmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  gDiskDir = diskTmpl.data();

  // The same lean allocator for the plug-in, the host and the peers: big
  // blocks come from the heap and stay there, so no call pays page faults for
  // memory the previous call gave back.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
#endif

  int rc = 0;
  {
    // The debugging fills and poisoning of the test host are no cost of a host.
    hostsim::Host host(hostsim::Policy::kLean);
    gHost = &host;
    {
      hostsim::Plugin plugin(host, path);
      if (!plugin.started()) {
        std::fprintf(stderr, "cannot start %s: %s\n", path.c_str(), plugin.error().c_str());
        return 2;
      }
      gPlugin = &plugin;

      RegisterTinyCalls();
      // The list cases first, on a value table not yet churned by the text
      // cases: the stand-in host reuses freed cells last-in first-out, so a
      // table that held millions of texts hands out cells in scattered order.
      SaveList();
      RegisterSaveLoad();
      RegisterSaveCost();
      for (size_t size : kSizes) {
        if (size > gMaxSize) continue;
        RegisterHash(size);
        RegisterOffset(size);
        RegisterCase(size);
        RegisterReplace(size);
        RegisterUrlDecode(size);
        RegisterTrim(size);
        RegisterExplode(size);
      }

      benchmark::AddCustomContext("plugin", path);
      // The plug-in decides its tier as this program's core does: from the
      // same processor and the same QUILLBANK_CPU.
      benchmark::AddCustomContext("tier", qb::TierName(qb::ActiveTier()));
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();

      ClearCase();
      host.release(gSaveList);
      gPlugin = nullptr;
    }
    // The same end-of-run check as every test harness: nothing misused,
    // nothing left.
    std::vector<std::string> problems = host.misuse();
    for (const std::string& line : host.leftovers()) problems.push_back(line);
    for (const std::string& line : problems) std::fprintf(stderr, "the host holds what it should not: %s\n", line.c_str());
    if (!problems.empty()) rc = 1;
    gHost = nullptr;
  }
  std::error_code ec;
  std::filesystem::remove_all(gTempDir, ec);
  std::filesystem::remove_all(gDiskDir, ec);
  return rc;
}
