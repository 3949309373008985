// The Oracle parameter descriptor: records that carry, beside the
// framework's fields, the server bind of the parameter and the per-row
// arrays its values travel in.
#pragma once
#include <cstdint>

#include "basedesc.h"
#include "ttcstmt.h"

// One parameter's bind state.
struct Or8ParamBindInfo {
  // Per row; each points at the inline word below for a single row.
  int16_t* indicators = nullptr;
  uint16_t* lengths = nullptr;
  uint16_t* returnCodes = nullptr;
  TTCBind* bind = nullptr;  // owned by the cursor
  TTCLob* lob = nullptr;    // owned here
  unsigned char lobLocator[kTTCLocatorRoom] = {};
  uint32_t arrayRows = 0;
  // Bytes allocated for the record's data buffer; usable bytes per row.
  uint32_t bufferSize = 0;
  uint32_t maxLength = 0;
  int32_t firstPiece = 0;
  uint16_t oraType = 0;
  int16_t tempLobActive = 0;
  int16_t inlineIndicator = 0;
  uint16_t inlineLength = 0;
  uint16_t inlineReturnCode = 0;
  uint8_t charSetForm = 0;
  int32_t skipBind = 0;

  Or8ParamBindInfo() { useInline(); }
  Or8ParamBindInfo(const Or8ParamBindInfo&) = delete;
  Or8ParamBindInfo& operator=(const Or8ParamBindInfo&) = delete;
  ~Or8ParamBindInfo() { freeArrays(); }
  bool hasArrays() const { return indicators != &inlineIndicator; }
  void useInline() {
    indicators = &inlineIndicator;
    lengths = &inlineLength;
    returnCodes = &inlineReturnCode;
  }
  // Frees an allocated block of per-row arrays and points back at the
  // inline words; the row count becomes 0.
  void freeArrays();
  // One block of 10 bytes a row: indicators at 0, lengths at 2 rows,
  // return codes at 4 rows. 0, or 1 with the memory error posted (the
  // old arrays stay).
  int allocArrays(uint32_t rows);
  // Becomes a copy of s: its own block of s's rows (or the inline words),
  // the Oracle type and the inline values; 1 with the memory error posted.
  int copyFrom(const Or8ParamBindInfo& s);
  void clearInline();
};

class Or8IPDRecord : public BaseIPDRecord {
 public:
  Or8IPDRecord(BaseDescriptor* o, uint16_t index) : BaseIPDRecord(o, index) {}
  ~Or8IPDRecord() override;
  int copy(const BaseRecord* source) override;
  void* getDriverInfo() const override { return const_cast<Or8ParamBindInfo*>(&bindInfo); }

  Or8ParamBindInfo bindInfo;
};

// An IPD whose records, the bookmark record included, are Or8IPDRecords.
class Or8IPD : public BaseIPD {
 public:
  Or8IPD(BaseConnection* connection, BaseStatement* statement);
  ~Or8IPD() override;
  int allocRecord(BaseDescriptor* owner, uint16_t index, BaseRecord** out) override;
  Or8IPDRecord* oraRecord(uint16_t n) const { return static_cast<Or8IPDRecord*>(record(n)); }

  Or8IPDRecord record0{this, 0};
};
