// The host's list notation: printing any value on one line and reading it
// back, plus the expression reader of quillhost. Both keep an explicit stack,
// so nesting depth costs heap, not call stack; both run in linear time.
#include "hostsim/notation.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace hostsim {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The five byte values Windows-1250 leaves without a character.
constexpr bool HasNoCodePageCharacter(uint8_t b) {
  return b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98;
}

// The three control bytes that texts write as C does (\t, \n, \r): the
// letter after the backslash, or 0 for any other byte.
constexpr char ControlLetter(char c) {
  return c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : 0;
}
constexpr char ControlByte(char letter) {
  return letter == 't' ? '\t' : letter == 'n' ? '\n' : letter == 'r' ? '\r' : 0;
}

void AppendHexByte(std::string& out, uint8_t b) {
  out += "\\x";
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0x0F];
}

// Digits in groups of three: 100,000.
std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// A quoted text; with a limit, one longer than it shows its first `limit`
// bytes, an ellipsis (Windows-1250 0x85; three dots when raw) and its length.
// `text` is the first bytes of a text of `length` bytes, at least `limit`
// of them when it is cut.
void AppendQuotedPart(std::string& out, std::string_view text, uint64_t length, bool raw, size_t limit) {
  const bool cut = limit > 0 && length > limit;
  const std::string_view bytes = cut ? text.substr(0, limit) : text;
  out += '"';
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (const char letter = ControlLetter(c); letter != 0) {
      out += '\\';
      out += letter;
    } else if (EscapedInText(b, raw)) {
      AppendHexByte(out, b);
    } else {
      out += c;
    }
  }
  if (!cut) {
    out += '"';
    return;
  }
  out += raw ? "...\"" : "\x85\"";
  out += " (" + Grouped(length) + " bytes)";
}

void AppendQuoted(std::string& out, std::string_view whole, bool raw, size_t limit = 0) {
  AppendQuotedPart(out, whole, whole.size(), raw, limit);
}

// A byte as an error message quotes it: a byte with a character of the code
// page as itself (messages are host text, which the command shows as the
// user typed it), control bytes and the five without a character as \xHH.
std::string Shown(uint8_t b) {
  std::string s;
  if (EscapedInText(b, false)) AppendHexByte(s, b);
  else s = static_cast<char>(b);
  return s;
}

constexpr bool IsAsciiLetter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
constexpr bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }
constexpr bool IsWordStart(uint8_t b) { return IsAsciiLetter(b) || b == '_'; }
constexpr bool IsWordByte(uint8_t b) { return IsWordStart(b) || IsDigit(b); }
// A symbol name may also hold code-page letters (any byte from 0x80 up).
constexpr bool IsSymbolByte(uint8_t b) { return IsWordByte(b) || b >= 0x80; }

// Whether #name prints plainly: a non-empty run of word bytes and of bytes
// from 0x80 up that print as themselves (no-break space and soft hyphen
// would look like something else); anything else takes the #"..." form.
bool IsPlainSymbol(std::string_view name, bool raw) {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto b = static_cast<uint8_t>(c);
    if (IsWordByte(b)) continue;
    if (b < 0x80 || raw || HasNoCodePageCharacter(b) || b == 0xA0 || b == 0xAD) return false;
  }
  return true;
}

void AppendFloat(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NAN";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-INF" : "INF";
    return;
  }
  char buffer[64];
  // The shortest text that reads back to exactly this double.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, d);
  const std::string_view text(buffer, static_cast<size_t>(r.ptr - buffer));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

uint64_t Identity(const HostValue& v) { return (uint64_t{v.word[1]} << 32) | v.word[0]; }

const char* RecordName(Kind k) {
  switch (k) {
    case Kind::kRecord4: return "record4";
    case Kind::kRecord16: return "record16";
    default: return "record64";
  }
}

// One container being printed: its children and how far the printer got.
struct PrintFrame {
  HostValue container;
  Kind kind;
  std::vector<HostValue> items;  // borrowed; for property lists key, value, key, value...
  size_t next = 0;
};

}  // namespace

bool EscapedInText(uint8_t byte, bool rawBytes) {
  if (byte < 0x20 || byte == 0x7F) return true;
  if (rawBytes) return byte > 0x7E;
  return HasNoCodePageCharacter(byte);
}

// A container that holds itself (lists take shared references) prints its
// inner occurrence as [...], which does not read back: no finite text can.
std::string Print(const Host& host, const HostValue& top, bool rawBytes) {
  return PrintCut(host, top, rawBytes, 0);
}

