/*
 * Reads a data file once, front to back, and finds whether it loads or which fault to report. The
 * header is judged alone; then an entry reader walks the data area, pulling bytes through Refill
 * into one sliding window. Fill, Rest and Drain share the count of bytes read and the running CRC,
 * so data bytes enter the CRC once, in file order. BeginData must come before them: with a size of
 * 0 they read nothing.
 */
#include "cli/verdict.h"

#include <algorithm>
#include <cstring>

#include "cli/fault_text.h"
#include "methods/crc32.h"

namespace quillhost {
namespace {

constexpr size_t kPiece = 64 * 1024;  // bytes read from the file at once, at least

}  // namespace

size_t DataFileStream::ReadHeader() {
  return std::fread(header_, 1, sizeof header_, file_);
}

// Moves the unread bytes to the window's front, then reads until `need` are there; earlier
// pointers into the window no longer hold. With 4 bytes left, 10 needed and a 65536-byte window,
// it asks the file for up to 65532.
bool DataFileStream::Fill(const uint8_t** pos, const uint8_t** end, size_t need) {
  size_t have = 0;
  if (*pos != nullptr) {
    have = static_cast<size_t>(*end - *pos);
    // Must precede the resize, which may free the buffer *pos points into.
    std::memmove(window_.data(), *pos, have);
  }
  if (window_.size() < std::max(need, kPiece)) window_.resize(std::max(need, kPiece));
  while (have < need && dataRead_ < dataSize_) {
    const size_t room = window_.size() - have;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(room, dataSize_ - dataRead_));
    const size_t got = std::fread(window_.data() + have, 1, want, file_);
    // End of file or a read error: fewer than `need` bytes are there, so the answer is false.
    if (got == 0) break;
    crc_ = qb::Crc32(window_.data() + have, got, crc_);
    dataRead_ += got;
    have += got;
  }
  *pos = window_.data();
  *end = window_.data() + have;
  return have >= need;
}

bool DataFileStream::Refill(void* self, const uint8_t** pos, const uint8_t** end, size_t need) {
  return static_cast<DataFileStream*>(self)->Fill(pos, end, need);
}

void DataFileStream::Rest(const uint8_t* pos, const uint8_t* end, uint64_t most, std::vector<uint8_t>* out) {
  out->assign(pos, pos + std::min<uint64_t>(most, static_cast<uint64_t>(end - pos)));
  while (out->size() < most && dataRead_ < dataSize_) {
    uint8_t piece[4096];
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>({sizeof piece, most - out->size(), dataSize_ - dataRead_}));
    const size_t got = std::fread(piece, 1, want, file_);
    if (got == 0) break;
    crc_ = qb::Crc32(piece, got, crc_);
    dataRead_ += got;
    out->insert(out->end(), piece, piece + got);
  }
}

void DataFileStream::Drain() {
  uint8_t piece[kPiece];
  while (dataRead_ < dataSize_) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof piece, dataSize_ - dataRead_));
    const size_t got = std::fread(piece, 1, want, file_);
    if (got == 0) break;
    crc_ = qb::Crc32(piece, got, crc_);
    dataRead_ += got;
  }
}

Verdict JudgeDataFile(std::FILE* file, uint64_t length) {
  Verdict v;
  DataFileStream stream(file);
  const size_t got = stream.ReadHeader();
  // The bytes there decide, should the file have changed since its length
  // was taken.
  if (got < qb::kDataFileHeaderSize) length = got;
  v.length = length;
  v.fields = qb::JudgeHeaderFields(stream.header(), length);
  const qb::HeaderCheck check = qb::CheckHeader(v.fields);
  std::memcpy(&v.header, stream.header(), v.fields.have);
  if (check.fault != qb::HeaderFault::kNone) {
    v.fault = HeaderSentence(check, stream.header(), length, 0);
    return v;
  }
  const qb::DataFileHeader& h = v.header;

  // The whole data area is there: walk it (the CRC comes along), then read
  // the rest for the CRC.
  stream.BeginData(h.dataSize);
  qb::EntryReader reader(h.dataSize, &DataFileStream::Refill, &stream);
  // Long texts read through in pieces, so that no window holds one whole.
  uint8_t cut[qb::kCountedHead + kPiece / 16];
  reader.CutTexts(cut, kPiece / 16);
  qb::Entry entry;
  bool first = true;
  while (reader.Next(&entry)) {
    if (first) v.topKind = entry.kind;
    first = false;
  }
  // The walk can stop at a fault before the data area ends, and the CRC needs the remaining bytes
  // too.
  stream.Drain();
  v.crcChecked = true;
  v.crc = stream.crc();
  // A fault found here is told ahead of an entry fault, though the walk ran first.
  if (const qb::HeaderCheck area = qb::CheckDataArea(h, v.crc); area.fault != qb::HeaderFault::kNone)
    v.fault = HeaderSentence(area, stream.header(), length, v.crc);
  else if (!reader.Done())
    v.fault = StopSentence(reader.Fault());
  else
    v.loads = true;
  return v;
}

}  // namespace quillhost
