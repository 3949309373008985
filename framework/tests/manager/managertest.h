// A test of the test driver module as unixODBC loads it: the driver
// registered in the test's private files, a connection through the
// manager, and the module's own control data.
#pragma once
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "basetest.h"
#include "testdrvsetup.h"
#include "unixodbcfiles.h"
#include "zuisql.h"

extern char** environ;

class ManagerTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useStableSystemIniPath();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(flushUnixOdbcReadCache(home()));
    // unixODBC reads the drivers from $ODBCSYSINI/odbcinst.ini; the library
    // is pointed at the same file.
    setenv("ODBCINST", (home() + "/odbcinst.ini").c_str(), 1);
    registerTestDriver(home(), home() + "/.odbc.ini", "wdtest");
    // The module opens its catalogue under KW_INSTALLDIR, which is home().
    useModuleCatalogue("wdtestdrv", WD_TESTDRV_FRAGMENTS);
    // The manager keeps the module loaded after an earlier test, whether or
    // not that test got to reset it: it starts as after a fresh load.
    if (void* loaded = dlopen(WD_TESTDRV_PATH, RTLD_NOW | RTLD_NOLOAD)) {
      auto control = reinterpret_cast<TestDriverControlFn>(dlsym(loaded, "wdtestdrvControl"));
      if (control) testDriverReset(*control());
      dlclose(loaded);
    }
  }
  void TearDown() override {
    if (dbc_) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    if (module_) {
      // The manager may keep the module loaded: the next test counts its
      // calls from zero, as after a fresh load.
      auto control = reinterpret_cast<TestDriverControlFn>(dlsym(module_, "wdtestdrvControl"));
      if (control) memset(control()->calls, 0, sizeof control()->calls);
      dlclose(module_);
    }
    if (preloaded_) dlclose(preloaded_);
    ZuTestEnv::TearDown();
  }
  // Connects through the manager and reaches the module's control data.
  TestDriverControl* connect() {
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    SQLRETURN rc = SQLConnect(dbc_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("wdtest")), SQL_NTS, nullptr, 0,
                              nullptr, 0);
    EXPECT_EQ(rc, SQL_SUCCESS) << firstState();
    if (!SQL_SUCCEEDED(rc)) return nullptr;
    // The manager's instance of the module, not a copy of our own.
    module_ = dlopen(WD_TESTDRV_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(module_, nullptr);
    if (!module_) return nullptr;
    auto control = reinterpret_cast<TestDriverControlFn>(dlsym(module_, "wdtestdrvControl"));
    EXPECT_NE(control, nullptr);
    return control ? control() : nullptr;
  }

  // The module loaded before the manager loads it (the same instance), its
  // copies of the ODBC files taken again from what the test wrote.
  TestDriverControl* preload() {
    preloaded_ = dlopen(WD_TESTDRV_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(preloaded_, nullptr) << dlerror();
    if (!preloaded_) return nullptr;
    auto control = reinterpret_cast<TestDriverControlFn>(dlsym(preloaded_, "wdtestdrvControl"));
    return control ? control() : nullptr;
  }

  // The SQLSTATE of the connection's first record, as the manager hands it out.
  std::string firstState() {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT textLength = 0;
    SQLCHAR message[256];
    if (SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, state, &native, message, sizeof message, &textLength) != SQL_SUCCESS)
      return "<none>";
    return reinterpret_cast<char*>(state);
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  void* module_ = nullptr;
  void* preloaded_ = nullptr;
};

// The SQLSTATE and text of a statement's first record, as the manager
// hands it out ("<none>" without one).
inline std::string firstStatementDiagnostic(SQLHSTMT stmt) {
  SQLCHAR state[6] = {}, message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length) != SQL_SUCCESS)
    return "<none>";
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
}

// isql with the sanitizer runtime preloaded (zuisql.h); input from /dev/null
// unless given.
inline int runIsql(const std::vector<const char*>& args, const std::vector<std::string>& extraEnv, const char* output,
                   const char* program = "/usr/bin/isql", const char* input = "/dev/null") {
  return zutest::runIsql(args, extraEnv, output, program, input, WD_ASAN_RUNTIME);
}
