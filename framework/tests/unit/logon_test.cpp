// The logon bridge: the back end found where configured libraries are,
// its dialog run on the seven texts, and the edited texts handed to the
// connection.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "basetest.h"
#include "baselogon.h"
#include "stubfiles.h"

namespace {

// A driver that keeps what the dialog gave it.
class LogonConnection : public TestConnection {
 public:
  using TestConnection::TestConnection;
  int setConnectParams(unsigned char* p1, unsigned char* p2, unsigned char* p3, unsigned char* p4,
                       unsigned char* p5, unsigned char* p6, unsigned char* p7) override {
    calls++;
    for (unsigned char* p : {p1, p2, p3, p4, p5, p6, p7}) {
      got.push_back(p ? reinterpret_cast<char*>(p) : "(null)");
      free(p);
    }
    return result;
  }
  int calls = 0;
  std::vector<std::string> got;
  int result = 0;
};

// What the stand-in back end saw (its exported record).
struct BackStubState {
  int calls;
  void* parent;
  char texts[7][64];
};

class LogonTest : public BaseTest {
 protected:
  void SetUp() override {
    BaseTest::SetUp();
    baseLogonForget();
    log_ = home() + "/loads.log";
    setenv("WD_STUB_LOAD_LOG", log_.c_str(), 1);
    zu_ = home() + "/zu";
    mkdir(zu_.c_str(), 0700);
    setenv("ZU", zu_.c_str(), 1);
    unsetenv("WD_SETUPBACK_CANCEL");
    for (int i = 0; i < 7; i++) originals[i] = "old" + std::to_string(i + 1);
    fill();
  }
  // The texts as a caller hands them: malloc'ed, the back end frees what it
  // replaces.
  void fill() {
    for (int i = 0; i < 7; i++) {
      texts[i] = reinterpret_cast<unsigned char*>(strdup(originals[i].c_str()));
      given[i] = texts[i];
    }
    owned_ = true;
  }
  void TearDown() override {
    if (owned_)
      for (unsigned char* t : texts) free(t);
    unsetenv("ZU");
    unsetenv("WD_SETUPBACK_CANCEL");
    baseLogonForget();
    BaseTest::TearDown();
  }
  void plant(const char* variant) {
    stubCopyFile(std::string(WD_STUBS_DIR) + "/setupbackw_" + variant + "/libsetupbackw.so", zu_ + "/libsetupbackw.so");
  }
  BackStubState* seen() {
    void* h = dlopen((zu_ + "/libsetupbackw.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    return h ? static_cast<BackStubState*>(dlsym(h, "wdSetupBackStub")) : nullptr;
  }
  int dialog(BaseConnection* c, void* parent = reinterpret_cast<void*>(0x5a)) {
    return oraclewp_connect_dialog(parent, c, &texts[0], &texts[1], &texts[2], &texts[3], &texts[4], &texts[5],
                                   &texts[6]);
  }
  std::string loads() { return stubReadAll(log_); }
  std::string log_, zu_;
  std::string originals[7];
  unsigned char* texts[7];
  unsigned char* given[7];
  bool owned_ = false;  // texts[] are still the test's to free
};

TEST_F(LogonTest, NoParentLoadsNothing) {
  plant("entry");
  LogonConnection c(nullptr);
  EXPECT_EQ(dialog(&c, nullptr), BASE_LOGON_NO_DIALOG);
  EXPECT_EQ(loads(), "");
  EXPECT_EQ(c.calls, 0);
}

TEST_F(LogonTest, ConfirmedTextsReachTheConnection) {
  plant("entry");
  LogonConnection c(nullptr);
  c.result = 5;
  void* parent = reinterpret_cast<void*>(0x77);
  EXPECT_EQ(dialog(&c, parent), 5);
  owned_ = false;  // the connection took and freed them
  EXPECT_EQ(c.got, (std::vector<std::string>{"new1", "new2", "new3", "new4", "new5", "new6", "new7"}));
  BackStubState* s = seen();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->parent, parent);
  for (int i = 0; i < 7; i++) EXPECT_EQ(std::string(s->texts[i]), originals[i]);
}

TEST_F(LogonTest, CancelLeavesTheConnection) {
  plant("entry");
  setenv("WD_SETUPBACK_CANCEL", "1", 1);
  LogonConnection c(nullptr);
  EXPECT_EQ(dialog(&c), -1);
  EXPECT_EQ(c.calls, 0);
  for (int i = 0; i < 7; i++) {
    EXPECT_EQ(texts[i], given[i]);
    EXPECT_EQ(reinterpret_cast<char*>(texts[i]), originals[i]);
  }
  ASSERT_NE(seen(), nullptr);
  EXPECT_EQ(seen()->calls, 1);
}

// The back end's OK ran out of memory: not a cancel, the texts still the
// caller's, a memory error on the caller's list.
TEST_F(LogonTest, BackEndFailureIsAMemoryError) {
  plant("entry");
  setenv("WD_SETUPBACK_CANCEL", "fail", 1);
  LogonConnection c(nullptr);
  EXPECT_EQ(dialog(&c), 1);
  EXPECT_EQ(c.calls, 0);
  for (int i = 0; i < 7; i++) EXPECT_EQ(texts[i], given[i]);
  EXPECT_TRUE(errors().isMemoryPending());
}

TEST_F(LogonTest, BackEndWithoutEntry) {
  plant("noentry");
  LogonConnection c(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(dialog(&c), BASE_LOGON_NO_DIALOG);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("7453"), std::string::npos) << said;
  EXPECT_NE(said.find("oraclewp_connect_dialog_back"), std::string::npos) << said;
  EXPECT_EQ(c.calls, 0);
}

TEST_F(LogonTest, BackEndMissing) {
  LogonConnection c(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(dialog(&c), BASE_LOGON_NO_DIALOG);
  EXPECT_EQ(load_backend(), -1);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("7452 libsetupbackw.so"), std::string::npos) << said;
  EXPECT_EQ(loads(), "");
}

TEST_F(LogonTest, BackEndLoadedOnce) {
  plant("entry");
  LogonConnection c(nullptr);
  EXPECT_EQ(dialog(&c), 0);
  fill();
  EXPECT_EQ(dialog(&c), 0);
  owned_ = false;
  EXPECT_EQ(load_backend(), 0);
  EXPECT_EQ(c.calls, 2);
  EXPECT_EQ(seen()->calls, 2);
  EXPECT_EQ(loads(), zu_ + "/libsetupbackw.so\n");
}

// A driver that does not keep the texts: the default frees the back end's
// copies (the leak check sees them otherwise).
TEST_F(LogonTest, DefaultHookFreesTheTexts) {
  plant("entry");
  TestConnection c(nullptr);
  EXPECT_EQ(dialog(&c), 0);
  owned_ = false;
}

}  // namespace
