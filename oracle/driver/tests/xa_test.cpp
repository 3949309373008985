// The XA open string a connection hands to a transaction manager and its
// reading back, the password kept out of trace lines, and the alternate
// servers list of the failover.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "or8logon.h"
#include "or8test.h"
#include "or8xa.h"
#include "or8xatrace.h"

namespace {

// The wide string is a local, so the caller gets a copy of its own. Tests release such copies with
// ramFree before they replace them.
unsigned short* copy(const char* ascii) {
  std::u16string w = u16(ascii);
  return or8CopyUnits(W(w), w.size());
}

// SetUp gives the connection a host, a port and a SID but no user, the least these tests start
// from. openString() then turns the result of getXaStr, good or bad, into one string to compare.
class XaStringTest : public Or8Test {
 protected:
  void SetUp() override {
    Or8Test::SetUp();
    conn->connData->hostName = copy("db.example");
    conn->connData->portNumber = copy("1521");
    conn->connData->sid = copy("ORCL");
    conn->appCodePage = 106;
    // The strings expected below carry WPO=15 for this 31, so the value is reduced on its way into
    // the open string.
    conn->wireProtocolOptimizations = 31;
  }
  // The open string, or "fail <driver message>: <text>" with the
  // connection's list current, as inside a connection call.
  std::string openString() {
    char* info = nullptr;
    char* library = nullptr;
    // A message left from an earlier call would spoil the count of exactly one below.
    conn->errorList.clear();
    // The connection's list is current just around the call and given up before the checks, so it
    // collects what getXaStr reports and nothing later.
    ZuErrorKeeper::setErrorList(&conn->errorList);
    const int rc = conn->getXaStr(&info, &library);
    ZuErrorKeeper::giveUpErrorList();
    if (rc) {
      // A failed call must hand out no string, since the caller returns here without freeing one.
      EXPECT_EQ(info, nullptr);
      if (conn->errorList.getCount() != 1) return "fail";
      ZuError* e = conn->errorList.errorAt(0);
      // Five characters of the state and a terminator.
      unsigned short st[6] = {};
      e->effectiveState(st);
      return "fail " + narrow(st) + " " + std::to_string(e->number) + ": " + narrow(e->getErrorTextW());
    }
    std::string out = info;
    EXPECT_STREQ(library, "orawire23.so");
    // Both strings belong to the caller. `info` is released after its text was copied into `out`.
    ramFree(info);
    ramFree(library);
    return out;
  }
  void setUser(const char* user, const char* pwd) {
    std::u16string u = u16(user), p = u16(pwd);
    // The loop over refused values calls this again on the same connection, so the old values are
    // dropped first. An empty password is left uninitialized and not set to an empty string.
    conn->userId.unInitialize();
    conn->password.unInitialize();
    conn->userId.initialize(W(u), u.size());
    if (*pwd) conn->password.initialize(W(p), p.size());
  }
};

TEST_F(XaStringTest, WithoutAUserTheAccountIsEmpty) {
  // The account key is written even without a user, as "P//" with both parts empty. The data
  // source falls back to "Default", and CCL=32 is the cursor limit of a connection nobody changed.
  EXPECT_EQ(openString(),
            "ORACLE_XA+HostName=db.example+PortNumber=1521+Sid=ORCL+ACC=P//+SesTM=0+AppCodePage=106+CCL=32+CDL=0"
            "+WPO=15+K=1+DataSource=Default+RCCE=0");
}

TEST_F(XaStringTest, UserPasswordServiceAndDataSource) {
  setUser("scott", "tiger");
  ramFree(conn->connData->sid);
  // The pointer is cleared after the free, since the connection would otherwise still use it. With
  // no SID the key is left out altogether, not written empty.
  conn->connData->sid = nullptr;
  conn->connData->serviceName = copy("sales.example");
  std::u16string dsn = u16("Sales");
  conn->dataSourceName.initialize(W(dsn), dsn.size());
  conn->cachedCursorLimit = 5;
  conn->cachedDescLimit = 7;
  conn->reportCodepageConversionErrors = 2;
  EXPECT_EQ(openString(),
            "ORACLE_XA+HostName=db.example+PortNumber=1521+ACC=P/scott/tiger+SesTM=0+AppCodePage=106+CCL=5+CDL=7"
            "+WPO=15+ServiceName=sales.example+K=1+DataSource=Sales+RCCE=2");
}

// A "+" would end its value early and let the rest set keys of its own.
TEST_F(XaStringTest, AValueHoldingAPlusIsRefused) {
  struct Case {
    const char* what;
    const char* user;
    const char* pwd;
    const char* host;
  } cases[] = {{"password", "scott", "ti+Sid=x", "db.example"},
               {"user", "sc+K=3", "tiger", "db.example"},
               {"host", "scott", "tiger", "db+ServiceName=evil"}};
  // Each pass sets user, password and host anew, so the value with the plus sign is the sole bad
  // one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setUser(c.user, c.pwd);
    ramFree(conn->connData->hostName);
    conn->connData->hostName = copy(c.host);
    const std::string r = openString();
    // "fail HY000 1255:" is exactly 16 characters: the state and the message number, without the
    // text.
    EXPECT_EQ(r.substr(0, 16), "fail HY000 1255:") << r;
    EXPECT_NE(r.find("plus sign"), std::string::npos) << r;
    // The value itself is not repeated in the text.
    EXPECT_EQ(r.find("+Sid"), std::string::npos) << r;
  }
}

