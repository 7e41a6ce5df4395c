// The loader: opens a plug-in file, resolves its five exports by name and
// runs the host's whole start and end through them. Every failure becomes a
// one-line message in error(); nothing is thrown and nothing is left behind.
#include <cinttypes>
#include <cstdio>

#include "hostsim/host_impl.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostsim {

namespace {

// Upper bound, 1,048,576 bytes, for the size a plug-in reports. Together with the lower bound in
// start() it also rules out negative sizes before the value is cast to unsigned for the
// allocation.
constexpr int32_t kMaxInstanceSize = 1 << 20;  // a class form beyond this is not believed
// Slot numbers count from 0 in an object's function table. The first three slots are the common
// COM ones, with release third, so 3 is the first method an interface adds. The three constants
// equal to 3 index different tables and are not interchangeable.
constexpr int kSlotRelease = 2;
constexpr int kSlotRegister = 3;
constexpr int kSlotInvoke = 3;
constexpr int kSlotAlloc = 3;

// The cast to unsigned prints a negative code as its 32-bit pattern: -1 becomes 0xFFFFFFFF. That
// is ten characters and a terminator, which fit the buffer.
std::string Hex(int32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, static_cast<uint32_t>(code));
  return text;
}

bool IsZero(const Guid& g) { return g == Guid{}; }

#ifdef _WIN32
// The system's own text for a loader error, on one line, with its number;
// UTF-8, as the paths are (a Polish Windows says "Nie znaleziono modułu").
std::string LoadError(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence the
  // cast and the LocalFree below. No arguments are passed, so IGNORE_INSERTS is needed and
  // placeholders such as %1 stay in the text.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // The first conversion only measures, the second fills. The length n leaves out the terminator,
  // so none ends up in the string. When the system has no text, size is 0 and only the number is
  // reported.
  const int size = text != nullptr && n > 0
                       ? WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr)
                       : 0;
  std::string s(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), s.data(), size, nullptr, nullptr);
  LocalFree(text);
  for (size_t at = s.find("%1"); at != std::string::npos; at = s.find("%1", at))
    s.replace(at, 2, "the file");
  // System messages end in a full stop and a line break; both go, so that the number can follow on
  // the same line.
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.'))
    s.pop_back();
  return (s.empty() ? std::string() : s + " ") + "(error " + std::to_string(code) + ")";
}
#endif

// Method lines begin with "* ": the name, then the arguments up to " --",
// separated by commas (none when only blanks stand there).
std::vector<Plugin::Method> ParseMethodTable(const std::string& text) {
  // A method's position in this vector is its selector, so the order of the lines must be kept.
  // Lines without the "* " mark are skipped and take no number.
  std::vector<Plugin::Method> methods;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line break runs to the end of the text; start then passes the size and
    // the loop ends.
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line.substr(0, 2) != "* ") continue;
    const std::string_view rest = line.substr(2);
    const size_t nameEnd = std::min(rest.find(' '), rest.size());
    Plugin::Method m{std::string(rest.substr(0, nameEnd)), 0};
    std::string_view args = rest.substr(nameEnd);
    // For "* add a, b -- sum" the name is "add" and args becomes " a, b": one argument plus one
    // comma makes 2. For "* ping -- test" args is empty and the count stays 0. Without " --" the
    // whole rest of the line counts as arguments.
    args = args.substr(0, args.find(" --"));
    if (args.find_first_not_of(' ') != std::string_view::npos) {
      m.argCount = 1;
      for (char c : args) m.argCount += c == ',';
    }
    methods.push_back(std::move(m));
  }
  return methods;
}

}  // namespace

// The state behind a Plugin, which moves from load() to start(), then undo() and unload(). The
// instance record's first word points into `owner`, so this object must stay at one address and
// outlive the instance. The host is only referenced and must outlive both.
struct Plugin::Impl {
  Host& host;
  std::string path;
  void* library = nullptr;
  Exports exports;
  bool loaded = false;
  bool started = false;
  std::string error;

