// The bind tool as a program: its standard output, byte for byte, and its
// exit status, over a private .odbc.ini, against the package stand-in, a
// library without createPackage, files that do not load, and drdawire23 on
// the scripted DRDA peer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "logonpeer.h"
#include "runtool.h"
#include "stubfiles.h"
#include "zutestenv.h"

namespace {

using pkgbindtest::runTool;
using pkgbindtest::ToolRun;

class PkgbindTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    out_ = home() + "/stdout.txt";
    log_ = home() + "/argv.log";
    setenv("WD_PKGSTUB_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    // Variables outlive a test in the same process. Without this, a result set by one test would
    // change the exit status seen by the next.
    unsetenv("WD_PKGSTUB_LOG");
    unsetenv("WD_PKGSTUB_RESULT");
    ZuTestEnv::TearDown();
  }
  // Truncates the file, so a second call replaces the first data source. The stream closes within
  // the statement, before a tool can start.
  void dataSource(const std::string& body) { std::ofstream(home() + "/.odbc.ini") << "[pkg]\n" << body; }
  // A copy of the package stand-in as dir/fake23.so.
  std::string plantFake(const std::string& dir) {
    // Makes one level only, so a parent directory has to be planted before its child. A directory
    // that already exists does no harm.
    mkdir(dir.c_str(), 0700);
    // The name must end in the five characters pkgbind cuts off and the loader appends again:
    // dir/fake23.so is cut to dir/fake.
    std::string path = dir + "/fake23.so";
    stubCopyFile(WD_PKGSTUB_PATH, path);
    return path;
  }
  // An empty cwd leaves the child in the test's own directory. The time limit is runTool's default
  // of two seconds.
  ToolRun run(const std::vector<std::string>& args, const std::string& cwd = "",
          const std::vector<std::string>& env = {}) {
    return runTool(args, out_, cwd, env);
  }
  std::string out_, log_;
};

// runTool passes "pkgbind" as the program name, and the usage line repeats it. Printing the usage
// counts as success, hence status 0.
TEST_F(PkgbindTest, NoArgumentPrintsTheUsageWithItsName) {
  ToolRun r = run({});
  EXPECT_EQ(r.out, "USAGE:  pkgbind <DSN>\n");
  EXPECT_EQ(r.status, 0);
}

struct FailCase {
  const char* name;
  std::string odbcIni;  // the section's body; "@" stands for home()
  std::string out;
  // As the parent sees it: only the low eight bits of an exit status survive, so the tool's -1
  // arrives as 255.
  int status;
};
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }
// WithParamInterface adds GetParam to a fixture that already has its own base; TestWithParam would
// bring in a second test base class.
class PkgbindFailTest : public PkgbindTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(PkgbindFailTest, PrintsOneLineWithoutLineFeed) {
  std::string body = GetParam().odbcIni;
  // Replaces until no '@' is left, so home() itself must not contain one, or the loop would not
  // end.
  for (size_t at; (at = body.find('@')) != std::string::npos;) body.replace(at, 1, home());
  dataSource(body);
  // Every case gets the same set of files, so a case differs only in its Driver entry. The
  // directory has to exist before the copies go in.
  mkdir((home() + "/d").c_str(), 0700);
  stubCopyFile(WD_RECDRIVER_PATH, home() + "/d/norec23.so");
  std::ofstream(home() + "/d/junk23.so") << "not a library\n";
  // Order matters: the second call makes a directory inside this one.
  plantFake(home() + "/cwd");
  plantFake(home() + "/cwd/sub");
  ToolRun r = run({"pkg", "-uid", "u"}, home() + "/cwd");
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(stubReadAll(log_), "") << "createPackage ran";
}

