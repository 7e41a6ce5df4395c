// quillhost dump. Three reads of the file, each in pieces: the verdict (the
// plug-in's checks and its walk of the data area), the value it loads as,
// then the header and the entry tree. Texts longer than shown are read
// through, never held whole. Standard input that is not a regular file is
// first copied (cli/dump_input.h), so that it can be read again.
#include "cli/dump.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/codepage.h"
#include "cli/dump_input.h"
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
    if (!Write(stdout, shown, false)) failed_ = true;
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

// The value of a number or record entry, as loading makes it.
HostValue ScalarOf(hostsim::Host& host, const qb::Entry& e) {
  const uint8_t* payload = e.bytes + 1;
  switch (e.kind) {
    case qb::kKindInteger: return host.integer(static_cast<int32_t>(qb::LoadLE32(payload)));
    case qb::kKindFloat: {
      double d;
      std::memcpy(&d, payload, sizeof d);
      return host.floating(d);
    }
    case qb::kKindRecord4:
    case qb::kKindRecord16:
    case qb::kKindRecord64:
      return host.record(static_cast<hostsim::Kind>(e.kind),
                         std::string_view(reinterpret_cast<const char*>(payload), static_cast<size_t>(e.size - 1)));
    default: return HostValue{};
  }
}

// Which entries of a walk are shown: a container's first `limit` entries
// (pairs of a property list); nothing inside a container that is not shown,
// nor inside a coordinate shown as the 0 loading leaves. The containers
// around an entry are the reader's own (EntryReader::Container); all this
// keeps is the depth from which nothing shows.
class Shown {
 public:
  Shown(const qb::EntryReader& reader, uint64_t limit) : reader_(reader), limit_(limit) {}
  struct Place {
    bool visible = true;
    bool zero = false;    // a coordinate that is not a number: shown as 0
    uint64_t index = 0;   // its place in its container, from 0 (keys and values counted apart)
    uint8_t parent = 0;   // its container's kind; 0 for the top entry
  };
  // Where the entry that Next just handed out stands, and whether it shows.
  Place Enter(const qb::Entry& e) {
    Place p;
    const int depth = e.depth;
    p.visible = hiddenFrom_ < 0 || depth <= hiddenFrom_;
    if (depth > 0) {
      const qb::EntryReader::Open& parent = reader_.Container(depth - 1);
      p.parent = parent.kind;
      p.index = Entries(parent) - parent.left - 1;
      const uint64_t place = parent.kind == qb::kKindPropList ? p.index / 2 : p.index;
      if (place >= limit_) p.visible = false;
      p.zero = p.visible && IsShape(parent.kind) && !IsNumber(e.kind);
    }
    if (qb::IsContainer(e.kind) && hiddenFrom_ < 0 && (!p.visible || p.zero)) hiddenFrom_ = depth;
    return p;
  }
  // Calls closed(container, shown) for each container that entry e closed,
  // innermost first.
  template <class Closed>
  void Close(const qb::Entry& e, Closed closed) {
    int depth = qb::IsContainer(e.kind) ? e.depth : e.depth - 1;
    for (int i = 0; i < e.closes; ++i, --depth)
      closed(reader_.Container(depth), hiddenFrom_ < 0 || depth < hiddenFrom_);
    if (reader_.Depth() <= hiddenFrom_) hiddenFrom_ = -1;
  }
  // The entries of a container not shown (pairs of a property list).
  uint64_t More(const qb::EntryReader::Open& c) const { return c.count - std::min<uint64_t>(c.count, limit_); }

 private:
  static uint64_t Entries(const qb::EntryReader::Open& c) {
    return c.kind == qb::kKindPropList ? 2 * uint64_t{c.count} : c.count;
  }
  const qb::EntryReader& reader_;
  uint64_t limit_;
  int hiddenFrom_ = -1;  // depth of the container whose entries are not shown; -1: all show
};

// ---------------------------------------------------------------------------
// The report

// The noun a container's count is given in, as the tree and the faults name it.
const char* CountNoun(uint8_t kind, uint64_t n) {
  if (kind == qb::kKindPropList) return n == 1 ? "pair" : "pairs";
  if (kind == qb::kKindList) return n == 1 ? "element" : "elements";
  return n == 1 ? "entry" : "entries";
}