  Guid classId{};
  int32_t instanceSize = 0;
  CreateInstanceFn create = nullptr;
  DestroyInstanceFn destroy = nullptr;
  void* instance = nullptr;
  // Tells undo() whether the plug-in's destroy callback is due, or whether the record is only
  // memory to free.
  bool created = false;
  void* script = nullptr;
  OwnerTable owner{};
  std::vector<Method> methods;
  std::vector<HostValue> argArray;  // the argument array of the call in hand, kept between calls

  Impl(Host& h, std::string p) : host(h), path(std::move(p)) { host.impl().initOwnerTable(&owner); }

  // Keeps the first message only, so that trouble during clean-up does not hide the cause. It
  // returns false so that callers can fail in one statement.
  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  void* alloc(uint32_t size) { return CallSlot<void*>(host.memory(), kSlotAlloc, size); }
  void free(void* block) { CallSlot<void>(host.memory(), kSlotFree, block); }

  bool load();
  bool readClassInfo();
  bool start();
  // Gives back what the start obtained: scripting interface, instance.
  void undo();
  void unload();
};

bool Plugin::Impl::load() {
#ifdef _WIN32
  // A file the system cannot load fails the call instead of bringing up an
  // error box. The path goes as given: under Wine, one that begins with '/'
  // names a file of the Unix side, whatever the current drive.
  // SetErrorMode, as Windows XP has it (SetThreadErrorMode came with
  // Windows 7): quillhost.exe ships for XP, and plug-ins load on one thread.
  // The path is UTF-8, loaded as wide text: a folder with any letter loads
  // whatever the ANSI code page.
  const int units = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  // A length of -1 makes the count include the terminator. If the conversion fails, one zero unit
  // remains, so c_str() is still a valid empty string.
  std::wstring wide(units > 0 ? static_cast<size_t>(units) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), units);
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryW(wide.c_str());
  // Read before the error mode is restored, as that call could change the last error. This local
  // hides the member `error`, which fail() still sets.
  const DWORD error = GetLastError();
  SetErrorMode(oldMode);
  if (module == nullptr) return fail("cannot load " + path + ": " + LoadError(error));
  library = module;
  auto resolve = [&](const char* name) {
    return reinterpret_cast<void (*)()>(GetProcAddress(module, name));
  };
#else
  // RTLD_NOW makes unresolved symbols fail here and not in the middle of a later call; RTLD_LOCAL
  // keeps the plug-in's symbols from being used to resolve those of other libraries.
  library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    return fail("cannot load " + path + ": " + (why != nullptr ? why : "unknown error"));
  }
  auto resolve = [&](const char* name) { return reinterpret_cast<void (*)()>(dlsym(library, name)); };
#endif
  struct Export {
    const char* name;
    void (*fn)();
  } table[] = {{"DllGetClassInfo", resolve("DllGetClassInfo")},
               {"DllGetClassForm", resolve("DllGetClassForm")},
               {"DllGetInterface", resolve("DllGetInterface")},
               {"DllCanUnloadNow", resolve("DllCanUnloadNow")},
               {"DllGetClassObject", resolve("DllGetClassObject")}};
  for (const Export& e : table) {
    // The library is closed here because `loaded` is not yet set, and stop() unloads only when it
    // is.
    if (e.fn == nullptr) {
      unload();
      return fail(path + " has no export " + e.name);
    }
  }
  // The indices follow the order of the table above; a change there must be made here too.
  exports.getClassInfo = reinterpret_cast<GetClassInfoFn>(table[0].fn);
  exports.getClassForm = reinterpret_cast<GetClassFormFn>(table[1].fn);
  exports.getInterface = reinterpret_cast<GetInterfaceFn>(table[2].fn);
  exports.canUnloadNow = reinterpret_cast<CanUnloadNowFn>(table[3].fn);
  exports.getClassObject = reinterpret_cast<GetClassObjectFn>(table[4].fn);
  loaded = true;
  return true;
}

