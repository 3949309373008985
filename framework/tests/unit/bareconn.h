// A connection with only what a driver must supply; every other hook is the
// framework's. Both framework builds' tests use it.
#pragma once
#include "baseconn.h"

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
