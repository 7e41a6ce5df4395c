// quillhost: the stand-in host as a command. Loads a plug-in file through
// its exports, as the host does, and runs script lines against it: from -e
// arguments, a file, standard input, or an interactive terminal; or checks a
// script's expectations (--check), or dumps a data file.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/dump.h"
#include "cli/feed.h"
#include "cli/platform.h"
#include "methods/cpu.h"

namespace {

using namespace quillhost;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // an expression, a file or the plug-in failed
constexpr int kExitUsage = 2;   // wrong usage

int Usage(const std::string& message) {
  std::fprintf(stderr, "quillhost: %s (see --help)\n", message.c_str());
  return kExitUsage;
}

// --version: this command's version, then the plug-in's own version text
// and the processor tier its kernels run at. The plug-in says its tier
// nowhere through the host interfaces; the command links the same choice
// (methods/cpu.*), made from the same processor and environment, so the
// tier it names is the plug-in's.
int PrintVersion(const std::string& library) {
  std::fputs("quillhost " QH_VERSION "\n", stdout);
  std::fflush(stdout);
  Session session(Options{}, stdout, stderr);
  if (!session.load(library)) return kExitFailed;
  std::fprintf(stdout, "plug-in %s: ", library.c_str());
  std::fflush(stdout);
  const bool ok = session.runLine("Quillbank_GetVersion()", {"--version", 1});
  std::fprintf(stdout, "processor tier: %s", qb::TierName(qb::ActiveTier()));
  // A QUILLBANK_CPU that names no tier changes nothing; say so, or a typing
  // slip would look like a tier that took effect.
  if (const char* ignored = qb::IgnoredTierRequest()) {
    std::fprintf(stdout, " (%s=\"%s\" names no tier)", qb::kTierVariable, ignored);
  }
  std::fputc('\n', stdout);
  return session.finish() && ok ? kExitOk : kExitFailed;
}

// The forms that do not go together; empty when the arguments make sense.
std::string Misuse(const Arguments& a, bool dump) {
  if ((a.dump.hex || a.dump.full || a.dump.entries != DumpOptions{}.entries) && !dump)
    return "--hex, --full and --entries are for dump";
  if (dump) {
    if (a.dump.entries == 0) return "--entries takes a number from 1 up";
    if (a.positional.size() != 2) return "dump takes one data file (or - for standard input)";
    if (!a.expressions.empty() || a.info || a.echo || !a.encoding.empty() || !a.check.empty())
      return "dump takes no -e, --info, --echo, --encoding or --check";
    return "";
  }
  if (a.positional.size() > 1) return "give one script file";
  if (!a.positional.empty() && !a.expressions.empty()) return "give -e expressions or a FILE, not both";
  if (!a.check.empty() && (!a.positional.empty() || !a.expressions.empty()))
    return "--check takes its FILE alone: no -e or other FILE";
  if (!a.encoding.empty() && a.options.raw) return "--raw takes bytes as they are: not with --encoding";
  if (!a.encoding.empty() && !a.expressions.empty()) return "--encoding is for a FILE or piped lines, not -e";
  return "";
}

// A script file (FILE, which stops at its first error unless keepGoing, or
// --check FILE, which runs every line) through the session.
bool RunFile(Session& session, const std::string& path, Feed feed, bool check, bool keepGoing) {
  std::FILE* f = OpenForReading(path);
  if (f == nullptr) {
    std::fprintf(stderr, "quillhost: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  feed.source = path;
  feed.stopAtError = !check && !keepGoing;
  const bool ok = check ? RunCheck(session, f, feed) : RunStream(session, f, feed);
  std::fclose(f);
  return ok;
}

int Main(int argc, char** argv) {
  SetUpConsole();
  Arguments a;
  if (std::string error; !ParseArguments(CommandArguments(argc, argv), &a, &error)) return Usage(error);
  if (a.help) return std::fputs(UsageText().c_str(), stdout), kExitOk;
  a.library = a.library.empty() ? DefaultLibrary() : InCurrentFolder(a.library);
  if (a.version) return PrintVersion(a.library);
  const bool dump = !a.positional.empty() && a.positional[0] == "dump";
  if (const std::string misuse = Misuse(a, dump); !misuse.empty()) return Usage(misuse);
  if (dump) {
    a.dump.raw = a.options.raw;
    return DumpFile(a.positional[1], a.dump);
  }
  ScriptEncoding encoding;
  if (std::string why; !a.encoding.empty() && !encoding.open(a.encoding, &why)) return Usage(why);

  const bool interactive = a.positional.empty() && a.expressions.empty() && a.check.empty() && !a.info &&
                           !a.echo && a.encoding.empty() && IsTerminal(stdin);
#ifndef _WIN32
  if (interactive) setlocale(LC_CTYPE, "");  // line editing of UTF-8 input
#endif
  a.options.colour = ColourFor(stderr);
  a.options.why = a.options.why || IsTerminal(stderr);
  a.options.silent = !a.check.empty();
  Session session(a.options, stdout, stderr);
  if (!session.load(a.library)) return kExitFailed;

  Feed feed;
  feed.echo = a.echo;
  feed.encoding = a.encoding.empty() ? nullptr : &encoding;
  bool ok = true;
  if (a.info) ok = session.printInfo() && ok;
  if (!a.check.empty()) {
    ok = RunFile(session, a.check, feed, true, true) && ok;
  } else if (!a.expressions.empty()) {
    for (size_t i = 0; i < a.expressions.size() && !session.ended(); ++i) {
      if (a.echo) Echo(a.expressions[i]);
      ok = session.runLine(a.expressions[i], {"-e", i + 1}) && ok;
    }
  } else if (!a.positional.empty() && a.positional[0] != "-") {
    ok = RunFile(session, a.positional[0], feed, false, a.keepGoing) && ok;
  } else if (interactive) {
    ok = RunInteractive(session) && ok;
  } else if (!a.info || !a.positional.empty()) {
    feed.source = "stdin";
    ok = RunStream(session, stdin, feed) && ok;
  }
  ok = session.finish() && ok;
  return ok ? kExitOk : kExitFailed;
}

}  // namespace

// Nothing ends quillhost with a trace: running out of memory is one line too.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillhost: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "quillhost: failed\n");
  }
  return kExitFailed;
}
