/*
 * Answers `help` from two Markdown texts built into the command and from the method table the
 * plug-in registered. The reference is walked line by line: headings that name a method give the
 * list of names, and a heading matched again cuts out its section, which loses its Markdown marks
 * before it is handed back. A name with no entry gets an error, with a suggestion when one is
 * close. Nothing is remembered between calls, so each request scans the embedded text afresh.
 */
#include "cli/reference.h"

#include <cstddef>

#include "cli/suggest.h"

namespace quillhost {

// A const at namespace scope is local to its source file unless declared extern, which lets these
// be defined elsewhere. The arrays are read by the size beside them; no terminating zero is relied
// on.
extern const unsigned char kMethodReference[];
extern const size_t kMethodReferenceSize;
extern const unsigned char kDataFileReference[];
extern const size_t kDataFileReferenceSize;

namespace {

constexpr std::string_view kPrefix = "Quillbank_";
constexpr std::string_view kEntryHeading = "## Quillbank_";
constexpr std::string_view kRulesHeading = "## Rules for every method";

// Each line of `text` with its line feed, in order, until `visit` says stop.
template <class Visit>
void ForEachLine(std::string_view text, Visit visit) {
  // The offset given with each line counts from the start of the text: "a\nb" is visited as "a\n"
  // at 0 and "b" at 2. An empty text visits nothing.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    if (!visit(text.substr(start, end - start), start)) return;
    start = end;
  }
}

// The method a heading line names, or empty when it names none.
std::string_view HeadingName(std::string_view line) {
  if (line.substr(0, kEntryHeading.size()) != kEntryHeading) return {};
  line.remove_prefix(3);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.remove_suffix(1);
  return line;
}

// A line's inline marks dropped: backquotes, "**", and links as their text.
void AppendInlinePlain(std::string_view line, std::string* out) {
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '`') continue;
    // Only a pair of asterisks is a mark; a single one, such as a list item's, is kept.
    if (c == '*' && i + 1 < line.size() && line[i + 1] == '*') {
      ++i;
      continue;
    }
    if (c == '[') {  // [text](target): the text alone
      const size_t close = line.find(']', i + 1);
      const size_t target = close == std::string_view::npos ? close : line.find(')', close);
      // line[close + 1] is in range because a ')' was found after close. A second '[' before close
      // rules the outer one out: it is printed as it stands and the inner one is tried on its own
      // turn. For "[a](b)" close is 2 and target 5, so "a" is written and the scan goes on after
      // 5.
      if (target != std::string_view::npos && line[close + 1] == '(' && line.find('[', i + 1) > close) {
        AppendInlinePlain(line.substr(i + 1, close - i - 1), out);
        i = target;
        continue;
      }
    }
    out->push_back(c);
  }
}

// The part of `text` from the line that `starts` (a heading) to the next
// heading of level one or two, without the blank lines that end it; empty
// when no line is that heading.
std::string_view Section(std::string_view text, std::string_view heading) {
  size_t begin = std::string_view::npos, end = text.size();
  ForEachLine(text, [&](std::string_view line, size_t at) {
    if (begin == std::string_view::npos) {
      std::string_view bare = line;
      while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r' || bare.back() == ' '))
        bare.remove_suffix(1);
      if (bare == heading) begin = at;
      return true;
    }
    // "### " matches neither test, so deeper headings stay inside the section.
    if (line.substr(0, 3) == "## " || line.substr(0, 2) == "# ") {
      end = at;
      return false;
    }
    return true;
  });
  if (begin == std::string_view::npos) return {};
  std::string_view found = text.substr(begin, end - begin);
  while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.remove_suffix(1);
  return found;
}

}  // namespace

std::string PlainText(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  bool inFence = false;
  ForEachLine(markdown, [&](std::string_view line, size_t) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t indent = line.find_first_not_of(' ');
    if (indent != std::string_view::npos && line.substr(indent, 3) == "```") {
      inFence = !inFence;  // the fence lines go; the blank lines around stay
      return true;
    }
    if (inFence) {
      out += "  ";  // examples and the registered line, set apart
      out += line;
    } else {
      // "## Rules" has marks 2 and a blank there, so three characters go; "#sym" has no blank
      // after its mark and stays whole.
      const size_t marks = line.find_first_not_of('#');
      if (marks > 0 && marks != std::string_view::npos && line[marks] == ' ')
        line.remove_prefix(marks + 1);  // a heading as its words
      AppendInlinePlain(line, &out);
    }
    out += '\n';
    return true;
  });
  return out;
}

std::vector<std::string> HelpTopics() {
  std::vector<std::string> topics = ReferenceMethods();
  topics.insert(topics.end(), {std::string(kRulesTopic), std::string(kDataFileTopic)});
  return topics;
}

std::string_view MethodReference() {
  return std::string_view(reinterpret_cast<const char*>(kMethodReference), kMethodReferenceSize);
}

std::vector<std::string> ReferenceMethods() {
  std::vector<std::string> names;
  ForEachLine(MethodReference(), [&](std::string_view line, size_t) {
    if (const std::string_view name = HeadingName(line); !name.empty()) names.emplace_back(name);
    return true;
  });
  return names;
}

bool ReferenceEntry(std::string_view name, std::string* entry, std::string* error) {
  if (name == kRulesTopic) {
    *entry = PlainText(Section(MethodReference(), kRulesHeading));
    return true;
  }
  if (name == kDataFileTopic) {
    *entry = PlainText(std::string_view(reinterpret_cast<const char*>(kDataFileReference),
                                        kDataFileReferenceSize));
    return true;
  }
  const std::vector<std::string> names = ReferenceMethods();
  std::string wanted(name);
  bool known = false;
  for (const std::string& n : names) known = known || n == wanted;
  // The name as typed is tried first; only one without the prefix gets it added, so "Offset" is
  // looked up as Quillbank_Offset.
  if (!known && wanted.substr(0, kPrefix.size()) != kPrefix) {
    wanted = std::string(kPrefix) + wanted;
    for (const std::string& n : names) known = known || n == wanted;
  }
  if (!known) {
    std::vector<std::string> topics = HelpTopics();
    std::string meant = Suggest(name, topics);
    // A short name may be too far from every full one, so it is compared once more with the prefix
    // added.
    if (meant.empty()) meant = Suggest(std::string(kPrefix) + std::string(name), names);
    *error = "no method '" + std::string(name) + "' in the reference" +
             (meant.empty() ? " (`help` lists them)" : " (did you mean " + meant + "?)");
    return false;
  }
  *entry = PlainText(Section(MethodReference(), "## " + wanted));
  return true;
}

std::string HelpText(std::string_view lineHelp, std::string_view methodTable) {
  std::string text(lineHelp);
  text += "Methods, as the plug-in registered them (help NAME shows one in full;\n"
          "help rules the rules for every method, help data-file the data file):\n";
  ForEachLine(methodTable, [&](std::string_view line, size_t) {
    // Only lines that begin with "* " are taken for methods; a last one without a line feed is
    // given one.
    if (line.substr(0, 2) == "* ") {
      text += "  ";
      text += line;
      if (text.back() != '\n') text += '\n';
    }
    return true;
  });
  return text;
}

}  // namespace quillhost