const char kNotFound[] = "Datasource not found.";
const char kNotLoaded[] = "Specified driver could not be loaded.";
// "a.so" has 4 characters and "23.so" has 5; the tool asks for more than 5, so neither reaches the
// loader. An entry that is absent and one that is empty both read as an empty name, and so give
// the same message.
INSTANTIATE_TEST_SUITE_P(
    Cases, PkgbindFailTest,
    ::testing::Values(FailCase{"NoDriverEntry", "Database=x\n", kNotFound, 255},
                      FailCase{"EmptyDriver", "Driver=\n", kNotFound, 255},
                      FailCase{"NoCreatePackage", "Driver=@/d/norec23.so\n",
                               "Specified driver does not support this function", 255},
                      FailCase{"NotALibrary", "Driver=@/d/junk23.so\n", kNotLoaded, 255},
                      FailCase{"Missing", "Driver=@/d/gone23.so\n", kNotLoaded, 255},
                      FailCase{"ShorterThanTheCut", "Driver=a.so\n", kNotLoaded, 255},
                      FailCase{"FiveCharacters", "Driver=23.so\n", kNotLoaded, 255},
                      // Relative names never resolve against the working
                      // directory, which holds fake23.so and sub/fake23.so.
                      FailCase{"DotSlash", "Driver=./fake23.so\n", kNotLoaded, 255},
                      FailCase{"Subdirectory", "Driver=sub/fake23.so\n", kNotLoaded, 255},
                      FailCase{"BareNameOnlyInWorkingDirectory", "Driver=fake23.so\n", kNotLoaded, 255}),
    [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

// A name with a slash skips the look in odbcinst.ini and goes to the loader as a path.
TEST_F(PkgbindTest, AbsoluteDriverGetsTheVectorUnchanged) {
  std::string lib = plantFake(home() + "/abs");
  dataSource("Driver=" + lib + "\n");
  ToolRun r = run({"pkg", "-uid", "U", "-output", "o.txt", "extra arg"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // The log holds one argument per line and an empty line at the end. The program name comes
  // first, and "extra arg" stays a single argument.
  EXPECT_EQ(stubReadAll(log_), "pkgbind\npkg\n-uid\nU\n-output\no.txt\nextra arg\n\n");
}

TEST_F(PkgbindTest, BareNameIsFoundAlongTheLibraryPath) {
  plantFake(home() + "/libs");
  dataSource("Driver=fake23.so\n");
  // The dynamic loader reads this variable when a process starts, so it has to be in the child's
  // environment from the beginning. The same bare name fails when the file lies only in the
  // working directory.
  ToolRun r = run({"pkg"}, "", {"LD_LIBRARY_PATH=" + home() + "/libs"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(stubReadAll(log_), "pkgbind\npkg\n\n");
}

TEST_F(PkgbindTest, DriverSectionOfOdbcinstStandsForItsLibrary) {
  std::string lib = plantFake(home() + "/inst");
  // Without a slash the name is looked up as a section first. If that found nothing, the name
  // itself would be cut, to "FAKEW", and would not load.
  dataSource("Driver=FAKEWIRE23\n");
  std::ofstream(home() + "/.odbcinst.ini") << "[FAKEWIRE23]\nDriver=" << lib << "\n";
  ToolRun r = run({"pkg"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(stubReadAll(log_), "pkgbind\npkg\n\n");
}

TEST_F(PkgbindTest, ExitStatusFollowsTheResult) {
  std::string lib = plantFake(home() + "/abs");
  dataSource("Driver=" + lib + "\n");
  const struct {
    const char* result;
    // The tool folds the result to -1, 0 or 1, and the parent sees -1 as 255.
    int status;
  } cases[] = {{"0", 0}, {"1", 1}, {"-1", 255}};
  for (const auto& c : cases) {
    // Overwrites the value of the round before; TearDown removes the last one.
    setenv("WD_PKGSTUB_RESULT", c.result, 1);
    ToolRun r = run({"pkg"});
    EXPECT_EQ(r.status, c.status) << c.result;
  }
}

TEST_F(PkgbindTest, PasswordLeavesTheProcessListAndReachesCreatePackage) {
  // The stand-in copies the command line the system shows while it runs.
  std::string lib = plantFake(home() + "/abs");
  dataSource("Driver=" + lib + "\n");
  std::string shown = home() + "/cmdline.txt";
  // Given to this child only, so TearDown has nothing to unset.
  ToolRun r = run({"pkg", "-pwd", "s3cret", "-uid", "u"}, "", {"WD_PKGSTUB_CMDLINE=" + shown});
  EXPECT_EQ(r.status, 0);
  // createPackage gets the heap copy made before the original argument was blanked, so the
  // password is still whole here.
  EXPECT_EQ(stubReadAll(log_), "pkgbind\npkg\n-pwd\ns3cret\n-uid\nu\n\n");
  std::string seen = stubReadAll(shown);
  EXPECT_EQ(seen.find("s3cret"), std::string::npos) << seen;
  // Guards the check above: an empty or missing file would also lack the password. Finding the
  // later arguments shows that the command line was captured and that only the password went.
  EXPECT_NE(seen.find("-uid\nu\n"), std::string::npos) << seen;
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
}

// drdawire23's createPackage against the scripted peer: every command of the
// bind chains answered with an empty SQLCARD.
drdapeer::Bytes answerAll(const std::vector<drdapeer::ParsedDss>& request) {
  std::vector<drdapeer::Dss> out;
  for (const drdapeer::ParsedDss& d : request) {
    // Only request structures get an answer; data sent along with a request gets none of its own.
    if (d.type != 1) continue;
    std::vector<drdapeer::ParsedObject> objects;
    std::string why;
    if (!drdapeer::parseObjects(d.payload, &objects, &why) || objects.empty()) continue;
    // A commit gets two answers under one correlation: this one, then the SQLCARD below, so there
    // is no continue at the end of the block.
    if (objects[0].codePoint == 0x200E) {  // RDBCMM
      drdapeer::Dss e;
      e.correlation = d.correlation;
      e.flags = 0x10;
      e.payload = drdapeer::object(0x220C, drdapeer::object(0x1149, drdapeer::u16(4)) +
                                               drdapeer::object(0x2115, std::string(1, '\1')));
      out.push_back(e);
    }
    // Zero as the code and "00000" as the SQLSTATE report success, in the EBCDIC the peer's
    // profile uses.
    drdapeer::Dss r;
    r.correlation = d.correlation;
    r.type = 3;
    r.payload = drdapeer::object(0x2408, drdapeer::Bytes(1, '\0') + drdapeer::u32(0) + drdapeer::ebcdic("00000") +
                                             drdapeer::ebcdic("SQLRI01F") + "\xff\xff");
    out.push_back(r);
  }
  // Clears the flags of an answer when the next belongs to another request, so a commit's first
  // answer keeps its 0x10 and stays tied to its SQLCARD. Writing i + 1 < size() also keeps an
  // empty list from wrapping below zero.
  for (size_t i = 0; i + 1 < out.size(); i++)
    if (out[i].correlation != out[i + 1].correlation) out[i].flags = 0;
  return drdapeer::chain(out);
}

TEST_F(PkgbindTest, DrdaDriverCreatesAndBindsOnTheScriptedPeer) {
  logonpeer::Server s;
  s.profile = drdapeer::kDb2zOS;
  std::vector<drdapeer::Peer::Step> script = logonpeer::exchanges(s);
  // The logon steps come first in the script. The 200 that follow are an upper bound, so the test
  // need not know how many exchanges a bind takes.
  for (int i = 0; i < 200; i++) script.push_back(drdapeer::Peer::respondTo({}, answerAll));
  drdapeer::Peer peer(script);
  // Checked before the peer's port is written into the data source.
  ASSERT_TRUE(peer.ok());
  dataSource(std::string("Driver=") + DRDAWIRE23_PATH + "\nIpAddress=127.0.0.1\nTcpPort=" + logonpeer::port(peer) +
             "\nLocation=TESTDB\nLogonID=user1\nDynamicSections=1\nGrantExecute=0\n");
  std::string file = home() + "/result.txt";
  // Allows five seconds in place of the default two, for a full logon and bind.
  ToolRun r = runTool({"pkg", "-pwd", "secret", "-output", file}, out_, "", {}, 5000);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(stubReadAll(file), "Packages created and bound.\n");
  EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
  peer.finish();
}

}  // namespace
