// The data file as a tool reads it: a 24-byte little-endian header ("myDF",
// headerSize, version, dataSize, dataCrc, dataFlag) and the data area, one
// entry per value (a kind byte, then its payload), entries back to back.
// Every read asks for its bytes first; the first fault is kept for the end.
#include "cli/dump.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/data_format.h"
#include "hostsim/notation.h"
#include "persist/serial.h"

namespace quillhost {

using hostsim::HostValue;
using hostsim::Kind;

namespace {

class Dumper {
 public:
  Dumper(hostsim::Host& host, std::string_view file, const DumpOptions& options)
      : host_(host), file_(reinterpret_cast<const uint8_t*>(file.data())), size_(file.size()),
        options_(options) {}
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
  // A fault in the data area: "file offset N: why (data offset M)", the
  // file offset as a hex viewer shows it.
  void DataFault(size_t offset, const std::string& why) {
    Fault("file offset " + std::to_string(offset + kHeaderSize),
          why + " (data offset " + std::to_string(offset) + ")");
  }
  void Field(size_t offset, const char* name, const std::string& value, const std::string& check) {
    char b[48];
    std::snprintf(b, sizeof b, "  %2zu  %-10s  ", offset, name);
    out_ += b;
    out_ += value;
    if (value.size() < 24) out_.append(24 - value.size(), ' ');
    out_ += "  " + check + "\n";
  }
  void Line(size_t offset, size_t depth, const std::string& text, size_t length);
  std::string Shown(const HostValue& v) const {
    return hostsim::PrintCut(host_, v, options_.raw, options_.full ? 0 : kDumpTextLimit);
  }
  void Discard(Frame& f) {
    host_.release(f.value);
    host_.release(f.key);
    for (HostValue& c : f.coordinates) host_.release(c);
  }

  bool Header();
  void DataArea();
  bool Entry();  // false when decoding cannot go on
  bool Need(uint64_t n, const char* what);
  std::string Role() const;
  bool Text(bool symbol);
  bool Open(uint8_t kind);
  HostValue Close(Frame& f);
  void Deliver(HostValue v);

  hostsim::Host& host_;
  const uint8_t* file_;
  size_t size_;
  DumpOptions options_;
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

// One entry's line: file and data-area offsets, the tree, and with hex the
// entry's `length` bytes, 16 a row, each further row under the first with
// its own file offset. Unless full, rows past kDumpTextLimit bytes are cut.
void Dumper::Line(size_t offset, size_t depth, const std::string& text, size_t length) {
  constexpr size_t kRow = 16;
  char b[48];
  std::snprintf(b, sizeof b, "  %6zu  %6zu  ", offset + kHeaderSize, offset);
  out_ += b;
  length = std::min(length, avail_ - offset);
  const size_t shown = options_.full ? length : std::min(length, kDumpTextLimit);
  auto row = [&](size_t from) {
    const size_t n = std::min(kRow, shown - from);
    std::string hex = HexBytes(data_ + offset + from, n, " ");
    hex.resize(3 * kRow - 1, ' ');
    return hex + "  ";
  };
  if (options_.hex) out_ += row(0);
  // The tree's indent is at most the nesting limit, so a line stays short.
  out_.append(2 * depth, ' ');
  out_ += text + "\n";
  if (!options_.hex) return;
  for (size_t from = kRow; from < shown; from += kRow) {
    std::snprintf(b, sizeof b, "  %6zu  %6s  ", offset + from + kHeaderSize, "");
    out_ += b;
    out_ += row(from);
    out_.erase(out_.find_last_not_of(' ') + 1);
    out_ += "\n";
  }
  if (shown < length) {
    out_ += "                  ";
    out_ += options_.raw ? "..." : "\x85";
    out_ += " (" + std::to_string(length - shown) + " more bytes; --full shows them)\n";
  }
}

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
        DataFault(f.start,
              std::string(f.kind == FrameKind::kPoint ? "a point's" : "a rect's") +
                  " coordinate is not a number");
      f.coordinates.push_back(v);
      ++f.done;
      break;
    }
  }
}