std::string QuotedTextCut(std::string_view first, uint64_t length, bool symbol, bool rawBytes, size_t textLimit) {
  std::string out;
  if (symbol) out += '#';
  if (symbol && (textLimit == 0 || length <= textLimit) && IsPlainSymbol(first, rawBytes)) out += first;
  else AppendQuotedPart(out, first, length, rawBytes, textLimit);
  return out;
}

std::string PrintCut(const Host& host, const HostValue& top, bool rawBytes, size_t textLimit) {
  std::string out;
  std::vector<PrintFrame> stack;
  std::unordered_set<uint64_t> open;  // containers on the current path

  // Prints a scalar, or opens a container frame and prints its opening.
  auto begin = [&](const HostValue& v) {
    const Kind k = host.kind(v);
    switch (k) {
      case Kind::kVoid: out += "VOID"; return;
      case Kind::kInteger: out += std::to_string(host.toInt(v)); return;
      case Kind::kFloat: AppendFloat(out, host.toDouble(v)); return;
      case Kind::kString: AppendQuoted(out, host.text(v), rawBytes, textLimit); return;
      case Kind::kSymbol: {
        const std::string name = host.text(v);
        out += '#';
        if (IsPlainSymbol(name, rawBytes)) out += name;
        else AppendQuoted(out, name, rawBytes, textLimit);
        return;
      }
      case Kind::kRecord4:
      case Kind::kRecord16:
      case Kind::kRecord64: {
        out += RecordName(k);
        out += "(\"";
        for (const char c : host.bytes(v)) {
          out += kHexDigits[static_cast<uint8_t>(c) >> 4];
          out += kHexDigits[static_cast<uint8_t>(c) & 0x0F];
        }
        out += "\")";
        return;
      }
      case Kind::kList:
      case Kind::kPropList:
      case Kind::kPoint:
      case Kind::kRect: break;
      default: out += "opaque()"; return;
    }
    if (!open.insert(Identity(v)).second) {
      out += "[...]";
      return;
    }
    PrintFrame f{v, k, {}, 0};
    if (k == Kind::kPropList) {
      const auto pairs = host.pairs(v);
      if (pairs.empty()) {
        out += "[:]";
        open.erase(Identity(v));
        return;
      }
      f.items.reserve(pairs.size() * 2);
      for (const auto& [key, value] : pairs) {
        f.items.push_back(key);
        f.items.push_back(value);
      }
    } else {
      f.items = host.items(v);
    }
    out += k == Kind::kPoint ? "point(" : k == Kind::kRect ? "rect(" : "[";
    stack.push_back(std::move(f));
  };

  begin(top);
  while (!stack.empty()) {
    PrintFrame& f = stack.back();
    if (f.next == f.items.size()) {
      out += (f.kind == Kind::kPoint || f.kind == Kind::kRect) ? ')' : ']';
      open.erase(Identity(f.container));
      stack.pop_back();
      continue;
    }
    if (f.next > 0) out += (f.kind == Kind::kPropList && f.next % 2 == 1) ? ": " : ", ";
    const HostValue child = f.items[f.next++];
    begin(child);  // may push: `f` is not used after this
  }
  return out;
}

namespace {

// The expression reader. Every value it holds is in `held` or in a frame, so
// one sweep on the way out gives back everything on every path.
class Reader {
 public:
  Reader(Host& host, std::string_view text, NameResolver* names)
      : host_(host), text_(text), names_(names) {}
  ~Reader() {
    for (Frame& f : stack_) ReleaseAll(f.items);
  }

  bool Run(HostValue* out, std::string* error, size_t* column);

 private:
  struct Item {
    HostValue value;
    bool owned;
  };
  enum class FrameKind { kBracket, kList, kPropList, kCall, kPoint, kRect, kRecord, kOpaque };
  struct Frame {
    FrameKind kind;
    size_t column;  // where it starts: its bracket, or its word
    std::string name;
    Kind recordKind = Kind::kVoid;
    std::vector<Item> items;  // property lists: key, value, key, value...
    size_t open = 0;          // its opening bracket
  };

