// quillhost dump. Three reads of the file, each in pieces: the verdict (the
// plug-in's checks and its walk of the data area), the value it loads as,
// then the header and the entry tree. Standard input that is not a regular
// file is first copied to a temporary file, so that it can be read again.
#include "cli/dump.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/codepage.h"
#include "cli/fault_text.h"
#include "cli/platform.h"
#include "cli/verdict.h"
#include "hostsim/host.h"
#include "hostsim/notation.h"
#include "persist/entry_reader.h"


namespace quillhost {

using hostsim::HostValue;

namespace {

constexpr int kExitLoads = 0;
constexpr int kExitVoid = 1;
constexpr size_t kRow = 16;  // bytes in a --hex row

// ---------------------------------------------------------------------------
// Opening: the name through OpenDataFile (cli/platform.h), which never waits
// on a FIFO or a device.

// Standard input as a file that can be read again from its start: itself
// when it is a regular file, else a temporary copy.
std::FILE* OpenStandardInput(std::string* why) {
  if (IsRegular(stdin)) return stdin;
  std::FILE* copy = std::tmpfile();
  if (copy == nullptr) {
    *why = std::string("no temporary file to hold it (") + std::strerror(errno) + ")";
    return nullptr;
  }
  char piece[65536];
  size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, stdin)) > 0) {
    if (std::fwrite(piece, 1, n, copy) != n) {
      *why = "the temporary copy of it could not be written";
      std::fclose(copy);
      return nullptr;
    }
  }
  if (std::ferror(stdin) || std::fflush(copy) != 0) {
    *why = "it could not be read";
    std::fclose(copy);
    return nullptr;
  }
  return copy;
}

// ---------------------------------------------------------------------------
// Printing

// Standard output, text in the host's code page turned into the terminal's
// (unless raw). Long lines go out in pieces, so nothing waits for a line's end.
class Out {
 public:
  explicit Out(bool raw) : raw_(raw) {}
  ~Out() { Flush(); }
  Out& operator<<(const std::string& text) {
    pending_ += text;
    if (pending_.size() >= 65536) Flush();
    return *this;
  }
  void EndLine() {
    pending_ += '\n';
    Flush();
  }
  void Flush() {
    if (pending_.empty()) return;
    const std::string shown = raw_ ? pending_ : CodePageToUtf8(pending_);
    if (std::fwrite(shown.data(), 1, shown.size(), stdout) != shown.size()) failed_ = true;
    pending_.clear();
  }
  // Standard output is gone (a pipe's reader ended): nothing more is read.
  bool failed() const { return failed_; }

 private:
  bool raw_;
  bool failed_ = false;
  std::string pending_;
};

bool IsNumber(uint8_t kind) { return kind == qb::kKindInteger || kind == qb::kKindFloat; }
bool IsShape(uint8_t kind) { return kind == qb::kKindPoint || kind == qb::kKindRect; }

// The value of an entry that holds no others, as loading makes it.
HostValue ScalarOf(hostsim::Host& host, const qb::Entry& e) {
  const uint8_t* payload = e.bytes + 1;
  switch (e.kind) {
    case qb::kKindInteger: return host.integer(static_cast<int32_t>(qb::LoadLE32(payload)));
    case qb::kKindFloat: {
      double d;
      std::memcpy(&d, payload, sizeof d);
      return host.floating(d);
    }
    case qb::kKindString: return host.string(std::string_view(e.text(), e.textLength));
    case qb::kKindSymbol: return host.symbol(std::string_view(e.text(), e.textLength));
    case qb::kKindRecord4:
    case qb::kKindRecord16:
    case qb::kKindRecord64:
      return host.record(static_cast<hostsim::Kind>(e.kind),
                         std::string_view(reinterpret_cast<const char*>(payload), static_cast<size_t>(e.size - 1)));
    default: return HostValue{};
  }
}

