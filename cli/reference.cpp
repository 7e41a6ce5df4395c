#include "cli/reference.h"

#include <cstddef>

#include "cli/suggest.h"

namespace quillhost {

extern const unsigned char kMethodReference[];
extern const size_t kMethodReferenceSize;

namespace {

constexpr std::string_view kPrefix = "Quillbank_";
constexpr std::string_view kEntryHeading = "## Quillbank_";

// Each line of `text` with its line feed, in order, until `visit` says stop.
template <class Visit>
void ForEachLine(std::string_view text, Visit visit) {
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

}  // namespace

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
  const std::vector<std::string> names = ReferenceMethods();
  std::string wanted(name);
  bool known = false;
  for (const std::string& n : names) known = known || n == wanted;
  if (!known && wanted.substr(0, kPrefix.size()) != kPrefix) {
    wanted = std::string(kPrefix) + wanted;
    for (const std::string& n : names) known = known || n == wanted;
  }
  if (!known) {
    std::string meant = Suggest(name, names);
    if (meant.empty()) meant = Suggest(std::string(kPrefix) + std::string(name), names);
    *error = "no method '" + std::string(name) + "' in the reference" +
             (meant.empty() ? " (`help` lists them)" : " (did you mean " + meant + "?)");
    return false;
  }
  // From the heading to the line before the next heading of any level two
  // or one, without the blank lines that end it.
  const std::string_view text = MethodReference();
  size_t begin = std::string_view::npos, end = text.size();
  ForEachLine(text, [&](std::string_view line, size_t at) {
    if (begin == std::string_view::npos) {
      if (HeadingName(line) == wanted) begin = at;
      return true;
    }
    if (line.substr(0, 3) == "## " || line.substr(0, 2) == "# ") {
      end = at;
      return false;
    }
    return true;
  });
  std::string_view found = text.substr(begin, end - begin);
  while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.remove_suffix(1);
  *entry = std::string(found) + "\n";
  return true;
}

std::string HelpText(std::string_view lineHelp, std::string_view methodTable) {
  std::string text(lineHelp);
  text += "Methods, as the plug-in registered them (help NAME shows one in full):\n";
  ForEachLine(methodTable, [&](std::string_view line, size_t) {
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
