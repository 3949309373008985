// Test Connect through unixODBC's driver manager and the recording stub
// driver, on private configuration files.
#include "testconnect.h"

#include <cstdlib>
#include <fstream>

#include "stubfiles.h"
#include "unixodbcfiles.h"
#include "zutestenv.h"

namespace {

struct ConnectRow {
  const char* name;
  const char* connect;     // WD_RECDRIVER_CONNECT, null: connects
  const char* disconnect;  // WD_RECDRIVER_DISCONNECT
  const char* string;
  int result;
  const char* message;  // the whole message, or its end after "..."
  int flags;
  const char* log;
};

class TestConnectTest : public ZuTestEnv, public ::testing::WithParamInterface<ConnectRow> {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useStableSystemIniPath();
    ASSERT_FALSE(HasFatalFailure());
    log_ = home() + "/driver.log";
    setenv("WD_RECDRIVER_LOG", log_.c_str(), 1);
    std::ofstream(home() + "/odbcinst.ini") << "[Stub Driver]\nDriver=" << WD_RECDRIVER_PATH << "\n";
    // unixODBC answers from what it read before until the process writes.
    ASSERT_TRUE(flushUnixOdbcReadCache(home()));
  }
  void TearDown() override {
    unsetenv("WD_RECDRIVER_LOG");
    unsetenv("WD_RECDRIVER_CONNECT");
    unsetenv("WD_RECDRIVER_DISCONNECT");
    ZuTestEnv::TearDown();
  }
  std::string log_;
};

TEST_P(TestConnectTest, Outcome) {
  const ConnectRow& r = GetParam();
  if (r.connect) setenv("WD_RECDRIVER_CONNECT", r.connect, 1);
  if (r.disconnect) setenv("WD_RECDRIVER_DISCONNECT", r.disconnect, 1);
  int window = 0;
  TestConnect test(&window, r.string);
  EXPECT_EQ(test.testConnect(), r.result);
  std::string message = test.getErrorMsgFromTestConnect();
  std::string want = r.message;
  if (want.compare(0, 3, "...") == 0) {
    want = want.substr(3);
    EXPECT_GE(message.size(), want.size()) << message;
    EXPECT_EQ(message.substr(message.size() - std::min(message.size(), want.size())), want) << message;
  } else {
    EXPECT_EQ(message, want);
  }
  EXPECT_EQ(test.getFlags() & 1, r.flags);
  EXPECT_EQ(stubReadAll(log_), r.log);
}

const char kString[] = "DRIVER={Stub Driver};DSN=x;UID=u;PWD=p;";

const ConnectRow kRows[] = {
    {"Connects", nullptr, nullptr, kString, 1, "", 0,
     "connect DRIVER={Stub Driver};DSN=x;UID=u;PWD=p;\ndisconnect\nfree dbc\nfree env\n"},
    {"DriverError", "error:T refused", nullptr, kString, 0, "T refused", 0,
     "connect DRIVER={Stub Driver};DSN=x;UID=u;PWD=p;\nfree dbc\nfree env\n"},
    {"UnknownDescription", nullptr, nullptr, "DRIVER={No Such};DSN=x;", 0,
     "...Can't open lib 'No Such' : file not found", 0, ""},
    {"NoData", "nodata", nullptr, kString, 0, "", 1,
     "connect DRIVER={Stub Driver};DSN=x;UID=u;PWD=p;\nfree dbc\nfree env\n"},
    // The disconnect's reason stays the message: releasing the connection
    // that is still open fails next, and its complaint does not replace it.
    {"DisconnectFails", nullptr, "error:D stuck", kString, 0, "D stuck", 0,
     "connect DRIVER={Stub Driver};DSN=x;UID=u;PWD=p;\ndisconnect\n"},
};

INSTANTIATE_TEST_SUITE_P(Results, TestConnectTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ConnectRow>& i) { return std::string(i.param.name); });

}  // namespace
