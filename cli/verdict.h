// What Quillbank_loadData gives for a data file, as dump and the --why
// notes tell it: the file read from its start in pieces, judged by the
// plug-in's own walk of the data area (persist/entry_reader.h) and its
// checks in the plug-in's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "persist/entry_reader.h"
#include "persist/serial.h"

namespace quillhost {

// A data file read from its start, the header then the data area in
// pieces, with the CRC-32 of the data area bytes read so far. Holds one
// window of bytes: as large as the largest entry asked for at once, never
// the whole file.
class DataFileStream {
 public:
  // `file` is at its start.
  explicit DataFileStream(std::FILE* file) : file_(file) {}
  // Reads up to the 24 header bytes into header(); answers how many.
  size_t ReadHeader();
  const uint8_t* header() const { return header_; }
  // The data area comes next, `size` bytes of it (as far as the file holds).
  void BeginData(uint64_t size) { dataSize_ = size; }
  // The refill of an EntryReader over the data area (context: this).
  static bool Refill(void* self, const uint8_t** pos, const uint8_t** end, size_t need);
  // Up to `most` more bytes of the data area after what the reader took,
  // from *pos on, into *out (the rest after the top entry, its slack).
  void Rest(const uint8_t* pos, const uint8_t* end, uint64_t most, std::vector<uint8_t>* out);
  // Reads what is left of the data area; afterwards crc() covers all of it.
  void Drain();
  uint32_t crc() const { return crc_; }

 private:
  bool Fill(const uint8_t** pos, const uint8_t** end, size_t need);
  std::FILE* file_;
  uint8_t header_[qb::kDataFileHeaderSize] = {};
  std::vector<uint8_t> window_;
  uint64_t dataSize_ = 0;
  uint64_t dataRead_ = 0;
  uint32_t crc_ = 0;
};

// What Quillbank_loadData gives for a file: a value, or VOID for its first
// fault, checked in the plug-in's order (the header, the sizes against the
// file's length, the CRC, the flag, then the entries).
struct Verdict {
  bool loads = false;   // a value comes back (a saved VOID too)
  std::string fault;    // else the first fault's sentence
  uint64_t length = 0;  // the file's bytes
  qb::HeaderFields fields;      // what the header rule makes of each field
  qb::DataFileHeader header{};  // as far as the file holds it; the rest 0
  bool crcChecked = false;  // the data area was there whole
  uint32_t crc = 0;         // then its CRC-32
  uint8_t topKind = 0;      // the top entry's kind byte, once it loads
};

// Judges the file `file` (at its start) of `length` bytes. Reads it once,
// in pieces.
Verdict JudgeDataFile(std::FILE* file, uint64_t length);

}  // namespace quillhost
