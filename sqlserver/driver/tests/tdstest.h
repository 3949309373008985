// Fixture of the driver tests: an environment and a connection of the
// driver's own, and the private configuration of ZuTestEnv.
#pragma once
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "tdsdiag.h"
#include "tdshandles.h"
#include "tdsruntime.h"
#include "zutestenv.h"

extern char** environ;

// The converters a login opens for a UTF-8 client and a server of the code
// page (windows-1252 by default), with their code pages.
inline void openConverters(tdsw::ConnectionRecord* c, const char* server = "windows-1252", int32_t serverPage = 1252) {
  UErrorCode status = U_ZERO_ERROR;
  c->clientConverter = ucnv_open("UTF-8", &status);
  c->serverConverter = ucnv_open(server, &status);
  c->numericConverter = ucnv_open("ISO-8859-1", &status);
  ASSERT_TRUE(U_SUCCESS(status));
  c->clientCodePage = 65001;
  c->serverCodePage = serverPage;
}

class TdsTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    // The catalogue's language comes from these while the locale is "C".
    unsetenv("LANG");
    unsetenv("LC_MESSAGES");
    ASSERT_EQ(tdsw::SQLAllocEnv(&env), SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLAllocConnect(env, &dbc), SQL_SUCCESS);
    conn = static_cast<tdsw::ConnectionRecord*>(dbc);
  }
  void TearDown() override {
    tdsw::HeapFailAfter(-1);
    if (dbc) tdsw::SQLFreeConnect(dbc);
    if (env) tdsw::SQLFreeEnv(env);
    ZuTestEnv::TearDown();
  }
  // The driver's catalogue for a language: one gencat run over the sources
  // (by default the driver's own fragments) into
  // home()/locale/<language>/LC_MESSAGES/tdswire23.mo, with home() as
  // InstallDir in [ODBC] of the test's .odbc.ini, where the driver looks.
  void useDriverCatalogue(const std::string& language = "en_US", std::vector<std::string> sources = {}) {
    if (sources.empty()) {
      std::string all = TDS_FRAGMENTS;
      for (size_t start = 0; start < all.size();) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) sources.push_back(all.substr(start, end - start));
        start = end + 1;
      }
    }
    std::string dir = home() + "/locale";
    mkdir(dir.c_str(), 0700);
    dir += "/" + language;
    mkdir(dir.c_str(), 0700);
    dir += "/LC_MESSAGES";
    mkdir(dir.c_str(), 0700);
    std::string out = dir + "/tdswire23.mo";
    std::vector<const char*> argv{"/usr/bin/gencat", out.c_str()};
    for (const std::string& s : sources) argv.push_back(s.c_str());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    setInstallDir(home());
  }
  // A gencat source of set 1 in home() with the given lines.
  std::string fragment(const std::string& name, const std::string& lines) {
    std::string path = home() + "/" + name + ".msg";
    std::ofstream(path) << "$quote \"\n$set 1\n" << lines;
    return path;
  }
  // [ODBC] InstallDir of .odbc.ini, written as given.
  void setInstallDir(const std::string& value) {
    std::ofstream(home() + "/.odbc.ini") << "[ODBC]\nInstallDir=" << value << "\n";
  }
  // Message ids on a handle's list, in posting order.
  static std::string messages(void* handle) {
    std::string out;
    for (tdsw::DiagnosticRecord* r = static_cast<tdsw::HandleHead*>(handle)->firstDiagnostic; r; r = r->next)
      out += (out.empty() ? "" : " ") + std::to_string(r->messageId);
    return out;
  }
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  tdsw::ConnectionRecord* conn = nullptr;
};
