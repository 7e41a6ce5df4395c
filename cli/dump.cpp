// The data file as a tool reads it: a 24-byte little-endian header ("myDF",
// headerSize, version, dataSize, dataCrc, dataFlag) and the data area, one
// entry per value (a kind byte, then its payload), entries back to back.
// Every read asks for its bytes first; the first fault is kept for the end.
#include "cli/dump.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/data_format.h"
#include "hostsim/notation.h"

namespace quillhost {

using hostsim::HostValue;
using hostsim::Kind;

namespace {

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

class Dumper {
 public:
  Dumper(hostsim::Host& host, std::string_view file, bool raw)
      : host_(host), file_(reinterpret_cast<const uint8_t*>(file.data())), size_(file.size()),
        raw_(raw) {}
  ~Dumper() {
    for (Frame& f : stack_) Discard(f);
    host_.release(top_);
  }

  bool Run(std::string* report);

 private:
  enum class FrameKind { kList, kPropList, kPoint, kRect };
  struct Frame {
    FrameKind kind = FrameKind::kList;
    size_t start = 0;    // data-area offset of the container's entry
    uint64_t count = 0;  // elements, pairs, or coordinates
    uint64_t done = 0;
    HostValue value{};                // list or property list being filled
    HostValue key{};                  // a property list's key awaiting its value
    bool haveKey = false;
    std::vector<HostValue> coordinates;  // a point's or rect's
  };

  void Fault(const std::string& where, const std::string& why) {
    if (!faulty_) {
      faulty_ = true;
      firstFault_ = where + ": " + why;
    }
  }
  std::string DataAt(size_t offset) const {
    return "data offset " + std::to_string(offset) + " (file offset " +
           std::to_string(offset + kHeaderSize) + ")";
  }
  void Field(size_t offset, const char* name, const std::string& value, const std::string& check) {
    char b[48];
    std::snprintf(b, sizeof b, "  %2zu  %-10s  ", offset, name);
    out_ += b;
    out_ += value;
    if (value.size() < 24) out_.append(24 - value.size(), ' ');
    out_ += "  " + check + "\n";
  }
  void Line(size_t offset, size_t depth, const std::string& text) {
    char b[24];
    std::snprintf(b, sizeof b, "  %6zu  ", offset);
    out_ += b;
    out_.append(2 * depth, ' ');
    out_ += text + "\n";
  }
  std::string Shown(const HostValue& v) const { return hostsim::Print(host_, v, raw_); }
  void Discard(Frame& f) {
    host_.release(f.value);
    host_.release(f.key);
    for (HostValue& c : f.coordinates) host_.release(c);
  }

  bool Header();
  void DataArea();
  bool Entry();  // false when decoding cannot go on
  HostValue Close(Frame& f);
  void Deliver(HostValue v);

  hostsim::Host& host_;
  const uint8_t* file_;
  size_t size_;
  bool raw_;
  std::string out_;
  bool faulty_ = false;
  std::string firstFault_;

