// Conversion between the terminal's UTF-8 and the host's Windows-1250 texts,
// through the platform's own converter (iconv; the code-page API on Windows).
#pragma once

#include <string>
#include <string_view>

namespace quillhost {

// UTF-8 to Windows-1250. On failure answers false, with *why saying what and
// *column (0-based, counted in characters) where the first bad one stands:
// a character the code page lacks, or bytes that are not UTF-8.
bool Utf8ToCodePage(std::string_view utf8, std::string* out, std::string* why, size_t* column);

// A script's own encoding, turned into UTF-8 line by line (--encoding).
// Natively any name that iconv knows; on Windows the names of Windows code
// pages: windows-1250, cp1250, 1250, utf-8, iso-8859-2, ...
class ScriptEncoding {
 public:
  ScriptEncoding() = default;
  ~ScriptEncoding();
  ScriptEncoding(const ScriptEncoding&) = delete;
  ScriptEncoding& operator=(const ScriptEncoding&) = delete;

  // False with *why when this system knows no encoding of that name.
  bool open(const std::string& name, std::string* why);
  // One line in the encoding to UTF-8; false with *why and *column (0-based
  // byte offset) at the first bytes that are not a character of it.
  bool toUtf8(std::string_view bytes, std::string* out, std::string* why, size_t* column) const;
  // The name it was opened with, and whether it names UTF-8 itself.
  const std::string& name() const { return name_; }
  bool isUtf8() const;

 private:
  // The platform's converter for `name` (false with *why), and one line
  // through it onto *out (false with *column at the first bad byte).
  bool openConverter(const std::string& name, std::string* why);
  bool convert(std::string_view bytes, std::string* out, size_t* column) const;

  std::string name_;
#ifdef _WIN32
  unsigned codePage_ = 0;
#else
  void* converter_ = nullptr;  // an iconv_t
#endif
};

// A script's byte-order mark: which encoding it says, and how many bytes
// it takes. Scripts saved by Windows editors start with one: Notepad's
// "Unicode" is UTF-16 LE with its mark, and CR LF line ends.
struct ByteOrderMark {
  std::string_view encoding;  // "UTF-8", "UTF-16 LE", "UTF-16 BE"; empty for no mark
  size_t size = 0;
};
ByteOrderMark MarkAt(std::string_view start);

// Whether --encoding NAME agrees with a mark's encoding (utf-16le,
// UTF-16, ucs-2, 1200 for UTF-16 LE; utf-16be, 1201 for BE; ...).
bool NameAgreesWithMark(const std::string& name, std::string_view marked);

// UTF-16 bytes (after the mark) as UTF-8. False with *offset (a byte offset)
// at the first unit that is no character: a surrogate without its pair, or
// a last byte without its partner.
bool Utf16ToUtf8(std::string_view bytes, bool bigEndian, std::string* out, size_t* offset);

// Characters (not continuation bytes) in the first `bytes` bytes of UTF-8.
size_t CharactersIn(std::string_view utf8, size_t bytes);

// Windows-1250 to UTF-8. Bytes without a character (which the printer
// escapes before they get here) come out as U+FFFD.
std::string CodePageToUtf8(std::string_view bytes);

}  // namespace quillhost
