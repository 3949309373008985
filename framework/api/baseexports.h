// The ODBC entry points every driver module exports (baseentry.cpp, compiled
// into the module, not into the framework archives) and what a driver
// supplies to them: one BaseDriverModule object named baseDriverModule. The
// module's name (its file name without ".so", also its catalogue's name and
// BASEHINST) is WD_DRIVER_NAME, set by wd_add_driver.
#pragma once
#include "baseodbc.h"

class BaseEnv;
class BaseConnection;
class BaseStatement;

struct BaseDriverModule {
  // The driver's number (its slot in the per-driver lock table).
  OdbcDriverNumber driverNumber;
  // A new connection of the driver's class on env, not yet initialised; null
  // after posting the memory error. Required.
  BaseConnection* (*newConnection)(BaseEnv* env);
  // Optional (null: nothing): run by SQLAllocHandle(SQL_HANDLE_ENV) before
  // the environment is made, and by SQLFreeHandle(SQL_HANDLE_ENV) before it
  // is released.
  void (*environmentStart)();
  void (*environmentEnd)();
  // Optional replacements of the layer's handle allocation and release
  // (null: baseAllocConnection and the others below).
  SQLRETURN (*allocConnection)(BaseEnv* env, BaseConnection** out);
  SQLRETURN (*freeConnection)(BaseConnection* connection);
  SQLRETURN (*allocStatement)(BaseConnection* connection, BaseStatement** out);
  SQLRETURN (*freeStatement)(BaseStatement* statement);
  // Optional (null: none): a connection attribute the module answers itself
  // before the framework sees the call; true when it did, with its code in
  // *rc. The test driver's scripted call goes this way.
  bool (*ownConnectAttr)(BaseConnection* connection, SQLINTEGER attribute, SQLPOINTER value, SQLRETURN* rc);
};

// Defined once by each driver module.
extern const BaseDriverModule baseDriverModule;

// The layer's own handle allocation and release, for a replacement that
// adds to them. Connection: newConnection and initialize under the
// environment's bracket; statement: the connection's allocStatement and the
// statement's initialize under the connection's bracket (function 1001);
// release: delete, and SQLFreeStmt(SQL_DROP).
SQLRETURN baseAllocConnection(BaseEnv* env, BaseConnection** out);
SQLRETURN baseFreeConnection(BaseConnection* connection);
SQLRETURN baseAllocStatement(BaseConnection* connection, BaseStatement** out);
SQLRETURN baseFreeStatement(BaseStatement* statement);

// Whether this framework build exports the ODBC function (a SQL_API_ id):
// the default answer of SQLGetFunctions. In the archive.
bool baseExportsFunction(uint16_t functionId);
