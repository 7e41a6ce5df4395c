/*
 * Picks the known name nearest to a mistyped one, in two passes over the list. Suggest first asks
 * EditDistance for each name and keeps the smallest result. Only when no name is within the limit
 * does it look for a single name that begins with the typed text. Both passes fold ASCII letters
 * only, so other bytes must match exactly.
 */
#include "cli/suggest.h"

#include <algorithm>
#include <vector>

namespace quillhost {
namespace {

constexpr size_t kMaxSuggestDistance = 3;

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool IsPrefixIgnoringCase(std::string_view prefix, std::string_view name) {
  return prefix.size() <= name.size() && SameIgnoringCase(prefix, name.substr(0, prefix.size()));
}

}  // namespace

size_t EditDistance(std::string_view a, std::string_view b, size_t limit) {
  const size_t over = limit + 1;
  // The lengths alone already differ by more than limit.
  const size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (gap > limit) return over;
  // The classic table one row at a time; a row whose smallest cell is over
  // the limit can only grow, so the count stops there.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // The cell up and to the left, saved before row[0] and later cells overwrite the previous row.
    size_t diagonal = row[0];
    row[0] = i;
    size_t smallest = row[0];
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      const size_t cost = AsciiLower(a[i - 1]) == AsciiLower(b[j - 1]) ? 0 : 1;
      row[j] = std::min({diagonal + cost, up + 1, row[j - 1] + 1});
      diagonal = up;
      smallest = std::min(smallest, row[j]);
    }
    if (smallest > limit) return over;
  }
  // A row can pass on a small cell elsewhere: "ab" against "bcd" with limit 1 ends in 1, 2, 3, so
  // 3 is capped to 2.
  return std::min(row[b.size()], over);
}

std::string Suggest(std::string_view typed, const std::vector<std::string>& names) {
  if (typed.empty()) return {};
  // Case counts here: "trim" for "Trim" goes on and matches at distance 0.
  for (const auto& name : names)
    if (name == typed) return {};
  const std::string* closest = nullptr;
  // Equals EditDistance's over-the-limit answer, so such names fail the strict comparison.
  size_t closestDistance = kMaxSuggestDistance + 1;
  for (const auto& name : names) {
    const size_t d = EditDistance(typed, name, kMaxSuggestDistance);
    if (d < closestDistance) {
      closest = &name;
      closestDistance = d;
    }
  }
  if (closest != nullptr) return *closest;
  const std::string* prefixOf = nullptr;
  for (const auto& name : names) {
    if (!IsPrefixIgnoringCase(typed, name)) continue;
    if (prefixOf != nullptr) return {};  // two names start so: not unique
    prefixOf = &name;
  }
  return prefixOf != nullptr ? *prefixOf : std::string();
}

}  // namespace quillhost
