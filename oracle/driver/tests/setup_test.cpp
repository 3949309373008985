// The logon prompt through the logon back end (planted where configured
// libraries are found) and the installer's setup entry through the setup
// library orawire23r.
#include <dlfcn.h>
#include <odbcinst.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "baselogon.h"
#include "or8logon.h"
#include "or8setup.h"
#include "or8test.h"
#include "setupglue.h"
#include "sysinidir.h"

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

namespace {

void copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream(to, std::ios::binary) << in.rdbuf();
}

class PromptTest : public Or8Test {
 protected:
  void SetUp() override {
    Or8Test::SetUp();
    baseLogonForget();
    zu_ = home() + "/zu";
    mkdir(zu_.c_str(), 0700);
    setenv("ZU", zu_.c_str(), 1);
    unsetenv("WD_SETUPBACK_CANCEL");
    unsetenv("WD_SETUPBACK_CLEAR");
    // Nothing listens on port 1: a connect after the dialog fails at once.
    ASSERT_EQ(init("HostName=127.0.0.1;PortNumber=1;SID=old3;ServiceName=;LoginTimeout=1"), 0);
    std::u16string u = u16("olduser"), p = u16("oldpass");
    conn->userId.unInitialize();
    conn->password.unInitialize();
    conn->userId.initialize(W(u), u.size());
    conn->password.initialize(W(p), p.size());
  }
  void TearDown() override {
    unsetenv("ZU");
    unsetenv("WD_SETUPBACK_CANCEL");
    unsetenv("WD_SETUPBACK_CLEAR");
    baseLogonForget();
    Or8Test::TearDown();
  }
  void plant(const char* variant) {
    copyFile(std::string(WD_STUBS_DIR) + "/setupbackw_" + variant + "/libsetupbackw.so", zu_ + "/libsetupbackw.so");
  }
  // What the back end was handed, position by position.
  std::string handed(int i) {
    void* h = dlopen((zu_ + "/libsetupbackw.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    struct State {
      int calls;
      void* parent;
      char texts[7][64];
    };
    auto* s = h ? static_cast<State*>(dlsym(h, "wdSetupBackStub")) : nullptr;
    return s ? s->texts[i] : "(not loaded)";
  }
  int calls() {
    void* h = dlopen((zu_ + "/libsetupbackw.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto* s = h ? static_cast<int*>(dlsym(h, "wdSetupBackStub")) : nullptr;
    return s ? *s : 0;
  }
  int prompt(uint16_t completion) {
    conn->errorList.clear();
    ZuErrorKeeper::setErrorList(&conn->errorList);
    int rc = conn->connectLogonDialogStartW(reinterpret_cast<void*>(0x42), completion, nullptr);
    ZuErrorKeeper::giveUpErrorList();
    return rc;
  }
  std::string fields() {
    const TTCConnData& d = *conn->connData;
    return narrow(d.hostName) + "|" + narrow(d.portNumber) + "|" + narrow(d.sid) + "|" + narrow(conn->userId.data) +
           "|" + narrow(conn->password.data) + "|" + (d.serviceName ? narrow(d.serviceName) : "") + "|" +
           (conn->serverNameKey ? narrow(conn->serverNameKey) : "");
  }
  std::string zu_;
};

// Completion 2 prompts although everything is given; the dialog's texts
// replace the fields, the cleared ones keep theirs, then the connect runs.
TEST_F(PromptTest, PromptAlwaysAsksAndClearedFieldsKeepTheirValues) {
  plant("entry");
  setenv("WD_SETUPBACK_CLEAR", "12457", 1);
  EXPECT_EQ(prompt(SQL_DRIVER_PROMPT), 1);  // nothing listens: the connect fails
  EXPECT_EQ(calls(), 1);
  EXPECT_EQ(handed(0), "127.0.0.1");
  EXPECT_EQ(handed(1), "1");
  EXPECT_EQ(handed(2), "old3");
  EXPECT_EQ(handed(3), "olduser");
  EXPECT_EQ(handed(4), "oldpass");
  EXPECT_EQ(fields(), "127.0.0.1|1|new3|olduser|oldpass|new6|");
  // The connect was tried: its failure, not the prompt's, is posted.
  ASSERT_GE(conn->errorList.getCount(), 1u);
  EXPECT_NE(conn->errorList.errorAt(0)->number, OR8_MSG_NO_LOGON_DIALOG);
}

// Cancel connects nothing and is no error: the framework answers
// SQL_NO_DATA for a connection the prompt left unconnected.
TEST_F(PromptTest, CancelConnectsNothing) {
  plant("entry");
  setenv("WD_SETUPBACK_CANCEL", "1", 1);
  const std::string before = fields();
  EXPECT_EQ(prompt(SQL_DRIVER_PROMPT), 0);
  EXPECT_EQ(calls(), 1);
  EXPECT_EQ(fields(), before);
  EXPECT_EQ(conn->errorList.getCount(), 0u);
  EXPECT_FALSE(conn->connectFlags & BASE_CONNECTED);
}

TEST_F(PromptTest, CancelThroughDriverConnectIsNoData) {
  plant("entry");
  setenv("WD_SETUPBACK_CANCEL", "1", 1);
  std::u16string in = u16("HostName=127.0.0.1;PortNumber=1;SID=s;UID=u;LoginTimeout=1");
  SQLWCHAR out[512];
  SQLSMALLINT outLength = 0;
  EXPECT_EQ(conn->SQLDriverConnectW(reinterpret_cast<void*>(0x42), reinterpret_cast<const SQLWCHAR*>(in.c_str()),
                                    SQL_NTS, out, 512, &outLength, SQL_DRIVER_PROMPT),
            SQL_NO_DATA);
  EXPECT_EQ(calls(), 1);
}

TEST_F(PromptTest, AMissingBackEndConnectsNothing) {
  const std::string before = fields();
  EXPECT_EQ(prompt(SQL_DRIVER_PROMPT), 1);
  EXPECT_EQ(fields(), before);
  ASSERT_EQ(conn->errorList.getCount(), 1u);
  // No dialog to show: IM008.
  EXPECT_EQ(conn->errorList.errorAt(0)->stateId, BASE_ERR_DIALOG_FAILED);
}

// A long password reaches the dialog cut to its buffer, never past it.
TEST_F(PromptTest, TextsAreCutToTheDialogsBuffers) {
  plant("entry");
  setenv("WD_SETUPBACK_CANCEL", "1", 1);
  std::u16string p = u16(std::string(300, 'p').c_str());
  conn->password.unInitialize();
  conn->password.initialize(W(p), p.size());
  EXPECT_EQ(prompt(SQL_DRIVER_PROMPT), 0);  // cancelled
  // The stand-in keeps 63 bytes of each.
  EXPECT_EQ(handed(4), std::string(63, 'p'));
}

class ConfigTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    setupGlueForget();
    zu_ = home() + "/zu";
    mkdir(zu_.c_str(), 0700);
    setenv("ZU", zu_.c_str(), 1);
    // The installer library's odbcinst.ini, where the glue finds the driver.
    ASSERT_TRUE(oratest::SystemIniDir::use("[ORAWIRE23]\nDriver=/opt/lib/orawire23.so\n"));
  }
  void TearDown() override {
    unsetenv("ZU");
    setupGlueForget();
    ZuTestEnv::TearDown();
  }
  std::string zu_;
};

TEST_F(ConfigTest, TheSetupLibraryIsFoundByTheModuleName) {
  copyFile(std::string(WD_STUBS_DIR) + "/wdsetup_entry.so", zu_ + "/orawire23r.so");
  const char attrs[] = "DSN=ora\0HostName=h\0";
  EXPECT_EQ(commonConfigDSN(reinterpret_cast<void*>(0x5), ODBC_ADD_DSN, "ORAWIRE23", attrs, 0, nullptr), TRUE);
  void* h = dlopen((zu_ + "/orawire23r.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  struct State {
    int calls;
    void* parent;
    driverDSNName record;
    char pairs[4096];
  };
  auto* s = static_cast<State*>(dlsym(h, "wdSetupStub"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->calls, 1);
  EXPECT_STREQ(s->pairs, "DSN=ora;HostName=h;");
  EXPECT_STREQ(s->record.driverDescription, "ORAWIRE23");
  EXPECT_EQ(s->record.fileDsnFlag, 0);
}

// Without the setup library the installer's queue says why.
TEST_F(ConfigTest, ErrorsGoToTheInstallerQueue) {
  auto queued = [] {
    std::string all;
    char text[512];
    DWORD code = 0;
    WORD length = 0;
    for (WORD i = 1; i <= 8; i++) {
      text[0] = 0;
      if (SQLInstallerError(i, &code, text, sizeof text, &length) != SQL_SUCCESS) break;
      all += std::to_string(code) + " " + text + ";";
    }
    return all;
  };
  const char attrs[] = "DSN=ora\0";
  EXPECT_EQ(commonConfigDSN(reinterpret_cast<void*>(0x5), ODBC_ADD_DSN, "ORAWIRE23", attrs, 1, "/tmp/x.dsn"), FALSE);
  const std::string missing = queued();
  EXPECT_NE(missing.find("orawire23r"), std::string::npos) << missing;
  EXPECT_EQ(commonConfigDSN(nullptr, 9, "ORAWIRE23", attrs, 0, nullptr), FALSE);
  const std::string request = queued();
  EXPECT_NE(request.find(std::to_string(ODBC_ERROR_INVALID_REQUEST_TYPE) + " "), std::string::npos) << request;
}

}  // namespace
