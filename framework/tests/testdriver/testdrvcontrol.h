// Control interface of the test driver module: plain data, so that a test
// program reaches the copy that the driver manager loaded (dlopen of the
// module's path, then dlsym of wdtestdrvControl).
#pragma once
#include <cstdint>

// What the scripted call (SQLGetConnectAttrW) and the hooks do.
struct TestDriverScript {
  int32_t rc;               // what the call's work returns
  int32_t warnings;         // general warnings (ODBC 2) the work posts
  int32_t errors;           // general errors (ODBC 60) the work posts
  int32_t entryResult;      // of driverStandardEntrance; non-zero refuses
  int32_t exitResult;       // of driverStandardExit
  int32_t modelDuringWork;  // threading model the work switches to; -1 keeps it
  int32_t disableLocking;   // the work switches locking off
};

enum TestDriverCall {
  TD_ALLOC_ENV,
  TD_FREE_ENV,
  TD_ALLOC_DBC,
  TD_FREE_DBC,
  TD_SET_ENV_ATTR,
  TD_GET_ENV_ATTR,
  TD_CONNECT,
  TD_DISCONNECT,
  TD_SCRIPTED,
  TD_ENTRY_HOOK,
  TD_EXIT_HOOK,
  TD_LOGON,
  TD_CONNECT_INIT,
  TD_CALL_KINDS
};

// Texts of the driver's resources and a connect that the server refuses
// (UTF-8, NUL-terminated; an empty text leaves the framework's answer).
struct TestDriverTexts {
  char driverName[64];      // resource 20112
  char driverNameAlt[64];   // resource 20101
  char serverName[64];      // what a refused connect learnt of the server
  int32_t connectNative;    // non-zero: SQLConnectW fails with this native error
  uint16_t connectOdbcError;  // of that failure (0: the general error)
  char connectText[256];    // its text
};

// A scripted info answer of getAskedForInfo (kind 3: text, else number).
struct TestDriverInfo {
  uint16_t type;
  int32_t kind;
  uint32_t number;
  char text[32];
};

// What the connect hooks do, and what the last connect left behind.
struct TestDriverConnect {
  uint16_t logonError;     // 0: the logon succeeds; else the ODBC error it posts (21 ...)
  int32_t cancelDialog;    // the logon dialog is cancelled
  int32_t connectionDead;  // the answer to SQL_ATTR_CONNECTION_DEAD
  uint8_t driverFlags;     // added to new connections' driverFlags
  uint64_t capabilities;   // added to new connections' capability bits
  int32_t infoCount;
  TestDriverInfo info[16];
  // Seen by the last logon.
  int32_t lastAppCodePage;
  int32_t lastAppCodePageMaxBytes;
};

struct TestDriverControl {
  TestDriverScript script;  // read by every call of the module's connections
  int32_t threadingModel;   // given to new connections
  uint32_t calls[TD_CALL_KINDS];
  TestDriverTexts texts;
  TestDriverConnect connect;
};

// Environment variables that script a copy that another program loads
// (isql): read when the module allocates an environment.
#define TD_ENV_DRIVER_NAME "WD_TESTDRV_DRIVER_NAME"
#define TD_ENV_SERVER_NAME "WD_TESTDRV_SERVER_NAME"
#define TD_ENV_CONNECT_NATIVE "WD_TESTDRV_CONNECT_NATIVE"
#define TD_ENV_CONNECT_TEXT "WD_TESTDRV_CONNECT_TEXT"

// The module's control data; the call also re-reads the module's copies of
// the ODBC files (taken when it was loaded), so call it after writing them.
extern "C" TestDriverControl* wdtestdrvControl(void);
typedef TestDriverControl* (*TestDriverControlFn)(void);

// Driver number of the test driver.
const uint32_t TD_DRIVER_NUMBER = 20;
// Message of the test driver's own fragment: the entry hook refused.
const uint16_t TD_MSG_REFUSED = 31900;
