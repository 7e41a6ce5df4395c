// quillhost: the stand-in host as a command. Loads a plug-in file through
// its exports, as the host does, and runs script lines against it: from -e
// arguments, a file, standard input, or an interactive terminal; or checks a
// script's expectations (--check), or dumps a data file.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/codepage.h"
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
  Write(stderr, "quillhost: " + message + " (see --help)\n");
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
  Write(stdout, "plug-in " + library + ": ");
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
    if (!a.expressions.empty() || a.info || a.echo || !a.encoding.empty() || a.checkAsked || a.markdown)
      return "dump takes no -e, --info, --echo, --encoding, --check or --markdown";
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

// The rest of `f` after `start`, the bytes already read from it.
std::string ReadAll(std::FILE* f, std::string start) {
  char piece[65536];
  for (size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;) start.append(piece, n);
  return start;
}

// A script that starts with a UTF-16 byte-order mark (Notepad's "Unicode"),
// given back as an unnamed UTF-8 file in *f, which the lines are then read
// from; false with the error reported when --encoding names another
// encoding or the bytes are not UTF-16. A script with any other start is
// left as it is: the lines' reader takes the UTF-8 mark itself.
bool FromUtf16(Session& session, const std::string& path, const ByteOrderMark& mark, Feed* feed, std::FILE** f) {
  if (feed->encoding != nullptr && !NameAgreesWithMark(feed->encoding->name(), mark.encoding)) {
    session.report({path, 1}, 1,
                   "the file starts with a " + std::string(mark.encoding) + " byte-order mark, but --encoding says " +
                       feed->encoding->name() + ": give one of the two (without --encoding, " +
                       std::string(mark.encoding) + ")");
    return false;
  }
  const std::string bytes = ReadAll(*f, "");
  std::string utf8;
  size_t offset = 0;
  if (!Utf16ToUtf8(bytes, mark.encoding == "UTF-16 BE", &utf8, &offset)) {
    std::string before;
    Utf16ToUtf8(std::string_view(bytes).substr(0, offset), mark.encoding == "UTF-16 BE", &before, &offset);
    const size_t lineStart = before.rfind('\n') + 1;  // 0 when on the first line
    const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    session.report({path, line}, CharactersIn(before.substr(lineStart), before.size() - lineStart) + 1,
                   "bytes that are not " + std::string(mark.encoding) + " (as its byte-order mark says)");
    return false;
  }
  std::FILE* converted = BytesAsFile(utf8);
  if (converted == nullptr) {
    Write(stderr, "quillhost: cannot read " + path + " as UTF-8: no temporary file can be made\n");
    return false;
  }
  std::fclose(*f);
  *f = converted;
  feed->encoding = nullptr;  // read already
  return true;
}

// A script file (FILE, which stops at its first error unless keepGoing, or
// --check FILE, which runs every line) through the session.
bool RunFile(Session& session, const std::string& path, Feed feed, bool check, bool keepGoing) {
  std::FILE* f = OpenForReading(path);
  if (f == nullptr) {
    Write(stderr, "quillhost: cannot open " + path + ": " + std::strerror(errno) + "\n");
    return false;
  }
  // The start, for a byte-order mark; then the lines from the first byte
  // again (a pipe, which cannot go back, through a copy).
  char start[2];
  const size_t got = std::fread(start, 1, sizeof start, f);
  const ByteOrderMark mark = MarkAt(std::string_view(start, got));
  bool ok = true;
  if (mark.encoding == "UTF-16 LE" || mark.encoding == "UTF-16 BE") {
    ok = FromUtf16(session, path, mark, &feed, &f);
  } else if (std::fseek(f, 0, SEEK_SET) != 0) {
    std::FILE* copy = BytesAsFile(ReadAll(f, std::string(start, got)));
    std::fclose(f);
    f = copy;
    if (f == nullptr) {
      Write(stderr, "quillhost: cannot read " + path + ": no temporary file can be made\n");
      return false;
    }
  }
  feed.source = path;
  feed.markdown = feed.markdown || IsMarkdownName(path);
  feed.stopAtError = !check && !keepGoing;
  if (ok) ok = check ? RunCheck(session, f, feed) : RunStream(session, f, feed);
  std::fclose(f);
  return ok;
}

// /? asks quillhost.exe for its help, as it does every Windows command.
bool AsksForHelp(const std::vector<std::string>& args) {
#ifdef _WIN32
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "/?") return true;
  }
#else
  (void)args;
#endif
  return false;
}

int Main(int argc, char** argv) {
  SetUpConsole();
  Arguments a;
  const std::vector<std::string> args = CommandArguments(argc, argv);
  if (AsksForHelp(args)) return Write(stdout, UsageText()), kExitOk;
  if (std::string error; !ParseArguments(args, &a, &error)) return Usage(error);
  if (a.help) return Write(stdout, UsageText()), kExitOk;
  a.library = a.library.empty() ? DefaultLibrary() : LibraryPath(a.library);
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
  feed.markdown = a.markdown;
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
    Write(stderr, std::string("quillhost: ") + e.what() + "\n");
  } catch (...) {
    Write(stderr, "quillhost: failed\n");
  }
  return kExitFailed;
}
