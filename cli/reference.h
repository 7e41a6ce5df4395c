// The method reference, docs/methods.md, as the command's `help` shows it.
// The file is built into the command (cmake/embed-text.cmake), so `help NAME`
// prints exactly what the file says; a test holds the two in step.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillhost {

// The whole of docs/methods.md as it was when the command was built.
std::string_view MethodReference();

// The method names that have an entry (a "## Quillbank_..." heading), in
// the file's order.
std::vector<std::string> ReferenceMethods();

// The topics of `help NAME` besides the methods: the rules for every
// method, and the data file's page (docs/data-file.md, also built in).
inline constexpr std::string_view kRulesTopic = "rules";
inline constexpr std::string_view kDataFileTopic = "data-file";

// What `help NAME` takes: the method names, then the two topics.
std::vector<std::string> HelpTopics();

// Markdown as plain text for a terminal: no fence lines (their lines kept,
// set apart by two spaces), headings as their words, no backquotes or
// "**", links as their text; list items and blank lines as they stand.
std::string PlainText(std::string_view markdown);

// The entry of `name` (also without its "Quillbank_" prefix) as plain text:
// its heading line up to the next heading, ending in one line feed; or the
// rules or the data file's page for those topics. False with a one-line
// message in *error, with a "did you mean" when a name is close, for a name
// that has no entry.
bool ReferenceEntry(std::string_view name, std::string* entry, std::string* error);

// The text of `help`: `lineHelp`, then every method line of the registered
// method table `methodTable`.
std::string HelpText(std::string_view lineHelp, std::string_view methodTable);

}  // namespace quillhost
