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

extern char** environ;

class ManagerTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    // unixODBC reads the drivers from $ODBCSYSINI/odbcinst.ini; the library
    // is pointed at the same file.
    setenv("ODBCINST", (home() + "/odbcinst.ini").c_str(), 1);
    registerTestDriver(home(), home() + "/.odbc.ini", "wdtest");
    // The module opens its catalogue under KW_INSTALLDIR, which is home().
    useModuleCatalogue("wdtestdrv", WD_TESTDRV_FRAGMENTS);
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

// isql is not built with the sanitizers: their runtime is preloaded for the
// module, and the manager's own leaks are not ours to report. Runs isql with
// args and input from /dev/null; its standard output and error go to output
// (when given). Returns the wait status.
inline int runIsql(const std::vector<const char*>& args, const std::vector<std::string>& extraEnv, const char* output,
            const char* program = "/usr/bin/isql", const char* input = "/dev/null") {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++)
    if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.push_back(*e);
  if (*WD_ASAN_RUNTIME) env.push_back(std::string("LD_PRELOAD=") + WD_ASAN_RUNTIME);
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  if (output) {
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  std::vector<const char*> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}
