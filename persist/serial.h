// The serializer: one per instance. Holds its own references to the host
// services it needs and at most one block from the host's memory services: a
// data file's 24-byte header followed by its data area. It encodes a host
// value into that block, writes it to a file, reads a file into it and
// decodes it back into a host value. It knows no script method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/moa.h"
#include "persist/data_format.h"

namespace qb {

namespace files {
struct SaveTarget;
}
class EntryReader;
struct Entry;

class CMMSerial {
 public:
  // Codes left in lastError, one per way an operation fails.
  enum Error : uint32_t {
    NoError = 0,
    NotReady = 1,        // construction failed, or no (usable) block
    ServiceMissing = 2,  // no host callback, or a required service refused
    OutOfMemory = 3,     // Alloc gave no block
    BadValue = 4,        // no value or slot; the value has no entry, nests too
                         // deeply, is too large for a data file or holds a
                         // symbol whose name is longer than 31 bytes
    NoFileName = 7,
    OpenFailed = 8,      // the file (or the temporary file beside it) would not open
    BadFile = 9,         // the file is short, damaged, or its data does not decode
    BadVersion = 10,
    FlaggedData = 11,    // the loaded header's dataFlag is set
    WriteFailed = 12,    // a write, the sync to disk or the replace failed
    NotAFile = 13,       // the name is a folder, a device, a FIFO: never opened for writing
  };

  // Obtains the memory, list, value and four-byte record services (all
  // required) and the wide record service (optional) from `callback`.
  // Always yields a serializer; IsReady() tells whether it can work.
  explicit CMMSerial(IMoaCallback* callback);
  // Gives back the block and releases every service reference held.
  virtual ~CMMSerial();
  CMMSerial(const CMMSerial&) = delete;
  CMMSerial& operator=(const CMMSerial&) = delete;

  // Each of these answers true on success; on failure it leaves its code in
  // lastError, gives back what it obtained and answers false.

  // Encodes *value into a fresh block of exactly 24 + its measured size
  // bytes and fills the header. Bytes the entries do not use are zero. On
  // failure no block is left behind.
  bool EncodeValue(const HostValue* value);
  // What the size pass meets in a value that no data file can hold, in the
  // order it meets it: a top value of a kind without an entry, containers
  // nested past kMaxNesting, a symbol whose name is longer than
  // kLongestSymbol, a data area past kMaxDataSize.
  enum class Unsavable : uint8_t { kNone, kNoEntry, kTooDeep, kLongSymbol, kTooLarge };
  struct SizeReport {
    Unsavable what = Unsavable::kNone;
    uint64_t total = 0;    // the data area's bytes, as far as the pass went
    int32_t symbolId = 0;  // kLongSymbol: the symbol's id
  };
  // A save's size pass alone, with nothing allocated: *report tells what
  // the data area of *value takes, or what keeps a data file from holding
  // it (then false, and lastError is BadValue).
  bool MeasureForSave(const HostValue* value, SizeReport* report) {
    if (!ready || value == nullptr) return Finish(!ready ? NotReady : BadValue);
    const bool fits = Finish(MeasureTop(value, KindOf(value), report));
    report->symbolId = longSymbol;
    return fits;
  }
  // Fills the 24 header bytes from dataSize, the data area and dataFlag;
  // does nothing without a block or when not ready.
  void FillHeader();
  // Writes header and data area to the file `fileName`. The bytes go to a
  // new file beside it, which takes the target's mode and owner and
  // replaces it in one step only once every write and the sync to disk
  // succeeded; on any failure the target keeps its old content and the new
  // file is removed. A symlink is followed; a file with several hard links,
  // or a writable one in a folder that refuses new files, is written in
  // place; a name that is not a regular file is refused (NotAFile). A file
  // larger than the process's file size limit is refused before anything
  // is written (WriteFailed).
  bool WriteDataFile(const char* fileName);
  // Reads the file `fileName` into a fresh block after checking its header
  // (magic, version, sizes against the file's length) and its CRC. A name
  // that is not a regular file is refused at once (NotAFile).
  bool ReadDataFile(const char* fileName);
  // Decodes the data area into *slot, which is void on entry. On failure
  // *slot is void again: whatever was built is released.
  bool DecodeValue(HostValue* slot);
  // Gives back the block; lastError is left alone.
  void ReleaseBuffer();