class Dumper {
 public:
  Dumper(std::FILE* file, uint64_t length, const DumpOptions& options)
      : file_(file), length_(length), options_(options), out_(options.raw),
        limit_(options.full ? UINT64_MAX : options.entries) {}
  int Run();

 private:
  std::string Show(const HostValue& v) const {
    return hostsim::PrintCut(host_, v, options_.raw, options_.full ? 0 : kDumpTextLimit);
  }
  std::string ShowText(const qb::Entry& e) const;
  // Sets a reader of the data area to hand texts over cut, unless full.
  void BeginWalk(qb::EntryReader& reader);
  bool GivesDataArea() const;
  void Value();
  void Header();
  void Field(size_t index, const std::string& value, const std::string& check);
  std::string DataCrcCheck();
  void Tree();
  void Line(const qb::Entry& e, size_t bytes, const std::string& text);
  void HexRows(uint64_t fileOffset, const uint8_t* bytes, size_t n, bool firstRowShown);
  void MoreBytes(uint64_t more);
  std::string Describe(const qb::Entry& e, bool zero);
  void Stopped(const qb::ReadFault& fault, int depth);
  void Slack(qb::EntryReader& reader, DataFileStream& stream);

  std::FILE* file_;
  uint64_t length_;
  DumpOptions options_;
  Out out_;
  uint64_t limit_;
  mutable hostsim::Host host_;
  Verdict verdict_;
  uint8_t cut_[qb::kCountedHead + kDumpTextLimit];  // a cut text's first bytes
  uint64_t notes_ = 0;
  uint64_t integerCoordinates_ = 0;
  int deepest_ = 0;
};

void Dumper::BeginWalk(qb::EntryReader& reader) {
  if (!options_.full) reader.CutTexts(cut_, kDumpTextLimit);
}

// Whether the file's header gives a data area to read (the header rule's
// HeaderFields::GivesDataArea): otherwise dump reads nothing after the
// header, whatever follows it; nor does a copy of standard input.
bool Dumper::GivesDataArea() const { return verdict_.fields.GivesDataArea(); }

// A text entry's text as the printer shows it, from the bytes the walk
// handed over (the first ones alone, for a text that is cut).
std::string Dumper::ShowText(const qb::Entry& e) const {
  const bool cut = e.bytes == cut_;
  const size_t held = cut ? std::min<size_t>(e.textLength, kDumpTextLimit) : e.textLength;
  return hostsim::QuotedTextCut(std::string_view(e.text(), held), e.textLength, e.kind == qb::kKindSymbol,
                                options_.raw, options_.full ? 0 : kDumpTextLimit);
}

