// Feeding lines to a session: from a file or a pipe, from a terminal with
// line editing, or as a check of a script's own `-- value` lines.
#pragma once

#include <cstdio>
#include <string>

#include "cli/codepage.h"
#include "cli/session.h"

namespace quillhost {

// How a run feeds entries to the session.
struct Feed {
  std::string source;                       // "tour.qh", "stdin", "-e"
  bool stopAtError = false;                 // a FILE without --keep-going
  bool echo = false;                        // --echo
  const ScriptEncoding* encoding = nullptr; // --encoding
  bool markdown = false;                    // only the lines of its code blocks are script
  bool readAgain = true;                    // after an entry left open, its later lines run again
};

// Whether a file of that name is Markdown (.md, .markdown).
bool IsMarkdownName(const std::string& path);

// Prints an entry as --echo shows it: each line after its prompt; lines
// that run nothing as they are.
void Echo(const std::string& entry);

// Lines from a file or a pipe; false when any entry failed.
bool RunStream(Session& session, std::FILE* in, const Feed& feed);

// A terminal: prompts, line editing, completion, history. Answers whether
// the last line that ran something succeeded.
bool RunInteractive(Session& session);

// --check: runs the lines of `in` (the session silent) and holds each
// `-- value` line that comes right after a put, as a value, against what
// that put printed. Prints "SOURCE:LINE: expected ..., got ..." for each
// that differs and "SOURCE:LINE: not a value: ..." for each that is not
// one, then a one-line summary with how many were met, missed and not
// values, on standard output. False when one is missed or not a value,
// when there is none, or when a line failed.
bool RunCheck(Session& session, std::FILE* in, const Feed& feed);

}  // namespace quillhost
