// The request that binds the driver's packages on the server: BGNBND,
// BNDSQLSTT for each section's statement, ENDBND, and their replies.
#pragma once
#include <cstdint>
#include <vector>

#include "drdarequest.h"

// Driver messages of the bind.
const uint16_t DRDA_MSG_BIND_ACTIVE = 8284;
const uint16_t DRDA_MSG_BIND_NOT_ACTIVE = 8286;
const uint16_t DRDA_MSG_BAD_PACKAGE_NAME = 8293;

// A host variable of a bound statement: its name and DB2 type.
struct DrdaBindVariable {
  const char* name;
  uint16_t db2Type;
};

class DrdaBindRequest : public DrdaRequest {
 public:
  // Texts are copied; owner may be null.
  DrdaBindRequest(DrdaCommunication* communication, const char* collection, const char* defaultCollection,
                  const char* owner, const char* version, uint32_t replace, DrdaNetReadBuffer* readBuffer = nullptr,
                  DrdaNetWriteBuffer* writeBuffer = nullptr);
  ~DrdaBindRequest() override;

  // The package name (prefix and isolation part, no letter). 0, or 1 when
  // memory runs out.
  int setPackageName(const char* name);
  // The record's letter; the cached wire form goes when it changes.
  void setLetter(char letter);

  int writeBGNBND();
  int writeBNDSQLSTT(const unsigned char* text, uint32_t length, uint16_t number,
                     const std::vector<DrdaBindVariable>* variables);
  int writeENDBND(uint16_t sections);
  int writeSQLSTTVRB();

  int processCodePoint(CodePoint* point, int* more, int* failed) override;

  DrdaPkgNamCsn& bindPackageName = packageName;
  DrdaCommunication* bindCommunication;
  char* bindCollection = nullptr;
  char* bindDefaultCollection = nullptr;
  char* bindOwner = nullptr;
  char* bindVersion = nullptr;
  char* bindName = nullptr;
  uint32_t bindReplace = 0;
  const std::vector<DrdaBindVariable>* bindVariables = nullptr;
  // Set when a constructor copy failed.
  uint32_t allocationFailed = 0;

 private:
  int writeRDBNAM();
  int writeParameter16(uint16_t codePoint, uint16_t value);
  int writeText(uint16_t codePoint, const char* text);
};