// "loads as: VALUE", the value printed as the walk goes: texts cut and
// containers shown to their limit (unless full), a coordinate that is not a
// number as the 0 loading leaves.
void Dumper::Value() {
  out_ << "loads as: ";
  DataFileStream stream(file_);
  stream.ReadHeader();
  stream.BeginData(verdict_.header.dataSize);
  qb::EntryReader reader(verdict_.header.dataSize, &DataFileStream::Refill, &stream);
  BeginWalk(reader);
  Shown shown(reader, limit_);
  qb::Entry e;
  while (!out_.failed() && reader.Next(&e)) {
    const Shown::Place place = shown.Enter(e);
    if (place.visible) {
      if (place.index > 0) out_ << (place.parent == qb::kKindPropList && place.index % 2 == 1 ? ": " : ", ");
      if (place.zero) {
        out_ << "0";
      } else if (e.kind == qb::kKindList || e.kind == qb::kKindPropList) {
        out_ << (e.kind == qb::kKindPropList && e.count == 0 ? "[:" : "[");
      } else if (IsShape(e.kind)) {
        out_ << (e.kind == qb::kKindPoint ? "point(" : "rect(");
      } else if (e.kind == qb::kKindString || e.kind == qb::kKindSymbol) {
        out_ << ShowText(e);
      } else {
        HostValue v = ScalarOf(host_, e);
        out_ << Show(v);
        host_.release(v);
      }
    }
    shown.Close(e, [&](const qb::EntryReader::Open& c, bool visible) {
      if (!visible) return;
      if (shown.More(c) > 0) out_ << ", ... " + Plural(shown.More(c), "more entry", "more entries");
      out_ << (IsShape(c.kind) ? ")" : "]");
    });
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

// The dataCrc field's check: the CRC of the data area whenever the file
// holds it whole (also where loading stops before it looks), else why not.
std::string Dumper::DataCrcCheck() {
  const qb::DataFileHeader& h = verdict_.header;
  const qb::HeaderFields& f = verdict_.fields;
  if (f.magic != qb::HeaderFault::kNone) return "not checked: not a data file";
  if (f.dataSize == qb::HeaderFault::kNoData) return "not checked: there is no data area";
  if (f.dataSize == qb::HeaderFault::kTooLarge) return "not checked: dataSize is more than a data file can hold";
  if (f.dataHeld < h.dataSize)
    return "not checked: the file holds " + Plural(f.dataHeld, "byte", "bytes") + " of the " +
           std::to_string(h.dataSize) + "-byte data area";
  uint32_t crc = verdict_.crc;
  if (!verdict_.crcChecked) {
    DataFileStream stream(file_);
    stream.ReadHeader();
    stream.BeginData(h.dataSize);
    stream.Drain();
    crc = stream.crc();
    std::rewind(file_);
  }
  return (qb::CheckDataArea(h, crc).fault == qb::HeaderFault::kCrc ? "FAULT: computed " : "ok: computed ") + Hex32(crc);
}

// The header's fields in file order, each with what loading makes of it; in
// a file shorter than the header, the fields it holds.
void Dumper::Header() {
  const qb::HeaderFields& f = verdict_.fields;
  const uint8_t* head = reinterpret_cast<const uint8_t*>(&verdict_.header);
  const size_t headBytes = f.have;
  const bool whole = headBytes == qb::kDataFileHeaderSize;
  const bool magicOk = headBytes >= sizeof qb::kDataFileMagic && f.magic == qb::HeaderFault::kNone;
  const std::string magic = "\"" + std::string(reinterpret_cast<const char*>(qb::kDataFileMagic), 4) + "\"";
  if (!whole || GivesDataArea()) out_ << "file: " + Plural(length_, "byte", "bytes");
  else if (!magicOk) out_ << "file: not a data file (it does not start with " + magic + "), so nothing after the header is read";
  else out_ << "file: the header gives no data area, so nothing after it is read";
  out_.EndLine();
  out_ << "header (file offsets 0-" + std::to_string(qb::kDataFileHeaderSize - 1) + ")";
  out_.EndLine();
  for (size_t i = 0; i < std::size(qb::kHeaderFields); ++i) {
    const size_t at = qb::kHeaderFields[i].offset;
    if (headBytes <= at) {
      Field(i, "(missing)", "FAULT: the file ends before it");
      continue;
    }
    if (headBytes < at + 4) {
      const size_t have = headBytes - at;
      Field(i, HexBytes(head + at, have, " ") + " (" + std::to_string(have) + " of 4 bytes)",
            "FAULT: the file ends inside it");
      continue;
    }
    const uint32_t v = qb::LoadLE32(head + at);
    switch (i) {
      case 0: {
        std::string ascii = "\"";
        for (size_t k = 0; k < 4; ++k) ascii += head[k] >= 0x20 && head[k] < 0x7F ? static_cast<char>(head[k]) : '.';
        Field(i, HexBytes(head, 4, " ") + " " + ascii + "\"",
              magicOk ? "ok" : "FAULT: not " + magic + " (" + HexBytes(qb::kDataFileMagic, 4, " ") + ")");
        break;
      }
      case 1:
        if (v == qb::kDataFileHeaderSize) {
          Field(i, std::to_string(v), "ok");
        } else {
          ++notes_;
          Field(i, std::to_string(v),
                "note: a save writes " + std::to_string(qb::kDataFileHeaderSize) + "; loading does not look at it");
        }
        break;
      case 2:
        Field(i, std::to_string(v),
              f.version == qb::HeaderFault::kNone ? "ok" : "FAULT: not " + std::to_string(qb::kDataFileVersion));
        break;
      case 3: {
        std::string check;
        if (f.dataSize == qb::HeaderFault::kNoData) check = "FAULT: 0, a data area is never empty";
        else if (f.dataSize == qb::HeaderFault::kTooLarge) check = "FAULT: more than a data file can hold";
        else if (!whole) check = "FAULT: the file ends inside the header";
        else if (!magicOk) check = "not checked: not a data file";
        else if (f.dataArea != qb::HeaderFault::kNone)
          check = "FAULT: the file holds " + Plural(length_ - qb::kDataFileHeaderSize, "byte", "bytes") +
                  " after the header";
        else if (const uint64_t after = length_ - qb::kDataFileHeaderSize - f.dataHeld; after > 0)
          check = "ok; " + Plural(after, "byte", "bytes") + " after the data area are ignored";
        else check = "ok: " + std::to_string(qb::kDataFileHeaderSize) + " + " + std::to_string(v) + " = file length";
        Field(i, std::to_string(v), check);
        break;
      }
      case 4:
        Field(i, Hex32(v), !whole ? "not checked: the file ends inside the header" : DataCrcCheck());
        break;
      default:
        Field(i, std::to_string(v), f.dataFlag == qb::HeaderFault::kNone ? "ok" : "FAULT: set, so loading refuses it");
    }
  }
  if (options_.hex) HexRows(0, head, headBytes, false);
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
  if (options_.hex) HexRows(e.offset + qb::kDataFileHeaderSize, e.bytes, shown, true);
  if (options_.hex && shown < bytes) MoreBytes(bytes - shown);
}

// Rows of 16 bytes from file offset `at`, each with its file offset; the
// first row left out when the entry's line showed it.
void Dumper::HexRows(uint64_t at, const uint8_t* bytes, size_t n, bool firstRowShown) {
  for (size_t from = firstRowShown ? kRow : 0; from < n; from += kRow) {
    char b[48];
    std::snprintf(b, sizeof b, "  %6llu  %6s  ", static_cast<unsigned long long>(at + from), "");
    std::string row = b + HexBytes(bytes + from, std::min(kRow, n - from), " ");
    out_ << row;
    out_.EndLine();
  }
}

void Dumper::MoreBytes(uint64_t more) {
  out_ << std::string("                  ") + (options_.raw ? "..." : "\x85") + " (" + std::to_string(more) +
              " more bytes; --full shows them)";
  out_.EndLine();
}

// What an entry holds, with a note where loading takes what a save never
// writes.
std::string Dumper::Describe(const qb::Entry& e, bool zero) {
  std::string note;
  std::string text;
  const char* name = qb::KindName(e.kind);
  switch (e.kind) {
    case qb::kKindVoid: text = "void"; break;
    case qb::kKindList:
    case qb::kKindPropList: text = std::string(name) + ", " + std::to_string(e.count) + " " + CountNoun(e.kind, e.count); break;
    case qb::kKindPoint:
    case qb::kKindRect: text = name; break;
    case qb::kKindRecord4:
    case qb::kKindRecord16:
    case qb::kKindRecord64: text = std::string(name) + " " + HexBytes(e.bytes + 1, static_cast<size_t>(e.size - 1), ""); break;
    case qb::kKindSymbol:
    case qb::kKindString: {
      text = std::string(name) + ", length " + std::to_string(e.length) + ": " + ShowText(e);
      const uint64_t textBytes = e.size - qb::kCountedHead;
      if (!e.terminated) note = "no 0 byte ends the text: loading takes all " + Plural(textBytes, "byte", "bytes") + ", a save always writes one";
      else if (e.textLength + 1 < textBytes) text += " (ends at its first 0 byte)";
      if (e.kind == qb::kKindSymbol && e.length == 0)
        note = "length 0: a save counts the name's 0 byte, so writes at least 1";
      else if (e.kind == qb::kKindSymbol && !qb::SavesSymbolName(e.textLength))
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

// The line of the entry that stopped the walk, at `depth`.
void Dumper::Stopped(const qb::ReadFault& fault, int depth) {
  if (fault.stop == qb::ReadStop::kEndInContainer) return;  // nothing stands there
  qb::Entry e;
  e.offset = fault.offset;
  e.depth = depth;
  e.kind = fault.kind;
  const char* name = qb::KindName(fault.kind);
  std::string text = name != nullptr ? name : "entry";
  if (fault.stop == qb::ReadStop::kCut) text += ": cut off";
  else if (fault.stop == qb::ReadStop::kTooDeep) text += ": past the nesting limit, not read";
  else text += ", " + std::to_string(fault.count) + " " + CountNoun(fault.kind, fault.count) + " claimed: more than the data area holds";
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
    HexRows(reader.Offset() + qb::kDataFileHeaderSize, bytes.data(), bytes.size(), false);
    if (shown < slack) MoreBytes(slack - shown);
  }
  out_ << "nesting: " + Plural(static_cast<uint64_t>(deepest_), "container", "containers") +
              " deep (the plug-in loads up to " + std::to_string(qb::kMaxNesting) + ")";
  out_.EndLine();
}

// The data area as the plug-in's walk reads it, one line per entry, as far
// as the file holds it.
void Dumper::Tree() {
  if (!GivesDataArea() || verdict_.fields.dataHeld == 0) return;
  const uint64_t avail = verdict_.fields.dataHeld;
  out_ << "data area: " + Plural(avail, "byte", "bytes") + " from file offset " + std::to_string(qb::kDataFileHeaderSize);
  out_.EndLine();
  out_ << (options_.hex ? "    file    data  bytes                                            entry"
                        : "    file    data  entry");
  out_.EndLine();
  DataFileStream stream(file_);
  stream.ReadHeader();
  stream.BeginData(avail);
  qb::EntryReader reader(avail, &DataFileStream::Refill, &stream);
  BeginWalk(reader);
  Shown shown(reader, limit_);
  qb::Entry e;
  while (!out_.failed() && reader.Next(&e)) {
    const Shown::Place place = shown.Enter(e);
    if (IsShape(place.parent) && e.kind == qb::kKindInteger) ++integerCoordinates_;
    if (place.visible) {
      std::string role;
      if (place.parent == qb::kKindPropList) role = place.index % 2 == 0 ? "key: " : "value: ";
      Line(e, static_cast<size_t>(std::min<uint64_t>(e.size, SIZE_MAX)), role + Describe(e, place.zero));
    }
    if (qb::IsContainer(e.kind)) deepest_ = std::max(deepest_, e.depth + 1);
    shown.Close(e, [&](const qb::EntryReader::Open& c, bool visible) {
      if (!visible || shown.More(c) == 0) return;
      const uint64_t more = shown.More(c);
      out_ << std::string(18 + (options_.hex ? 3 * kRow + 1 : 0) + 2 * (reader.Depth() + 1), ' ') + "... " +
                  Plural(more, c.kind == qb::kKindPropList ? "more pair" : "more entry",
                         c.kind == qb::kKindPropList ? "more pairs" : "more entries");
      out_.EndLine();
    });
  }
  if (out_.failed()) return;
  if (reader.Done()) Slack(reader, stream);
  else Stopped(reader.Fault(), reader.Depth());
}

int Dumper::Run() {
  verdict_ = JudgeDataFile(file_, length_);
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

// A file name in a message as --why shows it: quoted, with the bytes the
// printer escapes escaped, so that no control byte of a name reaches the
// terminal.
std::string QuotedName(const std::string& path, bool raw) {
  std::string bytes = path, why;
  size_t column = 0;
  if (!raw && !Utf8ToCodePage(path, &bytes, &why, &column)) raw = true;  // shown byte by byte
  const std::string quoted = hostsim::QuotedTextCut(bytes, bytes.size(), false, raw, 0);
  return raw ? quoted : CodePageToUtf8(quoted);
}

}  // namespace

int DumpFile(const std::string& path, const DumpOptions& options) {
  std::string why;
  DumpInput in;
  if (path == "-") {
    in = OpenStandardInput(&why);
  } else {
    in.file = OpenDataFile(path, &why);
    if (in.file != nullptr) in.length = LengthOf(in.file);
  }
  const std::string name = path == "-" ? "standard input" : QuotedName(path, options.raw);
  if (in.file == nullptr) {
    Write(stderr, "quillhost: cannot dump " + name + ": " + why + "\n");
    return kExitVoid;
  }
  const int status = Dumper(in.file, in.length, options).Run();
  const bool readFailed = std::ferror(in.file) != 0;
  if (in.file != stdin) std::fclose(in.file);
  if (readFailed) {
    Write(stderr, "quillhost: cannot read " + name + "\n");
    return kExitVoid;
  }
  return status;
}

}  // namespace quillhost
