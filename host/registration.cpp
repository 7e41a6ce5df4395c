// Register: checks the host's product and version, then files the method
// table text. Its method lines come from the method table in methods/, in
// row order, which is the order of the selectors Invoke receives.
#include "host/registration.h"

#include <cstring>
#include <string>

#include "host/class_table.h"
#include "methods/method_table.h"
#include "methods/version.h"

namespace qb {

namespace {

// Each method line is "* ", the method name filled out with blanks to this
// width, the arguments and a blank when there are any, "-- " and the
// description, all from the method's row of the method table.
constexpr size_t kNameWidth = 22;

constexpr const char* kHeadLine = "-- Quillbank Xtra for more info visit us at ";
constexpr const char* kTailLine =
    "------------------------ String manager methods -------------------------------------";

// The text the rows make, with the version line and its terminator, but
// without the maker address. With the longest address it fills the text's
// block exactly: the builder writes into it unchecked.
constexpr size_t MethodTableTextSizeBesidesAddress() {
  auto length = [](const char* text) { return std::char_traits<char>::length(text); };
  size_t size = length(kVersionText) + 1 + length(kHeadLine) + 1;
  for (const MethodRow& row : kMethodTable) {
    const size_t name = length(row.name) < kNameWidth ? kNameWidth : length(row.name);
    const size_t arguments = *row.arguments != '\0' ? length(row.arguments) + 1 : 0;
    size += 2 + name + arguments + 3 + length(row.description) + 1;
  }
  return size + length(kTailLine) + 1 + 1;
}
static_assert(MethodTableTextSizeBesidesAddress() + kLongestMakerAddress == kMethodTableBlockSize,
              "the method table text and its block disagree");
static_assert(std::char_traits<char>::length(kMakerAddress) <= kLongestMakerAddress,
              "the maker address is too long for the method table text's block");

constexpr char kDirector[] = "Director";
constexpr uint32_t kInfoBufferSize = 128;
constexpr int32_t kVersionInfoSize = 64;

char* Append(char* at, const char* text) {
  const size_t n = std::strlen(text);
  std::memcpy(at, text, n);
  return at + n;
}

// Director 7 or later: only a text whose first byte (signed) is below '7'
// and whose second is '.' fails. `text` has at least two readable bytes.
bool VersionTooOld(const char* text) {
  return static_cast<signed char>(text[0]) < '7' && text[1] == '.';
}

}  // namespace

size_t BuildMethodTableText(char* out) {
  char* at = out + FormatVersionText(out, kMethodTableBlockSize);
  *at++ = '\n';
  at = Append(at, kHeadLine);
  at = Append(at, kMakerAddress);
  *at++ = '\n';
  for (const MethodRow& row : kMethodTable) {
    at = Append(at, "* ");
    char* nameEnd = Append(at, row.name);
    while (nameEnd < at + kNameWidth) *nameEnd++ = ' ';
    at = nameEnd;
    if (*row.arguments != '\0') {
      at = Append(at, row.arguments);
      *at++ = ' ';
    }
    at = Append(at, "-- ");
    at = Append(at, row.description);
    *at++ = '\n';
  }
  at = Append(at, kTailLine);
  *at++ = '\n';
  *at = '\0';
  return static_cast<size_t>(at - out);
}

Result CreateRegisterInterface(XtraInstance* instance, /*out*/ void** object) {
  return InterfaceObject<IMoaRegister>::Create<CZebXtra_IMoaRegister>(instance, object);
}

Result QB_CALL CZebXtra_IMoaRegister::Register(IMoaCache* cache, IMoaDict* xtraDict) {
  XtraInstance* x = owner();
  IMoaAppInfo* appInfo = nullptr;
  char* text = nullptr;
  char info[kInfoBufferSize];

  auto finish = [&](Result r) {
    if (appInfo != nullptr) appInfo->Release();
    if (text != nullptr) x->memory->Free(text);
    return r;
  };

  void* object = nullptr;
  Result r = x->callback->QueryInterface(&kIID_AppInfoService, &object);
  if (r != kOk) return finish(r);
  appInfo = static_cast<IMoaAppInfo*>(object);

  std::memset(info, 0, sizeof info);
  r = appInfo->GetAppInfo(kAppInfoProductName, info, kInfoBufferSize);
  if (r != kOk) return finish(r);
  if (std::memcmp(info, kDirector, sizeof kDirector) != 0) return finish(kErrNoInterface);

  std::memset(info, 0, sizeof info);
  r = appInfo->GetAppInfo(kAppInfoVersionText, info, kVersionInfoSize);
  if (r != kOk) return finish(r);
  if (VersionTooOld(info)) return finish(kErrHostTooOld);

  text = static_cast<char*>(x->memory->Alloc(kMethodTableBlockSize));
  if (text == nullptr) return finish(kErrOutOfMemory);
  BuildMethodTableText(text);

  IMoaDict* entry = nullptr;
  r = cache->AddRegistryEntry(xtraDict, &kCLSID_Quillbank, &kIID_IMoaMmXScript, &entry);
  if (r != kOk) return finish(r);
  if (entry == nullptr) return finish(kErrNoInterface);
  return finish(entry->Put(kDictTypeText, text, 0, "msgTable"));
}

}  // namespace qb
