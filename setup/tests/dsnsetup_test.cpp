// wddsnsetup, run as an administrator runs it: removal without a display,
// a clear failure without one for a dialog, the installer's errors on
// standard error, a usage error, and UTF-8 text drawn as itself.
#include "xtest.h"

#include <Xm/Label.h>
#include <odbcinst.h>
#include <sys/stat.h>

#include <clocale>
#include <fstream>

#include "dsnsetupshell.h"
#include "stubfiles.h"
#include "unixodbcfiles.h"

namespace {

class DsnSetupTool : public XTest {
 protected:
  void SetUp() override {
    XTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    useStableSystemIniPath();
    std::ofstream(home() + "/odbcinst.ini") << "[DB2 Desc]\nDriver=" DRDAWIRE23_PATH "\nSetup=" DRDAWIRE23_PATH
                                            << "\n\n[No Setup]\nDriver=/x.so\nSetup=" << home() << "/none.so\n";
    std::ofstream(home() + "/.odbc.ini") << "[ODBC Data Sources]\ngone=DB2 Desc\n\n[gone]\nDriver=/x.so\n";
    ASSERT_TRUE(flushUnixOdbcReadCache(home()));
  }
  // The tool's exit status; its standard error in said_.
  int tool(const std::string& arguments, bool display = true) {
    const std::string err = home() + "/tool.err";
    const std::string command = std::string(display ? "" : "unset DISPLAY; ") + WDDSNSETUP_PATH " " + arguments +
                                " 2> '" + err + "'";
    const int rc = runTool({"sh", "-c", command}, 20000);
    said_ = stubReadAll(err);
    return rc;
  }
  std::string said_;
};

TEST_F(DsnSetupTool, RemovesWithoutADisplay) {
  EXPECT_EQ(tool("remove 'DB2 Desc' 'DSN=gone'", false), 0) << said_;
  EXPECT_EQ(iniValue("gone", "Driver"), "<none>");
  EXPECT_EQ(iniValue("ODBC Data Sources", "gone"), "<none>");
}

TEST_F(DsnSetupTool, FailuresAreSaid) {
  EXPECT_EQ(tool("add 'DB2 Desc' 'DSN=x'", false), 1);
  EXPECT_NE(said_.find("cannot open the display"), std::string::npos) << said_;
  // A setup library that is not there: the installer's own error.
  EXPECT_EQ(tool("add 'No Setup' 'DSN=x;UID=u'"), 1);
  EXPECT_NE(said_.find("installer error"), std::string::npos) << said_;
  EXPECT_EQ(iniValue("x", "Driver"), "<none>");
  EXPECT_EQ(tool("rename 'DB2 Desc' 'DSN=x'"), 2);
  EXPECT_NE(said_.find("usage"), std::string::npos) << said_;
}

Widget keptShell = nullptr;

// Under a UTF-8 locale the program's shell draws UTF-8 text as itself: two
// "é" are two characters wide, as two "e" are, not four Latin-1 ones.
TEST_F(DsnSetupTool, ShellDrawsUtf8AsItself) {
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  char name[] = "wddsnsetup";
  char* argv[] = {name, nullptr};
  int argc = 1;
  Widget shell = dsnSetupShell(&argc, argv);
  ASSERT_NE(shell, nullptr);
  Widget label = XmCreateLabel(shell, const_cast<char*>("utf8"), nullptr, 0);
  XmRenderTable table = nullptr;
  XtVaGetValues(label, XmNrenderTable, &table, nullptr);
  ASSERT_NE(table, nullptr);
  auto width = [&](const char* text) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(text));
    Dimension w = XmStringWidth(table, s);
    XmStringFree(s);
    return w;
  };
  EXPECT_GT(width("ee"), 0);
  EXPECT_EQ(width("\xC3\xA9\xC3\xA9"), width("ee"));
  EXPECT_EQ(width("\xC2\xA9"), width("e"));
  // Kept, as the program keeps its own (Motif frees a destroyed one only in part).
  keptShell = shell;
  setlocale(LC_ALL, "C");
  unsetenv("LANG");
}

// The README's layout (an install directory with lib/ and locale/, the
// driver its own setup library) with a dialog library the loader refuses:
// the tool prints the library's path and the loader's reason.
TEST_F(DsnSetupTool, BrokenDialogLibraryIsNamed) {
  const std::string prefix = home() + "/prefix";
  for (const char* dir : {"", "/lib", "/locale", "/locale/en_US", "/locale/en_US/LC_MESSAGES"})
    mkdir((prefix + dir).c_str(), 0700);
  stubCopyFile(DRDAWIRE23_PATH, prefix + "/lib/drdawire23.so");
  stubCopyFile(DRDAWIRE23_CATALOGUE, prefix + "/locale/en_US/LC_MESSAGES/drdawire23.mo");
  std::ofstream(prefix + "/lib/drdawire23r.so") << "not a shared object\n";
  std::ofstream(home() + "/odbcinst.ini") << "[ODBC]\nInstallDir=" << prefix << "\n\n[DRDAWIRE23]\nDriver=" << prefix
                                          << "/lib/drdawire23.so\nSetup=" << prefix << "/lib/drdawire23.so\n";
  std::ofstream(home() + "/.odbc.ini") << "[ODBC]\nInstallDir=" << prefix << "\n";
  ASSERT_TRUE(flushUnixOdbcReadCache(home()));
  // Nothing but the files: InstallDir says where the catalogue is.
  unsetenv("KW_INSTALLDIR");
  unsetenv("ODBCINST");
  EXPECT_EQ(tool("add DRDAWIRE23 \"DSN=x\""), 1);
  const std::string library = prefix + "/lib/drdawire23r.so";
  EXPECT_NE(said_.find("Cannot load the shared library " + library + ": " + library + ": "), std::string::npos)
      << said_;
  EXPECT_NE(said_.find("file too short"), std::string::npos) << said_;
  EXPECT_EQ(iniValue("x", "Driver"), "<none>");
}

}  // namespace
