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

// Windows-1250 to UTF-8. Bytes without a character (which the printer
// escapes before they get here) come out as U+FFFD.
std::string CodePageToUtf8(std::string_view bytes);

}  // namespace quillhost
