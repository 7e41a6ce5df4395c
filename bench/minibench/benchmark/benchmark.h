// The part of the Google Benchmark interface that bench/bench_main.cpp uses,
// for targets without that library (the 32-bit Windows build): the same
// source builds against either. Timing, repetitions, the flags and the JSON
// output follow the library's: a benchmark runs with growing iteration
// counts until one run lasts --benchmark_min_time, every repetition then
// runs that count, and the JSON holds each repetition and the mean, median
// and standard deviation under the same names and fields, so the same
// scripts read both.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace benchmark {

class State {
 public:
  struct Value {
    ~Value() {}  // not trivial: no "set but not used" for the loop variable
  };
  class Iterator {
   public:
    Iterator(State* state, int64_t left) : state_(state), left_(left) {}
    Value operator*() const { return {}; }
    Iterator& operator++() {
      --left_;
      return *this;
    }
    bool operator!=(const Iterator&) {
      if (left_ > 0) return true;
      state_->Finish();
      return false;
    }

   private:
    State* state_;
    int64_t left_;
  };

  explicit State(int64_t iterations) : maxIterations_(iterations) {}
  Iterator begin();
  Iterator end() { return Iterator(this, 0); }

  int64_t iterations() const { return done_; }
  void SkipWithError(const char* message);
  void SetBytesProcessed(int64_t bytes) { bytes_ = bytes; }
  void SetItemsProcessed(int64_t items) { items_ = items; }
  std::map<std::string, double> counters;

  // For the runner.
  double seconds() const { return seconds_; }
  int64_t bytes() const { return bytes_; }
  int64_t items() const { return items_; }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  void Finish();

  int64_t maxIterations_;
  int64_t done_ = 0;
  int64_t bytes_ = 0, items_ = 0;
  bool started_ = false, failed_ = false;
  std::string error_;
  std::chrono::steady_clock::time_point start_{};
  double seconds_ = 0;
};

namespace internal {
class Benchmark {
 public:
  Benchmark(std::string name, std::function<void(State&)> body) : name_(std::move(name)), body_(std::move(body)) {}
  Benchmark* UseRealTime() { return this; }  // the only clock here
  Benchmark* MinTime(double seconds) {
    minTime_ = seconds;
    return this;
  }

  const std::string& name() const { return name_; }
  double minTime() const { return minTime_; }
  void Run(State& state) const { body_(state); }

 private:
  std::string name_;
  std::function<void(State&)> body_;
  double minTime_ = 0;  // 0: the flag's
};
}  // namespace internal

internal::Benchmark* RegisterBenchmark(const char* name, std::function<void(State&)> body);

// Takes the --benchmark_* flags out of argv.
void Initialize(int* argc, char** argv);
void AddCustomContext(const std::string& key, const std::string& value);
size_t RunSpecifiedBenchmarks();
void Shutdown();

template <class T>
inline void DoNotOptimize(T& value) {
  asm volatile("" : "+m"(value) : : "memory");
}
template <class T>
inline void DoNotOptimize(const T& value) {
  asm volatile("" : : "m"(value) : "memory");
}
inline void ClobberMemory() { asm volatile("" : : : "memory"); }

}  // namespace benchmark
