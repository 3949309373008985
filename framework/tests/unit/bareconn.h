// A connection with only what a driver must supply; every other hook is the
// framework's. Both framework builds' tests use it.
#pragma once
#include "baseconn.h"
#include "basestmt.h"

class BareConnection : public BaseConnection {
 public:
  explicit BareConnection(BaseEnv* env) : BaseConnection(env) {}
  int allocStatement(BaseStatement**) override { return 1; }
  int getDllName(unsigned short* out) override {
    out[0] = 0;
    return 0;
  }
  int connectLogon() override { return 0; }
  int setToAllocatedState() override { return 0; }
};

// A statement with only the hooks a driver must supply.
class BareStatement : public BaseStatement {
 public:
  explicit BareStatement(BaseConnection* c) : BaseStatement(c) {}
  int executePreparedStmt() override { return 1; }
  int fetchRow(uint16_t*) override { return 1; }
  int getData(uint16_t, int16_t, BaseOutString*) override { return 1; }
  int rowCount(SQLLEN*) override { return 1; }
  int bindParam(uint16_t, const void*, SQLLEN, ParamBindChunkType) override { return 1; }
};
