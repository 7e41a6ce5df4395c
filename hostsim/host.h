// The stand-in host: plays the host's side of the boundary for tests,
// benchmarks, fuzzing and the quillhost command. It builds its service
// objects as explicit slot tables (it does not use the plug-in's interface
// declarations), keeps every value in a table of reference-counted cells,
// counts everything handed out, and fails on request. Not thread-safe: the
// host makes one call at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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

// Codes the stand-in host answers besides those of host/boundary.h.
inline constexpr int32_t kErrWrongKind = static_cast<int32_t>(0x80040010u);   // value of another kind
inline constexpr int32_t kErrBadValue = static_cast<int32_t>(0x80040011u);    // not a live value
inline constexpr int32_t kErrBadIndex = static_cast<int32_t>(0x80040012u);    // index outside 1..count
inline constexpr int32_t kErrBadArgument = static_cast<int32_t>(0x80040013u); // null pointer, bad size
inline constexpr int32_t kErrUnusedSlot = static_cast<int32_t>(0x80040015u);  // placeholder slot
inline constexpr int32_t kErrInjected = static_cast<int32_t>(0x80040F00u);    // fault injection

// Fault injection. Everything off by default. The host changes only the
// Alloc countdown (see failAllocAt).
struct Faults {
  // Alloc countdown: each Alloc lowers it while it is above 0, and the Alloc
  // that brings it to 0 fails (1 = the next Alloc fails). 0 = never. It reads
  // 0 again once the failure happened, so a sweep sees when n ran past the
  // last Alloc. With failEveryAllocFrom it stays at 1: every later Alloc fails.
  int64_t failAllocAt = 0;
  bool failEveryAllocFrom = false;
  std::vector<Guid> refused;        // QueryInterface on the callback refuses these
  bool noWideRecords = false;       // the wide record service is absent
  bool failListGetAt = false;       // every ListGetAt fails
  int32_t failListGetAtIndex = 0;   // ListGetAt of this index (any list) fails; 0 = none
  bool failPropListKeyAt = false;   // every PropListKeyAt fails
  int32_t failPropListKeyAtIndex = 0;
  bool failBorrowString = false;    // BorrowString gives no text and an error
  bool copyStringErrorWhenSmall = false;  // CopyString into a too small buffer: error, no bytes
  // StringLength counts every byte of a string, those after a 0 byte too,
  // as a host whose strings may hold any byte does.
  bool lengthCountsEveryByte = false;
  // Countdown of ListAppend and PropListAppend calls, as failAllocAt counts
  // Allocs: the one that brings it to 0 answers out of memory and keeps
  // nothing. 0 = never.
  int64_t failAppendAt = 0;
  std::string productName = "Director";
  std::string versionText = "8.5.1";
  bool failGetAppInfo = false;      // every GetAppInfo fails with kErrInjected
  int32_t failGetAppInfoItem = 0;   // only GetAppInfo of this item fails; 0 = none
  bool failAddRegistryEntry = false;
  bool failPut = false;
};

// What the host holds that the plug-in obtained, and what it did wrong; a
// call leaked nothing when the holdings are back where they were, but for
// its result.
struct Accounting {
  int64_t liveValues = 0;      // cells with a reference count above 0
  int64_t liveRefs = 0;        // references on those cells, added up
  int64_t liveBlocks = 0;      // Alloc'ed and not yet Free'd
  int64_t liveBytes = 0;
  int64_t serviceRefs = 0;     // references on service objects beyond the host's own
  int64_t borrowedTexts = 0;   // BorrowString without ReturnString
  int64_t allocCalls = 0;      // Allocs so far (for sweeps)
  int64_t allocFailures = 0;   // Allocs failed by injection
  int64_t guardFaults = 0;     // blocks found at Free with guard bytes overwritten
  int64_t badFrees = 0;        // Free of something that is not a live block
  int64_t badReleases = 0;     // ReleaseValue of a value that is not live
  int64_t badHandles = 0;      // any other operation given a value that is not live
  int64_t strayReturns = 0;    // ReturnString of a value with no borrow outstanding

  // The misuse counted so far, one line per kind with its count, empty
  // when there was none: stray returns, releases of values that are not
  // live (released twice, or never held), Frees of what is not a live
  // block, other uses of such handles, overwritten guards found at Free,
  // and texts borrowed and not given back.
  std::vector<std::string> Misuse() const;
  // The same counted since `earlier`.
  std::vector<std::string> Misuse(const Accounting& earlier) const;
};

// How a host keeps its memory and checks handles, chosen when it is built.
// kChecked, the default, is the hostile test host: new and freed memory
// filled with patterns, every live block known by address, a freed value's
// payload deleted at once (a text used after its value is gone is poisoned
// memory).
// kLean is for benchmarks: no fill patterns, blocks known by their head,
// freed small blocks and payloads kept for reuse, fetching ahead in walks,
// container elements handed out without a lookup, and a shared reference
// dropped before the full release (lean_mode.h). Guards, the fault
// injection and the accounting are the same in both; the checked host looks
// up and checks every handle on every call.
enum class Policy { kChecked, kLean };

