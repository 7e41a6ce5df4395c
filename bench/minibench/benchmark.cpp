// The runner behind bench/minibench/benchmark/benchmark.h (see there).
#include "benchmark/benchmark.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <vector>

namespace benchmark {

namespace {

// These defaults hold for any flag Initialize does not meet; the filter "." matches every
// non-empty name.
struct Flags {
  std::string filter = ".";
  double minTime = 0.5;
  int repetitions = 1;
  bool aggregatesOnly = false;
  bool list = false;
  std::string out;
};
Flags gFlags;
// Owned through pointers, so the address RegisterBenchmark hands out stays valid while the vector
// grows. Benchmarks run in the order they were registered.
std::vector<std::unique_ptr<internal::Benchmark>> gBenchmarks;
std::vector<std::pair<std::string, std::string>> gContext;

// One timed run (a repetition) or an aggregate of them, as a JSON object.
struct Report {
  std::string name;  // with "/real_time", as the library names it
  std::string runType, aggregateName;
  int repetitions = 1, index = 0;
  int64_t iterations = 0;
  // Zero bytes or items per second means the body set no such figure or no time was measured; Json
  // then leaves the field out.
  double nsPerIteration = 0, bytesPerSecond = 0, itemsPerSecond = 0;
  std::map<std::string, double> counters;
  bool error = false;
  std::string message;
};

std::string Quoted(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      q += buf;
    } else {
      q += c;
    }
  }
  return q + "\"";
}

