// The package command against the scripted peer, with a private
// .odbc.ini: its command line, its result lines and codes, the retry
// without replace, stored passwords in their scrambled form, the password
// prompt on a terminal, and the entry the built module exports.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db2connection.h"
#include "db2test.h"
#include "drdapeer.h"
#include "logonpeer.h"
#include "scrambled.h"

namespace {

using drdapeer::Bytes;
using drdapeer::Peer;

const uint16_t kBGNBND = 0x2002, kRDBCMM = 0x200E;

// Every command of a chain answered with an SQLCARD of a big-endian SQLAM 7
// server; the BGNBNDs numbered in failing get SQLCODE -30, every
// immediate execution (the grants) -551 with refuseGrants.
struct Server {
  std::vector<int> failing;
  bool refuseGrants = false;
  int bgnbnds = 0, grants = 0;
  std::vector<std::vector<drdapeer::ParsedDss>> chains;
  Bytes answer(const std::vector<drdapeer::ParsedDss>& request) {
    chains.push_back(request);
    std::vector<drdapeer::Dss> out;
    for (const drdapeer::ParsedDss& d : request) {
      if (d.type != 1) continue;
      std::vector<drdapeer::ParsedObject> objects;
      std::string why;
      if (!drdapeer::parseObjects(d.payload, &objects, &why) || objects.empty()) continue;
      int32_t code = 0;
      if (objects[0].codePoint == kBGNBND) {
        ++bgnbnds;
        for (int f : failing) code = f == bgnbnds ? -30 : code;
      }
      if (objects[0].codePoint == 0x200A) {
        ++grants;
        if (refuseGrants) code = -551;
      }
      if (objects[0].codePoint == kRDBCMM) {
        drdapeer::Dss e;
        e.correlation = d.correlation;
        e.flags = 0x10;
        e.payload = drdapeer::object(0x220C, drdapeer::object(0x1149, drdapeer::u16(4)) +
                                                 drdapeer::object(0x2115, std::string(1, '\1')));
        out.push_back(e);
      }
      Bytes b = Bytes(1, '\0') + drdapeer::u32(static_cast<uint32_t>(code)) +
                drdapeer::ebcdic(code ? "42601" : "00000") + drdapeer::ebcdic("SQLRI01F") + "\xff\xff";
      drdapeer::Dss r;
      r.correlation = d.correlation;
      r.type = 3;
      r.payload = drdapeer::object(0x2408, b);
      out.push_back(r);
    }
    for (size_t i = 0; i + 1 < out.size(); i++)
      if (out[i].correlation != out[i + 1].correlation) out[i].flags = 0;
    return drdapeer::chain(out);
  }
};

class CreatePackageTest : public DB2Test {
 protected:
  void TearDown() override {
    // A peer nobody connected to has no script to finish: deleting it ends
    // its wait for a client.
    if (peer && peer->connections() > 0) peer->finish();
    delete peer;
    peer = nullptr;
    DB2Test::TearDown();
  }
  // A z/OS server, and a data source that names it (with the user ID
  // logonId unless empty).
  void serve(const std::string& keys, const std::string& logonId = "user1") {
    logonpeer::Server s;
    s.profile = drdapeer::kDb2zOS;
    // The command's own connection sends no package check.
    std::vector<Peer::Step> script = logonpeer::exchanges(s);
    for (int i = 0; i < 200; i++)
      script.push_back(Peer::respondTo({}, [this](const std::vector<drdapeer::ParsedDss>& r) { return server.answer(r); }));
    peer = new Peer(script);
    ASSERT_TRUE(peer->ok());
    std::ofstream(home() + "/.odbc.ini") << "[pkg]\nDriver=x\nIpAddress=127.0.0.1\nTcpPort=" << logonpeer::port(*peer)
                                         << "\nLocation=TESTDB\n"
                                         << (logonId.empty() ? "" : "LogonID=" + logonId + "\n")
                                         << "DynamicSections=1\n" << keys;
  }
  using Entry = int (*)(int, char**);
  // The command with these arguments; *printed: what went to standard
  // output. entry: the function to call (the one linked in by default).
  int run(std::vector<std::string> args, std::string* printed = nullptr, Entry entry = db2CreatePackage) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const int rc = entry(static_cast<int>(args.size()), argv.data());
    const std::string text = testing::internal::GetCapturedStdout();
    if (printed) *printed = text;
    return rc;
  }
  std::string outputFile() {
    std::ifstream in(home() + "/out.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The SECCHK's password as the peer got it (CCSID 500).
  Bytes sentPassword() {
    auto all = peer->requests();
    if (all.empty()) return "";
    for (const drdapeer::ParsedDss& d : all[0]) {
      drdapeer::Command c;
      std::string why;
      if (drdapeer::parseCommand(d, &c, &why) && c.codePoint == logonpeer::kSECCHK && c.find(0x11A1))
        return c.find(0x11A1)->data;
    }
    return "";
  }
  static std::string scrambled(const std::string& clear) { return scrambledValue(clear); }

  Server server;
  Peer* peer = nullptr;
};

TEST_F(CreatePackageTest, OnlyTheProgramNamePrintsTheUsage) {
  std::string printed;
  EXPECT_EQ(run({"pkgbind"}, &printed), 1);
  EXPECT_EQ(printed, "USAGE:  pkgbind <DSN> [-uid username] [-pwd password] [-output filename]\n");
}

struct LineCase {
  const char* name;
  std::vector<std::string> args;
  int rc;
  std::string printed;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
class CommandLineTest : public CreatePackageTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CommandLineTest, RefusesWithItsMessage) {
  std::string printed;
  EXPECT_EQ(run(GetParam().args, &printed), GetParam().rc);
  EXPECT_EQ(printed, GetParam().printed);
}

const std::string kUsage = "USAGE:  p <DSN> [-uid username] [-pwd password] [-output filename]\n";
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        LineCase{"Help", {"p", "pkg", "-help"}, 1, kUsage},
        LineCase{"OutputWithoutFile", {"p", "pkg", "-output"}, 1,
                 "File name not found after keyword -output on command line.\n" + kUsage},
        LineCase{"OutputInMissingDirectory", {"p", "pkg", "-output", "/nonexistent/dir/out.txt", "-help"}, 1,
                 "File name not found after keyword -output on command line.\n" + kUsage},
        LineCase{"UidWithoutValue", {"p", "pkg", "-uid"}, 1,
                 "Username not found after keyword -uid on command line.\n" + kUsage},
        LineCase{"PwdWithoutValue", {"p", "pkg", "-pwd"}, 1,
                 "Password not found after keyword -pwd on command line.\nUSAGE:  p <DSN> [-uid username] [-pwd "
                 "password]\n"},
        LineCase{"PasswordTooLong", {"p", "pkg", "-pwd", std::string(129, 'x')}, 1,
                 "Requested password exceeds compiled limit of 128.\n"},
        LineCase{"UserTooLong", {"p", "pkg", "-uid", std::string(129, 'u')}, 1,
                 "The user name exceeds the limit of 128 characters.\n"},
        LineCase{"DsnTooLong", {"p", std::string(128, 'd')}, 1,
                 "The data source name exceeds the limit of 127 characters.\n"}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

TEST_F(CreatePackageTest, WithoutGrantPrintsCreatedAndBound) {
  serve("GrantExecute=0\n");
  std::string printed;
  EXPECT_EQ(run({"p", "pkg", "-pwd", "secret", "-output", home() + "/out.txt"}, &printed), 0) << printed;
  EXPECT_EQ(outputFile(), "Packages created and bound.\n");
  EXPECT_NE(printed.find("User Name: user1\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Password: ********\n"), std::string::npos);
  EXPECT_EQ(printed.find("secret"), std::string::npos) << "the password was printed";
  EXPECT_EQ(sentPassword(), drdapeer::ebcdic("secret"));
  // Five packages of three letters, no grants.
  EXPECT_EQ(server.bgnbnds, 15);
  for (const auto& c : server.chains) {
    drdapeer::Command cmd;
    std::string why;
    if (drdapeer::parseCommand(c[0], &cmd, &why)) { EXPECT_NE(cmd.codePoint, 0x200A); }
  }
}

// The first create fails (the package may not be replaced): the second runs
// without replace; when it fails too, its message is the only one.
TEST_F(CreatePackageTest, SecondCreateRunsWithoutReplace) {
  useModuleCatalogue("db2driver", DB2_FRAGMENTS);
  serve("GrantExecute=0\n");
  server.failing = {1, 2};
  std::string printed;
  EXPECT_EQ(run({"p", "pkg", "-pwd", "pw", "-output", home() + "/out.txt"}, &printed), -1) << printed;
  const std::string result = outputFile();
  EXPECT_EQ(result.rfind("Package creation failed!:  ", 0), 0u) << result;
  EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 1) << result;
  EXPECT_EQ(server.bgnbnds, 2);
  std::vector<uint16_t> replace;
  for (const auto& c : server.chains) {
    drdapeer::Command cmd;
    std::string why;
    if (drdapeer::parseCommand(c[0], &cmd, &why) && cmd.codePoint == kBGNBND && cmd.find(0x211C))
      replace.push_back(static_cast<uint16_t>((uint8_t(cmd.find(0x211C)->data[0]) << 8) | uint8_t(cmd.find(0x211C)->data[1])));
  }
  EXPECT_EQ(replace, (std::vector<uint16_t>{0x241F, 0x2420}));
}

// A stored password in the scrambled form goes to the server in clear.
TEST_F(CreatePackageTest, ScrambledStoredPasswordIsUnscrambled) {
  serve("GrantExecute=0\nPassword=" + scrambled("hidden7") + "\nKeyStorePassword=" + scrambled("ks") + "\n");
  std::string printed;
  EXPECT_EQ(run({"p", "pkg", "-output", home() + "/out.txt"}, &printed), 0) << printed;
  EXPECT_EQ(sentPassword(), drdapeer::ebcdic("hidden7"));
  EXPECT_EQ(printed.find("hidden7"), std::string::npos);
}

// Passwords as the data-source dialog stores them, one whose scrambled
// bytes end in 0x00 among them, reach the server whole.
class DialogStoredPasswordTest : public CreatePackageTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DialogStoredPasswordTest, SentWhole) {
  serve("GrantExecute=0\nPassword=" + scrambled(GetParam()) + "\n");
  std::string printed;
  EXPECT_EQ(run({"p", "pkg", "-output", home() + "/out.txt"}, &printed), 0) << printed;
  EXPECT_EQ(sentPassword(), drdapeer::ebcdic(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Values, DialogStoredPasswordTest, ::testing::Values("abc", "secret"));

TEST_F(CreatePackageTest, ScrambledValueThatIsNotHexFails) {
  serve("KeyStorePassword=\xffZZ\n");
  std::string printed;
  EXPECT_EQ(run({"p", "pkg", "-pwd", "pw"}, &printed), -1);
  EXPECT_NE(printed.find("Package creation failed!:  "), std::string::npos) << printed;
  EXPECT_EQ(peer->connections(), 0);
}

// The module's export, as a bind tool finds it: through dlopen and dlsym
// on the built drdawire23, with the data source in the private .odbc.ini.
class CreatePackageModuleTest : public CreatePackageTest {
 protected:
  void SetUp() override {
    CreatePackageTest::SetUp();
    // Never unloaded: what the module keeps for the process stays reachable.
    module = dlopen(DRDAWIRE23_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(module, nullptr) << dlerror();
    entry = reinterpret_cast<Entry>(dlsym(module, "createPackage"));
    ASSERT_NE(entry, nullptr) << dlerror();
  }
  void TearDown() override {
    if (module) dlclose(module);
    module = nullptr;
    CreatePackageTest::TearDown();
  }
  void* module = nullptr;
  Entry entry = nullptr;
};

TEST_F(CreatePackageModuleTest, OnlyTheProgramNamePrintsTheUsage) {
  std::string printed;
  EXPECT_EQ(run({"pkgbind"}, &printed, entry), 1);
  EXPECT_EQ(printed, "USAGE:  pkgbind <DSN> [-uid username] [-pwd password] [-output filename]\n");
}

TEST_F(CreatePackageModuleTest, CreatesFromTheDataSource) {
  serve("GrantExecute=0\n");
  std::string printed;
  EXPECT_EQ(run({"pkgbind", "pkg", "-pwd", "secret", "-output", home() + "/out.txt"}, &printed, entry), 0) << printed;
  EXPECT_EQ(outputFile(), "Packages created and bound.\n");
  EXPECT_EQ(sentPassword(), drdapeer::ebcdic("secret"));
  EXPECT_EQ(server.bgnbnds, 15);
}

// An output file that cannot be opened leaves the output on standard
// output: its message, then the result line.
TEST_F(CreatePackageTest, UnopenableOutputKeepsStandardOutput) {
  serve("GrantExecute=0\n");
  std::string printed;
  EXPECT_EQ(run({"p", "pkg", "-pwd", "pw", "-output", home() + "/missing/out.txt"}, &printed), 0) << printed;
  EXPECT_EQ(printed.rfind("File name not found after keyword -output on command line.\n", 0), 0u) << printed;
  const std::string tail = "Creating packages ...Packages created and bound.\n";
  ASSERT_GE(printed.size(), tail.size());
  EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail) << printed;
}

// The grant: to PUBLIC by default, one statement per package and letter;
// a refused grant or a grantee that is no plain name still leaves the
// packages created (result 0) with the grant's message.
struct GrantCase {
  const char* name;
  const char* keys;
  bool refuse;
  int grantsSent;
  const char* result;  // the start of the output file
  const char* names;   // a text the error part holds
};
void PrintTo(const GrantCase& c, std::ostream* os) { *os << c.name; }
class GrantTest : public CreatePackageTest, public ::testing::WithParamInterface<GrantCase> {};

TEST_P(GrantTest, ResultLine) {
  const GrantCase& c = GetParam();
  useModuleCatalogue("db2driver", DB2_FRAGMENTS);
  serve(c.keys);
  server.refuseGrants = c.refuse;
  std::string printed;
  EXPECT_EQ(run({"p", "pkg", "-pwd", "pw", "-output", home() + "/out.txt"}, &printed), 0) << printed;
  const std::string result = outputFile();
  EXPECT_EQ(result.rfind(c.result, 0), 0u) << result;
  EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 1) << result;
  EXPECT_EQ(server.grants, c.grantsSent);
  EXPECT_NE(result.find(c.names), std::string::npos) << result;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GrantTest,
    ::testing::Values(GrantCase{"ToPublic", "", false, 15, "Packages created and bound.\n", ""},
                      GrantCase{"Refused", "", true, 1, "Packages created successfully but GRANT EXECUTE failed!:  ",
                                ""},
                      GrantCase{"GranteeNotAName", "GrantAuthid=bob, alice\n", false, 0,
                                "Packages created successfully but GRANT EXECUTE failed!:  ", "GrantAuthid"}),
    [](const ::testing::TestParamInfo<GrantCase>& i) { return std::string(i.param.name); });

// Standard input on the slave side of a pseudo-terminal for the test's
// length; the master side plays the user at the keyboard.
class Terminal {
 public:
  Terminal() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr)) return;
    savedStdin = dup(STDIN_FILENO);
    dup2(slave, STDIN_FILENO);
    __fpurge(stdin);
    clearerr(stdin);
  }
  ~Terminal() {
    shown();
    if (savedStdin >= 0) {
      __fpurge(stdin);
      dup2(savedStdin, STDIN_FILENO);
      close(savedStdin);
      clearerr(stdin);
    }
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  bool ok() const { return master >= 0 && savedStdin >= 0; }
  bool echoing() {
    termios t = {};
    return tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO);
  }
  // Types the line once the reader has turned the echo off (or after 1 s),
  // and keeps what the terminal shows until shown().
  void typeWhenQuiet(const std::string& line) {
    typist = std::thread([this, line] {
      for (int i = 0; i < 1000 && echoing(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sawQuiet = !echoing();
      if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) sawQuiet = false;
      char buffer[256];
      for (;;) {
        pollfd p = {master, POLLIN, 0};
        const int ready = poll(&p, 1, 10);
        if (ready > 0 && (p.revents & POLLIN)) {
          const ssize_t n = read(master, buffer, sizeof buffer);
          if (n > 0) echoed.append(buffer, static_cast<size_t>(n));
          continue;
        }
        if (stop) break;
      }
    });
  }
  // What the terminal showed back.
  std::string shown() {
    stop = true;
    if (typist.joinable()) typist.join();
    return echoed;
  }

  int master = -1, slave = -1, savedStdin = -1;
  std::thread typist;
  std::atomic<bool> stop{false}, sawQuiet{false};
  std::string echoed;
};

