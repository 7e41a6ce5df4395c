// Value encoding: host values as entries (a kind byte and a payload) and
// back. Three passes: the size pass counts the bytes of a value's entry, the
// write pass writes the entry into a block of that size, the read pass
// rebuilds a host value from entries that came from a file.
//
// The size and write passes are one walk over the value with a sink for
// each. Each pass recurses only through lists, property lists, points and
// rects; the scalars that need a buffer (symbol names, wide records) or a
// borrowed text are handled in functions of their own that are never
// inlined, so that those stay out of the recursive frames.
#include <cstring>

#include "persist/entry_reader.h"
#include "persist/serial.h"

namespace qb {
namespace {

constexpr uint32_t kIntegerEntry = FixedEntry(kKindInteger);
constexpr uint32_t kFloatEntry = FixedEntry(kKindFloat);
// Names are fetched into a buffer larger than the longest, so that a name
// the host cuts to fit is told from one that fits.
constexpr int32_t kSymbolFetch = 64;
// What the size pass counts for a value that no data file may hold (a
// symbol of a longer name): more than any data area, so the save fails.
constexpr uint32_t kUnwritable = UINT32_MAX;
static_assert(uint64_t{kUnwritable} > kMaxDataSize);

// The code a read fails with when the host refused to make or keep a value.
uint32_t Refused(Result result) {
  return result == kErrOutOfMemory ? CMMSerial::OutOfMemory : CMMSerial::BadFile;
}

void StoreU32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
uint32_t LoadU32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

// Writes the `length` + 1 bytes at `out`: the text at `text` up to its
// first 0 byte, at most `length` bytes of it, then zeros.
void CopyText(uint8_t* out, const char* text, size_t length) {
  size_t copied = 0;
  if (length > kShortText) {
    copied = EntryTextLength(text, length);
    std::memcpy(out, text, copied);
  } else {
    for (; copied < length && text[copied] != '\0'; ++copied) out[copied] = static_cast<uint8_t>(text[copied]);
  }
  out[copied] = 0;
  if (copied < length) std::memset(out + copied + 1, 0, length - copied);
}

}  // namespace

int32_t CMMSerial::KindOf(const HostValue* value) const {
  int32_t kind = kKindVoid;  // where the host says nothing, the value is void
  valueServices->ValueKind(value, &kind);
  return kind;
}

// Kinds outside the table have no entry, and the wide records have none
// while the host lacks the service that reads their bytes.
bool CMMSerial::HasEntry(int32_t kind) const {
  switch (kind) {
    case kKindVoid:
    case kKindInteger:
    case kKindSymbol:
    case kKindString:
    case kKindFloat:
    case kKindList:
    case kKindPoint:
    case kKindRect:
    case kKindPropList:
    case kKindRecord4:
      return true;
    case kKindRecord16:
    case kKindRecord64:
      return wideRecordService != nullptr;
    default:
      return false;
  }
}

void CMMSerial::BeginSymbolMemo() {
  longSymbol = 0;
  if (++symbolEpoch == 0) {  // wrapped: entries of an old epoch 1 must not count
    for (SymbolMemo& memo : symbolMemo) memo.epoch = 0;
    symbolEpoch = 1;
  }
}

// The name of the symbol *value, 0-terminated, at most 31 bytes, with its
// length in *length; null when its name is longer or the host does not
// give it. The name is the memo's: valid until the next symbol.
[[gnu::noinline]] const char* CMMSerial::SymbolNameOf(const HostValue* value, uint32_t* length) {
  int32_t id = 0;
  valueServices->ValueToSymbolId(value, &id);
  SymbolMemo& memo = symbolMemo[static_cast<uint32_t>(id) % kSymbolMemoSize];
  if (memo.epoch != symbolEpoch || memo.id != id) {
    char fetched[kSymbolFetch] = {};
    const Result result = valueServices->SymbolName(id, fetched, kSymbolFetch);
    fetched[kSymbolFetch - 1] = '\0';
    uint32_t n = 0;
    while (fetched[n] != '\0') ++n;
    memo.epoch = symbolEpoch;
    memo.id = id;
    memo.length = result == kOk && SavesSymbolName(n) ? n : kUnwritable;
    std::memcpy(memo.name, fetched, sizeof memo.name);
    memo.name[sizeof memo.name - 1] = '\0';
  }
  *length = memo.length;
  if (memo.length != kUnwritable) return memo.name;
  if (longSymbol == 0) longSymbol = id;
  return nullptr;
}

// The host's id of the symbol named by the `length` bytes at `name`, which
// are followed by a 0 byte, into *id; answers the host's result.
Result CMMSerial::SymbolIdOf(const char* name, uint32_t length, int32_t* id) {
  if (length > kLongestSymbol) return valueServices->SymbolFromName(name, id);  // not kept
  uint32_t hash = 2166136261u;  // FNV-1a
  for (uint32_t i = 0; i < length; ++i) hash = (hash ^ static_cast<uint8_t>(name[i])) * 16777619u;
  SymbolMemo& memo = symbolMemo[hash % kSymbolMemoSize];
  if (memo.epoch == symbolEpoch && memo.length == length) {
    uint32_t same = 0;
    while (same < length && memo.name[same] == name[same]) ++same;
    if (same == length) {
      *id = memo.id;
      return kOk;
    }
  }
  const Result result = valueServices->SymbolFromName(name, id);
  if (result != kOk) return result;
  std::memcpy(memo.name, name, length);
  memo.name[length] = '\0';
  memo.epoch = symbolEpoch;
  memo.id = *id;
  memo.length = length;
  return kOk;
}

// ---------------------------------------------------------------------------
// Size pass and write pass
//
// One walk serves both passes (EncodeWalk): it fetches every element and
// key, decides which of them have an entry, recurses into containers and
// releases what it fetched, so the two passes visit the same entries in the
// same order and a container's count is the number of entries the walk
// hands on. What a pass does with an entry is its sink's: SizePass adds the
// entry's bytes to the total, WritePass writes them at the cursor.

// Bytes of the entry of a value of a kind that holds no other entries; 0 for
// a kind without an entry, kUnwritable for a value no data file may hold.
[[gnu::always_inline]] inline uint32_t CMMSerial::MeasureScalar(const HostValue* value, int32_t kind) {
  switch (kind) {
    case kKindString: {
      int32_t length = 0;
      valueServices->StringLength(value, &length);
      return static_cast<uint32_t>(length > 0 ? length : 0) + kTextOverhead;
    }
    case kKindSymbol: {
      uint32_t length;
      return SymbolNameOf(value, &length) != nullptr ? length + kTextOverhead : kUnwritable;
    }
    case kKindRecord16:
    case kKindRecord64:
      return wideRecordService != nullptr ? FixedEntry(kind) : 0;
    default:
      return FixedEntry(kind);
  }
}

// The size pass's sink: adds each entry's bytes to the report's total. The
// scalars of a list are added up and the total is checked against
// kMaxDataSize when the list closes (it cannot wrap before: at most 2^31
// entries of at most 2^32 bytes each); every other entry is checked as it
// is added. The first thing that no data file can hold goes in the report.
struct CMMSerial::SizePass {
  SizeReport* report;
  using Head = bool;  // nothing to keep between a container's open and close
  // A list's element without an entry measures 0 bytes, and the size pass
  // keeps no count: it needs no test of the element's kind.
  static constexpr bool kTestsEntries = false;

