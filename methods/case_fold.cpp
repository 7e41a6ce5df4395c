// Folding by table lookup. A vectorised path may replace the loop; it must
// give exactly what FoldReference gives.
#include "methods/case_fold.h"

namespace qb {

void FoldReference(const FoldTable& table, char* text, size_t length) {
  auto* p = reinterpret_cast<unsigned char*>(text);
  for (size_t i = 0; i < length; ++i) p[i] = table[p[i]];
}

void FoldLower(char* text, size_t length) { FoldReference(kLowerTable, text, length); }
void FoldUpper(char* text, size_t length) { FoldReference(kUpperTable, text, length); }

}  // namespace qb
