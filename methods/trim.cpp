// Placeholder: the handler answers void until it is built.
#include "methods/script.h"

namespace qb {

Result QB_CALL CZebXtra_IMoaMmXScript::Trim(CallRecord*) { return kOk; }

}  // namespace qb