// Which entries of the walk are shown: a container's first `limit` entries
// (pairs of a property list); below a hidden one nothing is.
class Shown {
 public:
  explicit Shown(uint64_t limit) : limit_(limit) {}
  struct Frame {
    uint8_t kind;
    uint32_t count;
    bool hidden;     // the container itself is not shown
    bool cut;        // some of its entries are not shown
    bool zero;       // a coordinate that is not a number: shown as 0
    uint64_t next;   // entries begun in it (a property list counts keys and values)
  };
  // Whether entry e is shown; opens its frame when it is a container.
  bool Enter(const qb::Entry& e, bool zeroIfNotNumber) {
    bool hidden = false, zero = false;
    index_ = 0;
    if (!stack_.empty()) {
      Frame& parent = stack_.back();
      index_ = parent.next++;
      const uint64_t place = parent.kind == qb::kKindPropList ? index_ / 2 : index_;
      hidden = parent.hidden || parent.zero;
      if (!hidden && place >= limit_) {
        hidden = true;
        parent.cut = true;
      }
      zero = !hidden && zeroIfNotNumber && IsShape(parent.kind) && !IsNumber(e.kind);
    }
    if (qb::IsContainer(e.kind)) stack_.push_back(Frame{e.kind, e.count, hidden, false, zero, 0});
    lastZero_ = zero;
    return !hidden;
  }
  bool zero() const { return lastZero_; }
  // The place of the entry last entered in its container, from 0.
  uint64_t index() const { return index_; }
  // Pops a frame that the walk closed.
  Frame Close() {
    Frame f = stack_.back();
    stack_.pop_back();
    return f;
  }
  uint64_t more(const Frame& f) const { return f.count - std::min<uint64_t>(f.count, limit_); }

 private:
  uint64_t limit_;
  std::vector<Frame> stack_;
  bool lastZero_ = false;
  uint64_t index_ = 0;
};

// ---------------------------------------------------------------------------
// The report

class Dumper {
 public:
  Dumper(std::FILE* file, const DumpOptions& options)
      : file_(file), options_(options), out_(options.raw),
        limit_(options.full ? UINT64_MAX : options.entries) {}
  int Run();

 private:
  std::string Show(const HostValue& v) const {
    return hostsim::PrintCut(host_, v, options_.raw, options_.full ? 0 : kDumpTextLimit);
  }
  void Value();
  void Header();
  void Field(size_t index, const std::string& value, const std::string& check);
  void Tree();
  void Line(const qb::Entry& e, size_t bytes, const std::string& text);
  void HexRows(uint64_t dataOffset, const uint8_t* bytes, size_t n, bool firstRowShown);
  std::string Describe(const qb::Entry& e, bool zero);
  std::string Role(uint64_t index, int depth) const;
  void Stopped(const qb::ReadFault& fault);
  void Slack(qb::EntryReader& reader, DataFileStream& stream);

  std::FILE* file_;
  DumpOptions options_;
  Out out_;
  uint64_t limit_;
  mutable hostsim::Host host_;
  Verdict verdict_;
  uint64_t notes_ = 0;
  uint64_t integerCoordinates_ = 0;
  int deepest_ = 0;
  std::vector<uint8_t> kinds_;  // the kinds of the containers open in the tree
};

// "loads as: VALUE", the value printed as the walk goes: texts cut and
// containers shown to their limit (unless full), a coordinate that is not a
// number as the 0 loading leaves.
void Dumper::Value() {
  out_ << "loads as: ";
  DataFileStream stream(file_);
  stream.ReadHeader();
  stream.BeginData(verdict_.header.dataSize);
  qb::EntryReader reader(verdict_.header.dataSize, &DataFileStream::Refill, &stream);
  Shown shown(limit_);
  qb::Entry e;
  while (!out_.failed() && reader.Next(&e)) {
    const bool visible = shown.Enter(e, true);
    if (visible) {
      const uint64_t index = shown.index();
      if (index > 0) out_ << (e.depth > 0 && kinds_.back() == qb::kKindPropList && index % 2 == 1 ? ": " : ", ");
      if (shown.zero()) {
        out_ << "0";
      } else if (e.kind == qb::kKindList || e.kind == qb::kKindPropList) {
        out_ << (e.kind == qb::kKindPropList && e.count == 0 ? "[:" : "[");
      } else if (IsShape(e.kind)) {
        out_ << (e.kind == qb::kKindPoint ? "point(" : "rect(");
      } else {
        HostValue v = ScalarOf(host_, e);
        out_ << Show(v);
        host_.release(v);
      }
    }
    if (qb::IsContainer(e.kind)) kinds_.push_back(e.kind);
    for (int i = 0; i < e.closes; ++i) {
      const Shown::Frame f = shown.Close();
      kinds_.pop_back();
      if (f.hidden || f.zero) continue;
      if (f.cut) out_ << ", ... " + Plural(shown.more(f), "more entry", "more entries");
      out_ << (IsShape(f.kind) ? ")" : "]");
    }
  }
  out_.EndLine();
}

void Dumper::Field(size_t index, const std::string& value, const std::string& check) {
  char b[48];
  std::snprintf(b, sizeof b, "  %2u  %-10s  ", static_cast<unsigned>(qb::kHeaderFields[index].offset),
                qb::kHeaderFields[index].name);
  std::string line = b + value;
  if (value.size() < 24) line.append(24 - value.size(), ' ');
  out_ << line + "  " + check;
  out_.EndLine();
}

