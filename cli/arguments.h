// quillhost's command line: the one table of options, from which both the
// parsing and --help are made.
#pragma once

#include <string>
#include <vector>

#include "cli/dump.h"
#include "cli/session.h"

namespace quillhost {

// What the command line asked for.
struct Arguments {
  Options options;
  DumpOptions dump;
  std::vector<std::string> expressions;  // -e, in order
  std::vector<std::string> positional;   // FILE, or dump and its FILE
  std::string library, encoding, check;
  bool info = false, keepGoing = false, help = false, version = false, echo = false;
  bool checkAsked = false;  // --check: then `check` is FILE (dump refuses it)
  bool markdown = false;    // --markdown
};

// Reads the arguments into *out; false with a one-line message in *error
// for an unknown option or one without its value.
bool ParseArguments(const std::vector<std::string>& args, Arguments* out, std::string* error);

// The text of --help: the forms, every option of the table with its
// example, the lines, the exit status.
std::string UsageText();

}  // namespace quillhost
