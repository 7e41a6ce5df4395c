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

// The entry of `name` (also without its "Quillbank_" prefix): its heading
// line up to the next heading, ending in one line feed. False with a
// one-line message in *error, with a "did you mean" when a name is close,
// for a name that has no entry.
bool ReferenceEntry(std::string_view name, std::string* entry, std::string* error);

// The text of `help`: `lineHelp`, then every method line of the registered
// method table `methodTable`.
std::string HelpText(std::string_view lineHelp, std::string_view methodTable);

}  // namespace quillhost
