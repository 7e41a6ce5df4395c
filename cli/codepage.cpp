// Code-page conversion for quillhost: iconv on POSIX systems, the Windows
// code-page API (MultiByteToWideChar, WideCharToMultiByte) on Windows.
#include "cli/codepage.h"

#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace quillhost {

namespace {

// Length of the well-formed UTF-8 sequence at `at`, or 0 if it is not one.
size_t SequenceLength(std::string_view s, size_t at) {
  // The high bits of the first byte give the length, and each byte after it must have the form
  // 10xxxxxx. For "ł", bytes C5 82, C5 >> 5 is 6, so the length is 2. Only this shape is looked
  // at, not which character it encodes. `at` must be inside `s`.
  const auto b = static_cast<uint8_t>(s[at]);
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the text also gives 0, and the loop below then never reads
  // past the end.
  if (n == 0 || n > s.size() - at) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((static_cast<uint8_t>(s[at + i]) & 0xC0) != 0x80) return 0;
  return n;
}

// The message for a character the code page lacks: the character quoted,
// or its code (U+FEFF) when it would not show: controls, spaces other than
// the plain one, marks of width zero, the byte-order mark, private use.
std::string NoCharacter(std::string_view sequence) {
  // Expects one whole sequence as SequenceLength measures it, never an empty one.
  uint32_t code = static_cast<uint8_t>(sequence[0]);
  if (sequence.size() > 1) {
    // Strips the length bits from the first byte: the mask is 1F for two bytes, 0F for three and
    // 07 for four. For EF BB BF the code goes F, 3FB, FEFF as each later byte adds six bits.
    code &= 0xFFu >> (sequence.size() + 1);
    for (size_t i = 1; i < sequence.size(); ++i) code = code << 6 | (static_cast<uint8_t>(sequence[i]) & 0x3F);
  }
  const bool unseen = code < 0x20 || (code >= 0x7F && code < 0xA0) || (code >= 0x2000 && code <= 0x200F) ||
                      (code >= 0x2028 && code <= 0x202F) || (code >= 0x205F && code <= 0x206F) ||
                      code == 0x3000 || code == 0xFEFF || (code >= 0xE000 && code <= 0xF8FF) ||
                      (code >= 0xFFF0 && code <= 0xFFFF);
  if (!unseen) return "'" + std::string(sequence) + "' has no Windows-1250 character";
  // Four bytes carry at most 21 bits, so the name is never longer than "U+" and six digits and
  // fits with room to spare.
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
  return std::string(name) + " (a character that does not show) has no Windows-1250 character";
}

// The message for bytes that are not UTF-8, with the way out.
constexpr char kNotUtf8[] =
    "bytes that are not UTF-8 (a script in another encoding runs with --encoding NAME, e.g. --encoding "
    "windows-1250)";

}  // namespace

// The answer is the name and how many bytes the mark takes. substr stops at the end of a short
// text, so an empty or one-byte start compares unequal and gives the empty answer.
// NameAgreesWithMark compares these very names, so they must change together.
ByteOrderMark MarkAt(std::string_view start) {
  if (start.substr(0, 3) == "\xEF\xBB\xBF") return {"UTF-8", 3};
  if (start.substr(0, 2) == "\xFF\xFE") return {"UTF-16 LE", 2};
  if (start.substr(0, 2) == "\xFE\xFF") return {"UTF-16 BE", 2};
  return {};
}

// A name without a byte order, such as "UTF-16" or "UCS-2", agrees with either UTF-16 mark, while
// "UTF-16LE" agrees with its own only. The numbers are the Windows code pages for the same
// encodings. A `marked` that is none of the three agrees with nothing.
bool NameAgreesWithMark(const std::string& name, std::string_view marked) {
  std::string n;  // lower case, without - and _: "UTF-16LE" is utf16le
  for (const char c : name)
    if (c != '-' && c != '_') n += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  if (marked == "UTF-8") return n == "utf8" || n == "65001" || n == "cp65001";
  const bool either = n == "utf16" || n == "ucs2" || n == "unicode";
  if (marked == "UTF-16 LE") return either || n == "utf16le" || n == "ucs2le" || n == "1200" || n == "cp1200";
  if (marked == "UTF-16 BE") return either || n == "utf16be" || n == "ucs2be" || n == "1201" || n == "cp1201";
  return false;
}

