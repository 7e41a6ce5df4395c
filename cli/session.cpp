// The line language of quillhost and the calls it makes through the
// stand-in host. Every value a line makes is released before the next line;
// values kept under names live until the session ends.
#include "cli/session.h"
#include "cli/suggest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cli/codepage.h"
#include "cli/fault_text.h"
#include "cli/interrupt.h"
#include "cli/platform.h"
#include "cli/reference.h"
#include "cli/why.h"

namespace quillhost {

using hostsim::HostValue;

// The commands, in the order help lists them. A command with an argument
// runs when its word starts the line and a blank follows it; one without
// runs only when the word is the whole line.
const Session::Command Session::kCommands[] = {
    {"put", "EXPR", "prints \"-- \" and the value, as the message window does", &Session::runPut},
    {"help", "", "prints this text", &Session::runHelp},
    {"help", "NAME", "prints the reference entry of method NAME (help rules: the rules for\n"
                     "every method; help data-file: the data file's bytes)", &Session::runHelp},
    {"interface", "", "prints the registered method table", &Session::runInterface},
#ifdef _WIN32
    {"exit", "", "ends the session (so does Ctrl-Z, then Enter, on an empty line)", &Session::runExit, "quit"},
#else
    {"exit", "", "ends the session (so does Ctrl-D on an empty line)", &Session::runExit, "quit"},
#endif
};

// Builds the help lines from the command table, so a command added there shows up here too. The
// explanations start at column width + 2, which for a width of 21 means after 23 characters.
std::string Session::CommandLines(size_t width) {
  std::string text;
  for (const Command& c : kCommands) {
    std::string form = "  " + std::string(c.name);
    if (!c.alias.empty()) form += ", " + std::string(c.alias);
    if (!c.argument.empty()) form += " " + std::string(c.argument);
    // A form too long for the column still gets one blank after it, so it never runs into its
    // explanation.
    form.resize(std::max(form.size() + 1, width + 2), ' ');
    // Lines that go on line up under the first.
    std::string says(c.says);
    // The indent is the padded form's own length, so continuation lines line up even when the form
    // overran the column.
    for (size_t at = says.find('\n'); at != std::string::npos; at = says.find('\n', at + 1))
      says.insert(at + 1, form.size(), ' ');
    text += form + says + "\n";
  }
  return text;
}

const char kNotationHelp[] =
    "An open bracket or string goes on over the next lines (the prompt turns to ...).\n"
    "EXPR is a method call with arguments, e.g. Quillbank_Offset(\"b\", \"abc\", 1, 1),\n"
    "a name kept before, or a value in list notation:\n"
    "  VOID  42  -7  2.5  1.0e-3  \"text\"  \"\\x8C\\\"\\\\\"  #sym  [1, 2]  [#a: 1]  [:]  []\n"
    "  point(1, 2)  rect(1, 2, 3, 4)  record4(\"0A0B0C0D\")  record16(\"...32 hex...\")\n"
    "  record64(\"...128 hex...\")  (records: their bytes in hex digits)\n"
    "  opaque()  (a value of a kind that the data file cannot hold)\n"
    "Strings: \\xHH is one raw byte; \\t, \\n and \\r are tab, line feed and carriage\n"
    "return; \\\" and \\\\ escape. Values nest: arguments and list elements may be calls\n"
    "or names.\n";

// The 21 passed on makes the command lines start their explanations in the same column as the EXPR
// and NAME lines written out here; change both together.
std::string LineHelp() {
  return "Lines (one a line; -- starts a comment):\n"
         "  EXPR                 prints the value, e.g. Quillbank_toUpper(\"abc\")\n"
         "  NAME = EXPR          keeps the value under NAME for the lines that follow\n" +
         Session::CommandLines(21) + kNotationHelp;
}

namespace {

// Letters are tested as ASCII ranges, independent of the locale, so a byte of 0x80 or above is
// never part of a leading word or a kept name.
constexpr bool IsWordStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
constexpr bool IsWordByte(char c) { return IsWordStart(c) || (c >= '0' && c <= '9'); }
// Line feeds count as blanks because one entry may span several lines.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Words that a name may not take: the notation's own and the commands.
bool IsReserved(std::string_view w) {
  static constexpr std::string_view kNotationWords[] = {
      "VOID", "INF", "NAN", "point", "rect", "record4", "record16", "record64", "opaque"};
  for (const std::string_view r : kNotationWords)
    if (w == r) return true;
  // Asking the command table keeps a new command from also being usable as a name, with no list to
  // update here.
  return Session::IsCommand(w);
}

// {00112233-4455-6677-8899-AABBCCDDEEFF}: the Windows layout, whose first
// three groups are numbers and the last two the bytes as they stand.
std::string FormatGuid(const qb::Guid& g) {
  // Shifting takes the high byte first whatever the machine's byte order: data1 of 0x00112233
  // gives 00 11 22 33, and data2 of 0x4455 gives 44 55.
  uint8_t first[8];
  for (int i = 0; i < 4; ++i) first[i] = static_cast<uint8_t>(g.data1 >> (24 - 8 * i));
  first[4] = static_cast<uint8_t>(g.data2 >> 8);
  first[5] = static_cast<uint8_t>(g.data2);
  first[6] = static_cast<uint8_t>(g.data3 >> 8);
  first[7] = static_cast<uint8_t>(g.data3);
  return "{" + HexBytes(first, 4, "") + "-" + HexBytes(first + 4, 2, "") + "-" +
         HexBytes(first + 6, 2, "") + "-" + HexBytes(g.data4, 2, "") + "-" + HexBytes(g.data4 + 2, 6, "") +
         "}";
}

}  // namespace

Session::Session(const Options& options, std::FILE* out, std::FILE* err)
    : options_(options), out_(out), err_(err) {}

// Harmless after an explicit finish(), which leaves no names and no plug-in behind.
Session::~Session() { finish(); }

bool Session::load(const std::string& path) {
  plugin_ = std::make_unique<hostsim::Plugin>(host_, path);
  if (plugin_->started()) return true;
  // The loader's message names the file, and the system's reason often
  // does again: the name once, then the reason alone.
  std::string_view why = plugin_->error();
  // The longer lead is tried first, and the second on what is left: "cannot load P: P: reason"
  // becomes "P: reason", then "reason".
  for (const std::string& lead : {"cannot load " + path + ": ", path + ": "})
    if (why.substr(0, lead.size()) == lead) why.remove_prefix(lead.size());
  Write(err_, "quillhost: cannot load the plug-in " + path + ": " + std::string(why) + "\n");
  // A null plugin_ is how the other methods tell that nothing is loaded, so a plug-in that failed
  // to start must not stay here.
  plugin_.reset();
  return false;
}

// Text that came from the host passes through here before it is printed: converted to UTF-8, or
// left byte for byte in raw mode.
std::string Session::shown(std::string_view hostBytes) const {
  return options_.raw ? std::string(hostBytes) : CodePageToUtf8(hostBytes);
}

std::pair<size_t, size_t> Session::placeOf(size_t offset) const {
  // Host bytes stand one for one for the characters typed, line feeds
  // included; with raw they are the typed bytes, and columns count UTF-8
  // characters.
  const std::string_view bytes(bytes_);
  offset = std::min(offset, bytes.size());
  size_t line = place_.line, lineStart = 0;
  for (size_t i = 0; i < offset; ++i)
    if (bytes[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  const size_t column = options_.raw ? CharactersIn(bytes.substr(lineStart), offset - lineStart)
                                     : offset - lineStart;
  return {line, column + 1};
}

// The offset here counts from the start of the expression, while fail() takes one from the start
// of bytes_. The line number is given only when the entry has more than one line.
std::string Session::where(size_t offset) const {
  const auto [line, column] = placeOf(exprBegin_ + offset);
  if (bytes_.find('\n') == std::string::npos) return "column " + std::to_string(column);
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// hostText says that the message may hold host bytes, such as a name quoted from the entry, and so
// needs converting; pass false for text that is already fit to print.
void Session::fail(size_t offset, const std::string& message, bool hostText) {
  const auto [line, column] = placeOf(offset);
  std::string text = message;
  if (hostText && options_.raw) {
    // Raw bytes on the terminal would be half characters: as \xHH instead.
    text.clear();
    for (const char c : message) {
      // The cast matters where char is signed: byte 0x8C would be negative there, pass the test
      // below 0x80 and go out raw instead of as \x8C.
      const auto b = static_cast<uint8_t>(c);
      text += b < 0x80 ? std::string(1, c) : "\\x" + HexBytes(&b, 1, "");
    }
  } else if (hostText) {
    text = CodePageToUtf8(message);
  }
  report({place_.source, line}, column, text);
}

// lastError_ keeps the message alone, without the place or the colour codes that go to the stream.
void Session::report(const Place& where, size_t column, const std::string& message) {
  lastError_ = message;
  const std::string at = where.source + ":" + std::to_string(where.line) + ":" + std::to_string(column);
  Write(err_, options_.colour ? "\033[1;31m" + at + ": " + message + "\033[0m\n" : at + ": " + message + "\n");
}

std::vector<std::string> Session::completions(std::string_view word, std::string_view before,
                                              bool continuing) const {
  std::vector<std::string> found;
  // Candidates are offered once each, in the order found. The command table has two entries for
  // help, for example, and both come out as the same word.
  auto offer = [&](std::string_view candidate, std::string_view after) {
    if (candidate.substr(0, word.size()) != word) return;
    std::string c = std::string(candidate) + std::string(after);
    if (std::find(found.begin(), found.end(), c) == found.end()) found.push_back(std::move(c));
  };
  const size_t first = before.find_first_not_of(" \t");
  const std::string_view lead = first == std::string_view::npos ? std::string_view() : before.substr(first);
  // True only when nothing but blanks follows "help" before the word being completed. The size
  // test demands at least one blank, so a bare "help" is still completed as a command.
  if (!continuing && lead.substr(0, 4) == "help" && lead.find_first_not_of(" \t", 4) == std::string_view::npos &&
      lead.size() > 4) {
    // After `help `: what help takes, bare.
    for (const std::string& topic : HelpTopics()) offer(topic, "");
    return found;
  }
  if (plugin_ != nullptr)
    for (const auto& m : plugin_->methods()) offer(m.name, "(");
  for (const auto& [name, v] : names_) offer(name, "");
  // Commands are recognised only at the start of an entry, so they are not offered on a
  // continuation line or after other text.
  if (!continuing && lead.empty())
    for (const Command& c : kCommands) {
      offer(c.name, c.argument == "EXPR" ? " " : "");
      if (!c.alias.empty()) offer(c.alias, "");
    }
  return found;
}

bool Session::IsCommand(std::string_view word) {
  for (const Command& c : kCommands)
    if (c.names(word)) return true;
  return false;
}

// State carries over between calls, so an entry can be fed piece by piece, even split inside a
// string, an escape or a "--". Offsets count from the first byte ever read. Quotes and brackets
// inside a comment, and dashes and brackets inside a string, have no effect.
void EntryScan::read(std::string_view more, const std::function<void(size_t, size_t)>& comment) {
  const size_t base = at_;
  auto endComment = [&](size_t end) {
    if (comment) comment(commentAt_, end);
    commentAt_ = std::string_view::npos;
  };
  for (size_t i = 0; i < more.size(); ++i) {
    const char c = more[i];
    const size_t at = base + i;
    // The flag lasts for one byte only, so "- -" is not a comment while "--" is.
    const bool dash = dash_;
    dash_ = false;
    if (commentAt_ != std::string_view::npos) {
      if (c == '\n') endComment(at);
    } else if (stringAt_ != std::string_view::npos) {
      if (escaped_) escaped_ = false;
      else if (c == '\\') escaped_ = true;
      else if (c == '"') stringAt_ = std::string_view::npos;
    } else if (c == '"') {
      stringAt_ = at;
    } else if (c == '-') {
      // The comment begins at the first of the two dashes. In "a -- b\nc" it is reported as 2 to
      // 6, which leaves the line feed at 6 outside it.
      if (dash) commentAt_ = at - 1;
      else dash_ = true;
    } else if (c == '[' || c == '(') {
      brackets_.push_back(at);
    } else if (c == ']' || c == ')') {
      // A closer too many is an error the reader reports; nothing to wait for.
      if (brackets_.empty()) closedTooMany_ = true;
      else brackets_.pop_back();
    }
  }
  at_ = base + more.size();
  // A comment still running is reported on each read, with the same start and a later end, so a
  // callback must bear being told of it more than once.
  if (commentAt_ != std::string_view::npos && comment) comment(commentAt_, at_);  // so far; it may go on
}

// One closer too many stops the wait for brackets for good, but an unfinished string still keeps
// the entry open.
bool EntryScan::open() const {
  return stringAt_ != std::string_view::npos || (!brackets_.empty() && !closedTooMany_);
}

// The offsets come in ascending order: brackets from the outermost in, then the string, which lies
// after them because brackets inside a string are not counted.
std::vector<size_t> EntryScan::openings() const {
  if (!open()) return {};
  std::vector<size_t> where = brackets_;
  if (stringAt_ != std::string_view::npos) where.push_back(stringAt_);
  return where;
}

bool Session::NeedsMore(std::string_view text) {
  EntryScan scan;
  scan.read(text);
  return scan.open();
}

std::string Session::registeredLine(std::string_view method) const {
  const std::string table = host_.registeredMethodTable();
  const std::string start = "* " + std::string(method);
  // Either line ending works: splitting "\r\n" at both bytes only adds an empty line, which cannot
  // match.
  for (size_t at = 0; at < table.size();) {
    size_t end = table.find_first_of("\r\n", at);
    if (end == std::string::npos) end = table.size();
    const std::string_view line(table.data() + at, end - at);
    // The end of the line or a blank must follow the name, or the line of a method whose longer
    // name starts the same way would be taken.
    if (line.substr(0, start.size()) == start &&
        (line.size() == start.size() || IsBlank(line[start.size()])))
      return shown(line.substr(0, line.find_last_not_of(' ') + 1));
    at = end + 1;
  }
  return std::string();
}

// Called back while an expression is parsed, to look up a bare word. Kept names come first; a
// method's name without a call gets its own message, since "unknown name" would mislead.
bool Session::value(std::string_view name, HostValue* out, std::string* error) {
  const auto it = names_.find(name);
  if (it != names_.end()) {
    *out = it->second;
    return true;
  }
  if (plugin_ != nullptr && plugin_->selectorOf(name) >= 0) {
    *error = std::string(name) + " is a method: call it with (...)";
    return false;
  }
  *error = "unknown name '" + std::string(name) + "'";
  std::vector<std::string> known;
  for (const auto& [kept, v] : names_) known.push_back(kept);
  if (plugin_ != nullptr)
    for (const auto& m : plugin_->methods()) known.push_back(m.name);
  const std::string meant = Suggest(name, known);
  if (!meant.empty()) *error += " (did you mean " + meant + "?)";
  return false;
}

// Called back during parsing, once the arguments are values. The plug-in, the method and the
// argument count are checked before anything is invoked, and the arguments are not released here.
bool Session::call(std::string_view name, const std::vector<HostValue>& args, HostValue* out,
                   std::string* error) {
  if (plugin_ == nullptr) {
    *error = "no plug-in is loaded to call " + std::string(name);
    return false;
  }
  const hostsim::Plugin::Method* method = nullptr;
  for (const auto& m : plugin_->methods())
    if (m.name == name) method = &m;
  if (method == nullptr) {
    *error = "no such method '" + std::string(name) + "'";
    std::vector<std::string> names;
    for (const auto& m : plugin_->methods()) names.push_back(m.name);
    const std::string meant = Suggest(name, names);
    *error += meant.empty() ? " (`interface` lists them)" : " (did you mean " + meant + "?)";
    return false;
  }
  // The count must match exactly; the registered line is added to the message so that the expected
  // parameters can be seen.
  if (static_cast<size_t>(method->argCount) != args.size()) {
    *error = method->name + " takes " + std::to_string(method->argCount) +
             (method->argCount == 1 ? " argument" : " arguments") + ", got " +
             std::to_string(args.size());
    const std::string registered = registeredLine(method->name);
    if (!registered.empty()) *error += "; registered as: " + registered;
    return false;
  }
  // After Ctrl-C no call starts; the one under way when it came has ended.
  if (Interrupted()) {
    *error = "interrupted";
    return false;
  }
  *out = plugin_->invoke(plugin_->selectorOf(name), args);
  // The note needs the result as well as the arguments, so it is made after the call. It is only
  // stored, and showNotes() prints it after the value.
  if (options_.why)
    if (std::string note = WhyNote(host_, name, args, *out); !note.empty()) notes_.push_back(shown(note));
  return true;
}

// Runs one entry, which may hold several lines, and returns false when it failed. The views taken
// below point into bytes_, which must not be resized before the entry is done.
bool Session::runLine(std::string_view line, const Place& where) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  place_ = where;
  exprBegin_ = 0;
  // Cleared for every entry and set only by runPut, so a value here means that the latest entry
  // was a put.
  lastPut_.reset();
  if (!toHostBytes(line)) return false;
  const std::string_view text(bytes_);
  size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  size_t end = text.size();
  while (end > begin && IsBlank(text[end - 1])) --end;
  // An entry of blanks or comments alone succeeds and prints nothing.
  if (begin == end) return true;

  // The leading word decides between the commands, NAME = and EXPR.
  size_t wordEnd = begin;
  while (wordEnd < end && IsWordByte(text[wordEnd])) ++wordEnd;
  const std::string_view word = IsWordStart(text[begin]) ? text.substr(begin, wordEnd - begin)
                                                         : std::string_view();
  size_t next = wordEnd;
  while (next < end && IsBlank(text[next])) ++next;
  // A bare "put" still reaches runPut, which reports the missing expression, and "help Offset"
  // passes over the first help entry to the second. "put=1" is neither alone nor spaced, so it
  // goes on to keep(), which refuses the reserved word.
  const bool alone = next == end, spaced = next > wordEnd;
  for (const Command& c : kCommands)
    if (c.names(word) && (c.argument.empty() ? alone : alone || spaced))
      return (this->*c.run)(text.substr(next, end - next), next);
  if (!word.empty() && next < end && text[next] == '=') return keep(word, begin, next + 1, end);
  HostValue v = qb::kVoidValue;
  if (!evaluate(begin, end, &v)) return false;
  return print(v, "");
}

// Fills bytes_ with the entry in host bytes, its comments blanked. When the conversion fails, the
// error has been reported and false is returned.
bool Session::toHostBytes(std::string_view line) {
  bytes_.clear();
  if (options_.raw) {
    bytes_.assign(line);
  } else {
    std::string why;
    size_t column = 0;
    if (!Utf8ToCodePage(line, &bytes_, &why, &column)) {
      // Characters before the bad one are host bytes one for one, so the
      // converted part places it.
      bytes_.assign(column, ' ');
      // Rebuilds only the line feeds before the bad character, so that placeOf() counts lines
      // correctly. UTF-8 continuation bytes (10xxxxxx) are skipped: a two-byte letter takes up one
      // place in bytes_, as it would have when converted.
      for (size_t i = 0, c = 0; i < line.size() && c < column; ++i)
        if ((static_cast<uint8_t>(line[i]) & 0xC0) != 0x80) bytes_[c++] = line[i] == '\n' ? '\n' : ' ';
      fail(column, why, false);
      return false;
    }
  }
  // Comments become blanks, so that every offset still names its column.
  EntryScan().read(bytes_, [&](size_t begin, size_t end) {
    // Filling in place keeps the length, so the view being scanned stays valid, and the bytes
    // changed have already been read.
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(begin),
              bytes_.begin() + static_cast<std::ptrdiff_t>(end), ' ');
  });
  return true;
}

// Parses bytes_ from begin to end with this session as the resolver, so names and calls come back
// to value() and call(). On true the caller owns *v and must release or keep it.
bool Session::evaluate(size_t begin, size_t end, HostValue* v) {
  std::string error;
  size_t column = 0;
  exprBegin_ = begin;
  // Notes left by an expression that failed are dropped here instead of appearing under the next
  // value.
  notes_.clear();
  if (hostsim::ParseExpression(host_, std::string_view(bytes_).substr(begin, end - begin), this, v, &error,
                               &column))
    return true;
  // The parser counts its column from the start of the expression, so begin is added to place it
  // in the entry.
  fail(begin + column, error, true);
  return false;
}

// When this returns true the value is already released and the error reported; the caller must not
// touch it again.
bool Session::dropIfInterrupted(HostValue v) {
  if (!Interrupted()) return false;
  host_.release(v);
  fail(exprBegin_, "interrupted", false);
  return true;
}

// Takes over the value and releases it on every path.
bool Session::print(HostValue v, std::string_view lead) {
  if (dropIfInterrupted(v)) return false;
  std::string printed(lead);
  printed += shown(hostsim::Print(host_, v, options_.raw));
  host_.release(v);
  // Stored before the line feed is added and also when silent, so a put can be checked without
  // being printed.
  if (lastPut_) *lastPut_ = printed;
  if (!options_.silent) {
    printed += '\n';
    Write(out_, printed);
  }
  showNotes();
  return true;
}

bool Session::keep(std::string_view name, size_t begin, size_t exprBegin, size_t end) {
  if (IsReserved(name)) {
    // The name holds only ASCII word bytes, so it needs no conversion from the host's code page.
    fail(begin, "'" + std::string(name) + "' is reserved and cannot name a value", false);
    return false;
  }
  if (plugin_ != nullptr && plugin_->selectorOf(name) >= 0) {
    fail(begin, "'" + std::string(name) + "' is a method and cannot name a value", false);
    return false;
  }
  while (exprBegin < end && IsBlank(bytes_[exprBegin])) ++exprBegin;
  if (exprBegin == end) {
    fail(end, "expected an expression after '='", false);
    return false;
  }
  HostValue v = qb::kVoidValue;
  // The old value stays in place until the new one is complete, so "x = f(x)" reads the old x, and
  // a failure leaves it as it was.
  if (!evaluate(exprBegin, end, &v) || dropIfInterrupted(v)) return false;
  // When the name exists, try_emplace changes nothing; the old value is then released before the
  // new one takes its place.
  auto [it, fresh] = names_.try_emplace(std::string(name), v);
  if (!fresh) {
    host_.release(it->second);
    it->second = v;
  }
  showNotes();
  return true;
}

bool Session::runPut(std::string_view rest, size_t at) {
  // Set before anything can fail, so a put that fails leaves an empty text rather than none.
  lastPut_.emplace();
  if (rest.empty()) {
    fail(at, "put needs an expression after it", false);
    return false;
  }
  HostValue v = qb::kVoidValue;
  if (!evaluate(at, at + rest.size(), &v)) return false;
  return print(v, "-- ");
}

namespace {

// Names and calls in a written value: refused, for a value is literals only.
class NoNames : public hostsim::NameResolver {
 public:
  bool value(std::string_view name, HostValue*, std::string* error) override {
    *error = "'" + std::string(name) + "' is a name";
    return false;
  }
  bool call(std::string_view name, const std::vector<HostValue>&, HostValue*, std::string* error) override {
    *error = std::string(name) + "(...) is a call";
    return false;
  }
};

}  // namespace

// Reads a literal and gives back its printed form. Errors go to *error instead of the stream, and
// the session's current entry, place and notes are left alone.
bool Session::readValue(std::string_view text, std::string* printed, std::string* error) {
  std::string bytes;
  size_t column = 0;
  if (options_.raw) bytes.assign(text);
  else if (!Utf8ToCodePage(text, &bytes, error, &column)) return false;
  // Cuts the text at the first comment, dropping any lines after it too: "1 -- x" is parsed as "1
  // ". The smallest start is kept because a text can hold several comments.
  size_t comment = bytes.size();
  EntryScan().read(bytes, [&](size_t begin, size_t) { comment = std::min(comment, begin); });
  bytes.resize(comment);
  NoNames names;
  HostValue v = qb::kVoidValue;
  if (!hostsim::ParseExpression(host_, bytes, &names, &v, error, &column)) {
    *error = shown(*error);
    return false;
  }
  *printed = shown(hostsim::Print(host_, v, options_.raw));
  host_.release(v);
  return true;
}

bool Session::runHelp(std::string_view rest, size_t at) {
  std::string text, error;
  if (rest.empty()) {
    text = HelpText(LineHelp(), methodTable());
  } else if (!ReferenceEntry(rest, &text, &error)) {
    // The message quotes what was typed, which is in host bytes by now, hence true.
    fail(at, error, true);
    return false;
  }
  Write(out_, AsShipped(text));
  return true;
}

bool Session::runInterface(std::string_view, size_t) {
  Write(out_, methodTable());
  return true;
}

bool Session::runExit(std::string_view, size_t) {
  // Only sets a flag; kept values and the plug-in stay until finish().
  ended_ = true;
  return true;
}

void Session::showNotes() {
  for (const std::string& note : notes_) Write(err_, note + "\n");
  notes_.clear();
}

std::string Session::methodTable() const {
  if (plugin_ == nullptr) return std::string();
  return shown(host_.registeredMethodTable());
}

// Returns true only when the records were fetched and the terminating one was found; without it
// the text is still printed, but the answer is false.
bool Session::printInfo() {
  if (plugin_ == nullptr) return false;
  const auto& exports = plugin_->exports();
  void* records = nullptr;
  const int32_t code = exports.getClassInfo(host_.memory(), &records);
  if (code != qb::kOk || records == nullptr) {
    std::fprintf(err_, "quillhost: DllGetClassInfo answered 0x%08X\n", static_cast<uint32_t>(code));
    return false;
  }
  // Records up to the one with both identifiers zero, never past the block
  // the plug-in allocated for them.
  const int64_t blockSize = host_.blockSize(records);
  // Rounds down, so a partial record at the end is never read; a size of zero or less gives no
  // records at all.
  const size_t count = blockSize > 0 ? static_cast<size_t>(blockSize) / sizeof(qb::ClassInfoRecord) : 0;
  std::string text = "class info records (DllGetClassInfo):\n";
  static const qb::Guid kZero{};
  bool terminated = false;
  for (size_t i = 0; i < count; ++i) {
    qb::ClassInfoRecord r;
    // Copied out, so the block need not be aligned for the record type.
    std::memcpy(&r, static_cast<const uint8_t*>(records) + i * sizeof r, sizeof r);
    if (r.classId == kZero && r.interfaceId == kZero) {
      text += "  " + std::to_string(i + 1) + "  end of the records (both identifiers zero)\n";
      terminated = true;
      break;
    }
    text += "  " + std::to_string(i + 1) + "  class " + FormatGuid(r.classId) + " version " +
            Hex32(r.classVersion) + "  interface " + FormatGuid(r.interfaceId) + " version " +
            Hex32(r.interfaceVersion) + "\n";
  }
  if (!terminated) text += "  (no terminating record inside the block)\n";
  hostsim::CallSlot<void>(host_.memory(), hostsim::kSlotFree, records);  // the array is the host's
  text += "registered \"msgTable\" text:\n" + methodTable();
  Write(out_, text);
  return terminated;
}

bool Session::finish() {
  // Kept values are released while the plug-in is still loaded; stopping it comes after.
  for (auto& [name, v] : names_) host_.release(v);
  names_.clear();
  // Nothing loaded, or a second call, counts as a clean end.
  if (plugin_ == nullptr) return true;
  const bool clean = plugin_->stop();
  // The error text belongs to the plug-in object, so it is read before the reset below.
  if (!clean) Write(err_, "quillhost: the plug-in did not end cleanly: " + plugin_->error() + "\n");
  plugin_.reset();
  return clean;
}

}  // namespace quillhost