  void ReleaseAll(std::vector<Item>& items) {
    for (Item& it : items)
      if (it.owned) host_.release(it.value);
    items.clear();
  }
  bool Fail(size_t at, std::string message) {
    error_ = std::move(message);
    errorColumn_ = at;
    return false;
  }
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\n'))
      ++pos_;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  std::string Where(size_t offset) const {
    return names_ != nullptr ? names_->where(offset) : "column " + std::to_string(offset + 1);
  }
  uint8_t Peek() const { return static_cast<uint8_t>(text_[pos_]); }
  std::string_view Word() {
    const size_t start = pos_;
    while (pos_ < text_.size() && IsWordByte(Peek())) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  bool ReadValue(Item* item, bool* done);
  bool ReadQuoted(std::string* bytes);
  bool ReadNumber(Item* item);
  bool Close(Frame& f, Item* made);

  Host& host_;
  std::string_view text_;
  NameResolver* names_;
  size_t pos_ = 0;
  std::vector<Frame> stack_;
  std::string error_;
  size_t errorColumn_ = 0;
};

// Reads "..." at pos_ into raw bytes: \xHH is one byte, \" and \\ escape.
bool Reader::ReadQuoted(std::string* bytes) {
  const size_t open = pos_++;
  for (;;) {
    if (AtEnd()) return Fail(open, "unterminated string: no closing \"");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c != '\\') {
      *bytes += c;
      ++pos_;
      continue;
    }
    if (pos_ + 1 >= text_.size()) return Fail(open, "unterminated string: no closing \"");
    const char e = text_[pos_ + 1];
    if (e == '"' || e == '\\') {
      *bytes += e;
      pos_ += 2;
      continue;
    }
    if (const char control = ControlByte(e); control != 0) {
      *bytes += control;
      pos_ += 2;
      continue;
    }
    auto hex = [](char h) -> int {
      if (h >= '0' && h <= '9') return h - '0';
      if (h >= 'A' && h <= 'F') return h - 'A' + 10;
      if (h >= 'a' && h <= 'f') return h - 'a' + 10;
      return -1;
    };
    if (e == 'x' && pos_ + 3 < text_.size() && hex(text_[pos_ + 2]) >= 0 &&
        hex(text_[pos_ + 3]) >= 0) {
      *bytes += static_cast<char>(hex(text_[pos_ + 2]) * 16 + hex(text_[pos_ + 3]));
      pos_ += 4;
      continue;
    }
    if (e == 'x') return Fail(pos_, "\\x needs two hex digits");
    return Fail(pos_, "unknown escape \\" + Shown(static_cast<uint8_t>(e)) +
                          " (only \\xHH, \\t, \\n, \\r, \\\" and \\\\)");
  }
}

// Integers: an optional '-' and digits, within the 32-bit range. Floats: the
// same with a fraction or an exponent (or both).
bool Reader::ReadNumber(Item* item) {
  const size_t start = pos_;
  if (Peek() == '-') ++pos_;
  if (AtEnd() || !IsDigit(Peek())) return Fail(start, "expected a digit after '-'");
  while (!AtEnd() && IsDigit(Peek())) ++pos_;
  bool isFloat = false;
  if (!AtEnd() && Peek() == '.') {
    ++pos_;
    if (AtEnd() || !IsDigit(Peek())) return Fail(pos_, "expected a digit after '.'");
    while (!AtEnd() && IsDigit(Peek())) ++pos_;
    isFloat = true;
  }
  if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
    ++pos_;
    if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
    if (AtEnd() || !IsDigit(Peek())) return Fail(pos_, "expected a digit in the exponent");
    while (!AtEnd() && IsDigit(Peek())) ++pos_;
    isFloat = true;
  }
  if (!AtEnd() && IsSymbolByte(Peek())) return Fail(pos_, "unexpected character in a number");
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  if (isFloat) {
    double d = 0;
    const auto r = std::from_chars(first, last, d);
    if (r.ec != std::errc() || !std::isfinite(d))
      return Fail(start, "number out of the range of a float");
    *item = {host_.floating(d), true};
    return true;
  }
  int64_t n = 0;
  const auto r = std::from_chars(first, last, n);
  if (r.ec != std::errc() || n < std::numeric_limits<int32_t>::min() ||
      n > std::numeric_limits<int32_t>::max())
    return Fail(start, "number out of the 32-bit range (-2147483648 to 2147483647)");
  *item = {host_.integer(static_cast<int32_t>(n)), true};
  return true;
}