// On false, *offset is the byte where the faulty unit or pair starts and *out holds what came
// before it. A byte-order mark is not skipped but converted like any other character, so it has to
// be taken off beforehand.
bool Utf16ToUtf8(std::string_view bytes, bool bigEndian, std::string* out, size_t* offset) {
  out->clear();
  auto unit = [&](size_t at) -> uint32_t {
    const auto first = static_cast<uint8_t>(bytes[at]), second = static_cast<uint8_t>(bytes[at + 1]);
    return bigEndian ? (first << 8 | second) : (second << 8 | first);
  };
  for (size_t at = 0; at < bytes.size();) {
    *offset = at;
    // A single byte left at the end is half a unit.
    if (bytes.size() - at < 2) return false;
    uint32_t code = unit(at);
    size_t size = 2;
    // The second half of a surrogate pair with no first half before it; a first half must in turn
    // be followed by a second, checked below.
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (bytes.size() - at < 4) return false;
      const uint32_t low = unit(at + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits. D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600, all in
      // hexadecimal.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      size = 4;
    }
    // The shortest UTF-8 form for the code. U+0142 takes two bytes: C0 | 5 is C5 and 80 | 2 is 82.
    if (code < 0x80) {
      *out += static_cast<char>(code);
    } else if (code < 0x800) {
      *out += static_cast<char>(0xC0 | code >> 6);
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out += static_cast<char>(0xE0 | code >> 12);
      *out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | code >> 18);
      *out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      *out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    }
    at += size;
  }
  return true;
}

// Counts every byte that does not continue a character, among the first `bytes` only. In "gęś" the
// first three bytes hold two characters, so a fault at byte 3 is at column 2, counted from 0.
size_t CharactersIn(std::string_view utf8, size_t bytes) {
  size_t n = 0;
  for (size_t i = 0; i < bytes && i < utf8.size(); ++i)
    if ((static_cast<uint8_t>(utf8[i]) & 0xC0) != 0x80) ++n;
  return n;
}

// The name is stored only once the converter is open, so a failed call leaves the earlier
// encoding, name and converter both, in place.
bool ScriptEncoding::open(const std::string& name, std::string* why) {
  if (!openConverter(name, why)) return false;
  name_ = name;
  return true;
}

// Here *column is an offset in bytes, while Utf8ToCodePage counts characters. On false, *out may
// hold the part before the fault and is not the whole text.
bool ScriptEncoding::toUtf8(std::string_view bytes, std::string* out, std::string* why,
                            size_t* column) const {
  out->clear();
  if (convert(bytes, out, column)) return true;
  *why = "bytes that are not " + name_;
  return false;
}

bool ScriptEncoding::isUtf8() const {
  std::string n;
  for (const char c : name_) n += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return n == "utf-8" || n == "utf8" || n == "65001" || n == "cp65001";
}

#ifdef _WIN32

constexpr UINT kHostCodePage = 1250;

namespace {

// UTF-16 units as UTF-8.
std::string WideToUtf8(const wchar_t* wide, int units) {
  // The first call only measures and the second fills. As the length is passed in, no terminating
  // zero is counted. No units, or a failure, gives an empty string.
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, units, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide, units, out.data(), size, nullptr, nullptr);
  return out;
}

// A Windows code page by name: windows-N, cpN, N, utf-8, iso-8859-N,
// us-ascii; 0 for none.
UINT CodePageNamed(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  auto number = [](std::string_view digits) -> UINT {
    // Five digits hold any 16-bit code page number and cannot overflow the sum.
    if (digits.empty() || digits.size() > 5) return 0;
    UINT n = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + static_cast<UINT>(c - '0');
    }
    return n;
  };
  const std::string_view n(name);
  if (n == "utf-8" || n == "utf8") return CP_UTF8;
  if (n == "us-ascii" || n == "ascii") return 20127;
  if (n.substr(0, 8) == "windows-") return number(n.substr(8));
  if (n.substr(0, 2) == "cp") return number(n.substr(2));
  if (n.substr(0, 9) == "iso-8859-") {
    const UINT part = number(n.substr(9));
    // Windows numbers these pages from 28591, so iso-8859-2 is 28592. A part in the range for
    // which the system has no page is refused later by IsValidCodePage.
    return part >= 1 && part <= 16 ? 28590 + part : 0;
  }
  return number(n);
}

}  // namespace