TEST_F(XaStringTest, AHostAndAPortAreRequired) {
  ramFree(conn->connData->portNumber);
  // An empty port counts as missing, just as the message says. The old string is freed first,
  // because the pointer is overwritten.
  conn->connData->portNumber = copy("");
  const std::string r = openString();
  EXPECT_EQ(r.substr(0, 16), "fail HY000 1226:") << r;
  EXPECT_NE(r.find("no host name or port"), std::string::npos) << r;
}

// What the connection writes is what the XA connection reads.
TEST_F(XaStringTest, TheOpenStringReadsBack) {
  // The SID from SetUp stays beside the service name, so the string carries both keys and both
  // must come back.
  setUser("scott", "tiger");
  conn->connData->serviceName = copy("svc");
  std::u16string dsn = u16("Sales");
  conn->dataSourceName.initialize(W(dsn), dsn.size());
  const std::string info = openString();
  TTCXaServer xa(1, 1);
  // The server object is prepared before it is given a string, and both steps report success as 0.
  ASSERT_EQ(xa.prepare(), 0);
  std::u16string w = u16(info.c_str());
  ASSERT_EQ(xa.evaluateXaInfo(W(w), static_cast<uint32_t>(w.size())), 0);
  EXPECT_EQ(narrow(xa.connData.hostName), "db.example");
  EXPECT_EQ(narrow(xa.connData.portNumber), "1521");
  EXPECT_EQ(narrow(xa.connData.sid), "ORCL");
  EXPECT_EQ(narrow(xa.connData.serviceName), "svc");
  EXPECT_EQ(narrow(xa.connData.userName), "scott");
  EXPECT_EQ(narrow(xa.connData.password), "tiger");
  EXPECT_EQ(narrow(xa.dataSource), "Sales");
  EXPECT_EQ(xa.connData.clientCodePage, 106);
  EXPECT_EQ(xa.tmKind, 1);
  EXPECT_EQ(xa.wpo, 15);
  EXPECT_EQ(xa.cachedCursorLimit, 32);
}

struct InfoCase {
  const char* info;
  // When this is not 0 the test stops after comparing it, so the fields after it mean nothing in a
  // refused case.
  int rc;
  int32_t tmKind;
  uint32_t traceLevel;
  const char* traceFile;  // null: not set
  // Null skips the check, while "" expects an empty name. For traceFile, null is itself checked.
  const char* user;
};

class XaInfoTest : public ZuTestEnv, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(XaInfoTest, Reads) {
  const InfoCase& c = GetParam();
  TTCXaServer xa(1, 1);
  ASSERT_EQ(xa.prepare(), 0);
  std::u16string w = u16(c.info);
  ASSERT_EQ(xa.evaluateXaInfo(W(w), static_cast<uint32_t>(w.size())), c.rc);
  if (c.rc) return;
  EXPECT_EQ(xa.tmKind, c.tmKind);
  EXPECT_EQ(xa.traceLevel, c.traceLevel);
  if (c.traceFile)
    EXPECT_STREQ(xa.traceFile, c.traceFile);
  else
    EXPECT_EQ(xa.traceFile, nullptr);
  if (c.user) { EXPECT_EQ(narrow(xa.connData.userName), c.user); }
}

// A number that is not one, as in Trace=yes, leaves 0 and is accepted, but an empty SesTM is
// refused. Blanks around "=" are allowed. RCCE=65536 is one more than 16 bits can hold. A wrong
// prefix, a key without "=" and an account that does not begin with P are refused too.
INSTANTIATE_TEST_SUITE_P(
    OpenStrings, XaInfoTest,
    ::testing::Values(
        // Keys in any case and order; "2" is stored as 3.
        InfoCase{"oracle_xa+k=2+acc=p/Joe/pw", 0, 3, 0, nullptr, "Joe"},
        // A key that starts another ("+Trace" in "+TraceFile") is that one.
        InfoCase{"ORACLE_XA+TraceFile=/tmp/x.log+Trace=2+K=4", 0, 4, 2, "/tmp/x.log", nullptr},
        InfoCase{"ORACLE_XA+Trace=1+TraceDll64=ignored", 0, 0, 1, nullptr, nullptr},
        InfoCase{"ORACLE_XA+Trace=yes", 0, 0, 0, nullptr, nullptr},
        // Unknown keys are passed over.
        InfoCase{"ORACLE_XA+Colour=blue+K=5", 0, 5, 0, nullptr, nullptr},
        InfoCase{"ORACLE_XA+K = 1+SesTM= 5", 0, 1, 0, nullptr, nullptr},
        InfoCase{"ORACLE_XA+ACC=P//", 0, 0, 0, nullptr, ""},
        InfoCase{"ORACLEXA+K=1", -1, 0, 0, nullptr, nullptr},
        InfoCase{"ORACLE_XA+HostName h", -1, 0, 0, nullptr, nullptr},
        InfoCase{"ORACLE_XA+ACC=Q/u/p", -1, 0, 0, nullptr, nullptr},
        InfoCase{"ORACLE_XA+RCCE=65536", -1, 0, 0, nullptr, nullptr},
        InfoCase{"ORACLE_XA+SesTM=", -1, 0, 0, nullptr, nullptr}));