  bool IsReady() const { return ready; }
  uint32_t LastError() const { return lastError; }
  uint32_t DataSize() const { return dataSize; }
  // The whole block (header and data area), or null.
  const uint8_t* Block() const { return buffer; }

 private:
  // The unwritten rest of the data area; every write first asks Room(n),
  // written so that it cannot overflow.
  struct WriteCursor {
    uint8_t* pos;
    uint8_t* end;
    bool Room(size_t n) const { return n <= static_cast<size_t>(end - pos); }
  };
  // Value encoding: the size pass, the write pass and the read pass.
  bool HasEntry(int32_t kind) const;
  int32_t KindOf(const HostValue* value) const;
  // The size pass and the write pass are one walk (EncodeWalk) over the
  // value, with a sink for each pass.
  struct SizePass;
  struct WritePass;
  template <class Pass>
  bool EncodeWalk(const HostValue* value, int32_t kind, int nesting, Pass pass);
  // The size pass over a top value of kind `kind`: BadValue when it has no
  // entry or the pass met what a data file cannot hold.
  uint32_t MeasureTop(const HostValue* value, int32_t kind, SizeReport* report) {
    *report = SizeReport{};
    BeginSymbolMemo();
    if (!HasEntry(kind)) report->what = Unsavable::kNoEntry;
    else MeasureValue(value, kind, report);
    return report->what == Unsavable::kNone ? NoError : BadValue;
  }
  void MeasureValue(const HostValue* value, int32_t kind, SizeReport* report);
  uint32_t MeasureScalar(const HostValue* value, int32_t kind);
  bool WriteValue(const HostValue* value, int32_t kind, WriteCursor* cursor);
  bool WriteScalar(const HostValue* value, int32_t kind, WriteCursor* cursor);
  bool WriteOtherScalar(const HostValue* value, int32_t kind, WriteCursor* cursor);
  bool WriteInteger(const HostValue* value, WriteCursor* cursor);
  bool WriteFloat(const HostValue* value, WriteCursor* cursor);
  bool WriteSymbol(const HostValue* value, WriteCursor* cursor);
  bool WriteString(const HostValue* value, WriteCursor* cursor);
  bool WriteRecord(const HostValue* value, int32_t kind, WriteCursor* cursor);
  bool WriteCoordinates(const HostValue* value, int32_t count, WriteCursor* cursor);
  uint32_t ReadValue(HostValue* slot, EntryReader* reader);
  uint32_t ReadEntry(HostValue* slot, const Entry& entry, EntryReader* reader);
  uint32_t ReadNumber(HostValue* slot, const Entry& entry);
  uint32_t ReadText(HostValue* slot, const Entry& entry);
  uint32_t ReadRecord(HostValue* slot, const Entry& entry);
  uint32_t ReadList(HostValue* slot, uint32_t count, EntryReader* reader);
  uint32_t ReadPropList(HostValue* slot, uint32_t count, EntryReader* reader);
  uint32_t ReadShape(HostValue* slot, const Entry& entry, EntryReader* reader);
  uint32_t Abandon(HostValue* slot, uint32_t error);
  const char* SymbolNameOf(const HostValue* value, uint32_t* length);
  Result SymbolIdOf(const char* name, uint32_t length, int32_t* id);
  void BeginSymbolMemo();

  // Steps of the operations; each answers an Error.
  uint32_t Encode(const HostValue* value);
  uint32_t WriteFile(const char* fileName);
  uint32_t ReadFile(const char* fileName);
  uint32_t ReadOpenFile(intptr_t file);
  uint32_t WriteTarget(const files::SaveTarget& target);
  uint32_t WriteInPlace(const char* path, intptr_t handle, bool isNew);
  uint32_t Decode(HostValue* slot);
  bool Finish(uint32_t error);
  void FreeBlock();