ScriptEncoding::~ScriptEncoding() = default;

bool ScriptEncoding::openConverter(const std::string& name, std::string* why) {
  const UINT cp = CodePageNamed(name);
  CPINFO info;
  // 0 has to be stopped here, because to the Windows functions it means the system's default code
  // page, not an error.
  if (cp == 0 || !IsValidCodePage(cp) || !GetCPInfo(cp, &info)) {
    *why = "no code page named '" + name + "' (give a Windows code page: windows-1250, cp852, 1252, utf-8)";
    return false;
  }
  codePage_ = cp;
  return true;
}

bool ScriptEncoding::convert(std::string_view bytes, std::string* out, size_t* column) const {
  // MultiByteToWideChar fails on a length of 0, which would otherwise look like bad input.
  if (bytes.empty()) return true;
  std::wstring wide(bytes.size(), L'\0');
  const int units = MultiByteToWideChar(codePage_, MB_ERR_INVALID_CHARS, bytes.data(),
                                        static_cast<int>(bytes.size()), wide.data(),
                                        static_cast<int>(wide.size()));
  if (units <= 0) {
    // The code-page API does not say where: find the first byte that fails.
    size_t at = 0;
    wchar_t one[2];
    while (at < bytes.size() &&
           MultiByteToWideChar(codePage_, MB_ERR_INVALID_CHARS, bytes.data() + at, 1, one, 2) > 0)
      ++at;
    *column = at;
    return false;
  }
  *out = WideToUtf8(wide.data(), units);
  return true;
}

// Converts one character at a time, so that a failure can name the character and give its column,
// which the API does not report for a whole text.
bool Utf8ToCodePage(std::string_view utf8, std::string* out, std::string* why, size_t* column) {
  out->clear();
  out->reserve(utf8.size());
  size_t character = 0;
  for (size_t at = 0; at < utf8.size(); ++character) {
    const size_t n = SequenceLength(utf8, at);
    // One character is at most a surrogate pair, hence two units.
    wchar_t wide[2];
    const int units = n == 0 ? 0
                             : MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data() + at,
                                                   static_cast<int>(n), wide, 2);
    if (units <= 0) {
      *why = kNotUtf8;
      *column = character;
      return false;
    }
    char narrow[4];
    BOOL usedDefault = FALSE;
    // Without WC_NO_BEST_FIT_CHARS Windows would quietly put in a similar-looking letter. With it,
    // a missing character becomes the default one and sets `usedDefault`, which is refused below.
    const int got = WideCharToMultiByte(kHostCodePage, WC_NO_BEST_FIT_CHARS, wide, units, narrow,
                                        sizeof narrow, nullptr, &usedDefault);
    if (got != 1 || usedDefault) {
      *why = NoCharacter(utf8.substr(at, n));
      *column = character;
      return false;
    }
    *out += narrow[0];
    at += n;
  }
  return true;
}

std::string CodePageToUtf8(std::string_view bytes) {
  std::string out;
  if (bytes.empty()) return out;
  std::wstring wide(bytes.size(), L'\0');
  const int units = MultiByteToWideChar(kHostCodePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                                        wide.data(), static_cast<int>(wide.size()));
  if (units <= 0) return std::string(bytes);
  return WideToUtf8(wide.data(), units);
}

#else

