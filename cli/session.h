// One quillhost run: the stand-in host, the plug-in loaded into it, the
// values kept under names, and the line language on top of list notation:
// EXPR, put EXPR, NAME = EXPR, help, interface, and -- comments.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hostsim/host.h"
#include "hostsim/notation.h"

namespace quillhost {

struct Options {
  bool raw = false;     // no code-page conversion; every byte outside 0x20-0x7E as \xHH
  bool colour = false;  // error lines in colour (only for a terminal)
  bool why = false;     // a note on err when a load gives VOID or a save 0 (cli/why.h)
};

class Session : private hostsim::NameResolver {
 public:
  Session(const Options& options, std::FILE* out, std::FILE* err);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Loads and starts the plug-in file; false with one line on err.
  bool load(const std::string& path);
  hostsim::Host& host() { return host_; }
  hostsim::Plugin* plugin() { return plugin_.get(); }

  // Runs one line (UTF-8, or bytes with raw). `where` names it for errors
  // ("tour.qh:3"); an error prints "where:COLUMN: message" on err and
  // answers false, and nothing else is printed for the line.
  bool runLine(std::string_view line, const std::string& where);

  // The registered method table text, as the terminal shows it.
  std::string methodTable() const;
  // The class info records and the method table, for --info.
  bool printInfo();

  // The host's end: names released, the plug-in stopped and checked; false
  // with a line on err when the plug-in did not shut down cleanly.
  bool finish();

  // Text from the host's code page to what the terminal shows.
  std::string shown(std::string_view hostBytes) const;

 private:
  bool value(std::string_view name, hostsim::HostValue* out, std::string* error) override;
  bool call(std::string_view name, const std::vector<hostsim::HostValue>& args,
            hostsim::HostValue* out, std::string* error) override;
  void fail(const std::string& where, size_t column, const std::string& message);
  void showNotes();  // the line's --why notes, after its value line

  Options options_;
  std::FILE* out_;
  std::FILE* err_;
  hostsim::Host host_;
  std::unique_ptr<hostsim::Plugin> plugin_;
  std::map<std::string, hostsim::HostValue, std::less<>> names_;
  std::vector<std::string> notes_;  // --why notes of the line's calls, shown after its value
};

// The help text of the line language (the `help` command).
extern const char kLineHelp[];

}  // namespace quillhost
