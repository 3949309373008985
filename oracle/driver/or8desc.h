// The Oracle descriptor kinds: result-column records that carry, beside the
// framework's fields, what the columns are defined with on the server
// cursor.
#pragma once
#include <cstdint>

#include "basedesc.h"

class Or8IRDRecord : public BaseIRDRecord {
 public:
  explicit Or8IRDRecord(BaseDescriptor* o) : BaseIRDRecord(o) {}
  ~Or8IRDRecord() override;

  // The Oracle type the column is defined with, its character set and form,
  // and the bytes one row's value takes in the define buffer.
  uint16_t oraType = 0;
  uint16_t charSetId = 0;
  uint8_t charSetForm = 0;
  uint32_t defineLength = 0;
};

// An IRD whose records past the bookmark record are Or8IRDRecords.
class Or8IRD : public BaseIRDWR {
 public:
  Or8IRD(BaseConnection* connection, BaseStatement* statement) : BaseIRDWR(connection, statement) {}
  ~Or8IRD() override;
  int allocRecord(BaseDescriptor* owner, uint16_t index, BaseRecord** out) override;
  // Record n as the driver's kind; null for the bookmark record or beyond the count.
  Or8IRDRecord* oraRecord(uint16_t n) const {
    return n ? static_cast<Or8IRDRecord*>(record(n)) : nullptr;
  }
};
