// Feeding lines to a session (cli/feed.h): entries that go on over several
// lines, --echo, a script's encoding, the terminal, and --check.
#include "cli/feed.h"

#include <cstring>
#include <string>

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

}  // namespace

void Echo(const std::string& entry) {
  std::string out;
  size_t at = 0;
  for (bool first = true; at <= entry.size(); first = false) {
    size_t end = entry.find('\n', at);
    if (end == std::string::npos) end = entry.size();
    const std::string line = entry.substr(at, end - at);
    if (!RunsNothing(line) || !first) out += first ? kPrompt : kMorePrompt;
    out += line + "\n";
    at = end + 1;
  }
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

namespace {

// Runs entries read one line at a time by `next` (false at the end): a line
// that leaves a bracket or a string open goes on with the next. Answers
// whether every entry ran; *lastFailed says whether the last one that ran
// something failed. `next` answers kCancelled to drop the entry being read.
// `before(entry, line)` sees each entry before it runs, with the line it
// starts on.
template <typename Next, typename Before>
bool RunEntries(Session& session, const Feed& feed, Next next, bool* lastFailed, Before before) {
  bool ok = true;
  std::string entry, line;
  size_t number = 0, first = 0;
  auto run = [&]() {
    if (feed.echo) Echo(entry);
    before(entry, first);
    const bool good = session.runLine(entry, {feed.source, first});
    if (!RunsNothing(entry) && !session.ended()) *lastFailed = !good;  // exit keeps it
    ok = ok && good;
    entry.clear();
    return good;
  };
  for (;;) {
    const Typed typed = next(entry.empty() ? kPrompt : kMorePrompt, !entry.empty(), &line);
    if (typed == Typed::kCancelled) {
      entry.clear();
      continue;
    }
    if (typed == Typed::kEnd) {
      if (!entry.empty()) run();  // an entry left open fails at its end
      break;
    }
    ++number;
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) {  // UTF-8 mark
      if (feed.encoding != nullptr && !feed.encoding->isUtf8()) {
        // The mark says UTF-8, the option another: reading on would misread
        // every letter.
        session.report({feed.source, 1}, 1,
                       "the file starts with a UTF-8 byte-order mark, but --encoding says " +
                           feed.encoding->name() + ": give one of the two (without --encoding, UTF-8)");
        *lastFailed = true;
        return false;
      }
      line.erase(0, 3);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (feed.encoding != nullptr) {
      std::string utf8, why;
      size_t column = 0;
      if (!feed.encoding->toUtf8(line, &utf8, &why, &column)) {
        session.report({feed.source, number}, column + 1, why);
        ok = false;
        *lastFailed = true;
        entry.clear();
        if (feed.stopAtError) break;
        continue;
      }
      line = std::move(utf8);
    }
    if (entry.empty()) first = number;
    else entry += '\n';
    entry += line;
    if (Session::NeedsMore(entry)) continue;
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
  size_t expectations = 0, differ = 0;
  std::string report;
  // A "-- value" entry right after a put: the put's line as it printed it.
  auto compare = [&](const std::string& entry, size_t line) {
    const std::optional<std::string>& put = session.lastPut();
    if (!put || entry.compare(0, 3, "-- ") != 0 || entry.find('\n') != std::string::npos) return;
    ++expectations;
    std::string expected = entry;
    while (!expected.empty() && (expected.back() == ' ' || expected.back() == '\t')) expected.pop_back();
    if (!put->empty() && *put == expected) return;
    ++differ;
    report += feed.source + ":" + std::to_string(line) + ": expected " + expected.substr(3) + ", got " +
              (put->empty() ? "an error: " + session.lastError() : put->substr(3)) + "\n";
  };
  const bool ran = RunEntries(session, feed,
                              [&](const char*, bool, std::string* line) {
                                return ReadLine(in, line) ? Typed::kLine : Typed::kEnd;
                              },
                              &lastFailed, compare);
  report += feed.source + ": " + std::to_string(expectations) +
            (expectations == 1 ? " expectation, " : " expectations, ") +
            (differ == 0 ? std::string(expectations == 1 ? "met" : "all met")
                         : std::to_string(differ) + (differ == 1 ? " differs" : " differ")) +
            (ran ? "" : "; a line failed (see above)") + "\n";
  std::fputs(report.c_str(), stdout);
  std::fflush(stdout);
  return ran && differ == 0;
}

}  // namespace quillhost
