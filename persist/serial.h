// The serializer: one per instance. Holds its own service references and at
// most one block (a data file's header and data area) from the host's
// memory services. Placeholder until the data file is built.
#pragma once

#include "host/moa.h"

namespace qb {

class CMMSerial {
 public:
  explicit CMMSerial(IMoaCallback* callback);
  virtual ~CMMSerial();
  CMMSerial(const CMMSerial&) = delete;
  CMMSerial& operator=(const CMMSerial&) = delete;

  bool ready() const { return ready_; }

 private:
  bool ready_ = false;
};

}  // namespace qb