// Whether `n` more bytes are there at the cursor; if not, the entry's line
// says it is cut off and the fault says by how much.
bool Dumper::Need(uint64_t n, const char* what) {
  const size_t at = cursor_;
  const size_t remaining = avail_ - at;
  if (n <= remaining) return true;
  Line(at, stack_.size(), Role() + what + ": cut off", remaining);
  DataFault(at, std::string("a ") + what + " entry needs " + std::to_string(n) +
                        " bytes, the data area has " + std::to_string(remaining) + " left");
  return false;
}

// "key: " or "value: " inside a property list.
std::string Dumper::Role() const {
  if (stack_.empty() || stack_.back().kind != FrameKind::kPropList) return std::string();
  return stack_.back().haveKey ? "value: " : "key: ";
}

// A symbol's or a string's entry: a 32-bit length, then the text and its 0
// byte. A symbol's length counts its 0 byte; a string's does not.
bool Dumper::Text(bool symbol) {
  const size_t at = cursor_;
  const char* what = symbol ? "symbol" : "string";
  if (!Need(5, what)) return false;
  const uint8_t* p = data_ + at;
  const uint32_t length = U32(p + 1);
  const uint64_t span = symbol ? uint64_t{length} : uint64_t{length} + 1;
  if (!Need(5 + span, what)) return false;
  const uint8_t* text = p + 5;
  const void* zero = span > 0 ? std::memchr(text, 0, static_cast<size_t>(span)) : nullptr;
  const size_t textLength = zero != nullptr
                                ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - text)
                                : static_cast<size_t>(span);
  const std::string_view bytes(reinterpret_cast<const char*>(text), textLength);
  HostValue v = symbol ? host_.symbol(bytes) : host_.string(bytes);
  std::string line = Role() + what + ", length " + std::to_string(length) + ": " + Shown(v);
  if (zero == nullptr) {
    DataFault(at, std::string("no 0 byte ends the ") + (symbol ? "name" : "text"));
  } else if (textLength + 1 < span) {
    line += " (ends at its first 0 byte)";
  }
  if (symbol && length == 0) DataFault(at, "a symbol's length 0 leaves no room for its 0 byte");
  if (symbol && length > 32) DataFault(at, "a symbol's length is at most 32, not " + std::to_string(length));
  Line(at, stack_.size(), line, static_cast<size_t>(5 + span));
  cursor_ += static_cast<size_t>(5 + span);
  Deliver(v);
  return true;
}

// A list's, property list's, point's or rect's entry opens a frame, unless
// it would pass the nesting limit that loading keeps: then decoding stops
// there, as loading does.
bool Dumper::Open(uint8_t kind) {
  const size_t at = cursor_;
  const bool counted = kind == qb::kKindList || kind == qb::kKindPropList;
  const char* what = kind == qb::kKindList       ? "list"
                     : kind == qb::kKindPropList ? "property list"
                     : kind == qb::kKindPoint    ? "point"
                                                 : "rect";
  if (counted && !Need(5, what)) return false;
  const size_t head = counted ? 5 : 1;
  if (stack_.size() >= static_cast<size_t>(qb::kMaxNesting)) {
    Line(at, stack_.size(), Role() + what + ": past the nesting limit, not read", head);
    DataFault(at, std::string("a ") + what + " nested " + std::to_string(stack_.size() + 1) +
                          " deep: the plug-in loads at most " + std::to_string(qb::kMaxNesting) +
                          " levels");
    return false;
  }
  Frame f;
  f.start = at;
  if (counted) {
    f.kind = kind == qb::kKindPropList ? FrameKind::kPropList : FrameKind::kList;
    f.count = U32(data_ + at + 1);
    f.value = kind == qb::kKindPropList ? host_.propList({}) : host_.list({});
    Line(at, stack_.size(),
         Role() + what + ", " +
             (kind == qb::kKindPropList ? Plural(f.count, "pair", "pairs")
                                        : Plural(f.count, "element", "elements")),
         head);
  } else {
    f.kind = kind == qb::kKindPoint ? FrameKind::kPoint : FrameKind::kRect;
    f.count = kind == qb::kKindPoint ? 2 : 4;
    Line(at, stack_.size(), Role() + what, head);
  }
  cursor_ += head;
  stack_.push_back(std::move(f));
  deepest_ = std::max(deepest_, stack_.size());
  return true;
}