  bool Fits() const { return report->total <= kMaxDataSize || Met(Unsavable::kTooLarge); }
  bool TooDeep() const { return Met(Unsavable::kTooDeep); }
  bool Scalar(CMMSerial* serial, const HostValue* value, int32_t kind) const {
    const uint32_t bytes = serial->MeasureScalar(value, kind);
    // A symbol of a longer name, the one scalar that measures so (its id is
    // the serializer's longSymbol).
    if (bytes == kUnwritable) Met(Unsavable::kLongSymbol);
    report->total += bytes;
    return true;
  }
  // Notes the first thing met.
  bool Met(Unsavable what) const {
    if (report->what == Unsavable::kNone) report->what = what;
    return false;
  }
  bool Shape(CMMSerial*, const HostValue*, int32_t coordinates) const {
    report->total += coordinates == 2 ? kPointEntry : kRectEntry;
    return Fits();
  }
  bool Open(int32_t, Head*) const {
    report->total += kCountedHead;
    return true;
  }
  bool Close(Head, uint32_t) const { return Fits(); }
};

// The write pass's sink: writes each entry at the cursor and moves it past.
// Every write first asks for room, so a sink never writes past the block,
// whatever the host hands out.
struct CMMSerial::WritePass {
  WriteCursor* cursor;
  using Head = uint8_t*;  // where the container's count goes
  static constexpr bool kTestsEntries = true;