// The mask has eight asterisks whatever the length, so "tiger" and "secret" look alike. It ends at
// the next "+". Without a second slash, or with nothing after it, there is no password and the
// text stays as it is.
TEST(XaMask, ThePasswordShowsAsAsterisks) {
  struct {
    const char* info;
    const char* shown;
  } cases[] = {
      {"ORACLE_XA+ACC=P/scott/tiger+K=1", "ORACLE_XA+ACC=P/scott/********+K=1"},
      {"ORACLE_XA+K=1+acc=p/u/secret", "ORACLE_XA+K=1+acc=p/u/********"},
      {"ORACLE_XA+ACC=P//+K=1", "ORACLE_XA+ACC=P//+K=1"},
      {"ORACLE_XA+ACC=P/only", "ORACLE_XA+ACC=P/only"},
      {"ORACLE_XA+HostName=h", "ORACLE_XA+HostName=h"},
  };
  for (const auto& c : cases) {
    char out[128];
    or8XaMaskPassword(c.info, out, sizeof out);
    EXPECT_STREQ(out, c.shown);
  }
  // Cut to the room, never past it.
  char small[12];
  or8XaMaskPassword("ORACLE_XA+ACC=P/u/longpassword", small, sizeof small);
  // Twelve bytes of room hold eleven characters and the terminator.
  EXPECT_STREQ(small, "ORACLE_XA+A");
}

// A length of zero marks a part that was not given. Its offset is then not used, so it may hold
// anything.
std::string slice(const std::string& text, size_t at, size_t n) { return n ? text.substr(at, n) : "-"; }

// Each entry as host/port/sid/service, "!" for a malformed one.
std::vector<std::string> entries(const std::string& list) {
  std::vector<std::string> out;
  // The position carries the walk from one call to the next and has to start at 0.
  size_t pos = 0;
  Or8XaAlternate a;
  while (or8XaNextAlternate(list.data(), list.size(), &pos, &a)) {
    std::string e = slice(list, a.host, a.hostLength) + "/" + slice(list, a.port, a.portLength) + "/" +
                    slice(list, a.sid, a.sidLength) + "/" + slice(list, a.service, a.serviceLength);
    out.push_back(a.wellFormed ? e : "!" + e);
    // A walk that stopped moving forward would loop for ever. This ends it after 21 entries, and
    // the comparison then fails.
    if (out.size() > 20) break;
  }
  return out;
}

TEST(XaAlternates, EntriesInOrder) {
  using V = std::vector<std::string>;
  // The list may stand in parentheses, and HostName and Host are the same key. A part that was not
  // given prints as "-".
  EXPECT_EQ(entries("(HostName=h1:PortNumber=1:ServiceName=s,Host=h2:Sid=x)"), (V{"h1/1/-/s", "h2/-/x/-"}));
  EXPECT_EQ(entries("  host=a:port=9:sid=z"), (V{"a/9/z/-"}));
  // Neither SID nor service name; a blank before a key; an unknown and a
  // repeated key.
  EXPECT_EQ(entries("Host=a:Port=2,Host=b:Sid=y"), (V{"!a/2/-/-", "b/-/y/-"}));
  // Blanks are skipped at the start of the list, as above, but not after a comma: the second entry
  // is malformed with nothing read from it.
  EXPECT_EQ(entries("Host=a:Sid=x, Host=b:Sid=y"), (V{"a/-/x/-", "!-/-/-/-"}));
  // Reading an entry stops at the first bad key, so the SID after it is not seen.
  EXPECT_EQ(entries("Host=a:Colour=red:Sid=x"), (V{"!a/-/-/-"}));
  EXPECT_EQ(entries("Host=a:Host=b:Sid=x"), (V{"!a/-/-/-"}));
  EXPECT_EQ(entries("Host=a:Sid"), (V{"!a/-/-/-"}));
  EXPECT_EQ(entries(""), V{});
  EXPECT_EQ(entries("()"), V{});
}

}  // namespace
