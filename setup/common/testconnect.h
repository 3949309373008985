// Test Connect of the data-source dialogs: one SQLDriverConnect through the
// driver manager with the dialog's connection string, then a disconnect.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

struct DSNInfoStruct {
  void* window;
};

class TestConnect {
 public:
  // The window goes to SQLDriverConnect unchanged (the dialog's Widget);
  // the connection string is borrowed. SQL_DRIVER_NOPROMPT where the
  // dialog asked for what the driver would prompt for.
  TestConnect(void* window, const char* connectionString, SQLUSMALLINT completion = SQL_DRIVER_COMPLETE);
  // Keeps info and takes its window; no dialog uses it.
  TestConnect(DSNInfoStruct* info, const char* connectionString);
  ~TestConnect();
  TestConnect(const TestConnect&) = delete;
  TestConnect& operator=(const TestConnect&) = delete;

  // 1 for success, 0 for failure.
  int testInit();
  int testConnect();
  int testTerm();
  // Keeps the first diagnostic of the connection (else the environment).
  void testError();
  const char* getErrorMsgFromTestConnect() const { return message; }
  // Bit 0: the connect call answered neither success nor an error
  // (SQL_NO_DATA, SQL_INVALID_HANDLE ...).
  uint8_t getFlags() const { return flags; }

 private:
  DSNInfoStruct* info = nullptr;
  void* window = nullptr;
  SQLHENV environment = SQL_NULL_HENV;
  SQLHDBC connection = SQL_NULL_HDBC;
  const char* connectionString = nullptr;
  SQLUSMALLINT completion = SQL_DRIVER_COMPLETE;
  int32_t count = 0;
  char* buffers[4] = {};
  uint8_t flags = 0;
  char message[256] = {};
};
