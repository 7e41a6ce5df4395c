// The stand-in host: plays the host's side of the boundary for tests,
// benchmarks, fuzzing and the quillhost command. It builds its service
// objects as explicit slot tables (it does not subclass the plug-in's
// interface declarations), keeps every value in a table of reference-counted
// cells, counts everything handed out, and fails on request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/boundary.h"

namespace hostsim {

using qb::Guid;
using qb::HostValue;

// Kinds the stand-in host can make, with the host's codes; kOpaque is a kind
// that has no data-file entry (code 4).
enum class Kind : int32_t {
  kVoid = 0, kInteger = 1, kSymbol = 2, kString = 3, kOpaque = 4, kFloat = 6, kList = 7,
  kPoint = 8, kRect = 9, kPropList = 10, kRecord4 = 18, kRecord16 = 22, kRecord64 = 23,
};

// Fault injection. Everything off by default.
struct Faults {
  int64_t failAllocAt = 0;          // fail the n-th Alloc from now (1 = the next), 0 = never
  bool failEveryAllocFrom = false;  // once failAllocAt is reached, fail every later Alloc too
  std::vector<Guid> refused;        // QueryInterface on the callback refuses these
  bool noWideRecords = false;       // the wide record service is absent
  bool failListGetAt = false;
  bool failPropListKeyAt = false;
  bool failBorrowString = false;    // BorrowString gives no text and an error
  bool copyStringErrorWhenSmall = false;  // CopyString into a too small buffer: error, no bytes
  std::string productName = "Director";
  std::string versionText = "8.5.1";
  bool failGetAppInfo = false;
  bool failAddRegistryEntry = false;
  bool failPut = false;
};

// What the host holds that the plug-in obtained; a call leaked nothing when
// these are back where they were, but for its result.
struct Accounting {
  int64_t liveValues = 0;      // cells with a reference count above 0
  int64_t liveBlocks = 0;      // Alloc'ed and not yet Free'd
  int64_t liveBytes = 0;
  int64_t serviceRefs = 0;     // references on service objects beyond the host's own
  int64_t borrowedTexts = 0;   // BorrowString without ReturnString
  int64_t allocCalls = 0;      // Allocs so far (for sweeps)
  int64_t guardFaults = 0;     // blocks whose guard bytes were overwritten
  int64_t badFrees = 0;        // Free of something that is not a live block
  int64_t badReleases = 0;     // ReleaseValue of a value with no reference left
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Faults& faults();
  Accounting accounting() const;

  // Interface pointers as the plug-in receives them (slot tables).
  void* callback();        // the host callback of an instance header
  void* memory();          // the memory services
  void* registrationCache();
  void* xtraDictionary();
  // The text filed under "msgTable" by the last successful Put, or "".
  const std::string& registeredMethodTable() const;

  // Making values; each answers a new reference the caller releases.
  HostValue integer(int32_t v);
  HostValue floating(double v);
  HostValue string(std::string_view bytes);  // may hold 0 bytes; the text ends at the first
  HostValue symbol(std::string_view name);   // interned
  HostValue list(const std::vector<HostValue>& items);  // takes its own references
  HostValue propList(const std::vector<std::pair<HostValue, HostValue>>& pairs);
  HostValue point(int32_t x, int32_t y);
  HostValue rect(int32_t l, int32_t t, int32_t r, int32_t b);
  HostValue record(Kind kind, std::string_view bytes);  // 4, 16 or 64 bytes
  HostValue opaque();
  void append(HostValue list, HostValue item);  // shared reference: the list may hold itself
  void release(HostValue& v);                   // sets v void

  // Reading values.
  Kind kind(const HostValue& v) const;
  int32_t toInt(const HostValue& v) const;
  double toDouble(const HostValue& v) const;
  std::string text(const HostValue& v) const;  // string bytes or symbol name
  std::vector<HostValue> items(const HostValue& v) const;  // borrowed: not new references
  std::vector<std::pair<HostValue, HostValue>> pairs(const HostValue& v) const;  // borrowed
  std::string bytes(const HostValue& v) const;  // record bytes
  bool equal(const HostValue& a, const HostValue& b) const;  // deep, by value
  int64_t refCount(const HostValue& v) const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// A plug-in file loaded and started as the host starts it: class info, class
// form, instance record, CreateInstance, Register (reading the method names
// and their argument counts from the registered text), scripting interface.
class Plugin {
 public:
  struct Method {
    std::string name;
    int argCount;
  };

  // Loads `path`; on failure error() says why and started() is false.
  Plugin(Host& host, const std::string& path);
  ~Plugin();  // releases everything, destroys the instance, unloads
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  bool started() const;
  const std::string& error() const;
  const std::vector<Method>& methods() const;
  int selectorOf(std::string_view name) const;  // -1 when there is none

  // One Invoke with a fresh call record whose result slot is void; answers
  // the result (a new reference, possibly void) and Invoke's code in *code.
  HostValue invoke(int32_t selector, const std::vector<HostValue>& args, int32_t* code = nullptr);
  HostValue call(std::string_view method, const std::vector<HostValue>& args);

  // The pieces of the start, for tests that drive them one by one.
  struct Exports;
  const Exports& exports() const;
  void* scriptInterface() const;
  void* instance() const;
  bool canUnloadNow() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// List notation: VOID, 42, 2.5, "text", #sym, [1, 2], [#a: 1], [:],
// point(1, 2), rect(1, 2, 3, 4), record4("...hex..."), opaque().
// Strings are bytes of the host's code page; the printer escapes as \xHH
// the bytes that `escape(byte)` says (control bytes always), \" and \\.
std::string Print(const Host& host, const HostValue& v, bool rawBytes = false);
// Parses one value; on error answers false with a message and 0-based column.
bool Parse(Host& host, std::string_view text, HostValue* out, std::string* error, size_t* column);

}  // namespace hostsim