// Must run after undo(), since the destroy callback and the interfaces' code live in the library.
// The exports are cleared so that none points into unmapped code.
void Plugin::Impl::unload() {
  if (library == nullptr) return;
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(library));
#else
  dlclose(library);
#endif
  library = nullptr;
  loaded = false;
  exports = Exports{};
}

// The class info array: read up to its terminating record, within the block
// the plug-in allocated for it, then freed.
bool Plugin::Impl::readClassInfo() {
  void* records = nullptr;
  const int32_t code = exports.getClassInfo(host.memory(), &records);
  if (code != qb::kOk) {
    if (records != nullptr) free(records);
    return fail("DllGetClassInfo failed with " + Hex(code));
  }
  const int64_t size = host.blockSize(records);
  // A negative size means the pointer is no live block of the host, so it is neither read nor
  // freed.
  if (size < 0) return fail("DllGetClassInfo handed out no block of the host's memory");
  bool terminated = false, haveClass = false, haveRegister = false, haveScript = false;
  const auto* bytes = static_cast<const uint8_t*>(records);
  // Only whole records are read: if a record took 32 bytes, a 70-byte block would give those at 0
  // and 32 and the last 6 bytes would be ignored.
  for (int64_t at = 0; at + int64_t{sizeof(qb::ClassInfoRecord)} <= size;
       at += int64_t{sizeof(qb::ClassInfoRecord)}) {
    qb::ClassInfoRecord r;
    std::memcpy(&r, bytes + at, sizeof r);
    if (IsZero(r.classId) && IsZero(r.interfaceId)) {
      terminated = true;
      break;
    }
    // The record for the basic interface names the class; if several do, the last one wins.
    if (r.interfaceId == kIidUnknown) {
      haveClass = true;
      classId = r.classId;
    }
    haveRegister |= r.interfaceId == kIidRegister;
    haveScript |= r.interfaceId == kIidScript;
  }
  // Freed before the checks, so that each failure below has already given the block back; what is
  // needed later was copied out.
  free(records);
  if (!terminated) return fail("class info records have no terminating record");
  if (!haveClass) return fail("class info records name no class");
  if (!haveRegister || !haveScript)
    return fail("class info records lack the registration or the scripting interface");
  return true;
}

// Starting twice does nothing the second time. After a failure the library stays loaded, but what
// this call had obtained is given back.
bool Plugin::Impl::start() {
  if (!loaded) return fail("not loaded");
  if (started) return true;
  if (!readClassInfo()) return false;

  void* createFn = nullptr;
  void* destroyFn = nullptr;
  int32_t code = exports.getClassForm(nullptr, &instanceSize, &createFn, &destroyFn);
  if (code != qb::kOk) return fail("DllGetClassForm failed with " + Hex(code));
  // The record must at least hold the header, because fillHeaderOf() writes it without looking at
  // the size.
  if (instanceSize < static_cast<int32_t>(headerSize()) || instanceSize > kMaxInstanceSize)
    return fail("DllGetClassForm reported an instance size of " + std::to_string(instanceSize));
  if (createFn == nullptr || destroyFn == nullptr)
    return fail("DllGetClassForm gave no create or destroy callback");
  create = reinterpret_cast<CreateInstanceFn>(createFn);
  destroy = reinterpret_cast<DestroyInstanceFn>(destroyFn);

  instance = alloc(static_cast<uint32_t>(instanceSize));
  if (instance == nullptr) return fail("no memory for the instance record");
  // Zeroing comes before the header, which it would otherwise wipe out. The plug-in's create
  // callback thus finds the header and zeros after it.
  std::memset(instance, 0, static_cast<size_t>(instanceSize));
  Plugin::fillHeaderOf(instance, host, &owner);

  // Set before the call, so that undo() runs the destroy callback even when create reports a
  // failure.
  created = true;
  code = create(instance);
  if (code != qb::kOk) return undo(), fail("CreateInstance failed with " + Hex(code));

  void* reg = nullptr;
  code = exports.getInterface(instance, &classId, &kIidRegister, &reg);
  if (code != qb::kOk || reg == nullptr)
    return undo(), fail("DllGetInterface for IMoaRegister failed with " + Hex(code));
  code = CallSlot<int32_t>(reg, kSlotRegister, host.registrationCache(), host.xtraDictionary());
  // The registration interface is needed for this one call, so it is released before the answer is
  // looked at, whether or not Register succeeded.
  CallSlot<uint32_t>(reg, kSlotRelease);
  if (code != qb::kOk) return undo(), fail("Register failed with " + Hex(code));
  // Has to follow Register, which is when the plug-in files its table with the host.
  methods = ParseMethodTable(host.registeredMethodTable());
  if (methods.empty()) return undo(), fail("Register filed no method table");

  code = exports.getInterface(instance, &classId, &kIidScript, &script);
  if (code != qb::kOk || script == nullptr) {
    // A failed call may leave something in the pointer; clearing it keeps undo() from releasing a
    // reference that was not handed over.
    script = nullptr;
    return undo(), fail("DllGetInterface for IMoaMmXScript failed with " + Hex(code));
  }
  started = true;
  return true;
}

