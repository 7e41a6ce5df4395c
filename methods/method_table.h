// The method table: one row per script method, in selector order. A
// method's selector is the index of its row. Registration builds the method
// lines of the registered text from these rows, and Invoke calls the
// handler of row `selector`, so the text the host reads, the selectors it
// sends and the handlers they reach cannot drift apart.
#pragma once

#include <array>
#include <cstdint>

#include "methods/script.h"

namespace qb {

// The operation of the scripting object that a row reaches: a handler that
// takes the call record, or ChangeCase with its direction (toLower 1 or 0).
class MethodHandler {
 public:
  using Plain = Result (QB_CALL CZebXtra_IMoaMmXScript::*)(CallRecord*);
  using WithDirection = Result (QB_CALL CZebXtra_IMoaMmXScript::*)(CallRecord*, int32_t);

  constexpr MethodHandler(Plain handler) : plain_(handler) {}
  constexpr MethodHandler(WithDirection handler, int32_t toLower)
      : withDirection_(handler), toLower_(toLower) {}

  // Calls the operation through the object's own table.
  Result Call(CZebXtra_IMoaMmXScript& object, CallRecord* call) const {
    return plain_ != nullptr ? (object.*plain_)(call) : (object.*withDirection_)(call, toLower_);
  }

 private:
  Plain plain_ = nullptr;
  WithDirection withDirection_ = nullptr;
  int32_t toLower_ = 0;
};

struct MethodRow {
  const char* name;
  // The arguments as the method line writes them, "" for none. Some end in
  // extra blanks that the registered text has always had (Hash, Trim and
  // the two data methods); they are part of the text the host reads.
  const char* arguments;
  const char* description;  // what follows "-- " on the method line
  MethodHandler handler;
};

inline constexpr std::array<MethodRow, 12> kMethodTable = {{
    {"Quillbank_GetError", "",
     "Get information about last error, ", &CZebXtra_IMoaMmXScript::GetError},
    {"Quillbank_GetVersion", "",
     "Get xtra version number", &CZebXtra_IMoaMmXScript::GetVersion},
    {"Quillbank_urlDecode", "string Source",
     "Decode url encoded string", &CZebXtra_IMoaMmXScript::urlDecode},
    {"Quillbank_Offset", "string SubStr, string Base, integer Start, integer CaseSensitive",
     "Get sub string position", &CZebXtra_IMoaMmXScript::Offset},
    {"Quillbank_Hash", "string Source, integer CaseSensitive  ",
     "Get string hash (CRC32)", &CZebXtra_IMoaMmXScript::Hash},
    {"Quillbank_Trim", "string Source, string  CharsToTrim    ",
     "Trim Chars from Source", &CZebXtra_IMoaMmXScript::Trim},
    {"Quillbank_toLower", "string Source",
     "Convert Source to lower case", {&CZebXtra_IMoaMmXScript::ChangeCase, 1}},
    {"Quillbank_toUpper", "string Source",
     "Convert Source to upper case", {&CZebXtra_IMoaMmXScript::ChangeCase, 0}},
    {"Quillbank_explode", "string Source, list Tags, integer AllowUnclosed",
     "Explode Source to list by given tags", &CZebXtra_IMoaMmXScript::explode},
    {"Quillbank_strReplace", "string Source, string What, string New",
     "Replace What in Source by New", &CZebXtra_IMoaMmXScript::strReplace},
    {"Quillbank_saveData", "string sFile,  any Data ",
     "Save data to file", &CZebXtra_IMoaMmXScript::saveData},
    {"Quillbank_loadData", "string sFile  ",
     "Load data to file", &CZebXtra_IMoaMmXScript::loadData},
}};

}  // namespace qb