// The header's fields in file order, each with what loading makes of it.
void Dumper::Header() {
  out_ << "file: " + Plural(verdict_.length, "byte", "bytes");
  out_.EndLine();
  out_ << "header (file offsets 0-" + std::to_string(qb::kDataFileHeaderSize - 1) + ")";
  out_.EndLine();
  if (!verdict_.headerWhole) {
    for (size_t i = 0; i < std::size(qb::kHeaderFields); ++i) Field(i, "(missing)", "FAULT");
    return;
  }
  const qb::DataFileHeader& h = verdict_.header;
  const bool magicOk = std::memcmp(h.magic, qb::kDataFileMagic, 4) == 0;
  std::string ascii = "\"";
  for (uint8_t c : h.magic) ascii += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
  Field(0, HexBytes(h.magic, 4, " ") + " " + ascii + "\"", magicOk ? "ok" : "FAULT: not \"myDF\" (" + HexBytes(qb::kDataFileMagic, 4, " ") + ")");
  if (h.headerSize == qb::kDataFileHeaderSize) {
    Field(1, std::to_string(h.headerSize), "ok");
  } else {
    ++notes_;
    Field(1, std::to_string(h.headerSize),
          "note: a save writes " + std::to_string(qb::kDataFileHeaderSize) + "; loading does not look at it");
  }
  Field(2, std::to_string(h.version), h.version == qb::kDataFileVersion ? "ok" : "FAULT: not " + std::to_string(qb::kDataFileVersion));
  const uint64_t wanted = uint64_t{qb::kDataFileHeaderSize} + h.dataSize;
  std::string check;
  if (h.dataSize == 0) check = "FAULT: 0, a data area is never empty";
  else if (h.dataSize > qb::kMaxDataSize) check = "FAULT: more than a data file can hold";
  else if (wanted > verdict_.length)
    check = "FAULT: the file holds " + Plural(verdict_.length - qb::kDataFileHeaderSize, "byte", "bytes") +
            " after the header";
  else if (wanted < verdict_.length)
    check = "ok; " + Plural(verdict_.length - wanted, "byte", "bytes") + " after the data area are ignored";
  else check = "ok: " + std::to_string(qb::kDataFileHeaderSize) + " + " + std::to_string(h.dataSize) + " = file length";
  Field(3, std::to_string(h.dataSize), check);
  if (!verdict_.crcChecked) Field(4, Hex32(h.dataCrc), "not checked: the data area is not whole");
  else Field(4, Hex32(h.dataCrc), (verdict_.crc == h.dataCrc ? "ok: computed " : "FAULT: computed ") + Hex32(verdict_.crc));
  Field(5, std::to_string(h.dataFlag), h.dataFlag == 0 ? "ok" : "FAULT: set, so loading refuses it");
}

// "key: " or "value: " inside a property list.
std::string Dumper::Role(uint64_t index, int depth) const {
  if (depth == 0 || kinds_[depth - 1] != qb::kKindPropList) return std::string();
  return index % 2 == 0 ? "key: " : "value: ";
}

// An entry's line: file and data-area offsets, with hex its first bytes,
// the tree's indent and the text; with hex its further bytes, 16 a row,
// each with its file offset (cut at the text limit unless full).
void Dumper::Line(const qb::Entry& e, size_t bytes, const std::string& text) {
  char b[48];
  std::snprintf(b, sizeof b, "  %6llu  %6llu  ", static_cast<unsigned long long>(e.offset + qb::kDataFileHeaderSize),
                static_cast<unsigned long long>(e.offset));
  std::string line = b;
  const size_t shown = options_.full ? bytes : std::min(bytes, kDumpTextLimit);
  if (options_.hex) {
    std::string hex = HexBytes(e.bytes, std::min(kRow, shown), " ");
    hex.resize(3 * kRow - 1, ' ');
    line += hex + "  ";
  }
  line.append(2 * static_cast<size_t>(e.depth), ' ');
  out_ << line + text;
  out_.EndLine();
  if (options_.hex) HexRows(e.offset, e.bytes, shown, true);
  if (options_.hex && shown < bytes) {
    out_ << std::string("                  ") + (options_.raw ? "..." : "\x85") + " (" +
                std::to_string(bytes - shown) + " more bytes; --full shows them)";
    out_.EndLine();
  }
}

