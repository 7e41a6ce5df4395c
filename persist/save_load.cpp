// Placeholder: saveData and loadData answer void until the data file is built.
#include "methods/script.h"

namespace qb {

Result QB_CALL CZebXtra_IMoaMmXScript::saveData(CallRecord*) { return kOk; }
Result QB_CALL CZebXtra_IMoaMmXScript::loadData(CallRecord*) { return kOk; }

}  // namespace qb
