// A reader over the fuzzer's bytes that never fails: every read past the end
// answers zeros, so any input decodes to some call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qbfuzz {

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool atEnd() const { return pos_ >= size_; }

  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }

  int32_t i32() {
    uint8_t b[4] = {u8(), u8(), u8(), u8()};
    uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return static_cast<int32_t>(v);
  }

  double f64() {
    uint8_t b[8];
    for (uint8_t& x : b) x = u8();
    double d;
    std::memcpy(&d, b, sizeof d);
    return d;
  }

  // A length byte, then up to that many bytes (fewer where the input ends).
  std::string_view text() {
    size_t n = u8();
    return bytes(n);
  }

  std::string_view bytes(size_t n) {
    if (n > size_ - pos_) n = size_ - pos_;  // pos_ <= size_ always holds
    std::string_view s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace qbfuzz
