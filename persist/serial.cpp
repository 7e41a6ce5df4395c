// The serializer's life and its in-memory operations: construction and
// destruction, encoding a value into the block, the header, decoding the
// block and giving it back. The file operations are in data_file.cpp.
#include "persist/serial.h"

#include <cstring>

#include "methods/crc32.h"
#include "persist/entry_reader.h"

namespace qb {
namespace {

// QueryInterface on the host callback; true when the host answered success
// with an interface.
template <class Interface>
bool Obtain(IMoaCallback* callback, const Guid& iid, Interface** out) {
  void* object = nullptr;
  if (callback->QueryInterface(&iid, &object) != kOk || object == nullptr) return false;
  *out = static_cast<Interface*>(object);
  return true;
}

}  // namespace

CMMSerial::CMMSerial(IMoaCallback* callback)
    : ready(false),
      lastError(NoError),
      dataSize(0),
      buffer(nullptr),
      header(nullptr),
      data(nullptr),
      dataFlag(false),
      memoryServices(nullptr),
      valueServices(nullptr),
      listServices(nullptr),
      fourByteRecordService(nullptr),
      wideRecordService(nullptr),
      symbolEpoch(0),
      longSymbol(0),
      symbolMemo{} {
  // The required services in a fixed order; the first refusal stops, and
  // what was obtained before it is held until destruction.
  if (callback == nullptr || !Obtain(callback, kIID_MemoryServices, &memoryServices) ||
      !Obtain(callback, kIID_ListServices, &listServices) ||
      !Obtain(callback, kIID_ValueServices, &valueServices) ||
      !Obtain(callback, kIID_Record4Service, &fourByteRecordService)) {
    lastError = ServiceMissing;
    return;
  }
  Obtain(callback, kIID_WideRecordService, &wideRecordService);  // may be absent
  ready = true;
}

CMMSerial::~CMMSerial() {
  FreeBlock();
  if (memoryServices != nullptr) memoryServices->Release();
  if (listServices != nullptr) listServices->Release();
  if (valueServices != nullptr) valueServices->Release();
  if (fourByteRecordService != nullptr) fourByteRecordService->Release();
  if (wideRecordService != nullptr) wideRecordService->Release();
  memoryServices = nullptr;
  listServices = nullptr;
  valueServices = nullptr;
  fourByteRecordService = nullptr;
  wideRecordService = nullptr;
  ready = false;
}

bool CMMSerial::Finish(uint32_t error) {
  lastError = error;
  return error == NoError;
}

void CMMSerial::FreeBlock() {
  if (buffer != nullptr && memoryServices != nullptr) memoryServices->Free(buffer);
  buffer = nullptr;
  header = nullptr;
  data = nullptr;
  dataSize = 0;
}

void CMMSerial::ReleaseBuffer() {
  FreeBlock();
  dataFlag = false;
}

uint32_t CMMSerial::Encode(const HostValue* value) {
  if (!ready) return NotReady;
  if (value == nullptr) return BadValue;
  const int32_t kind = KindOf(value);
  SizeReport measured;
  if (const uint32_t error = MeasureTop(value, kind, &measured); error != NoError) return error;

  FreeBlock();
  const uint32_t size = static_cast<uint32_t>(measured.total);  // at most kMaxDataSize
  buffer = static_cast<uint8_t*>(memoryServices->Alloc(kDataFileHeaderSize + size));
  if (buffer == nullptr) return OutOfMemory;
  data = buffer + kDataFileHeaderSize;
  dataSize = size;
  WriteCursor cursor{data, data + size};
  if (!WriteValue(value, kind, &cursor)) return BadValue;
  // Slack after the top entry (points and rects of integers take less than
  // counted) is zero, so equal values give equal files.
  std::memset(cursor.pos, 0, static_cast<size_t>(cursor.end - cursor.pos));
  dataFlag = false;
  FillHeader();
  return NoError;
}

bool CMMSerial::EncodeValue(const HostValue* value) {
  const uint32_t error = Encode(value);
  if (error != NoError) FreeBlock();
  return Finish(error);
}

void CMMSerial::FillHeader() {
  if (!ready || buffer == nullptr) return;
  DataFileHeader fields;
  std::memcpy(fields.magic, kDataFileMagic, sizeof fields.magic);
  fields.headerSize = kDataFileHeaderSize;
  fields.version = kDataFileVersion;
  fields.dataSize = dataSize;
  fields.dataCrc = Crc32(buffer + kDataFileHeaderSize, dataSize);
  fields.dataFlag = dataFlag ? 1u : 0u;
  std::memcpy(buffer, &fields, sizeof fields);
  header = buffer;
  data = buffer + kDataFileHeaderSize;
}

uint32_t CMMSerial::Decode(HostValue* slot) {
  if (slot == nullptr) return BadValue;
  if (!ready || buffer == nullptr || header == nullptr) return NotReady;
  if (dataFlag) return FlaggedData;
  EntryReader reader(data, dataSize);
  BeginSymbolMemo();
  return ReadValue(slot, &reader);
}

bool CMMSerial::DecodeValue(HostValue* slot) { return Finish(Decode(slot)); }

}  // namespace qb
