// List notation beyond single values: the reader that quillhost uses for its
// expressions (literals, names and method calls, nested in lists), and the
// byte rules the printer follows. Print and Parse themselves are in host.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostsim/host.h"

namespace hostsim {

// True for the bytes the printer writes as \xHH inside a text: control bytes
// (0x00-0x1F, 0x7F; but tab, line feed and carriage return print as \t, \n
// and \r) and the five bytes that have no Windows-1250 character
// (0x81, 0x83, 0x88, 0x90, 0x98); with rawBytes, every byte outside 0x20-0x7E.
bool EscapedInText(uint8_t byte, bool rawBytes);

// Print for people: each text of more than textLimit bytes (0: none) shows
// its first textLimit bytes, an ellipsis and its length, as
// "abc..." (100,000 bytes), which does not read back.
std::string PrintCut(const Host& host, const HostValue& v, bool rawBytes, size_t textLimit);

// A text of `length` bytes (a string, or a symbol's name) as PrintCut shows
// it, from its first bytes alone: `first` holds all of it when it is no
// longer than textLimit, else at least its first textLimit bytes. A symbol
// longer than the limit is quoted and cut like a string. For readers that
// never hold a long text whole.
std::string QuotedTextCut(std::string_view first, uint64_t length, bool symbol, bool rawBytes, size_t textLimit);

// What a name or a call in an expression stands for; the reader asks these.
class NameResolver {
 public:
  // A bare name: its value, borrowed (it stays the resolver's), or false with
  // *error saying why (e.g. no such name).
  virtual bool value(std::string_view name, HostValue* out, std::string* error) = 0;
  // name(args): the args are borrowed for the call; answers a new reference
  // (possibly void) or false with *error.
  virtual bool call(std::string_view name, const std::vector<HostValue>& args, HostValue* out,
                    std::string* error) = 0;
  // How an error message names the place at byte offset `offset` of the
  // text being read ("column 5"), for "opened at ..." in messages.
  virtual std::string where(size_t offset) const { return "column " + std::to_string(offset + 1); }

 protected:
  ~NameResolver() = default;
};

// Reads one expression: a value in list notation in which, when `names` is
// given, a word stands for a named value and word(args) for a call. On
// success *out holds the value, a new reference the caller releases. On error
// it answers false, *error says what (host text: a byte it quotes is the
// byte itself unless EscapedInText) and *column (0-based byte offset into
// `text`) says where; everything made so far is released. Nesting has no
// limit (the reader keeps its own stack), and time is linear in the text.
bool ParseExpression(Host& host, std::string_view text, NameResolver* names, HostValue* out,
                     std::string* error, size_t* column);

}  // namespace hostsim