class Host {
 public:
  explicit Host(Policy policy = Policy::kChecked);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Faults& faults();
  Accounting accounting() const;
  // The accounting as it would be after releasing `v` (v's own reference and
  // everything only it keeps alive), computed without releasing anything.
  Accounting accountingWithout(const HostValue& v) const;
  // Live blocks whose guard bytes are overwritten now (lean mode: none
  // is seen).
  int64_t checkGuards() const;
  // Every misuse so far: accounting().Misuse(), and a line for live blocks
  // whose guard bytes are overwritten now. Empty between calls into a
  // plug-in that keeps the rules.
  std::vector<std::string> misuse() const;
  // What is still held, one line per kind with its count: values, blocks,
  // bytes, service references. Empty once every value is released and the
  // plug-in stopped.
  std::vector<std::string> leftovers() const;
  // Size of the live block at `block`, or -1 when it is not one (lean
  // mode reads its head, so `block` must be one the host handed out).
  int64_t blockSize(const void* block) const;

  // Interface pointers as the plug-in receives them (slot tables).
  void* callback();        // the host callback of an instance header
  void* memory();          // the memory services
  void* registrationCache();
  void* xtraDictionary();
  // The service object handed out for `iid` (whether refused or not), or null.
  void* service(const Guid& iid);
  // References on the service object for `iid` beyond the host's own.
  int64_t serviceRefs(const Guid& iid) const;

  // What the last AddRegistryEntry and Put received.
  const std::string& registeredMethodTable() const;  // filed under "msgTable", or ""
  int32_t registeredType() const;                     // type of that Put, or -1
  const Guid& registeredClassId() const;
  const Guid& registeredInterfaceId() const;
  int64_t registrations() const;                      // successful Puts of "msgTable"

  // Making values; each answers a new reference the caller releases.
  HostValue integer(int32_t v);
  HostValue floating(double v);
  HostValue string(std::string_view bytes);  // may hold 0 bytes; the text ends at the first
  HostValue symbol(std::string_view name);   // interned, case-sensitive
  HostValue list(const std::vector<HostValue>& items);  // takes its own references
  HostValue propList(const std::vector<std::pair<HostValue, HostValue>>& pairs);  // likewise
  HostValue point(int32_t x, int32_t y);
  HostValue rect(int32_t l, int32_t t, int32_t r, int32_t b);
  // A point or rect of number values (integers or floats), 2 or 4 of them;
  // void when a coordinate is not a number or the count is wrong.
  HostValue pointOf(const std::vector<HostValue>& coordinates);
  HostValue record(Kind kind, std::string_view bytes);  // 4, 16 or 64 bytes; else void
  HostValue opaque();
  HostValue share(const HostValue& v);          // one more reference on v
  void append(HostValue list, HostValue item);  // shared reference: the list may hold itself
  void appendPair(HostValue propList, HostValue key, HostValue value);
  void clear(HostValue list);                   // drops every element (breaks cycles)
  void release(HostValue& v);                   // sets v void

  // Reading values. Invalid or stale handles read as void.
  Kind kind(const HostValue& v) const;
  bool live(const HostValue& v) const;          // void or a live value
  int32_t toInt(const HostValue& v) const;      // integer; float truncated; else 0
  double toDouble(const HostValue& v) const;    // float or integer; else 0
  std::string text(const HostValue& v) const;   // all string bytes, or the symbol's name
  // Elements of a list, point or rect; borrowed: not new references.
  std::vector<HostValue> items(const HostValue& v) const;
  std::vector<std::pair<HostValue, HostValue>> pairs(const HostValue& v) const;  // borrowed
  std::string bytes(const HostValue& v) const;  // record bytes
  bool equal(const HostValue& a, const HostValue& b) const;  // deep, by value
  int64_t refCount(const HostValue& v) const;
  int32_t symbolId(std::string_view name);      // interned id (made when new)

  struct Impl;
  Impl& impl() { return *impl_; }
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// One call into the plug-in, watched from the host's side: made just before
// the call with the values it is given, asked after it what the call broke.
// The arguments, and every value inside them, must keep their reference
// counts: the plug-in owns no argument, so releasing one (or anything it
// obtained from one, once too often) is caught here even where it frees
// nothing.
class CallWatch {
 public:
  CallWatch(const Host& host, const std::vector<HostValue>& args);
  // Blocks the call may leave live, low to high; by default as many as
  // before it, and as many bytes.
  void allowBlocks(int64_t low, int64_t high);
  // Everything the call broke, one line each; empty when nothing: new
  // misuse (Accounting::Misuse, overwritten guards), values or references
  // left beside `result` (what releasing it would free), an argument's or
  // its contents' reference count changed, blocks or bytes left, service
  // references left.
  std::vector<std::string> problems(const HostValue& result) const;

