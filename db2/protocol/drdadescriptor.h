// One parameter marker or result column of a DB2 statement with its
// current value: what the describe replies and FD:OCA descriptors said of
// it, where its value lies (the value buffer, a spill file or the reply
// buffer) and how the framework receives it.
#pragma once
#include <cstdint>

#include "basecvt.h"
#include "drdaheapbuffer.h"
#include "zuobject.h"

class DrdaCommunication;
class DrdaResultSetRequest;
class DrdaStatementRequest;
class ZuTmpFile;
class ZuTmpFileConverter;

// Parameter modes (the ODBC parameter-type codes; 3 is a result column).
enum : uint16_t {
  DRDA_MODE_UNSET = 0,
  DRDA_MODE_INPUT = 1,
  DRDA_MODE_INPUT_OUTPUT = 2,
  DRDA_MODE_COLUMN = 3,
  DRDA_MODE_OUTPUT = 4
};

const uint32_t DRDA_NAME_SIZE = 384;
// Converted names are cut at this many characters (UTF-8) or bytes (other
// code pages), within their buffer.
const uint32_t DRDA_NAME_MAX = 128;
// 128 bytes of base table name and its NUL.
const uint32_t DRDA_BASE_TABLE_SIZE = 129;

class DrdaDescriptor : public ZuObject {
 public:
  explicit DrdaDescriptor(DrdaStatementRequest* owner = nullptr);
  ~DrdaDescriptor() override;
  DrdaDescriptor(const DrdaDescriptor&) = delete;
  DrdaDescriptor& operator=(const DrdaDescriptor&) = delete;

  // Room in data for n characters of text after conversion (n 0 counts
  // as 1); non-zero when memory runs out.
  int ensureStringSpace(uint32_t n);
  // The internal type in which the framework takes or gives the value.
  int getBaseInternalType() const;
  // 1 when the value travels (or, for an output parameter, is announced)
  // as an externalized data object.
  int needsExtDta(int16_t serverClass) const;
  // Converts the application's value of input parameter paramNumber
  // (1-based) for a row of a parameter array again; 0 or 1.
  int refreshParamData(uint16_t paramNumber, uint32_t row, DrdaStatementRequest* statement);
  // Replaces a LOB locator by the LOB's contents on z/OS and iSeries; 0 or 1.
  int initLobData(DrdaCommunication* communication);

  // The SQL of the locator probe for this descriptor on that server.
  const char* lobProbeText(const DrdaCommunication* communication) const;

  DrdaHeapBuffer data;
  uint16_t paramMode = DRDA_MODE_UNSET;
  uint16_t length = 0;
  uint8_t scale = 0;
  uint8_t drdaType = 0;
  uint8_t overrideType = 0;
  uint16_t db2Type = 0;
  uint32_t nullable = 1;
  uint32_t isNull = 1;
  uint32_t keyMember = 0;
  uint32_t generated = 0;
  uint32_t unnamed = 0;
  int16_t updatable = 2;
  uint16_t ccsid = 0;
  int32_t pendingLobLength = 0;
  uint32_t valueComplete = 0;
  uint32_t inTmpFile = 0;
  int32_t lobMaxLength = 0;
  uint32_t tmpLength = 0;
  uint32_t getDataOffset = 0;
  uint32_t dataLength = 0;
  uint32_t lengthPatchPos = 0;
  char name[DRDA_NAME_SIZE] = {};
  char baseTableName[DRDA_BASE_TABLE_SIZE] = {};
  uint8_t precision = 0;
  ZuTmpFile* tmpFile = nullptr;
  ZuTmpFileConverter* converter = nullptr;
  DrdaStatementRequest* owner;
  uint32_t ownsTmpFile = 1;
  uint32_t needsRefresh = 1;
  const unsigned char* directData = nullptr;
  uint8_t internalTypeOverride = 255;
  // What the statement's description said of the value (SQL type in
  // db2Type, length, nullability): a query descriptor that follows only
  // lays the bytes out on the wire.
  uint8_t described = 0;
  uint8_t describedNullable = 0;
  uint16_t describedLength = 0;

 private:
  // The probe's first row into this descriptor; 0 or 1.
  int takeProbeValue(DrdaResultSetRequest* probe);
};