// Reads the entry at the cursor: prints its line, and either delivers its
// value or opens its container. False when decoding cannot go on.
bool Dumper::Entry() {
  const size_t at = cursor_;
  const size_t depth = stack_.size();
  if (avail_ == at) {
    const Frame& f = stack_.back();
    DataFault(at, "the data area ends inside the container at data offset " +
                          std::to_string(f.start) + " (" + std::to_string(f.done) + " of " +
                          std::to_string(f.count) + " read)");
    return false;
  }
  const uint8_t* p = data_ + at;
  const uint8_t kind = p[0];
  switch (kind) {
    case qb::kKindVoid:
      Line(at, depth, Role() + "void", 1);
      cursor_ += 1;
      Deliver(HostValue{});
      return true;
    case qb::kKindInteger: {
      if (!Need(5, "integer")) return false;
      HostValue v = host_.integer(static_cast<int32_t>(U32(p + 1)));
      Line(at, depth, Role() + "integer " + Shown(v), 5);
      if (!stack_.empty() && (stack_.back().kind == FrameKind::kPoint ||
                              stack_.back().kind == FrameKind::kRect))
        ++integerCoordinates_;
      cursor_ += 5;
      Deliver(v);
      return true;
    }
    case qb::kKindSymbol:
    case qb::kKindString:
      return Text(kind == qb::kKindSymbol);
    case qb::kKindFloat: {
      if (!Need(9, "float")) return false;
      uint64_t bits = 0;
      for (int i = 8; i >= 1; --i) bits = bits << 8 | p[i];
      double d = 0;
      std::memcpy(&d, &bits, sizeof d);
      HostValue v = host_.floating(d);
      Line(at, depth, Role() + "float " + Shown(v), 9);
      cursor_ += 9;
      Deliver(v);
      return true;
    }
    case qb::kKindList:
    case qb::kKindPropList:
    case qb::kKindPoint:
    case qb::kKindRect:
      return Open(kind);
    case qb::kKindRecord4:
    case qb::kKindRecord16:
    case qb::kKindRecord64: {
      const size_t n = kind == qb::kKindRecord4 ? 4 : kind == qb::kKindRecord16 ? 16 : 64;
      const char* name = kind == qb::kKindRecord4 ? "record4" : kind == qb::kKindRecord16 ? "record16" : "record64";
      if (!Need(1 + n, name)) return false;
      HostValue v = host_.record(static_cast<Kind>(kind),
                                 std::string_view(reinterpret_cast<const char*>(p + 1), n));
      Line(at, depth, Role() + name + " " + HexBytes(p + 1, n, ""), 1 + n);
      cursor_ += 1 + n;
      Deliver(v);
      return true;
    }
    default: {
      char b[8];
      std::snprintf(b, sizeof b, "0x%02X", kind);
      Line(at, depth, Role() + "unknown kind " + b + ": read as void, 1 byte", 1);
      DataFault(at, std::string("unknown kind byte ") + b);
      cursor_ += 1;
      Deliver(HostValue{});
      return true;
    }
  }
}

void Dumper::DataArea() {
  out_ += "data area: " + Plural(avail_, "byte", "bytes") + " from file offset 24\n";
  out_ += options_.hex ? "    file    data  bytes                                            entry\n"
                       : "    file    data  entry\n";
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
    // A save sizes every point and rect coordinate as a float entry (9
    // bytes) and writes an integer one in 5, so each leaves 4 bytes unused.
    const uint64_t expected = 4 * integerCoordinates_;
    const uint64_t slack = avail_ - cursor_;
    out_ += "slack: " + Plural(slack, "byte", "bytes") +
            " of the data area after the last entry, which loading ignores; a save leaves 4 "
            "for each integer coordinate of a point or rect, so " +
            std::to_string(expected) + (expected == slack ? " were expected here\n" : " were expected (this file was not written so)\n");
    out_ += "nesting: " + Plural(deepest_, "container", "containers") + " deep (the plug-in loads up to " +
            std::to_string(qb::kMaxNesting) + ")\n";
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

bool DumpDataFile(hostsim::Host& host, std::string_view bytes, const DumpOptions& options,
                  std::string* report) {
  Dumper dumper(host, bytes, options);
  return dumper.Run(report);
}

}  // namespace quillhost