// Rows of 16 bytes from data offset `at`, each with its file offset; the
// first row left out when the entry's line showed it.
void Dumper::HexRows(uint64_t at, const uint8_t* bytes, size_t n, bool firstRowShown) {
  for (size_t from = firstRowShown ? kRow : 0; from < n; from += kRow) {
    char b[48];
    std::snprintf(b, sizeof b, "  %6llu  %6s  ", static_cast<unsigned long long>(at + from + qb::kDataFileHeaderSize), "");
    std::string row = b + HexBytes(bytes + from, std::min(kRow, n - from), " ");
    out_ << row;
    out_.EndLine();
  }
}

// What an entry holds, with a note where loading takes what a save never
// writes.
std::string Dumper::Describe(const qb::Entry& e, bool zero) {
  std::string note;
  std::string text;
  const char* name = qb::KindName(e.kind);
  switch (e.kind) {
    case qb::kKindVoid: text = "void"; break;
    case qb::kKindList: text = "list, " + Plural(e.count, "element", "elements"); break;
    case qb::kKindPropList: text = "property list, " + Plural(e.count, "pair", "pairs"); break;
    case qb::kKindPoint:
    case qb::kKindRect: text = name; break;
    case qb::kKindRecord4:
    case qb::kKindRecord16:
    case qb::kKindRecord64: text = std::string(name) + " " + HexBytes(e.bytes + 1, static_cast<size_t>(e.size - 1), ""); break;
    case qb::kKindSymbol:
    case qb::kKindString: {
      HostValue v = ScalarOf(host_, e);
      text = std::string(name) + ", length " + std::to_string(e.length) + ": " + Show(v);
      host_.release(v);
      const uint64_t textBytes = e.size - qb::kCountedHead;
      if (!e.terminated) note = "no 0 byte ends the text: loading takes all " + Plural(textBytes, "byte", "bytes") + ", a save always writes one";
      else if (e.textLength + 1 < textBytes) text += " (ends at its first 0 byte)";
      if (e.kind == qb::kKindSymbol && e.length == 0)
        note = "length 0: a save counts the name's 0 byte, so writes at least 1";
      else if (e.kind == qb::kKindSymbol && e.textLength > qb::kLongestSymbol)
        note = "a name of " + Plural(e.textLength, "byte", "bytes") + ": loading takes it, a save writes at most " +
               std::to_string(qb::kLongestSymbol) + " (so it cannot be saved back)";
      break;
    }
    case qb::kKindInteger:
    case qb::kKindFloat: {
      HostValue v = ScalarOf(host_, e);
      text = std::string(name) + " " + Show(v);
      host_.release(v);
      break;
    }
    default: {
      char b[8];
      std::snprintf(b, sizeof b, "0x%02X", e.kind);
      text = std::string("unknown kind ") + b + ": read as VOID, 1 byte";
      note = "a save never writes this kind";
    }
  }
  if (zero && note.empty()) note = "not a number: loading leaves this coordinate 0";
  if (note.empty()) return text;
  ++notes_;
  return text + "  note: " + note;
}

// The line of the entry that stopped the walk.
void Dumper::Stopped(const qb::ReadFault& fault) {
  if (fault.stop == qb::ReadStop::kEndInContainer) return;  // nothing stands there
  qb::Entry e;
  e.offset = fault.offset;
  e.depth = static_cast<int>(kinds_.size());
  e.kind = fault.kind;
  const char* name = qb::KindName(fault.kind);
  std::string text = name != nullptr ? name : "entry";
  if (fault.stop == qb::ReadStop::kCut) text += ": cut off";
  else if (fault.stop == qb::ReadStop::kTooDeep) text += ": past the nesting limit, not read";
  else text += ", " + Plural(fault.count, "entry", "entries") + " claimed: more than the data area holds";
  // Its bytes, as far as the window holds them, are not shown: the entry
  // was never handed out whole.
  const bool hex = options_.hex;
  options_.hex = false;
  Line(e, 0, text);
  options_.hex = hex;
}

// The bytes after the top entry, which loading ignores; with hex, their
// bytes (cut at the text limit unless full).
void Dumper::Slack(qb::EntryReader& reader, DataFileStream& stream) {
  const uint64_t slack = verdict_.header.dataSize - reader.Offset();
  const uint64_t expected = 4 * integerCoordinates_;
  out_ << "slack: " + Plural(slack, "byte", "bytes") +
              " of the data area after the last entry, which loading ignores; a save leaves 4 for each "
              "integer coordinate of a point or rect, so " +
              std::to_string(expected) +
              (expected == slack ? " were expected here" : " were expected (this file was not written so)");
  out_.EndLine();
  if (options_.hex && slack > 0) {
    std::vector<uint8_t> bytes;
    const uint64_t shown = options_.full ? slack : std::min<uint64_t>(slack, kDumpTextLimit);
    stream.Rest(reader.WindowStart(), reader.WindowEnd(), shown, &bytes);
    HexRows(reader.Offset(), bytes.data(), bytes.size(), false);
    if (shown < slack) {
      out_ << std::string("                  ") + (options_.raw ? "..." : "\x85") + " (" +
                  std::to_string(slack - shown) + " more bytes; --full shows them)";
      out_.EndLine();
    }
  }
  out_ << "nesting: " + Plural(static_cast<uint64_t>(deepest_), "container", "containers") +
              " deep (the plug-in loads up to " + std::to_string(qb::kMaxNesting) + ")";
  out_.EndLine();
}

