// pkgbind with drdawire23 against Derby's network server through the proxy,
// which answers the bind chains: the result line in the -output file.
#include <fstream>
#include <string>

#include "derbyserver.h"
#include "drdaproxy.h"
#include "runtool.h"
#include "zutestenv.h"

namespace {

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here may delete it.
testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdatest::DerbyEnvironment;

class PkgbindDerbyTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    // Has to come before the next line, which dereferences the instance; a failed ASSERT leaves
    // SetUp at once.
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    ASSERT_TRUE(proxy.start(DerbyEnvironment::instance()->plain.port));
  }
  void TearDown() override {
    proxy.stop();
    ZuTestEnv::TearDown();
  }
  drdatest::DrdaProxy proxy;
};

TEST_F(PkgbindDerbyTest, BindsThePackagesAndRecordsTheResult) {
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // tool reads it. TcpPort is the proxy's, not the server's.
  std::ofstream(home() + "/.odbc.ini") << "[derbypkg]\nDriver=" DRDAWIRE23_PATH "\nIpAddress=127.0.0.1\nTcpPort="
                                       << proxy.port() << "\nDatabase=" << DerbyEnvironment::kDatabase
                                       << "\nLogonID=" << DerbyEnvironment::kUser
                                       << "\nDynamicSections=1\nGrantExecute=0\n";
  const std::string result = home() + "/result.txt", out = home() + "/stdout.txt";
  // A run past 15 seconds is killed and reports status -1, which fails the check for 0.
  pkgbindtest::ToolRun r =
      pkgbindtest::runTool({"derbypkg", "-pwd", DerbyEnvironment::kPassword, "-output", result}, out, "", {}, 15000);
  const std::string line = stubReadAll(result);
  RecordProperty("result", line);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(line, "Packages created and bound.\n") << r.out;
  // Shows that the bind really went through the proxy.
  EXPECT_GT(proxy.requestBytes(), 0);
  EXPECT_EQ(r.out.find(DerbyEnvironment::kPassword), std::string::npos) << r.out;
}

}  // namespace