// The order matters: the scripting interface goes first, then the plug-in tears down its instance,
// and only then is the memory under it freed. Everything is cleared at the end, so a second call
// does nothing.
void Plugin::Impl::undo() {
  if (script != nullptr) CallSlot<uint32_t>(script, kSlotRelease);
  script = nullptr;
  if (instance != nullptr) {
    if (created) destroy(instance);
    free(instance);
  }
  instance = nullptr;
  created = false;
  started = false;
}

// ---- Plugin ----

Plugin::Plugin(Host& host, const std::string& path, bool autoStart)
    : impl_(std::make_unique<Impl>(host, path)) {
  // Failures do not leave the constructor; callers ask loaded(), started() or error().
  if (impl_->load() && autoStart) impl_->start();
}

Plugin::~Plugin() { stop(); }

bool Plugin::loaded() const { return impl_->loaded; }
bool Plugin::start() { return impl_->start(); }

// Ends the plug-in and reports whether it let go of everything. Afterwards there is no instance
// and `loaded` is false, so another stop(), such as the destructor's, does nothing and returns
// true even if the first returned false.
bool Plugin::stop() {
  Impl& p = *impl_;
  bool ok = true;
  if (p.script != nullptr) CallSlot<uint32_t>(p.script, kSlotRelease);
  p.script = nullptr;
  // Checked after the scripting interface is released, as that object may hold the instance, and
  // before undo() destroys it. Leftover references are reported but do not stop the teardown.
  if (p.instance != nullptr && p.owner.refs != 0)
    ok = p.fail("the plug-in still holds " + std::to_string(p.owner.refs) +
                " references on its instance at the end");
  p.undo();
  if (p.loaded) {
    const int32_t code = p.exports.canUnloadNow();
    if (code != qb::kOk) {
      // A library in use stays loaded: objects of it may still be reached.
      ok = p.fail("DllCanUnloadNow answered " + Hex(code) + " at the end");
      // Only the flag is cleared; the library handle is kept, so no later stop() closes it or asks
      // again.
      p.loaded = false;
    } else {
      p.unload();
    }
  }
  return ok;
}

bool Plugin::started() const { return impl_->started; }
const std::string& Plugin::error() const { return impl_->error; }
const std::vector<Plugin::Method>& Plugin::methods() const { return impl_->methods; }

// Names match exactly, case included; of two equal names the first is found.
int Plugin::selectorOf(std::string_view name) const {
  const auto& m = impl_->methods;
  for (size_t i = 0; i < m.size(); ++i)
    if (m[i].name == name) return static_cast<int>(i);
  return -1;
}

