#include "persist/serial.h"

namespace qb {

CMMSerial::CMMSerial(IMoaCallback*) {}
CMMSerial::~CMMSerial() = default;

}  // namespace qb