// A data source without a password: the prompt reads it from the terminal
// with the echo off, and turns the echo on again afterwards.
TEST_F(CreatePackageTest, PromptedPasswordIsNotEchoed) {
  serve("GrantExecute=0\n");
  Terminal terminal;
  ASSERT_TRUE(terminal.ok());
  ASSERT_TRUE(terminal.echoing());
  terminal.typeWhenQuiet("typed9\n");
  std::string printed;
  EXPECT_EQ(run({"p", "pkg", "-output", home() + "/out.txt"}, &printed), 0) << printed;
  const std::string shown = terminal.shown();
  EXPECT_TRUE(terminal.sawQuiet);
  EXPECT_EQ(shown.find("typed9"), std::string::npos) << shown;
  EXPECT_TRUE(terminal.echoing());
  EXPECT_NE(printed.find("Password: \n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("typed9"), std::string::npos) << printed;
  EXPECT_EQ(sentPassword(), drdapeer::ebcdic("typed9"));
  EXPECT_EQ(outputFile(), "Packages created and bound.\n");
}

// Standard input from a pipe holding what the user types.
class Typed {
 public:
  explicit Typed(const std::string& text) {
    int p[2];
    if (pipe(p)) return;
    savedStdin = dup(STDIN_FILENO);
    dup2(p[0], STDIN_FILENO);
    close(p[0]);
    __fpurge(stdin);
    ok = write(p[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(p[1]);
    clearerr(stdin);
  }
  ~Typed() {
    if (savedStdin < 0) return;
    // What the command left unread goes with the pipe.
    __fpurge(stdin);
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    clearerr(stdin);
  }
  bool ok = false;
  int savedStdin = -1;
};

// What the prompts read is bounded: a typed user name or password over 128
// characters is refused with its message and result 1, before any
// connection; values within the limit are used.
struct PromptCase {
  const char* name;
  std::string typed;
  int rc;
  const char* output;  // the end of what was printed
  std::string user;    // the user ID the server got, when it was reached
};
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }
class PromptTest : public CreatePackageTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PromptTest, ReadsBounded) {
  const PromptCase& c = GetParam();
  // A refusal comes before any connection: no server is needed.
  if (c.user.empty())
    std::ofstream(home() + "/.odbc.ini") << "[pkg]\nDriver=x\nIpAddress=127.0.0.1\nTcpPort=1\nLocation=TESTDB\n";
  else
    serve("GrantExecute=0\n", "");
  Typed typed(c.typed);
  ASSERT_TRUE(typed.ok);
  std::string printed;
  EXPECT_EQ(run({"p", "pkg"}, &printed), c.rc) << printed;
  const std::string end = c.output;
  ASSERT_GE(printed.size(), end.size()) << printed;
  EXPECT_EQ(printed.substr(printed.size() - end.size()), end) << printed;
  if (c.user.empty()) {
    EXPECT_EQ(printed.find("SecurityMechanism"), std::string::npos) << printed;
    return;
  }
  drdapeer::Command secchk;
  std::string why;
  auto all = peer->requests();
  ASSERT_FALSE(all.empty());
  for (const drdapeer::ParsedDss& d : all[0])
    if (drdapeer::parseCommand(d, &secchk, &why) && secchk.codePoint == logonpeer::kSECCHK) break;
  ASSERT_NE(secchk.find(0x11A0), nullptr);
  EXPECT_EQ(secchk.find(0x11A0)->data, drdapeer::ebcdic(c.user));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromptTest,
    ::testing::Values(
        PromptCase{"UserTooLong", std::string(129, 'u') + "\npw\n", 1,
                   "User Name: The user name exceeds the limit of 128 characters.\n", ""},
        PromptCase{"PasswordTooLong", "user2\n" + std::string(129, 'x') + "\n", 1,
                   "Password: \nRequested password exceeds compiled limit of 128.\n", ""},
        PromptCase{"AtTheLimits", std::string(8, 'U') + "\n" + std::string(128, 'x') + "\n", 0,
                   "Packages created and bound.\n", std::string(8, 'U')}),
    [](const ::testing::TestParamInfo<PromptCase>& i) { return std::string(i.param.name); });

}  // namespace