  // The data area and the decoder's state.
  uint32_t dataSize_ = 0;
  const uint8_t* data_ = nullptr;
  size_t avail_ = 0;   // data-area bytes the file holds (at most dataSize_)
  size_t cursor_ = 0;
  std::vector<Frame> stack_;
  HostValue top_{};
  bool complete_ = false;
  uint64_t integerCoordinates_ = 0;
  size_t deepest_ = 0;  // containers open at once, at most
};

// Header fields in file order; each line shows what is stored and its check.
bool Dumper::Header() {
  out_ += "file: " + Plural(size_, "byte", "bytes") + "\n";
  out_ += "header (file offsets 0-23)\n";
  if (size_ < kHeaderSize)
    Fault("file offset " + std::to_string(size_),
          "the file ends inside the 24-byte header, after " + Plural(size_, "byte", "bytes"));
  auto has = [&](size_t offset) { return offset + 4 <= size_; };

  if (has(0)) {
    const bool ok = std::memcmp(file_, "myDF", 4) == 0;
    std::string ascii = "\"";
    for (int i = 0; i < 4; ++i)
      ascii += (file_[i] >= 0x20 && file_[i] < 0x7F) ? static_cast<char>(file_[i]) : '.';
    Field(0, "magic", HexBytes(file_, 4, " ") + " " + ascii + "\"",
          ok ? "ok" : "FAULT: not \"myDF\" (6D 79 44 46)");
    if (!ok) Fault("file offset 0", "magic is " + HexBytes(file_, 4, " ") + ", not \"myDF\"");
  } else {
    Field(0, "magic", "(missing)", "FAULT");
  }
  if (has(4)) {
    const uint32_t v = U32(file_ + 4);
    Field(4, "headerSize", std::to_string(v), v == kHeaderSize ? "ok" : "FAULT: not 24");
    if (v != kHeaderSize)
      Fault("file offset 4", "headerSize is " + std::to_string(v) + ", not 24");
  } else {
    Field(4, "headerSize", "(missing)", "FAULT");
  }
  if (has(8)) {
    const uint32_t v = U32(file_ + 8);
    Field(8, "version", std::to_string(v), v == kFileVersion ? "ok" : "FAULT: not 256");
    if (v != kFileVersion)
      Fault("file offset 8", "version is " + std::to_string(v) + ", not 256");
  } else {
    Field(8, "version", "(missing)", "FAULT");
  }
  if (!has(12)) {
    Field(12, "dataSize", "(missing)", "FAULT");
    Field(16, "dataCrc", "(missing)", "FAULT");
    Field(20, "dataFlag", "(missing)", "FAULT");
    return false;
  }
  dataSize_ = U32(file_ + 12);
  const uint64_t wanted = uint64_t{kHeaderSize} + dataSize_;
  const size_t afterHeader = size_ > kHeaderSize ? size_ - kHeaderSize : 0;
  avail_ = dataSize_ < afterHeader ? dataSize_ : afterHeader;
  data_ = size_ > kHeaderSize ? file_ + kHeaderSize : nullptr;
  std::string check;
  if (dataSize_ == 0) {
    check = "FAULT: 0, a data area is never empty";
    Fault("file offset 12", "dataSize is 0");
  } else if (wanted > size_) {
    check = "FAULT: the file holds " + Plural(afterHeader, "byte", "bytes") + " after the header";
    Fault("file offset 12", "dataSize " + std::to_string(dataSize_) + " runs past the end of the file (" +
                                Plural(size_, "byte", "bytes") + ", 24 + " + std::to_string(dataSize_) +
                                " needed)");
  } else if (wanted < size_) {
    check = "ok; " + Plural(size_ - wanted, "byte", "bytes") + " after the data area are ignored";
  } else {
    check = "ok: 24 + " + std::to_string(dataSize_) + " = file length";
  }
  Field(12, "dataSize", std::to_string(dataSize_), check);

  if (has(16)) {
    const uint32_t stored = U32(file_ + 16);
    if (dataSize_ != 0 && wanted <= size_) {
      const uint32_t computed = Crc32(data_, dataSize_);
      Field(16, "dataCrc", Hex32(stored),
            computed == stored ? "ok: computed " + Hex32(computed)
                               : "FAULT: computed " + Hex32(computed));
      if (computed != stored)
        Fault("file offset 16", "dataCrc mismatch: stored " + Hex32(stored) + ", computed " +
                                    Hex32(computed) + " over the data area");
    } else {
      Field(16, "dataCrc", Hex32(stored), "not checked: the data area is not whole");
    }
  } else {
    Field(16, "dataCrc", "(missing)", "FAULT");
  }
  if (has(20)) {
    const uint32_t flag = U32(file_ + 20);
    Field(20, "dataFlag", std::to_string(flag), flag == 0 ? "ok" : "FAULT: set, so loading refuses it");
    if (flag != 0) Fault("file offset 20", "dataFlag is " + std::to_string(flag) + ", not 0");
  } else {
    Field(20, "dataFlag", "(missing)", "FAULT");
  }
  return size_ > kHeaderSize && dataSize_ != 0;
}

// A finished container's value; a point or rect whose coordinates are not
// all there, or not all numbers, is void.
HostValue Dumper::Close(Frame& f) {
  HostValue v{};
  switch (f.kind) {
    case FrameKind::kList:
    case FrameKind::kPropList:
      v = f.value;
      f.value = HostValue{};
      break;
    case FrameKind::kPoint:
    case FrameKind::kRect:
      if (f.done == f.count) v = host_.pointOf(f.coordinates);
      break;
  }
  Discard(f);
  return v;
}

// Hands a finished value (a reference the dumper holds) to its container.
void Dumper::Deliver(HostValue v) {
  if (stack_.empty()) {
    top_ = v;
    return;
  }
  Frame& f = stack_.back();
  switch (f.kind) {
    case FrameKind::kList:
      host_.append(f.value, v);
      host_.release(v);
      ++f.done;
      break;
    case FrameKind::kPropList:
      if (!f.haveKey) {
        f.key = v;
        f.haveKey = true;
      } else {
        host_.appendPair(f.value, f.key, v);
        host_.release(f.key);
        host_.release(v);
        f.haveKey = false;
        ++f.done;
      }
      break;
    case FrameKind::kPoint:
    case FrameKind::kRect: {
      const Kind k = host_.kind(v);
      if (k != Kind::kInteger && k != Kind::kFloat)
        Fault(DataAt(f.start),
              std::string(f.kind == FrameKind::kPoint ? "a point's" : "a rect's") +
                  " coordinate is not a number");
      f.coordinates.push_back(v);
      ++f.done;
      break;
    }
  }
}

// Reads the entry at the cursor: prints its line, and either delivers its
// value or opens its container.
bool Dumper::Entry() {
  const size_t at = cursor_;
  const size_t depth = stack_.size();
  const size_t remaining = avail_ - at;
  std::string role;
  if (!stack_.empty() && stack_.back().kind == FrameKind::kPropList)
    role = stack_.back().haveKey ? "value: " : "key: ";
  auto need = [&](uint64_t n, const char* what) {
    if (n <= remaining) return true;
    Line(at, depth, role + what + ": cut off");
    Fault(DataAt(at), std::string("a ") + what + " entry needs " + std::to_string(n) +
                          " bytes, the data area has " + std::to_string(remaining) + " left");
    return false;
  };
  if (remaining == 0) {
    const Frame& f = stack_.back();
    Fault(DataAt(at), "the data area ends inside the container at data offset " +
                          std::to_string(f.start) + " (" + std::to_string(f.done) + " of " +
                          std::to_string(f.count) + " read)");
    return false;
  }
  const uint8_t* p = data_ + at;
  const uint8_t kind = p[0];
  switch (kind) {
    case 0:
      Line(at, depth, role + "void");
      cursor_ += 1;
      Deliver(HostValue{});
      return true;
    case 1: {
      if (!need(5, "integer")) return false;
      HostValue v = host_.integer(static_cast<int32_t>(U32(p + 1)));
      Line(at, depth, role + "integer " + Shown(v));
      if (!stack_.empty() && (stack_.back().kind == FrameKind::kPoint ||
                              stack_.back().kind == FrameKind::kRect))
        ++integerCoordinates_;
      cursor_ += 5;
      Deliver(v);
      return true;
    }
    case 2:
    case 3: {
      const bool symbol = kind == 2;
      if (!need(5, symbol ? "symbol" : "string")) return false;
      const uint32_t length = U32(p + 1);
      // A symbol's length counts its 0 byte; a string's does not.
      const uint64_t span = symbol ? uint64_t{length} : uint64_t{length} + 1;
      if (!need(5 + span, symbol ? "symbol" : "string")) return false;
      const uint8_t* text = p + 5;
      const void* zero = span > 0 ? std::memchr(text, 0, static_cast<size_t>(span)) : nullptr;
      const size_t textLength =
          zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - text)
                          : static_cast<size_t>(span);
      const std::string_view bytes(reinterpret_cast<const char*>(text), textLength);
      HostValue v = symbol ? host_.symbol(bytes) : host_.string(bytes);
      std::string line = role + (symbol ? "symbol" : "string") + ", length " +
                         std::to_string(length) + ": " + Shown(v);
      if (zero == nullptr) {
        Fault(DataAt(at), std::string("no 0 byte ends the ") + (symbol ? "name" : "text"));
      } else if (textLength + 1 < span) {
        line += " (ends at its first 0 byte)";
      }
      if (symbol && length == 0) Fault(DataAt(at), "a symbol's length 0 leaves no room for its 0 byte");
      if (symbol && length > 32) Fault(DataAt(at), "a symbol's length is at most 32, not " + std::to_string(length));
      Line(at, depth, line);
      cursor_ += static_cast<size_t>(5 + span);
      Deliver(v);
      return true;
    }
    case 6: {
      if (!need(9, "float")) return false;
      uint64_t bits = 0;
      for (int i = 8; i >= 1; --i) bits = bits << 8 | p[i];
      double d = 0;
      std::memcpy(&d, &bits, sizeof d);
      HostValue v = host_.floating(d);
      Line(at, depth, role + "float " + Shown(v));
      cursor_ += 9;
      Deliver(v);
      return true;
    }
    case 7:
    case 10: {
      const bool props = kind == 10;
      if (!need(5, props ? "property list" : "list")) return false;
      const uint32_t count = U32(p + 1);
      Line(at, depth, role + (props ? "property list, " + Plural(count, "pair", "pairs")
                                    : "list, " + Plural(count, "element", "elements")));
      cursor_ += 5;
      Frame f;
      f.kind = props ? FrameKind::kPropList : FrameKind::kList;
      f.start = at;
      f.count = count;
      f.value = props ? host_.propList({}) : host_.list({});
      stack_.push_back(std::move(f));
      if (stack_.size() > deepest_) deepest_ = stack_.size();
      return true;
    }
    case 8:
    case 9: {
      const bool point = kind == 8;
      Line(at, depth, role + (point ? "point" : "rect"));
      cursor_ += 1;
      Frame f;
      f.kind = point ? FrameKind::kPoint : FrameKind::kRect;
      f.start = at;
      f.count = point ? 2 : 4;
      stack_.push_back(std::move(f));
      if (stack_.size() > deepest_) deepest_ = stack_.size();
      return true;
    }
    case 18:
    case 22:
    case 23: {
      const size_t n = kind == 18 ? 4 : kind == 22 ? 16 : 64;
      const char* name = kind == 18 ? "record4" : kind == 22 ? "record16" : "record64";
      if (!need(1 + n, name)) return false;
      HostValue v = host_.record(static_cast<Kind>(kind),
                                 std::string_view(reinterpret_cast<const char*>(p + 1), n));
      Line(at, depth, role + name + " " + HexBytes(p + 1, n, ""));
      cursor_ += 1 + n;
      Deliver(v);
      return true;
    }
    default: {
      char b[8];
      std::snprintf(b, sizeof b, "0x%02X", kind);
      Line(at, depth, role + "unknown kind " + b + ": read as void, 1 byte");
      Fault(DataAt(at), std::string("unknown kind byte ") + b);
      cursor_ += 1;
      Deliver(HostValue{});
      return true;
    }
  }
}

void Dumper::DataArea() {
  out_ += "data area: " + Plural(avail_, "byte", "bytes") +
          " from file offset 24; entry offsets below count from its first byte\n";
  bool going = true;
  while (going) {
    if (!stack_.empty() && stack_.back().done == stack_.back().count) {
      Frame f = std::move(stack_.back());
      stack_.pop_back();
      Deliver(Close(f));
    } else {
      going = Entry();
    }
    if (stack_.empty() && going) break;  // the top entry is whole
  }
  complete_ = going;
  // A decode that stopped early still shows what it read.
  while (!stack_.empty()) {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    Deliver(Close(f));
  }
  if (complete_) {
    out_ += "slack: " + Plural(avail_ - cursor_, "byte", "bytes") + " after the top entry (" +
            std::to_string(4 * integerCoordinates_) + " expected: 4 per integer coordinate)\n";
    out_ += "nesting: " + Plural(deepest_, "container", "containers") + " deep\n";
  }
}

bool Dumper::Run(std::string* report) {
  if (Header()) DataArea();
  if (complete_) out_ += "value: " + Shown(top_) + "\n";
  else if (data_ != nullptr && avail_ > 0) out_ += "value, as far as it decodes: " + Shown(top_) + "\n";
  out_ += faulty_ ? "first fault: " + firstFault_ + "\n" : "sound: no faults\n";
  *report = std::move(out_);
  return !faulty_;
}

}  // namespace

bool DumpDataFile(hostsim::Host& host, std::string_view bytes, bool raw, std::string* report) {
  Dumper dumper(host, bytes, raw);
  return dumper.Run(report);
}

}  // namespace quillhost
