#include "cli/verdict.h"

#include <algorithm>
#include <cstring>

#include "cli/data_format.h"
#include "methods/crc32.h"

namespace quillhost {
namespace {

constexpr size_t kPiece = 64 * 1024;  // bytes read from the file at once, at least

}  // namespace

size_t DataFileStream::ReadHeader() {
  return std::fread(header_, 1, sizeof header_, file_);
}

bool DataFileStream::Fill(const uint8_t** pos, const uint8_t** end, size_t need) {
  size_t have = 0;
  if (*pos != nullptr) {
    have = static_cast<size_t>(*end - *pos);
    std::memmove(window_.data(), *pos, have);
  }
  if (window_.size() < std::max(need, kPiece)) window_.resize(std::max(need, kPiece));
  while (have < need && dataRead_ < dataSize_) {
    const size_t room = window_.size() - have;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(room, dataSize_ - dataRead_));
    const size_t got = std::fread(window_.data() + have, 1, want, file_);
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
  v.length = length;
  DataFileStream stream(file);
  const size_t got = stream.ReadHeader();
  if (got < qb::kDataFileHeaderSize) {
    v.fault = HeaderFault(got, "the file ends inside the " + std::to_string(qb::kDataFileHeaderSize) +
                                   "-byte header, after " + Plural(got, "byte", "bytes"));
    return v;
  }
  v.headerWhole = true;
  std::memcpy(&v.header, stream.header(), sizeof v.header);
  const qb::DataFileHeader& h = v.header;
  const uint32_t dataSizeAt = offsetof(qb::DataFileHeader, dataSize);
  if (std::memcmp(h.magic, qb::kDataFileMagic, sizeof h.magic) != 0) {
    v.fault = HeaderFault(0, "magic is " + HexBytes(h.magic, 4, " ") + ", not \"myDF\"");
  } else if (h.version != qb::kDataFileVersion) {
    v.fault = HeaderFault(offsetof(qb::DataFileHeader, version),
                          "version is " + std::to_string(h.version) + ", not " +
                              std::to_string(qb::kDataFileVersion));
  } else if (h.dataSize == 0) {
    v.fault = HeaderFault(dataSizeAt, "dataSize is 0");
  } else if (h.dataSize > qb::kMaxDataSize) {
    v.fault = HeaderFault(dataSizeAt, "dataSize " + std::to_string(h.dataSize) +
                                          " is more than a data file can hold (the header and it pass 4 GiB)");
  } else if (length < uint64_t{qb::kDataFileHeaderSize} + h.dataSize) {
    v.fault = HeaderFault(dataSizeAt, "dataSize " + std::to_string(h.dataSize) +
                                          " runs past the end of the file (" + Plural(length, "byte", "bytes") +
                                          ", " + std::to_string(qb::kDataFileHeaderSize) + " + " + std::to_string(h.dataSize) + " needed)");
  }
  if (!v.fault.empty()) return v;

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
  stream.Drain();
  v.crcChecked = true;
  v.crc = stream.crc();
  if (v.crc != h.dataCrc) {
    v.fault = HeaderFault(offsetof(qb::DataFileHeader, dataCrc),
                          "dataCrc mismatch: stored " + Hex32(h.dataCrc) + ", computed " + Hex32(v.crc) +
                              " over the data area");
  } else if (h.dataFlag != 0) {
    v.fault = HeaderFault(offsetof(qb::DataFileHeader, dataFlag),
                          "dataFlag is " + std::to_string(h.dataFlag) + ", not 0");
  } else if (!reader.Done()) {
    v.fault = StopSentence(reader.Fault());
  } else {
    v.loads = true;
  }
  return v;
}

}  // namespace quillhost
