// The Oracle descriptor kinds: result-column records that carry, beside the
// framework's fields, the column's define item and its places in the
// statement's batch buffer; the current-of-cursor key descriptor.
#pragma once
#include <cstdint>

#include "basedesc.h"
#include "or8ipd.h"
#include "ttcstmt.h"
#include "zuarray.h"

class ZuDataConverter;
class ZuDataSource;

class Or8IRDRecord : public BaseIRDRecord {
 public:
  explicit Or8IRDRecord(BaseDescriptor* o);
  ~Or8IRDRecord() override;
  // The framework's copy, then the define type, length and character set;
  // a copy owns no batch, define item or holder.
  int copy(const BaseRecord* source) override;
  // The LOB holder and the long-data source back where they came from.
  void releaseLob();
  void releaseLongHolder();

  TTCDefine* define = nullptr;     // on the cursor, not owned
  int16_t* indicators = nullptr;   // in the statement's batch buffer
  int16_t* curIndicator = nullptr;
  uint16_t* lengths = nullptr;     // null for types without returned lengths
  uint16_t* curLength = nullptr;
  unsigned char* data = nullptr;   // the value area, or the long holder
  unsigned char* curData = nullptr;
  TTCLob* lob = nullptr;           // owned
  // A block holding one ZuDataSource* (the in-memory LONG value), owned.
  ZuDataSource** longHolder = nullptr;
  ZuDataConverter* converter = nullptr;
  // The bytes one row's value takes in the define buffer.
  uint32_t defineLength = 0;
  // The Oracle type the column is defined with, its character set and form.
  uint16_t oraType = 0;
  uint16_t charSetId = 0;
  uint8_t charSetForm = 0;
  // Where each cached row's pieces lie in the static-cursor spool.
  ZuArray indicatorOffsets;
  ZuArray lengthOffsets;
  ZuArray dataOffsets;
};

// An IRD whose records, the bookmark record included, are Or8IRDRecords.
class Or8IRD : public BaseIRD {
 public:
  Or8IRD(BaseConnection* connection, BaseStatement* statement);
  ~Or8IRD() override;
  int allocRecord(BaseDescriptor* owner, uint16_t index, BaseRecord** out) override;
  // Record n as the driver's kind; null for the bookmark record or beyond the count.
  Or8IRDRecord* oraRecord(uint16_t n) const { return n ? static_cast<Or8IRDRecord*>(record(n)) : nullptr; }

  Or8IRDRecord record0{this};
};

// A current-of-cursor key record. The parameter's bind state joins it with
// the parameter binding.
class Or8CofCRecord : public BaseCofCRecord {
 public:
  explicit Or8CofCRecord(BaseDescriptor* o) : BaseCofCRecord(o) {}
  ~Or8CofCRecord() override;
  int copy(const BaseRecord* source) override;
  void* getDriverInfo() const override { return const_cast<Or8ParamBindInfo*>(&bindInfo); }
  Or8ParamBindInfo bindInfo;
};

class Or8CofC : public BaseCofC {
 public:
  explicit Or8CofC(BaseConnection* connection) : BaseCofC(connection) {}
  ~Or8CofC() override;
  int allocRecord(BaseDescriptor* owner, uint16_t index, BaseRecord** out) override;
};