// The data area as the plug-in's walk reads it, one line per entry, as far
// as the file holds it.
void Dumper::Tree() {
  const qb::DataFileHeader& h = verdict_.header;
  if (!verdict_.headerWhole || h.dataSize == 0 || h.dataSize > qb::kMaxDataSize ||
      verdict_.length <= qb::kDataFileHeaderSize)
    return;
  const uint64_t avail = std::min<uint64_t>(h.dataSize, verdict_.length - qb::kDataFileHeaderSize);
  out_ << "data area: " + Plural(avail, "byte", "bytes") + " from file offset " + std::to_string(qb::kDataFileHeaderSize);
  out_.EndLine();
  out_ << (options_.hex ? "    file    data  bytes                                            entry"
                        : "    file    data  entry");
  out_.EndLine();
  DataFileStream stream(file_);
  stream.ReadHeader();
  stream.BeginData(avail);
  qb::EntryReader reader(avail, &DataFileStream::Refill, &stream);
  Shown shown(limit_);
  kinds_.clear();
  qb::Entry e;
  while (!out_.failed() && reader.Next(&e)) {
    const int depth = e.depth;
    const bool visible = shown.Enter(e, true);
    if (visible) {
      if (depth > 0 && IsShape(kinds_.back()) && e.kind == qb::kKindInteger) ++integerCoordinates_;
      Line(e, static_cast<size_t>(e.size), Role(shown.index(), depth) + Describe(e, shown.zero()));
    } else if (depth > 0 && IsShape(kinds_.back()) && e.kind == qb::kKindInteger) {
      ++integerCoordinates_;
    }
    if (qb::IsContainer(e.kind)) {
      kinds_.push_back(e.kind);
      deepest_ = std::max(deepest_, static_cast<int>(kinds_.size()));
    }
    for (int i = 0; i < e.closes; ++i) {
      const Shown::Frame f = shown.Close();
      kinds_.pop_back();
      if (f.cut && !f.hidden && !f.zero) {
        out_ << std::string(18 + (options_.hex ? 3 * kRow + 1 : 0) + 2 * (kinds_.size() + 1), ' ') + "... " +
                    Plural(shown.more(f), f.kind == qb::kKindPropList ? "more pair" : "more entry",
                           f.kind == qb::kKindPropList ? "more pairs" : "more entries");
        out_.EndLine();
      }
    }
  }
  if (out_.failed()) return;
  if (reader.Done()) Slack(reader, stream);
  else Stopped(reader.Fault());
}

int Dumper::Run() {
  verdict_ = JudgeDataFile(file_, LengthOf(file_));
  std::rewind(file_);
  if (verdict_.loads) {
    Value();
    std::rewind(file_);
  } else {
    out_ << "loads as: VOID: " + verdict_.fault;
    out_.EndLine();
  }
  Header();
  Tree();
  if (verdict_.loads) {
    out_ << (notes_ == 0 ? std::string("sound: no faults")
                         : "sound: no faults; " + Plural(notes_, "note", "notes") + " on what a save never writes");
  } else {
    out_ << "first fault: " + verdict_.fault;
  }
  out_.EndLine();
  return verdict_.loads ? kExitLoads : kExitVoid;
}

}  // namespace

int DumpFile(const std::string& path, const DumpOptions& options) {
  std::string why;
  std::FILE* f = path == "-" ? OpenStandardInput(&why) : OpenDataFile(path, &why);
  if (f == nullptr) {
    std::fprintf(stderr, "quillhost: cannot dump %s: %s\n", path == "-" ? "standard input" : path.c_str(),
                 why.c_str());
    return kExitVoid;
  }
  Dumper dumper(f, options);
  const int status = dumper.Run();
  const bool readFailed = std::ferror(f) != 0;
  if (f != stdin) std::fclose(f);
  if (readFailed) {
    std::fprintf(stderr, "quillhost: cannot read %s\n", path.c_str());
    return kExitVoid;
  }
  return status;
}

}  // namespace quillhost