// Reads one value at pos_. Either *done is set and *item holds a whole value,
// or a frame was opened and the caller reads its first element.
bool Reader::ReadValue(Item* item, bool* done) {
  *done = false;
  SkipBlanks();
  if (AtEnd() && !stack_.empty())
    return Fail(pos_, "unterminated list or argument list opened at " + Where(stack_.back().open));
  if (AtEnd()) return Fail(pos_, "expected a value, found the end of the line");
  const size_t start = pos_;
  const uint8_t c = Peek();
  if (c == '"') {
    std::string bytes;
    if (!ReadQuoted(&bytes)) return false;
    *item = {host_.string(bytes), true};
    *done = true;
    return true;
  }
  if (c == '#') {
    ++pos_;
    std::string name;
    if (!AtEnd() && Peek() == '"') {
      if (!ReadQuoted(&name)) return false;
    } else {
      while (!AtEnd() && IsSymbolByte(Peek())) name += text_[pos_++];
      if (name.empty()) return Fail(start, "expected a symbol name after '#'");
    }
    *item = {host_.symbol(name), true};
    *done = true;
    return true;
  }
  if (c == '-' || IsDigit(c)) {
    if (c == '-' && text_.substr(pos_, 4) == "-INF") {
      pos_ += 4;
      *item = {host_.floating(-std::numeric_limits<double>::infinity()), true};
      *done = true;
      return true;
    }
    if (!ReadNumber(item)) return false;
    *done = true;
    return true;
  }
  if (c == '[') {
    ++pos_;
    SkipBlanks();
    if (!AtEnd() && Peek() == ']') {
      ++pos_;
      *item = {host_.list({}), true};
      *done = true;
      return true;
    }
    if (!AtEnd() && Peek() == ':') {
      const size_t colon = pos_++;
      SkipBlanks();
      if (AtEnd() || Peek() != ']') return Fail(colon, "expected ']' after '[:' (the empty property list)");
      ++pos_;
      *item = {host_.propList({}), true};
      *done = true;
      return true;
    }
    stack_.push_back({FrameKind::kBracket, start, {}, Kind::kVoid, {}, start});
    return true;
  }
  if (!IsWordStart(c)) {
    return Fail(start, "unexpected '" + Shown(c) + "': expected a value");
  }
  const std::string_view word = Word();
  const size_t afterWord = pos_;
  SkipBlanks();
  const bool isCall = !AtEnd() && Peek() == '(';
  if (!isCall) {
    pos_ = afterWord;
    if (word == "VOID") {
      *item = {qb::kVoidValue, false};
    } else if (word == "INF") {
      *item = {host_.floating(std::numeric_limits<double>::infinity()), true};
    } else if (word == "NAN") {
      *item = {host_.floating(std::numeric_limits<double>::quiet_NaN()), true};
    } else if (names_ == nullptr) {
      return Fail(start, "unknown word '" + std::string(word) + "'");
    } else {
      HostValue v = qb::kVoidValue;
      std::string why;
      if (!names_->value(word, &v, &why)) return Fail(start, why);
      *item = {host_.share(v), true};
    }
    *done = true;
    return true;
  }
  const size_t open = pos_++;  // the '('
  Frame f{FrameKind::kCall, start, std::string(word), Kind::kVoid, {}, open};
  if (word == "point") f.kind = FrameKind::kPoint;
  else if (word == "rect") f.kind = FrameKind::kRect;
  // opaque() makes a value of a kind without a readable form, so only
  // expressions offer it: what Parse reads, it must print and read back.
  else if (word == "opaque" && names_ != nullptr) f.kind = FrameKind::kOpaque;
  else if (word == "record4") f = {FrameKind::kRecord, start, f.name, Kind::kRecord4, {}, open};
  else if (word == "record16") f = {FrameKind::kRecord, start, f.name, Kind::kRecord16, {}, open};
  else if (word == "record64") f = {FrameKind::kRecord, start, f.name, Kind::kRecord64, {}, open};
  else if (names_ == nullptr) return Fail(start, "unknown word '" + std::string(word) + "'");
  SkipBlanks();
  if (!AtEnd() && Peek() == ')') {
    ++pos_;
    if (!Close(f, item)) return false;
    *done = true;
    return true;
  }
  stack_.push_back(std::move(f));
  return true;
}

