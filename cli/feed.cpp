// Feeding lines to a session (cli/feed.h): entries that go on over several
// lines, --echo, a script's encoding, the terminal, and --check.
#include "cli/feed.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli/platform.h"
#include "cli/terminal.h"

namespace quillhost {

namespace {

// One line from `in` without its line feed; false at the end of the input.
bool ReadLine(std::FILE* in, std::string* line) {
  line->clear();
  char buffer[4096];
  bool any = false;
  while (std::fgets(buffer, sizeof buffer, in) != nullptr) {
    any = true;
    const size_t n = std::strlen(buffer);
    line->append(buffer, n);
    if (n > 0 && buffer[n - 1] == '\n') {
      line->pop_back();
      return true;
    }
  }
  return any;
}

constexpr char kPrompt[] = "quillhost> ";
constexpr char kMorePrompt[] = "       ... ";  // an entry going on: its text lines up

// Blank, or only a comment: nothing runs, and the exit status at a terminal
// keeps what the line before it said.
bool RunsNothing(const std::string& entry) {
  const size_t first = entry.find_first_not_of(" \t\r\n");
  return first == std::string::npos || entry.compare(first, 2, "--") == 0;
}

bool IsBlankLine(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// What a line of the input is to the entries.
enum class Got {
  kLine,   // a line of script
  kBreak,  // a line that is no script (Markdown's text and fences): an entry open ends there
  kEnd,    // the end of the input
};

// Markdown: the lines of its fenced code blocks (``` or ~~~) are script, all
// others are breaks. A block whose opening fence names a language other
// than qh or quillhost (```text, ```sh) is not script either. A block's
// lines lose the indent its fence has (a block inside a list item).
class MarkdownLines {
 public:
  Got classify(std::string* text) {
    const std::string_view line(*text);
    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos || indent > 3) return content(text);
    const std::string_view rest = line.substr(indent);
    const char c = rest[0];
    const size_t run = c == '`' || c == '~' ? std::min(rest.find_first_not_of(c), rest.size()) : 0;
    // A backtick fence's info has no backtick: "```` ``` ````" starting a
    // line of text is code inside the text.
    if (run < 3 || (c == '`' && rest.find('`', run) != std::string_view::npos)) return content(text);
    std::string_view info = rest.substr(run);
    const size_t from = info.find_first_not_of(" \t\r");
    info = from == std::string_view::npos ? std::string_view() : info.substr(from);
    info = info.substr(0, info.find_first_of(" \t\r"));
    if (!inBlock_) {
      inBlock_ = true;
      fence_ = c;
      fenceLength_ = run;
      fenceIndent_ = indent;
      script_ = info.empty() || info == "qh" || info == "quillhost";
    } else if (c == fence_ && run >= fenceLength_ && info.empty()) {
      inBlock_ = false;
    } else {
      return content(text);  // a line of the block that only looks like a fence
    }
    return Got::kBreak;
  }

 private:
  Got content(std::string* text) const {
    if (!inBlock_ || !script_) return Got::kBreak;
    text->erase(0, std::min(text->find_first_not_of(' '), fenceIndent_));
    return Got::kLine;
  }

  bool inBlock_ = false, script_ = false;
  char fence_ = 0;
  size_t fenceLength_ = 0, fenceIndent_ = 0;
};

}  // namespace

void Echo(const std::string& entry) {
  std::string out;
  size_t at = 0;
  for (bool first = true; at <= entry.size(); first = false) {
    size_t end = entry.find('\n', at);
    if (end == std::string::npos) end = entry.size();
    const std::string line = entry.substr(at, end - at);
    // Every line typed after its prompt, comments and `-- value` lines too,
    // so that none reads as output; a blank line alone stays blank.
    if (!first || !IsBlankLine(line)) out += first ? kPrompt : kMorePrompt;
    out += line + "\n";
    at = end + 1;
  }
  Write(stdout, out);
}

bool IsMarkdownName(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return false;
  std::string suffix = path.substr(dot + 1);
  for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return suffix == "md" || suffix == "markdown";
}

namespace {

// Runs entries read one line at a time by `next(prompt, continuing, &line)`,
// which answers a Typed: a line that leaves a bracket or a string open goes
// on with the next. Answers whether every entry ran; *lastFailed says
// whether the last one that ran something failed. `before(entry, line)`
// sees each entry before it runs, with the line it starts on.
//
// An entry still open where the input ends (or, in Markdown, where its code
// block ends) does not run: it is reported on the first line that opens a
// bracket or string still open, where the last of those on that line
// starts. Then, unless the feed stops at an error or is a terminal, the
// lines after that line are read again as entries of their own, so that one
// missing bracket costs one error, not the rest of the file.
template <typename Next, typename Before>
bool RunEntries(Session& session, const Feed& feed, Next next, bool* lastFailed, Before before) {
  struct Line {
    Got got;
    size_t number;
    std::string text;
  };
  // The lines read that may be read again: the entry being read is
  // lines[first, cursor), and after an entry left open, cursor goes back.
  std::vector<Line> lines;
  size_t first = 0, cursor = 0;
  EntryScan scan;  // of the entry
  MarkdownLines markdown;
  bool ok = true;
  size_t number = 0;
  // The entry's text, and where each of its lines starts in it.
  std::vector<size_t> starts;
  auto text = [&]() {
    std::string entry;
    starts.clear();
    for (size_t i = first; i < cursor; ++i) {
      if (i > first) entry += '\n';
      starts.push_back(entry.size());
      entry += lines[i].text;
    }
    return entry;
  };
  auto drop = [&]() {
    first = cursor;
    scan = EntryScan();
  };
  auto run = [&]() {
    const std::string entry = text();
    if (feed.echo) Echo(entry);
    before(entry, lines[first].number);
    const bool good = session.runLine(entry, {feed.source, lines[first].number});
    if (!RunsNothing(entry) && !session.ended()) *lastFailed = !good;  // exit keeps it
    ok = ok && good;
    drop();
    return good;
  };
  // The entry left open at `got`: reported where it opened; false to stop.
  auto unclosed = [&](Got got) {
    const std::string entry = text();
    const std::vector<size_t> open = scan.openings();
    auto lineOf = [&](size_t at) {
      return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
    };
    // The first line that opens what stays open, and on it the last thing
    // opened: in `f("abc)` the string, not the bracket.
    const size_t line = lineOf(open.front());
    size_t opened = open.front();
    for (const size_t at : open)
      if (lineOf(at) == line) opened = at;
    if (feed.echo) Echo(entry.substr(0, starts[line] + lines[first + line].text.size()));
    const std::string ends = got == Got::kBreak       ? "the code block ends"
                             : feed.source == "stdin" ? "the input ends"
                                                      : "the file ends";
    const char c = entry[opened];
    session.report({feed.source, lines[first + line].number},
                   CharactersIn(std::string_view(entry).substr(starts[line]), opened - starts[line]) + 1,
                   c == '"' ? "unclosed string: " + ends + " before its closing \""
                            : std::string("unclosed '") + c + "': " + ends + " before its '" +
                                  (c == '[' ? ']' : ')') + "'");
    ok = false;
    *lastFailed = true;
    if (feed.stopAtError || !feed.readAgain) return false;
    cursor = first + line + 1;  // the lines after it, then `got` again
    drop();
    return true;
  };
  for (;;) {
    if (first == cursor && first > 0 && (cursor == lines.size() || first > 4096)) {
      lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
      first = cursor = 0;
    }
    if (cursor == lines.size()) {
      Line l{Got::kEnd, 0, std::string()};
      const Typed typed = next(first == cursor ? kPrompt : kMorePrompt, first != cursor, &l.text);
      if (typed == Typed::kCancelled) {
        drop();
        continue;
      }
      if (typed == Typed::kLine) {
        l.got = Got::kLine;
        l.number = ++number;
        if (number == 1 && l.text.compare(0, 3, "\xEF\xBB\xBF") == 0) {  // UTF-8 mark
          if (feed.encoding != nullptr && !feed.encoding->isUtf8()) {
            // The mark says UTF-8, the option another: reading on would
            // misread every letter.
            session.report({feed.source, 1}, 1,
                           "the file starts with a UTF-8 byte-order mark, but --encoding says " +
                               feed.encoding->name() + ": give one of the two (without --encoding, UTF-8)");
            *lastFailed = true;
            return false;
          }
          l.text.erase(0, 3);
        }
        if (!l.text.empty() && l.text.back() == '\r') l.text.pop_back();
        if (feed.encoding != nullptr) {
          std::string utf8, why;
          size_t column = 0;
          if (!feed.encoding->toUtf8(l.text, &utf8, &why, &column)) {
            session.report({feed.source, number}, column + 1, why);
            ok = false;
            *lastFailed = true;
            drop();
            if (feed.stopAtError) break;
            continue;
          }
          l.text = std::move(utf8);
        }
        if (feed.markdown) l.got = markdown.classify(&l.text);
      }
      lines.push_back(std::move(l));
    }
    const Line& l = lines[cursor++];
    if (l.got != Got::kLine) {
      if (first != cursor - 1) {
        --cursor;  // read again after the open entry's lines
        if (!unclosed(l.got)) break;
        continue;
      }
      drop();
      if (l.got == Got::kEnd) break;
      session.runLine("", {feed.source, l.number});  // a put before a break has no expectation after it
      continue;
    }
    if (cursor - 1 > first) scan.read("\n");
    scan.read(l.text);
    if (scan.open()) continue;
    if (!run() && feed.stopAtError) break;
    if (session.ended()) break;
  }
  return ok;
}

}  // namespace

bool RunStream(Session& session, std::FILE* in, const Feed& feed) {
  bool lastFailed = false;
  return RunEntries(session, feed,
                    [&](const char*, bool, std::string* line) {
                      return ReadLine(in, line) ? Typed::kLine : Typed::kEnd;
                    },
                    &lastFailed, [](const std::string&, size_t) {});
}

bool RunInteractive(Session& session) {
  TerminalReader reader(
      [&](std::string_view word, std::string_view before, bool continuing) {
        return session.completions(word, before, continuing);
      },
      QH_HAVE_LIBEDIT ? HistoryFile() : std::string());
  // On the terminal, not into standard output when that is a pipe.
  std::FILE* screen = reader.screen();
#ifdef _WIN32
  std::fputs("quillhost: the stand-in host with the Quillbank plug-in; type help, end with exit or Ctrl-Z\n",
             screen);
#else
  std::fputs("quillhost: the stand-in host with the Quillbank plug-in; type help, end with exit or Ctrl-D\n",
             screen);
#endif
  std::fflush(screen);
  bool lastFailed = false;
  Feed feed;
  feed.source = "stdin";
  feed.readAgain = false;  // the lines typed after an open bracket are not run again
  RunEntries(session, feed,
             [&](const char* prompt, bool continuing, std::string* line) {
               return reader.read(prompt, continuing, line);
             },
             &lastFailed, [&](const std::string& entry, size_t) { reader.remember(entry); });
  if (!session.ended()) std::fputc('\n', screen);
  return !lastFailed;
}

bool RunCheck(Session& session, std::FILE* in, const Feed& feed) {
  bool lastFailed = false;
  size_t met = 0, missed = 0, notValues = 0;
  std::string report;
  // A "-- value" entry right after a put: the value it writes against the
  // one the put printed, both as the printer shows them.
  auto compare = [&](const std::string& entry, size_t line) {
    const std::optional<std::string>& put = session.lastPut();
    if (!put || entry.compare(0, 3, "-- ") != 0 || entry.find('\n') != std::string::npos) return;
    const std::string at = feed.source + ":" + std::to_string(line) + ": ";
    std::string expected, why;
    if (!session.readValue(std::string_view(entry).substr(3), &expected, &why)) {
      ++notValues;
      std::string written = entry.substr(3);
      while (!written.empty() && (written.back() == ' ' || written.back() == '\t')) written.pop_back();
      report += at + "not a value: " + written + " (" + why +
                "; a comment right after a put needs a blank line before it)\n";
      return;
    }
    if (!put->empty() && put->substr(3) == expected) {
      ++met;
      return;
    }
    ++missed;
    report += at + "expected " + expected + ", got " +
              (put->empty() ? "an error: " + session.lastError() : put->substr(3)) + "\n";
  };
  const bool ran = RunEntries(session, feed,
                              [&](const char*, bool, std::string* line) {
                                return ReadLine(in, line) ? Typed::kLine : Typed::kEnd;
                              },
                              &lastFailed, compare);
  const size_t expectations = met + missed + notValues;
  report += feed.source + ": ";
  if (expectations == 0) {
    report += "no expectations: no \"-- value\" line comes right after a put line, so nothing was checked";
  } else {
    report += std::to_string(expectations) + (expectations == 1 ? " expectation: " : " expectations: ") +
              std::to_string(met) + " met, " + std::to_string(missed) + " missed, " + std::to_string(notValues) +
              (notValues == 1 ? " not a value" : " not values");
  }
  report += ran ? "\n" : "; a line failed (see above)\n";
  Write(stdout, report);
  return ran && expectations > 0 && missed == 0 && notValues == 0;
}

}  // namespace quillhost
