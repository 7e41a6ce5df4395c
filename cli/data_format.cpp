#include "cli/data_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "methods/crc32.h"

namespace quillhost {
namespace {

constexpr size_t kPiece = 64 * 1024;  // bytes read from the file at once, at least

}  // namespace

std::string Hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

std::string HexBytes(const uint8_t* p, size_t n, const char* gap) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) s += gap;
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string HeaderFault(uint64_t fileOffset, const std::string& reason) {
  return "file offset " + std::to_string(fileOffset) + ": " + reason;
}

std::string DataFault(uint64_t dataOffset, const std::string& reason) {
  return "file offset " + std::to_string(dataOffset + qb::kDataFileHeaderSize) + " (data offset " +
         std::to_string(dataOffset) + "): " + reason;
}

std::string StopSentence(const qb::ReadFault& fault) {
  const char* name = qb::KindName(fault.kind);
  const std::string what = name != nullptr ? name : "entry";
  switch (fault.stop) {
    case qb::ReadStop::kCut:
      return DataFault(fault.offset, "a " + what + " entry needs " + std::to_string(fault.need) +
                                         " bytes, the data area has " + std::to_string(fault.left) + " left");
    case qb::ReadStop::kEndInContainer:
      return DataFault(fault.offset,
                       "the data area ends inside the " + what + " at file offset " +
                           std::to_string(fault.container + qb::kDataFileHeaderSize) + ", " +
                           std::to_string(fault.read) + " of its " +
                           Plural(fault.kind == qb::kKindPropList ? 2 * uint64_t{fault.count} : fault.count,
                                  "entry", "entries") +
                           " read");
    case qb::ReadStop::kTooDeep:
      return DataFault(fault.offset, "a " + what + " nested " + std::to_string(qb::kMaxNesting + 1) +
                                         " deep: the plug-in loads at most " +
                                         std::to_string(qb::kMaxNesting) + " levels");
    case qb::ReadStop::kCountTooLarge:
      return DataFault(fault.offset,
                       "the " + what + " claims " +
                           Plural(fault.count, fault.kind == qb::kKindPropList ? "pair" : "element",
                                  fault.kind == qb::kKindPropList ? "pairs" : "elements") +
                           ", more than the " + Plural(fault.left, "byte", "bytes") + " after its head can hold");
    case qb::ReadStop::kNone:
      break;
  }
  return DataFault(fault.offset, "no fault");
}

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

void DataFileStream::Drain(const uint8_t*, const uint8_t*) {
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
  qb::Entry entry;
  bool first = true;
  while (reader.Next(&entry)) {
    if (first) v.topKind = entry.kind;
    first = false;
  }
  stream.Drain(reader.WindowStart(), reader.WindowEnd());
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
