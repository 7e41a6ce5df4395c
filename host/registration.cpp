// Register: checks the host's product and version, then files the method
// table text. The text's method lines fix the selectors Invoke receives.
#include "host/registration.h"

#include <cstring>

#include "host/class_table.h"
#include "methods/version.h"

namespace qb {

namespace {

// The fixed part of the method table text, after the version line. Every
// blank counts: the method names are filled out to 22 characters.
constexpr const char* kMethodLines[] = {
    "* Quillbank_GetError    -- Get information about last error, ",
    "* Quillbank_GetVersion  -- Get xtra version number",
    "* Quillbank_urlDecode   string Source -- Decode url encoded string",
    "* Quillbank_Offset      string SubStr, string Base, integer Start, integer CaseSensitive -- Get sub string position",
    "* Quillbank_Hash        string Source, integer CaseSensitive   -- Get string hash (CRC32)",
    "* Quillbank_Trim        string Source, string  CharsToTrim     -- Trim Chars from Source",
    "* Quillbank_toLower     string Source -- Convert Source to lower case",
    "* Quillbank_toUpper     string Source -- Convert Source to upper case",
    "* Quillbank_explode     string Source, list Tags, integer AllowUnclosed -- Explode Source to list by given tags",
    "* Quillbank_strReplace  string Source, string What, string New -- Replace What in Source by New",
    "* Quillbank_saveData    string sFile,  any Data  -- Save data to file",
    "* Quillbank_loadData    string sFile   -- Load data to file",
};
constexpr const char* kHeadLine = "-- Quillbank Xtra for more info visit us at ";
constexpr const char* kTailLine =
    "------------------------ String manager methods -------------------------------------";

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
  for (const char* line : kMethodLines) {
    at = Append(at, line);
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
