// "Did you mean": the known name closest to one that was typed, for the
// command's unknown-method errors and for `help NAME`. Names are compared as
// bytes, ignoring ASCII case; nothing here knows about the plug-in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillhost {

// Edit distance (insertions, deletions, substitutions of one byte) between a
// and b with ASCII case ignored, or limit + 1 when it is more than limit.
// Lengths that differ by more than limit cost nothing to refuse.
size_t EditDistance(std::string_view a, std::string_view b, size_t limit);

// The name a user most likely meant by typed: the closest name within edit
// distance 3 (ties go to the earlier name in names), or else the one name
// that typed is a prefix of (ignoring case). Empty when there is none, or
// when typed is itself one of names.
std::string Suggest(std::string_view typed, const std::vector<std::string>& names);

}  // namespace quillhost