namespace {

// One conversion descriptor per direction, opened on first use.
iconv_t Converter(bool toCodePage) {
  // Both are opened together on the first call and kept until the program ends. A failed open is
  // kept as well, so callers compare with -1 each time. Since a descriptor is shared between
  // calls, each conversion resets its state first.
  static iconv_t in = iconv_open("CP1250", "UTF-8");
  static iconv_t back = iconv_open("UTF-8", "CP1250");
  return toCodePage ? in : back;
}

// Converts `bytes` through `cd` onto the end of *out, from its start (the
// state reset first), in steps of a small buffer. Answers true when every
// byte converted; false with *badAt the offset of the first byte that did
// not (what was before it is in *out).
bool ConvertInSteps(iconv_t cd, std::string_view bytes, std::string* out, size_t* badAt) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // iconv takes a non-const pointer but only reads the input.
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* to = buffer;
    size_t toLeft = sizeof buffer;
    const size_t r = iconv(cd, &in, &inLeft, &to, &toLeft);
    // Appended before the result is looked at, so what was converted ahead of a bad byte is kept.
    out->append(buffer, static_cast<size_t>(to - buffer));
    // E2BIG only says that the small buffer is full: the loop goes round with it emptied. Any
    // other error stops with `in` on the first byte of the faulty sequence, including one cut off
    // by the end of the text.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      *badAt = static_cast<size_t>(in - bytes.data());
      return false;
    }
  }
  return true;
}

}  // namespace

bool Utf8ToCodePage(std::string_view utf8, std::string* out, std::string* why, size_t* column) {
  out->assign(utf8.size(), '\0');  // never more bytes than UTF-8 had
  iconv_t cd = Converter(true);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    *why = "this system's iconv lacks Windows-1250";
    *column = 0;
    return false;
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* to = out->data();
  size_t toLeft = out->size();
  // A single call is enough: each character gives one byte and takes at least one, so the output
  // cannot run out of room.
  if (iconv(cd, &in, &inLeft, &to, &toLeft) == static_cast<size_t>(-1)) {
    // Saved at once, since the calls that follow may change errno.
    const int err = errno;
    const size_t at = static_cast<size_t>(in - utf8.data());
    *column = CharactersIn(utf8, at);
    const size_t n = SequenceLength(utf8, at);
    // EILSEQ covers both a character the code page lacks and bytes that are no UTF-8; a
    // well-shaped sequence at the fault means the first.
    if (err == EILSEQ && n > 0) *why = NoCharacter(utf8.substr(at, n));
    else *why = kNotUtf8;
    return false;
  }
  // Cuts off the unused end: "gęś" is 5 bytes in and 3 out, so 2 are left over. A failed call
  // returns before this, so *out is of use only on true.
  out->resize(out->size() - toLeft);
  return true;
}

ScriptEncoding::~ScriptEncoding() {
  if (converter_ != nullptr) iconv_close(static_cast<iconv_t>(converter_));
}

bool ScriptEncoding::openConverter(const std::string& name, std::string* why) {
  // The new descriptor is opened before the old one is closed, so an unknown name leaves the old
  // one working.
  const iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    *why = "this system's iconv knows no encoding named '" + name + "' (iconv --list names them)";
    return false;
  }
  if (converter_ != nullptr) iconv_close(static_cast<iconv_t>(converter_));
  converter_ = cd;
  return true;
}

// Needs an earlier successful open. Each call starts from a fresh state, so `bytes` must hold
// whole characters: one split between two calls fails in the first.
bool ScriptEncoding::convert(std::string_view bytes, std::string* out, size_t* column) const {
  return ConvertInSteps(static_cast<iconv_t>(converter_), bytes, out, column);
}

std::string CodePageToUtf8(std::string_view bytes) {
  std::string out;
  // Only a guess at the size; the string grows if the text needs more.
  out.reserve(bytes.size() * 3 / 2 + 8);
  iconv_t cd = Converter(false);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(bytes);
  size_t bad = 0;
  // Each round keeps what was converted and drops at least one byte, so the loop ends. If the byte
  // at offset 3 fails, the first three are already in `out`, the replacement follows, and
  // conversion goes on from offset 4.
  while (!ConvertInSteps(cd, bytes, &out, &bad)) {
    out += "\xEF\xBF\xBD";  // U+FFFD for a byte without a character
    bytes.remove_prefix(bad + 1);
  }
  return out;
}

#endif

}  // namespace quillhost