 private:
  struct Watched {
    HostValue value;
    int64_t refs;
    size_t argument;  // from 1
  };
  const Host& host_;
  Accounting before_;
  std::vector<Watched> watched_;
  int64_t lowBlocks_, highBlocks_;
};

// Calls slot `slot` of an interface object: its first word points to its
// table of operations, and every operation takes the object first.
using AnySlot = void (*)();
template <typename R, typename... A>
R CallSlot(void* object, int slot, A... args) {
  using Fn = R(QB_CALL*)(void*, A...);
  const AnySlot* table = *static_cast<const AnySlot* const*>(object);
  return reinterpret_cast<Fn>(table[slot])(object, args...);
}

// The memory interface's Free (the block's address after the object).
inline constexpr int kSlotFree = 4;

// A plug-in file loaded and started as the host starts it: class info, class
// form, instance record, CreateInstance, Register (reading the method names
// and their argument counts from the registered text), scripting interface.
class Plugin {
 public:
  struct Method {
    std::string name;
    int argCount;
  };

  // The five exports, resolved by name.
  using GetClassInfoFn = int32_t(QB_CALL*)(void* memoryServices, void** records);
  using GetClassFormFn = int32_t(QB_CALL*)(const Guid* classId, int32_t* size, void** create,
                                           void** destroy);
  using GetInterfaceFn = int32_t(QB_CALL*)(void* instance, const Guid* classId,
                                           const Guid* interfaceId, void** object);
  using CanUnloadNowFn = int32_t(QB_CALL*)();
  using GetClassObjectFn = int32_t(QB_CALL*)(const Guid* classId, const Guid* interfaceId,
                                             void** object);
  using CreateInstanceFn = int32_t(QB_CALL*)(void* instance);
  using DestroyInstanceFn = void(QB_CALL*)(void* instance);
  struct Exports {
    GetClassInfoFn getClassInfo = nullptr;
    GetClassFormFn getClassForm = nullptr;
    GetInterfaceFn getInterface = nullptr;
    CanUnloadNowFn canUnloadNow = nullptr;
    GetClassObjectFn getClassObject = nullptr;
  };

  // Loads `path` (UTF-8) and resolves the exports; with autoStart, also runs the
  // whole start. On failure error() says why and started() is false.
  Plugin(Host& host, const std::string& path, bool autoStart = true);
  ~Plugin();  // stop(), then unload
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  bool loaded() const;   // the file is open and the five exports resolved
  bool start();          // the host's start on a loaded file; false with error()
  // The host's end: release the scripting interface, DestroyInstance, free
  // the record; then DllCanUnloadNow must answer 0 and no reference on the
  // instance may be left. False with error() when either is not so. Undoes
  // whatever part of the start happened; safe to call twice.
  bool stop();

  bool started() const;
  const std::string& error() const;
  const std::vector<Method>& methods() const;
  int selectorOf(std::string_view name) const;  // -1 when there is none

  // One Invoke with a fresh call record whose result slot is void; answers
  // the result (a new reference, possibly void) and Invoke's code in *code.
  // The arguments stay the caller's. When the selector is a method's, the
  // argument array holds at least its declared count: missing ones are void,
  // as the host fills them. Not started: void, and *code = kErrNotFound.
  HostValue invoke(int32_t selector, const std::vector<HostValue>& args, int32_t* code = nullptr);
  // invoke() by method name; void for a name that is not registered.
  HostValue call(std::string_view method, const std::vector<HostValue>& args);

  // The pieces of the start, for tests that drive them one by one.
  const Exports& exports() const;
  void* scriptInterface() const;
  void* instance() const;
  const Guid& classId() const;           // from the class info records
  int32_t instanceSize() const;          // from the class form
  CreateInstanceFn createInstance() const;
  DestroyInstanceFn destroyInstance() const;
  int64_t ownerRefs() const;             // references the plug-in holds on the instance
  bool canUnloadNow() const;             // DllCanUnloadNow answers 0

  // Fills an instance header in `record` (at least headerSize() bytes) as
  // the host does: its own interface table at offset 0, the callback and the
  // memory services after it. Every record filled by one Plugin shares its
  // table, so ownerRefs() counts the references on all of them together.
  void fillHeader(void* record);
  static size_t headerSize();            // 24 in the 32-bit build
  static size_t callbackOffset();        // 8 in the 32-bit build
  static size_t memoryOffset();          // 12 in the 32-bit build

 private:
  static void fillHeaderOf(void* record, Host& host, void* ownerTable);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// List notation: VOID, 42, 2.5, "text", #sym, [1, 2], [#a: 1], [:],
// point(1, 2), rect(1, 2, 3, 4), record4("0A0B0C0D") (also record16 and
// record64). Strings are bytes of the host's code page; the printer writes
// tab, line feed and carriage return as \t, \n and \r, escapes as \xHH the
// other bytes that EscapedInText (notation.h) names, and \" and \\.
// What Print writes, Parse reads back to an equal value (a list that holds
// itself prints its inner occurrence as [...], which does not read back).
std::string Print(const Host& host, const HostValue& v, bool rawBytes = false);
// Parses one value; on error answers false with a message and 0-based column.
bool Parse(Host& host, std::string_view text, HostValue* out, std::string* error, size_t* column);

}  // namespace hostsim