  // Room is asked for by each write, never after it.
  bool Fits() const { return true; }
  bool TooDeep() const { return false; }
  bool Scalar(CMMSerial* serial, const HostValue* value, int32_t kind) const {
    return serial->WriteScalar(value, kind, cursor);
  }
  bool Shape(CMMSerial* serial, const HostValue* value, int32_t coordinates) const {
    return serial->WriteCoordinates(value, coordinates, cursor);
  }
  bool Open(int32_t kind, Head* head) const {
    if (!cursor->Room(kCountedHead)) return false;
    *head = cursor->pos;
    (*head)[0] = static_cast<uint8_t>(kind);
    cursor->pos += kCountedHead;
    return true;
  }
  // The count in front of a list or property list: the entries (pairs) that
  // follow it.
  bool Close(Head head, uint32_t entries) const {
    StoreU32(head + 1, entries);
    return true;
  }
};

// Hands the entry of *value (of kind `kind`, which has an entry) to `pass`
// (a sink is a pointer to its pass's state, passed by value),
// nested entries included; `nesting` is the number of containers around it.
// A list or property list hands on only the elements that the host hands
// out and that have an entry: a property list pair only when both key and
// value do. False when the pass refuses an entry or a container would open
// past kMaxNesting.
template <class Pass>
bool CMMSerial::EncodeWalk(const HostValue* value, int32_t kind, int nesting, const Pass pass) {
  if (!IsContainer(kind)) return pass.Scalar(this, value, kind) && pass.Fits();
  if (nesting >= kMaxNesting) return pass.TooDeep();
  if (kind == kKindPoint || kind == kKindRect) return pass.Shape(this, value, kind == kKindPoint ? 2 : 4);
  typename Pass::Head head{};
  if (!pass.Open(kind, &head)) return false;
  uint32_t entries = 0;
  const int32_t count = listServices->ListCount(value);
  if (kind == kKindList) {
    for (int32_t i = 1; i <= count; ++i) {
      HostValue element = kVoidValue;
      if (listServices->ListGetAt(value, i, &element) != kOk) continue;
      const int32_t elementKind = KindOf(&element);
      bool ok = true;
      if (IsContainer(elementKind)) {
        ok = EncodeWalk(&element, elementKind, nesting + 1, pass);
        ++entries;
      } else if (!Pass::kTestsEntries || HasEntry(elementKind)) {
        // Scalars, the most common elements, go to the sink without a
        // further level of the walk; the close checks what they added.
        ok = pass.Scalar(this, &element, elementKind);
        ++entries;
      }
      valueServices->ReleaseValue(&element);
      if (!ok) return false;
    }
    return pass.Close(head, entries);
  }
  for (int32_t i = 1; i <= count; ++i) {
    HostValue key = kVoidValue;
    if (listServices->PropListKeyAt(value, i, &key) != kOk) continue;
    HostValue element = kVoidValue;
    bool ok = true;
    if (listServices->ListGetAt(value, i, &element) == kOk) {
      const int32_t elementKind = KindOf(&element);
      const int32_t keyKind = KindOf(&key);
      if (HasEntry(keyKind) && HasEntry(elementKind)) {
        ok = EncodeWalk(&key, keyKind, nesting + 1, pass) &&
             EncodeWalk(&element, elementKind, nesting + 1, pass);
        ++entries;
      }
      valueServices->ReleaseValue(&element);
    }
    valueServices->ReleaseValue(&key);
    if (!ok) return false;
  }
  return pass.Close(head, entries);
}

// The size pass over *value (of kind `kind`, which has an entry): into the
// report, the bytes of its entry, nested entries included (exactly what
// WriteValue writes, or more where a point or rect holds integers), or what
// keeps a data file from holding it.
void CMMSerial::MeasureValue(const HostValue* value, int32_t kind, SizeReport* report) {
  EncodeWalk(value, kind, 0, SizePass{report});
}

// Writes the entry of *value (of kind `kind`, which has an entry) at the
// cursor and moves it past. False when an entry would not fit the block or a
// container would open past kMaxNesting.
bool CMMSerial::WriteValue(const HostValue* value, int32_t kind, WriteCursor* cursor) {
  return EncodeWalk(value, kind, 0, WritePass{cursor});
}

// An integer's or a float's entry; false when it does not fit the block.
// The number goes through a local, so the entry is whole whatever the
// host's converter writes.
inline bool CMMSerial::WriteInteger(const HostValue* value, WriteCursor* cursor) {
  if (!cursor->Room(kIntegerEntry)) return false;
  int32_t number = 0;
  valueServices->ValueToInt(value, &number);
  cursor->pos[0] = static_cast<uint8_t>(kKindInteger);
  StoreU32(cursor->pos + 1, static_cast<uint32_t>(number));
  cursor->pos += kIntegerEntry;
  return true;
}

inline bool CMMSerial::WriteFloat(const HostValue* value, WriteCursor* cursor) {
  if (!cursor->Room(kFloatEntry)) return false;
  double number = 0.0;
  valueServices->ValueToDouble(value, &number);
  cursor->pos[0] = static_cast<uint8_t>(kKindFloat);
  std::memcpy(cursor->pos + 1, &number, 8);
  cursor->pos += kFloatEntry;
  return true;
}

// A symbol's entry; false when its name is not one a file may hold or the
// entry does not fit the block.
[[gnu::noinline]] bool CMMSerial::WriteSymbol(const HostValue* value, WriteCursor* cursor) {
  uint32_t length;
  const char* name = SymbolNameOf(value, &length);
  if (name == nullptr || !cursor->Room(length + kTextOverhead)) return false;
  uint8_t* const at = cursor->pos;
  at[0] = static_cast<uint8_t>(kKindSymbol);
  StoreU32(at + 1, length + 1);  // a symbol's length counts its 0 byte
  std::memcpy(at + 5, name, length + 1);
  cursor->pos += length + kTextOverhead;
  return true;
}

// A string's entry; false when its text is not lent or the entry does not
// fit the block.
[[gnu::noinline]] bool CMMSerial::WriteString(const HostValue* value, WriteCursor* cursor) {
  int32_t reported = 0;
  valueServices->StringLength(value, &reported);
  const uint32_t length = static_cast<uint32_t>(reported > 0 ? reported : 0);
  const char* text = nullptr;
  valueServices->BorrowString(value, &text);
  if (text == nullptr) return false;
  const bool fits = cursor->Room(uint64_t{length} + kTextOverhead);
  if (fits) {
    // The text up to its first 0 byte, at most `length` bytes; the rest of
    // the entry is zero.
    uint8_t* const at = cursor->pos;
    at[0] = static_cast<uint8_t>(kKindString);
    StoreU32(at + 1, length);
    CopyText(at + 5, text, length);
    cursor->pos += length + kTextOverhead;
  }
  valueServices->ReturnString(value);
  return fits;
}

// Writes a record's entry: its kind byte and the bytes its converter gives,
// by way of a zeroed local buffer. Nothing for a wide record while the wide
// record service is absent; false when the entry does not fit the block.
[[gnu::noinline]] bool CMMSerial::WriteRecord(const HostValue* value, int32_t kind, WriteCursor* cursor) {
  if (kind != kKindRecord4 && wideRecordService == nullptr) return true;
  const uint32_t entry = FixedEntry(kind);
  if (!cursor->Room(entry)) return false;
  uint8_t bytes[64] = {};
  if (kind == kKindRecord4) fourByteRecordService->ValueToBytes4(value, bytes);
  else if (kind == kKindRecord16) wideRecordService->ValueToBytes16(value, bytes);
  else wideRecordService->ValueToBytes64(value, bytes);
  cursor->pos[0] = static_cast<uint8_t>(kind);
  std::memcpy(cursor->pos + 1, bytes, entry - 1);
  cursor->pos += entry;
  return true;
}

// The entry of a scalar other than a number (nothing for a kind without an
// entry); out of line, so that the buffers and borrowed texts it needs stay
// out of the walk's frames.
[[gnu::noinline]] bool CMMSerial::WriteOtherScalar(const HostValue* value, int32_t kind,
                                                   WriteCursor* cursor) {
  switch (kind) {
    case kKindVoid:
      if (!cursor->Room(FixedEntry(kKindVoid))) return false;
      cursor->pos[0] = static_cast<uint8_t>(kKindVoid);
      cursor->pos += FixedEntry(kKindVoid);
      return true;
    case kKindSymbol:
      return WriteSymbol(value, cursor);
    case kKindString:
      return WriteString(value, cursor);
    case kKindRecord4:
    case kKindRecord16:
    case kKindRecord64:
      return WriteRecord(value, kind, cursor);
    default:
      return true;
  }
}

// Writes the entry of a value of a kind that holds no other entries (nothing
// for a kind without an entry). Every byte of the entry is set, whatever the
// host's converters write. Numbers, the most common entries, are written in
// place by two tests rather than through a table jump, whose target would
// change from element to element of a mixed list.
[[gnu::always_inline]] inline bool CMMSerial::WriteScalar(const HostValue* value, int32_t kind,
                                                          WriteCursor* cursor) {
  if (kind == kKindInteger) return WriteInteger(value, cursor);
  if (kind == kKindFloat) return WriteFloat(value, cursor);
  return WriteOtherScalar(value, kind, cursor);
}

// A point's or rect's kind byte and exactly `count` coordinate entries. A
// coordinate is written as the integer or float the host hands out; one that
// is not handed out, or is of another kind, is written as void, so that the
// entry always holds `count` entries and never more bytes than counted.
[[gnu::noinline]] bool CMMSerial::WriteCoordinates(const HostValue* value, int32_t count,
                                                   WriteCursor* cursor) {
  if (!cursor->Room(1)) return false;
  *cursor->pos++ = static_cast<uint8_t>(count == 2 ? kKindPoint : kKindRect);
  for (int32_t i = 1; i <= count; ++i) {
    HostValue element = kVoidValue;
    bool ok;
    if (listServices->ListGetAt(value, i, &element) == kOk) {
      const int32_t kind = KindOf(&element);
      ok = WriteScalar(&element, kind == kKindInteger || kind == kKindFloat ? kind : kKindVoid, cursor);
      valueServices->ReleaseValue(&element);
    } else {
      ok = WriteScalar(&element, kKindVoid, cursor);
    }
    if (!ok) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Read pass
//
// The entries come from the data area's one walk (EntryReader), which has
// checked each entry's bytes, counts and nesting before handing it out.
// Every value the host makes or keeps is checked: a refusal (out of memory,
// say) ends the read, since a value with a part left out would be handed
// over as if whole. The caller then releases what was built.

// An integer or float entry.
inline uint32_t CMMSerial::ReadNumber(HostValue* slot, const Entry& entry) {
  const uint8_t* const payload = entry.bytes + 1;
  Result result;
  if (entry.kind == kKindInteger) {
    result = valueServices->IntToValue(static_cast<int32_t>(LoadU32(payload)), slot);
  } else {
    double number;
    std::memcpy(&number, payload, 8);
    result = valueServices->DoubleToValue(number, slot);
  }
  return result == kOk ? NoError : Refused(result);
}

// A string or symbol entry. The text is taken up to its first 0 byte inside
// the entry, or to the entry's end where it holds none (then through a
// terminated copy, the one case that needs memory).
[[gnu::noinline]] uint32_t CMMSerial::ReadText(HostValue* slot, const Entry& entry) {
  const char* text = entry.text();
  char* copy = nullptr;
  if (!entry.terminated) {
    const size_t textBytes = static_cast<size_t>(entry.size - kCountedHead);
    copy = static_cast<char*>(memoryServices->Alloc(static_cast<uint32_t>(textBytes + 1)));
    if (copy == nullptr) return OutOfMemory;
    std::memcpy(copy, text, textBytes);
    copy[textBytes] = '\0';
    text = copy;
  }
  Result result;
  if (entry.kind == kKindString) {
    result = valueServices->MakeString(text, slot);
  } else {
    int32_t id = 0;
    result = SymbolIdOf(text, static_cast<uint32_t>(entry.textLength), &id);
    if (result == kOk) result = valueServices->SymbolIdToValue(id, slot);
  }
  if (copy != nullptr) memoryServices->Free(copy);
  return result == kOk ? NoError : Refused(result);
}

// A record entry. Without the wide record service a wide record is passed
// over whole and its slot stays void.
[[gnu::noinline]] uint32_t CMMSerial::ReadRecord(HostValue* slot, const Entry& entry) {
  const uint8_t* bytes = entry.bytes + 1;
  Result result = kOk;
  if (entry.kind == kKindRecord4)
    result = fourByteRecordService->Bytes4ToValue(bytes, slot);
  else if (wideRecordService != nullptr && entry.kind == kKindRecord16)
    result = wideRecordService->Bytes16ToValue(bytes, slot);
  else if (wideRecordService != nullptr)
    result = wideRecordService->Bytes64ToValue(bytes, slot);
  return result == kOk ? NoError : Refused(result);
}

// Gives back what a failed read built in *slot, leaves it void and answers
// `error`.
uint32_t CMMSerial::Abandon(HostValue* slot, uint32_t error) {
  valueServices->ReleaseValue(slot);
  *slot = kVoidValue;
  return error;
}

// A list of `count` entries after its head; numbers and texts, the most
// common elements, are read without a further call of ReadEntry.
uint32_t CMMSerial::ReadList(HostValue* slot, uint32_t count, EntryReader* reader) {
  const Result made = listServices->NewList(slot);
  if (made != kOk) return Abandon(slot, Refused(made));
  for (uint32_t i = 1; i <= count; ++i) {
    HostValue element = kVoidValue;
    Entry entry;
    uint32_t error;
    if (!reader->Next(&entry)) error = BadFile;
    else if (entry.kind == kKindInteger || entry.kind == kKindFloat) error = ReadNumber(&element, entry);
    else if (entry.kind == kKindString || entry.kind == kKindSymbol) error = ReadText(&element, entry);
    else error = ReadEntry(&element, entry, reader);
    if (error == NoError) {
      const Result kept = listServices->ListAppend(slot, &element);
      if (kept != kOk) error = Refused(kept);
    }
    valueServices->ReleaseValue(&element);
    if (error != NoError) return Abandon(slot, error);
  }
  return NoError;
}

// A property list of `count` pairs after its head.
uint32_t CMMSerial::ReadPropList(HostValue* slot, uint32_t count, EntryReader* reader) {
  const Result made = listServices->NewPropList(slot);
  if (made != kOk) return Abandon(slot, Refused(made));
  for (uint32_t i = 1; i <= count; ++i) {
    HostValue key = kVoidValue;
    HostValue element = kVoidValue;
    uint32_t error = ReadValue(&key, reader);
    if (error == NoError) error = ReadValue(&element, reader);
    if (error == NoError) {
      const Result kept = listServices->PropListAppend(slot, &key, &element);
      if (kept != kOk) error = Refused(kept);
    }
    valueServices->ReleaseValue(&key);
    valueServices->ReleaseValue(&element);
    if (error != NoError) return Abandon(slot, error);
  }
  return NoError;
}

// A point (2 coordinates) or rect (4) after its kind byte. A coordinate
// entry that is not a number (void, where the save found none) leaves the
// coordinate at the 0 it was made with.
uint32_t CMMSerial::ReadShape(HostValue* slot, const Entry& shape, EntryReader* reader) {
  const Result made = shape.kind == kKindPoint ? valueServices->MakePoint(0, 0, slot)
                                               : valueServices->MakeRect(0, 0, 0, 0, slot);
  if (made != kOk) return Abandon(slot, Refused(made));
  for (int32_t i = 1; i <= static_cast<int32_t>(shape.count); ++i) {
    HostValue element = kVoidValue;
    Entry entry;
    uint32_t error = reader->Next(&entry) ? ReadEntry(&element, entry, reader) : BadFile;
    if (error == NoError && (entry.kind == kKindInteger || entry.kind == kKindFloat)) {
      const Result kept = listServices->ListSetAt(slot, i, &element);
      if (kept != kOk) error = Refused(kept);
    }
    valueServices->ReleaseValue(&element);
    if (error != NoError) return Abandon(slot, error);
  }
  return NoError;
}

// Decodes `entry`, just handed out by the reader, into *slot (void on
// entry), with the entries nested in it. On failure *slot is void again and
// everything built for it is released. A kind byte outside the table leaves
// the slot void.
uint32_t CMMSerial::ReadEntry(HostValue* slot, const Entry& entry, EntryReader* reader) {
  switch (entry.kind) {
    case kKindInteger:
    case kKindFloat:
      return ReadNumber(slot, entry);
    case kKindSymbol:
    case kKindString:
      return ReadText(slot, entry);
    case kKindRecord4:
    case kKindRecord16:
    case kKindRecord64:
      return ReadRecord(slot, entry);
    case kKindPoint:
    case kKindRect:
      return ReadShape(slot, entry, reader);
    case kKindList:
      return ReadList(slot, entry.count, reader);
    case kKindPropList:
      return ReadPropList(slot, entry.count, reader);
    default:
      return NoError;
  }
}

// Decodes the next entry into *slot. Any entry the reader cannot hand out
// (cut short, a count past the end, nested past kMaxNesting) is BadFile.
uint32_t CMMSerial::ReadValue(HostValue* slot, EntryReader* reader) {
  Entry entry;
  if (!reader->Next(&entry)) return BadFile;
  return ReadEntry(slot, entry, reader);
}

}  // namespace qb