// JSON has no notation for infinity or NaN, so those are written as 0. Seventeen significant
// digits let a reader recover the exact double.
std::string Number(double v) {
  if (!std::isfinite(v)) return "0";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string Json(const Report& r) {
  // An aggregate's name gets its kind as a suffix, such as "x/real_time_mean", while run_name
  // stays the same for all rows of one benchmark and can be used to group them.
  std::string j = "    {\n      \"name\": " + Quoted(r.aggregateName.empty() ? r.name : r.name + "_" + r.aggregateName);
  j += ",\n      \"run_name\": " + Quoted(r.name);
  j += ",\n      \"run_type\": " + Quoted(r.runType);
  j += ",\n      \"repetitions\": " + std::to_string(r.repetitions);
  if (r.runType == "aggregate") {
    j += ",\n      \"aggregate_name\": " + Quoted(r.aggregateName);
  } else {
    j += ",\n      \"repetition_index\": " + std::to_string(r.index);
  }
  if (r.error) {
    j += ",\n      \"error_occurred\": true,\n      \"error_message\": " + Quoted(r.message);
  }
  j += ",\n      \"iterations\": " + std::to_string(r.iterations);
  j += ",\n      \"real_time\": " + Number(r.nsPerIteration);
  // Only wall-clock time is measured, so both time fields carry the same figure.
  j += ",\n      \"cpu_time\": " + Number(r.nsPerIteration);
  j += ",\n      \"time_unit\": \"ns\"";
  if (r.bytesPerSecond > 0) j += ",\n      \"bytes_per_second\": " + Number(r.bytesPerSecond);
  if (r.itemsPerSecond > 0) j += ",\n      \"items_per_second\": " + Number(r.itemsPerSecond);
  for (const auto& [key, value] : r.counters) j += ",\n      " + Quoted(key) + ": " + Number(value);
  return j + "\n    }";
}

void Print(const Report& r) {
  std::string name = r.aggregateName.empty() ? r.name : r.name + "_" + r.aggregateName;
  if (r.error) {
    std::printf("%-60s ERROR OCCURRED: '%s'\n", name.c_str(), r.message.c_str());
  } else {
    std::printf("%-60s %14.1f ns %12lld", name.c_str(), r.nsPerIteration, static_cast<long long>(r.iterations));
    if (r.bytesPerSecond > 0) std::printf(" bytes_per_second=%.4gM/s", r.bytesPerSecond / 1e6);
    std::printf("\n");
  }
  // Flushed after each row, so that progress shows during a long run even when the output goes to
  // a pipe.
  std::fflush(stdout);
}

Report FromState(const std::string& name, const State& st) {
  Report r;
  r.name = name;
  r.runType = "iteration";
  r.iterations = st.iterations();
  const double seconds = st.seconds();
  // The seconds cover the whole loop: 0.5 s over 1,000,000 iterations gives 500 ns. A failed run
  // has no iterations, and the test avoids dividing by zero.
  r.nsPerIteration = st.iterations() > 0 ? seconds * 1e9 / static_cast<double>(st.iterations()) : 0;
  // The body reports the bytes of all iterations together, so they are divided by the total time,
  // not by the time of one iteration.
  r.bytesPerSecond = seconds > 0 ? static_cast<double>(st.bytes()) / seconds : 0;
  r.itemsPerSecond = seconds > 0 ? static_cast<double>(st.items()) / seconds : 0;
  r.counters = st.counters;
  return r;
}

// Mean, median and standard deviation of the repetitions' per-iteration
// figures (the counters are the first repetition's, as they are constants).
std::vector<Report> Aggregates(const std::vector<Report>& runs) {
  // `field` picks the figure to summarise. Every return must yield a double, because the lambda's
  // return type is deduced from all of them. `runs` must not be empty.
  auto stat = [&](auto field, const std::string& which) {
    std::vector<double> v;
    for (const Report& r : runs) v.push_back(field(r));
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    double mean = 0;
    for (double x : v) mean += x;
    mean /= static_cast<double>(n);
    if (which == "mean") return mean;
    // This needs the sorted order. For 1, 2, 4, 9 the two middle values give (2 + 4) / 2 = 3.
    if (which == "median") return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    double var = 0;
    for (double x : v) var += (x - mean) * (x - mean);
    // The sample form, dividing by n - 1: for 1 and 3 the squared distances from the mean 2 add up
    // to 2, and the result is about 1.41. A single run gives 0.
    return n > 1 ? std::sqrt(var / static_cast<double>(n - 1)) : 0.0;
  };
  std::vector<Report> out;
  for (const char* which : {"mean", "median", "stddev"}) {
    Report a = runs.front();
    a.runType = "aggregate";
    a.aggregateName = which;
    a.repetitions = static_cast<int>(runs.size());
    a.nsPerIteration = stat([](const Report& r) { return r.nsPerIteration; }, which);
    a.bytesPerSecond = stat([](const Report& r) { return r.bytesPerSecond; }, which);
    a.itemsPerSecond = stat([](const Report& r) { return r.itemsPerSecond; }, which);
    out.push_back(a);
  }
  return out;
}

double Seconds(const std::string& text) {
  // "0.1" or "0.1s", as the library's versions take it.
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace

// The range-for calls this once, so whatever the body does before its loop is not timed. After an
// earlier SkipWithError the loop gets no iterations.
State::Iterator State::begin() {
  started_ = true;
  start_ = std::chrono::steady_clock::now();
  return Iterator(this, failed_ ? 0 : maxIterations_);
}

// Called by the iterator's comparison when no iterations are left. A body that breaks out of its
// loop never gets here, so its iteration count and seconds stay 0.
void State::Finish() {
  if (!started_) return;
  const auto stop = std::chrono::steady_clock::now();
  seconds_ = std::chrono::duration<double>(stop - start_).count();
  done_ = failed_ ? 0 : maxIterations_;
  started_ = false;
}

// A running loop keeps its own count in the iterator, so a body that calls this inside the loop
// must also break out of it.
void State::SkipWithError(const char* message) {
  failed_ = true;
  error_ = message;
  maxIterations_ = 0;
}

// The pointer is for chaining settings such as MinTime; the list keeps ownership, and Shutdown
// ends the pointer's life.
internal::Benchmark* RegisterBenchmark(const char* name, std::function<void(State&)> body) {
  gBenchmarks.push_back(std::make_unique<internal::Benchmark>(name, std::move(body)));
  return gBenchmarks.back().get();
}

void Initialize(int* argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string a = argv[i];
    // Returns the text after the flag, or null if the argument does not start with it. It points
    // into argv rather than into `a`, so it outlives this turn of the loop.
    auto value = [&](const char* flag) -> const char* {
      const size_t n = std::strlen(flag);
      return a.compare(0, n, flag) == 0 ? argv[i] + n : nullptr;
    };
    if (const char* v = value("--benchmark_filter=")) gFlags.filter = v;
    else if (const char* v = value("--benchmark_min_time=")) gFlags.minTime = Seconds(v);
    else if (const char* v = value("--benchmark_repetitions=")) gFlags.repetitions = std::max(1, std::atoi(v));
    else if (const char* v = value("--benchmark_report_aggregates_only=")) gFlags.aggregatesOnly = std::string(v) == "true";
    else if (const char* v = value("--benchmark_out=")) gFlags.out = v;
    else if (const char* v = value("--benchmark_list_tests=")) gFlags.list = std::string(v) == "true";
    else if (value("--benchmark_out_format=")) {
      // JSON is the only format written.
    } else {
      // Arguments not recognised here move down over the removed ones in their old order, and argc
      // shrinks to match; argv[0] stays in place.
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
}

void AddCustomContext(const std::string& key, const std::string& value) { gContext.emplace_back(key, value); }

size_t RunSpecifiedBenchmarks() {
  // A leading '-' inverts the filter: "-Crc" runs every benchmark whose name does not contain
  // "Crc".
  bool negative = !gFlags.filter.empty() && gFlags.filter[0] == '-';
  const std::regex filter(negative ? gFlags.filter.substr(1) : gFlags.filter);
  std::vector<Report> reports;
  size_t ran = 0;
  for (const auto& b : gBenchmarks) {
    // The search may match anywhere in the name as registered, before "/real_time" is added.
    if (std::regex_search(b->name(), filter) == negative) continue;
    ++ran;
    const std::string name = b->name() + "/real_time";
    if (gFlags.list) {
      std::printf("%s\n", name.c_str());
      continue;
    }
    const double minTime = b->minTime() > 0 ? b->minTime() : gFlags.minTime;
    // The iteration count: grown until one run lasts minTime.
    int64_t iterations = 1;
    std::vector<Report> runs;
    for (;;) {
      // A new State for each run, so times, counters and errors do not carry over.
      State st(iterations);
      b->Run(st);
      // Checked before the time, because a failed run may have measured 0 s and would otherwise be
      // retried with ever larger counts. `runs` stays empty, which skips the repetitions below.
      if (st.failed()) {
        Report r = FromState(name, st);
        r.error = true;
        r.message = st.error();
        Print(r);
        reports.push_back(r);
        break;
      }
      // The second condition ends the search for bodies too quick to ever fill minTime. The run
      // that passes is kept as repetition 0.
      if (st.seconds() >= minTime || iterations >= 1000000000) {
        runs.push_back(FromState(name, st));
        break;
      }
      // Aims 40% beyond minTime so that the next run is likely to be long enough: with a minTime
      // of 0.5 s, 1000 iterations in 0.1 s give a factor of 7, so 7000 come next. The lower bound
      // of 1 ns avoids a division by zero.
      double multiplier = minTime * 1.4 / std::max(st.seconds(), 1e-9);
      if (st.seconds() / minTime > 0.1) multiplier = std::min(multiplier, 10.0);
      iterations = std::max(iterations + 1, static_cast<int64_t>(std::llround(multiplier * static_cast<double>(iterations))));
    }
    if (runs.empty()) continue;
    for (int k = 1; k < gFlags.repetitions; ++k) {
      State st(iterations);
      b->Run(st);
      runs.push_back(FromState(name, st));
    }
    for (size_t k = 0; k < runs.size(); ++k) {
      runs[k].repetitions = gFlags.repetitions;
      runs[k].index = static_cast<int>(k);
    }
    // With a single run there is nothing to aggregate, so it is reported even if only aggregates
    // were asked for.
    if (!gFlags.aggregatesOnly || runs.size() == 1) {
      for (const Report& r : runs) {
        Print(r);
        reports.push_back(r);
      }
    }
    if (runs.size() > 1) {
      for (const Report& a : Aggregates(runs)) {
        Print(a);
        reports.push_back(a);
      }
    }
  }
  if (!gFlags.out.empty() && !gFlags.list) {
    // Binary mode keeps the line ends as "\n" on Windows too.
    FILE* f = std::fopen(gFlags.out.c_str(), "wb");
    if (f == nullptr) {
      std::fprintf(stderr, "cannot write %s\n", gFlags.out.c_str());
      return ran;
    }
    std::string j = "{\n  \"context\": {\n    \"library\": \"minibench\"";
    for (const auto& [key, value] : gContext) j += ",\n    " + Quoted(key) + ": " + Quoted(value);
    j += "\n  },\n  \"benchmarks\": [\n";
    for (size_t k = 0; k < reports.size(); ++k) j += Json(reports[k]) + (k + 1 < reports.size() ? ",\n" : "\n");
    j += "  ]\n}\n";
    std::fwrite(j.data(), 1, j.size(), f);
    std::fclose(f);
  }
  return ran;
}

// Destroys the registered bodies and whatever they captured; flags and context remain.
void Shutdown() { gBenchmarks.clear(); }

}  // namespace benchmark
