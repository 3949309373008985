// The environment handle: diagnostics, ODBC version, the connections
// allocated on it, and the per-driver lock table it keeps alive.
#pragma once
#include <mutex>

#include "baseerr.h"
#include "baseodbc.h"
#include "zulist.h"
#include "zulock.h"

class BaseConnection;

class BaseEnv : public ZuObject {
 public:
  explicit BaseEnv(OdbcDriverNumber driverNumber);
  ~BaseEnv() override;

  virtual SQLRETURN SQLGetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                  SQLINTEGER* stringLength);
  virtual SQLRETURN SQLSetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  virtual SQLRETURN SQLTransact(SQLUSMALLINT completion);
  virtual int initialize();

  int standardEntrance(uint16_t functionId, uint32_t unused = 0);
  SQLRETURN standardExit(SQLRETURN rc, uint32_t unused = 0);

  // Link and unlink a connection (guarded: connections of one environment
  // may be allocated and freed from several threads).
  void addConnection(BaseConnection* connection);
  void delConnection(BaseConnection* connection);

  // The driver's SQLAllocHandle(SQL_HANDLE_ENV): builds the environment,
  // opens the module's catalogue and initialises; SQL_ERROR (nothing left
  // behind) when memory or the lock table cannot be had.
  static SQLRETURN allocate(OdbcDriverNumber driverNumber, const char* module, BaseEnv** out);
  // The driver's SQLFreeHandle(SQL_HANDLE_ENV).
  static SQLRETURN release(BaseEnv* env);

  BaseErrorList errorList;
  uint16_t connectionCount = 0;
  OdbcDriverNumber driverNumber;
  ZuList connections;
  int32_t odbc2Behaviour = 0;
  uint16_t functionId = BASE_NO_FUNCTION;
  ZuCriticalSection connectionsLock;
  // Held from an entrance to its exit: the calls of several threads (the
  // allocation of their connections) share errorList.
  std::recursive_mutex callLock;
  // Whether this environment counts in PTD_ENV_COUNT (it does unless the
  // lock table could not be built).
  bool counted = false;
};