// Makes the value of a frame whose closing bracket was read; the frame's
// items are given back either way.
bool Reader::Close(Frame& f, Item* made) {
  std::vector<HostValue> values;
  values.reserve(f.items.size());
  for (const Item& it : f.items) values.push_back(it.value);
  bool ok = true;
  switch (f.kind) {
    case FrameKind::kBracket:
    case FrameKind::kList:
      *made = {host_.list(values), true};
      break;
    case FrameKind::kPropList: {
      std::vector<std::pair<HostValue, HostValue>> pairs;
      pairs.reserve(values.size() / 2);
      for (size_t i = 0; i + 1 < values.size(); i += 2) pairs.emplace_back(values[i], values[i + 1]);
      *made = {host_.propList(pairs), true};
      break;
    }
    case FrameKind::kPoint:
    case FrameKind::kRect: {
      const size_t want = f.kind == FrameKind::kPoint ? 2 : 4;
      HostValue v = values.size() == want ? host_.pointOf(values) : qb::kVoidValue;
      if (qb::IsVoid(v)) {
        ok = Fail(f.column, f.name + " takes " + std::to_string(want) +
                                " numbers (integers or floats)");
      } else {
        *made = {v, true};
      }
      break;
    }
    case FrameKind::kRecord: {
      const size_t want = f.recordKind == Kind::kRecord4 ? 4 : f.recordKind == Kind::kRecord16 ? 16 : 64;
      std::string hex = values.size() == 1 && host_.kind(values[0]) == Kind::kString
                            ? host_.text(values[0]) : std::string();
      std::string bytes;
      auto digit = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        return -1;
      };
      bool good = hex.size() == 2 * want;
      for (size_t i = 0; good && i < want; ++i) {
        const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
        good = hi >= 0 && lo >= 0;
        bytes += static_cast<char>(hi * 16 + lo);
      }
      if (!good) {
        ok = Fail(f.column, f.name + " takes one text of " + std::to_string(2 * want) + " hex digits");
      } else {
        *made = {host_.record(f.recordKind, bytes), true};
      }
      break;
    }
    case FrameKind::kOpaque:
      if (!values.empty()) ok = Fail(f.column, "opaque takes no arguments");
      else *made = {host_.opaque(), true};
      break;
    case FrameKind::kCall: {
      HostValue v = qb::kVoidValue;
      std::string why;
      if (!names_->call(f.name, values, &v, &why)) ok = Fail(f.column, why);
      else *made = {v, true};
      break;
    }
  }
  ReleaseAll(f.items);
  return ok;
}

bool Reader::Run(HostValue* out, std::string* error, size_t* column) {
  auto failed = [&] {
    *error = error_;
    *column = errorColumn_;
    return false;
  };
  for (;;) {
    Item item{qb::kVoidValue, false};
    bool done = false;
    if (!ReadValue(&item, &done)) return failed();
    if (!done) continue;  // a frame opened: read its first element
    // Hand the value up, closing every frame whose closing bracket follows.
    for (;;) {
      if (stack_.empty()) {
        SkipBlanks();
        if (!AtEnd()) {
          if (item.owned) host_.release(item.value);
          // The text quoted as typed, its first 20 bytes when longer.
          const std::string_view rest = text_.substr(pos_);
          Fail(pos_, "unexpected text after the value: '" + std::string(rest.substr(0, 20)) +
                         (rest.size() > 20 ? "...'" : "'"));
          return failed();
        }
        *out = item.value;
        return true;
      }
      Frame& f = stack_.back();
      f.items.push_back(item);
      SkipBlanks();
      const bool inList = f.kind == FrameKind::kBracket || f.kind == FrameKind::kList ||
                          f.kind == FrameKind::kPropList;
      if (AtEnd()) {
        Fail(pos_, std::string(inList ? "unterminated list" : "unterminated argument list") +
                       " opened at " + Where(f.open));
        return failed();
      }
      const size_t at = pos_;
      const char c = text_[pos_++];
      const bool keyPending = f.kind == FrameKind::kPropList && f.items.size() % 2 == 1;
      if (inList && c == ':') {
        if (f.kind == FrameKind::kBracket && f.items.size() == 1) f.kind = FrameKind::kPropList;
        else if (!keyPending) {
          Fail(at, f.kind == FrameKind::kList ? "':' in a list: a list holds values, not pairs"
                                              : "expected ',' or ']' after a property's value");
          return failed();
        }
        break;
      }
      if (c == ',') {
        if (keyPending) {
          Fail(at, "expected ':' after a property's key");
          return failed();
        }
        if (f.kind == FrameKind::kBracket) f.kind = FrameKind::kList;
        break;
      }
      const char closer = inList ? ']' : ')';
      if (c == closer) {
        if (keyPending) {
          Fail(at, "expected ':' after a property's key");
          return failed();
        }
        Frame closing = std::move(f);
        stack_.pop_back();
        if (!Close(closing, &item)) return failed();
        continue;
      }
      Fail(at, std::string("expected ") + (inList ? "',', ':' or ']'" : "',' or ')'") +
                   ", found '" + Shown(static_cast<uint8_t>(c)) + "'");
      return failed();
    }
  }
}

}  // namespace

bool ParseExpression(Host& host, std::string_view text, NameResolver* names, HostValue* out,
                     std::string* error, size_t* column) {
  *out = qb::kVoidValue;
  Reader reader(host, text, names);
  return reader.Run(out, error, column);
}

bool Parse(Host& host, std::string_view text, HostValue* out, std::string* error, size_t* column) {
  return ParseExpression(host, text, nullptr, out, error, column);
}

}  // namespace hostsim