HostValue Plugin::invoke(int32_t selector, const std::vector<HostValue>& args, int32_t* code) {
  Impl& p = *impl_;
  if (!p.started) {
    if (code != nullptr) *code = qb::kErrNotFound;
    return qb::kVoidValue;
  }
  // The host supplies every declared argument; those not given are void.
  std::vector<HostValue>& array = p.argArray;
  // A method declaring 3 arguments and given 1 gets that one and two voids; surplus arguments are
  // passed on. A selector outside the table is not refused here: the plug-in gets it with the
  // arguments as given and answers for itself.
  array.assign(args.begin(), args.end());
  if (selector >= 0 && static_cast<size_t>(selector) < p.methods.size())
    array.resize(std::max(array.size(), static_cast<size_t>(p.methods[selector].argCount)),
                 qb::kVoidValue);
  qb::CallRecord record{};
  record.selector = selector;
  // Set beforehand, so a method that leaves the result alone returns void.
  record.result = qb::kVoidValue;
  record.argCount = static_cast<int32_t>(array.size());
  record.args = array.empty() ? nullptr : array.data();
  const int32_t answer = CallSlot<int32_t>(p.script, kSlotInvoke, &record);
  if (code != nullptr) *code = answer;
  return LoadValue(&record.result);
}

HostValue Plugin::call(std::string_view method, const std::vector<HostValue>& args) {
  const int selector = selectorOf(method);
  // An unknown method and one that returns void look the same here, and the answer code is
  // dropped; use invoke() to tell them apart.
  return selector < 0 ? qb::kVoidValue : invoke(selector, args);
}

const Plugin::Exports& Plugin::exports() const { return impl_->exports; }
void* Plugin::scriptInterface() const { return impl_->script; }
void* Plugin::instance() const { return impl_->instance; }
const Guid& Plugin::classId() const { return impl_->classId; }
int32_t Plugin::instanceSize() const { return impl_->instanceSize; }
Plugin::CreateInstanceFn Plugin::createInstance() const { return impl_->create; }
Plugin::DestroyInstanceFn Plugin::destroyInstance() const { return impl_->destroy; }
int64_t Plugin::ownerRefs() const { return impl_->owner.refs; }

bool Plugin::canUnloadNow() const {
  // `loaded` is tested first because unload() leaves the export pointer null.
  return impl_->loaded && impl_->exports.canUnloadNow() == qb::kOk;
}

// Lets a caller prepare a record of its own; it shares the owner table, and so the reference
// count, with the instance made by start().
void Plugin::fillHeader(void* record) { fillHeaderOf(record, impl_->host, &impl_->owner); }

// Writes only the three pointers. The reserved words keep what they held, so the caller zeroes the
// record first if they should be zero.
void Plugin::fillHeaderOf(void* record, Host& host, void* ownerTable) {
  auto* bytes = static_cast<uint8_t*>(record);
  const void* table = &static_cast<OwnerTable*>(ownerTable)->slots;
  void* callback = host.callback();
  void* memory = host.memory();
  std::memcpy(bytes, &table, sizeof table);
  std::memcpy(bytes + callbackOffset(), &callback, sizeof callback);
  std::memcpy(bytes + memoryOffset(), &memory, sizeof memory);
}

// The header: table pointer, a reserved word, callback, memory services, two
// reserved words; pointers at their natural alignment.
size_t Plugin::callbackOffset() { return 2 * sizeof(void*); }
size_t Plugin::memoryOffset() { return 3 * sizeof(void*); }
// With 8-byte pointers the callback is at 16, the memory services at 24 and the header takes 40
// bytes; with 4-byte pointers these are 8, 12 and 24.
size_t Plugin::headerSize() { return 4 * sizeof(void*) + 2 * sizeof(int32_t); }

}  // namespace hostsim