  bool ready;
  uint32_t lastError;
  uint32_t dataSize;
  uint8_t* buffer;
  uint8_t* header;
  uint8_t* data;
  bool dataFlag;
  IMoaMemory* memoryServices;
  IMoaMmValue* valueServices;
  IMoaMmList* listServices;
  IMoaRecord4* fourByteRecordService;
  IMoaWideRecord* wideRecordService;

  // Symbols met during the current save or load, so that a symbol that
  // recurs costs one host lookup of its name: by id in a save (its name
  // and length), by name in a load (its id). The host interns symbols, so
  // within one operation an id and its name stay paired. An entry counts
  // only when its epoch is the operation's; each save and load starts a new
  // epoch, so nothing is carried from one operation to the next.
  struct SymbolMemo {
    uint32_t epoch;
    int32_t id;
    uint32_t length;  // bytes of the name before its 0 byte, at most 31; a
                      // longer name (refused by a save) is not kept
    char name[32];    // 0-terminated
  };
  static constexpr size_t kSymbolMemoSize = 256;
  uint32_t symbolEpoch;
  // The id of the first symbol of a name longer than kLongestSymbol that
  // the current save met; 0 for none.
  int32_t longSymbol;
  SymbolMemo symbolMemo[kSymbolMemoSize];
};

// The rule a load applies to a data file's header, the one statement of it
// for the plug-in's load and the command's dump and --why notes: what is at
// fault, the file offset of the field at fault, and the code the load
// answers for it (NoError when nothing is).
enum class HeaderFault : uint8_t {
  kNone,
  kMagic,     // the bytes there do not begin "myDF": not a data file
  kShort,     // the file ends inside the header (offset: its length)
  kVersion,   // another version of the format
  kNoData,    // dataSize 0
  kTooLarge,  // 24 + dataSize would pass 32 bits
  kPastEnd,   // the data area runs past the end of the file
  kCrc,       // the data area's CRC-32 is not dataCrc
  kFlagged,   // dataFlag is set: the file reads, the decoding is refused
};
struct HeaderCheck {
  HeaderFault fault = HeaderFault::kNone;
  uint8_t offset = 0;                // inside the header
  uint8_t error = CMMSerial::NoError;  // a CMMSerial::Error
};

// The rule field by field: what it makes of each field of the header on
// its own, whatever the fields before it hold. A field the file ends before
// or inside of is kShort. CheckHeader and CheckDataArea answer the first
// fault of these in the load's order; dump shows each field's.
struct HeaderFields {
  uint8_t have = 0;                          // header bytes the file holds: 24 unless it is shorter
  HeaderFault magic = HeaderFault::kNone;    // kMagic: the bytes there do not begin "myDF"
  HeaderFault version = HeaderFault::kNone;  // kVersion
  HeaderFault dataSize = HeaderFault::kNone;  // kNoData, kTooLarge: no data area a file can hold
  HeaderFault dataArea = HeaderFault::kNone;  // kPastEnd: the file holds not all of it (kShort
                                              // while the header is not whole)
  HeaderFault dataFlag = HeaderFault::kNone;  // kFlagged
  uint64_t dataHeld = 0;  // bytes of the data area that dataSize gives the file holds
  // Whether the header, whole, gives a data area to read: a data file's
  // magic and a dataSize a file can hold (the version and the file's length
  // aside).
  bool GivesDataArea() const {
    return have == kDataFileHeaderSize && magic == HeaderFault::kNone && dataSize == HeaderFault::kNone;
  }
};

// Where the data area that `fields` describes ends in the file.
constexpr uint64_t DataAreaEnd(const DataFileHeader& fields) { return uint64_t{kDataFileHeaderSize} + fields.dataSize; }

// dataFlag's rule, the one field that is judged after the CRC.
constexpr HeaderFault FlagFault(const DataFileHeader& fields) {
  return fields.dataFlag != 0 ? HeaderFault::kFlagged : HeaderFault::kNone;
}

// `header` holds the file's first min(length, 24) bytes, `length` is the
// file's length.
inline HeaderFields JudgeHeaderFields(const uint8_t* header, uint64_t length) {
  HeaderFields f;
  f.have = static_cast<uint8_t>(length < kDataFileHeaderSize ? length : kDataFileHeaderSize);
  const size_t magicBytes = f.have < sizeof kDataFileMagic ? f.have : sizeof kDataFileMagic;
  if (std::memcmp(header, kDataFileMagic, magicBytes) != 0) f.magic = HeaderFault::kMagic;
  DataFileHeader h{};
  std::memcpy(&h, header, f.have);
  const auto held = [&](size_t offset, HeaderFault fault) {
    return f.have < offset + sizeof(uint32_t) ? HeaderFault::kShort : fault;
  };
  f.version = held(offsetof(DataFileHeader, version),
                   h.version != kDataFileVersion ? HeaderFault::kVersion : HeaderFault::kNone);
  f.dataSize = held(offsetof(DataFileHeader, dataSize), h.dataSize == 0             ? HeaderFault::kNoData
                                                        : h.dataSize > kMaxDataSize ? HeaderFault::kTooLarge
                                                                                    : HeaderFault::kNone);
  f.dataArea = f.have < kDataFileHeaderSize ? HeaderFault::kShort
               : length < DataAreaEnd(h)    ? HeaderFault::kPastEnd
                                            : HeaderFault::kNone;
  f.dataFlag = held(offsetof(DataFileHeader, dataFlag), FlagFault(h));
  if (f.have == kDataFileHeaderSize)
    f.dataHeld = length < DataAreaEnd(h) ? length - kDataFileHeaderSize : h.dataSize;
  return f;
}

// Checks before the data area is read, in the load's order, over the
// fields as JudgeHeaderFields found them.
inline HeaderCheck CheckHeader(const HeaderFields& f) {
  const auto fault = [](HeaderFault what, size_t offset, uint32_t error) {
    return HeaderCheck{what, static_cast<uint8_t>(offset), static_cast<uint8_t>(error)};
  };
  if (f.magic != HeaderFault::kNone) return fault(f.magic, offsetof(DataFileHeader, magic), CMMSerial::BadFile);
  if (f.have < kDataFileHeaderSize) return fault(HeaderFault::kShort, f.have, CMMSerial::BadFile);
  if (f.version != HeaderFault::kNone)
    return fault(f.version, offsetof(DataFileHeader, version), CMMSerial::BadVersion);
  if (f.dataSize != HeaderFault::kNone) return fault(f.dataSize, offsetof(DataFileHeader, dataSize), CMMSerial::BadFile);
  if (f.dataArea != HeaderFault::kNone) return fault(f.dataArea, offsetof(DataFileHeader, dataSize), CMMSerial::BadFile);
  return HeaderCheck{};
}
// `header` holds the file's first min(length, 24) bytes, `length` is the
// file's length.
inline HeaderCheck CheckHeader(const uint8_t* header, uint64_t length) {
  return CheckHeader(JudgeHeaderFields(header, length));
}

// Checks once the whole data area is read, `crc` its CRC-32: the CRC, then
// the flag.
inline HeaderCheck CheckDataArea(const DataFileHeader& fields, uint32_t crc) {
  if (crc != fields.dataCrc) return {HeaderFault::kCrc, offsetof(DataFileHeader, dataCrc), CMMSerial::BadFile};
  if (FlagFault(fields) != HeaderFault::kNone)
    return {HeaderFault::kFlagged, offsetof(DataFileHeader, dataFlag), CMMSerial::FlaggedData};
  return HeaderCheck{};
}

}  // namespace qb
