// Help of the dialogs: the driver's help directory of .odbcinst.ini, the
// help-launch kit's calls, the message without a directory, the browser.
// GoogleTest first: X11's macros (None, Bool) would rename its names.
#include <gtest/gtest.h>

#include "setuphelp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "boscatalog.h"
#include "stubfiles.h"
#include "wwhelp.h"
#include "zutestenv.h"

namespace {

class HelpTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    setenv("ODBCINST", (home() + "/.odbcinst.ini").c_str(), 1);
    unsetenv("WD_HELP_BROWSER");
    wwHelpForget();
  }
  void TearDown() override {
    unsetenv("WD_HELP_BROWSER");
    ZuTestEnv::TearDown();
  }
  void drivers(const std::string& text) { std::ofstream(home() + "/.odbcinst.ini") << text; }
};

TEST_F(HelpTest, DirectoryBecomesTheUrl) {
  drivers("[Drv]\nDriver=/x.so\nHelpRootDirectory=/h\n");
  testing::internal::CaptureStdout();
  zuDisplayHelp("Drv", "General");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(wwHelpCalls(), "Startup(File:////h)\nDisplayHelp(ODBC,General)\nShutdown()\n");
  char url[12];
  EXPECT_EQ(zuFindHelpRoot("Drv", url, sizeof url), 0);
  EXPECT_STREQ(url, "File:////h");
  EXPECT_EQ(zuFindHelpRoot("Drv", url, 6), 0);
  EXPECT_STREQ(url, "File:");
  EXPECT_EQ(zuFindHelpRoot("Drv", nullptr, 6), 1);
  EXPECT_EQ(zuFindHelpRoot("Drv", url, 0), 1);
}

// No directory and no dialog to show it over: nothing on standard output,
// and the kit is never called.
TEST_F(HelpTest, NoDirectoryWritesNothing) {
  for (const char* ini : {"[Drv]\nDriver=/x.so\nHelpRootDirectory=\n", "[Drv]\nDriver=/x.so\n", ""}) {
    drivers(ini);
    testing::internal::CaptureStdout();
    zuDisplayHelp("Drv", "General");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << ini;
    EXPECT_EQ(wwHelpCalls(), "") << ini;
    char url[12];
    EXPECT_EQ(zuFindHelpRoot("Drv", url, sizeof url), 1);
  }
}

// The browser gets the page as one argument: blanks and ';' stay in it and
// nothing runs them.
TEST_F(HelpTest, BrowserGetsOneArgument) {
  std::string script = home() + "/browser", seen = home() + "/seen";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << seen << ".tmp'\nmv '" << seen
                        << ".tmp' '" << seen << "'\n";
  chmod(script.c_str(), 0700);
  setenv("WD_HELP_BROWSER", script.c_str(), 1);
  drivers("[Drv]\nHelpRootDirectory=/h\n");
  std::string marker = home() + "/ran";
  std::string topic = "a b;touch " + marker;
  zuDisplayHelp("Drv", topic.c_str());
  for (int i = 0; i < 200 && access(seen.c_str(), F_OK) != 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(stubReadAll(seen), "1|File:////h/" + topic);
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

}  // namespace
