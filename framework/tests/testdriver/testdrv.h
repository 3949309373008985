// The test driver's classes: hooks that return scripted results and count
// their calls. Compiled into the module and into the in-process tests.
#pragma once
#include <functional>

#include "baseconn.h"
#include "baseenv.h"
#include "testdrvcontrol.h"

// This copy's control data.
extern TestDriverControl testDriverControl;
void testDriverRecord(TestDriverCall call);
void testDriverReset();

class TestConnection : public BaseConnection {
 public:
  explicit TestConnection(BaseEnv* env);
  ~TestConnection() override = default;

  // Counted, then the framework's flow.
  SQLRETURN SQLConnectW(const SQLWCHAR* dsn, SQLSMALLINT dsnLength, const SQLWCHAR* uid, SQLSMALLINT uidLength,
                        const SQLWCHAR* pwd, SQLSMALLINT pwdLength) override;
  SQLRETURN SQLDisconnect() override;
  // The scripted call.
  SQLRETURN SQLGetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                               SQLINTEGER* stringLength) override;

  int allocStatement(BaseStatement** out) override;
  int getDllName(unsigned short* out) override;
  int connectInit(ZuValueParser* parser) override;
  int connectInitW(ZuValueParserW* parser) override;
  int connectLogon() override;
  int setToAllocatedState() override { return 0; }
  int connectLogonDialogStart(void* window, uint16_t completion, ZuValueParser* parser) override;
  int connectLogonDialogStartW(void* window, uint16_t completion, ZuValueParserW* parser) override;
  int getAskedForInfo(uint16_t infoType, void** value, BaseInfoValType* kind) override;
  int getConnectOption(SQLINTEGER attribute, void* value, SQLINTEGER bufferLength, SQLINTEGER* stringLength) override;
  int isFunctionSupported(uint16_t functionId, uint16_t* supported) override;
  int modifyBrowse(const unsigned short* key, ZuStringW* out) override;
  void getDriverResourceStr(uint16_t id, unsigned char* out) override;
  void getDriverResourceStrW(uint16_t id, unsigned short* out) override;
  int driverStandardEntrance() override;
  int driverStandardExit() override;

  TestDriverScript* script = &testDriverControl.script;
  TestDriverConnect* connectScript = &testDriverControl.connect;
  // In-process tests: run inside the entrance hook (the lock held) and
  // inside the scripted call's work.
  std::function<void()> onEntrance;
  std::function<void()> onWork;
  // Texts the resource hooks answer with (null: the framework's default).
  const unsigned char* resource8 = nullptr;
  const unsigned short* resourceW = nullptr;
};

// The test driver's browse keys: HOST (round 1, its choices from
// modifyBrowse), MD (round 1, optional, one of a,b) and DB (round 2).
extern const BrowseEntry testDriverBrowseTable[3];
// The functions the module exports (SQLGetFunctions answers these).
extern const uint16_t testDriverFunctions[];
extern const unsigned testDriverFunctionCount;

// The driver's SQLAllocHandle(SQL_HANDLE_DBC) and SQLFreeHandle(SQL_HANDLE_DBC).
SQLRETURN testDriverAllocConnection(BaseEnv* env, BaseConnection** out);
SQLRETURN testDriverFreeConnection(BaseConnection* connection);
