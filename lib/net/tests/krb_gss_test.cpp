// Kerberos tokens against a throwaway MIT KDC on loopback, and the status and
// step logic against a small stand-in GSS-API library built by the test.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "zucredcache.h"
#include "zugss.h"
#include "zutestenv.h"

namespace {

const char* const kRealm = "ZUTEST.LOCAL";

bool executable(const char* path) { return access(path, X_OK) == 0; }

// Runs a program with its output appended to log; its exit status, or -1.
int run(const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A port free for both UDP and TCP on 127.0.0.1.
int freePort() {
  for (int attempt = 0; attempt < 50; attempt++) {
    int t = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(t, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(t);
      continue;
    }
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    bool ok = bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(u);
    close(t);
    if (ok) return ntohs(a.sin_port);
  }
  return -1;
}

bool tcpAnswers(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

std::string randomHex(size_t bytes) {
  std::ifstream r("/dev/urandom", std::ios::binary);
  std::string out;
  for (size_t i = 0; i < bytes; i++) {
    char b[3];
    snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(r.get()));
    out += b;
  }
  return out;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::trunc);
  f << text;
}

// A realm with a user "alice" (logged on into <dir>/cc) and a service
// "svc/host" whose key is in <dir>/svc.keytab; the KDC runs in the foreground
// as a child that dies with the test program.
struct Realm {
  std::string dir;
  std::string skip;  // why the tests are skipped; empty when they run
  std::string failure;
  pid_t kdc = -1;

  void start() {
    for (const char* p : {"/usr/sbin/krb5kdc", "/usr/sbin/kdb5_util", "/usr/sbin/kadmin.local", "/usr/bin/kinit"}) {
      if (!executable(p)) {
        skip = std::string(p) + " is not installed";
        return;
      }
    }
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zukrb.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
      failure = "mkdtemp failed";
      return;
    }
    dir = buf.data();
    int port = freePort();
    if (port < 0) {
      failure = "no free port";
      return;
    }
    std::string p = std::to_string(port);
    writeFile(dir + "/krb5.conf", "[libdefaults]\n default_realm = " + std::string(kRealm) +
                                      "\n dns_lookup_kdc = false\n dns_lookup_realm = false\n rdns = false\n"
                                      " dns_canonicalize_hostname = false\n udp_preference_limit = 1\n"
                                      "[realms]\n " + kRealm + " = {\n  kdc = 127.0.0.1:" + p + "\n }\n");
    writeFile(dir + "/kdc.conf", "[kdcdefaults]\n kdc_listen = 127.0.0.1:" + p + "\n kdc_tcp_listen = 127.0.0.1:" +
                                     p + "\n[realms]\n " + kRealm + " = {\n  database_name = " + dir +
                                     "/principal\n  key_stash_file = " + dir + "/stash\n  acl_file = " + dir +
                                     "/kadm5.acl\n }\n[logging]\n kdc = FILE:" + dir + "/kdc.log\n");
    writeFile(dir + "/kadm5.acl", "");
    setenv("KRB5_CONFIG", (dir + "/krb5.conf").c_str(), 1);
    setenv("KRB5_KDC_PROFILE", (dir + "/kdc.conf").c_str(), 1);
    setenv("KRB5CCNAME", ("FILE:" + dir + "/cc").c_str(), 1);
    setenv("KRB5_KTNAME", ("FILE:" + dir + "/svc.keytab").c_str(), 1);
    setenv("KRB5RCACHETYPE", "none", 1);
    unsetenv("KRB5_CLIENT_KTNAME");
    std::string log = dir + "/setup.log";
    std::string admin = "/usr/sbin/kadmin.local";
    if (run({"/usr/sbin/kdb5_util", "create", "-s", "-r", kRealm, "-P", randomHex(16)}, log) != 0 ||
        run({admin, "-r", kRealm, "-q", "addprinc -randkey alice"}, log) != 0 ||
        run({admin, "-r", kRealm, "-q", "addprinc -randkey svc/host"}, log) != 0 ||
        run({admin, "-r", kRealm, "-q", "ktadd -k " + dir + "/alice.keytab alice"}, log) != 0 ||
        run({admin, "-r", kRealm, "-q", "ktadd -k " + dir + "/svc.keytab svc/host"}, log) != 0) {
      failure = "realm set-up failed, see " + log;
      return;
    }
    kdc = fork();
    if (kdc == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int out = open((dir + "/kdc.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      execl("/usr/sbin/krb5kdc", "/usr/sbin/krb5kdc", "-n", "-r", kRealm, static_cast<char*>(nullptr));
      _exit(127);
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!tcpAnswers(port)) {
      int status;
      if (kdc < 0 || waitpid(kdc, &status, WNOHANG) == kdc) {
        kdc = -1;
        failure = "krb5kdc ended, see " + dir + "/kdc.out";
        return;
      }
      if (std::chrono::steady_clock::now() > until) {
        failure = "krb5kdc does not answer";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (run({"/usr/bin/kinit", "-k", "-t", dir + "/alice.keytab", std::string("alice@") + kRealm}, log) != 0)
      failure = "kinit failed, see " + log;
  }

  void stop() {
    if (kdc > 0) {
      kill(kdc, SIGTERM);
      int status;
      for (int i = 0; i < 200 && waitpid(kdc, &status, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (waitpid(kdc, &status, WNOHANG) == 0) {
        kill(kdc, SIGKILL);
        waitpid(kdc, &status, 0);
      }
      kdc = -1;
    }
    if (!dir.empty()) {
      run({"/bin/rm", "-rf", dir}, "/dev/null");
      dir.clear();
    }
    for (const char* v : {"KRB5_CONFIG", "KRB5_KDC_PROFILE", "KRB5CCNAME", "KRB5_KTNAME", "KRB5RCACHETYPE"}) unsetenv(v);
  }
};

// The service side of the exchange, bound by name like the library does.
struct Acceptor {
  typedef ZuGssUInt (*AcceptF)(ZuGssUInt*, ZuGssContext*, ZuGssCred, ZuGssBuffer*, void*, ZuGssName*, ZuGssOid**,
                               ZuGssBuffer*, ZuGssUInt*, ZuGssUInt*, ZuGssCred*);
  typedef ZuGssUInt (*DisplayNameF)(ZuGssUInt*, ZuGssName, ZuGssBuffer*, ZuGssOid**);
  typedef ZuGssUInt (*ReleaseBufferF)(ZuGssUInt*, ZuGssBuffer*);
  typedef ZuGssUInt (*ReleaseNameF)(ZuGssUInt*, ZuGssName*);
  typedef ZuGssUInt (*DeleteF)(ZuGssUInt*, ZuGssContext*, ZuGssBuffer*);

  Acceptor() {
    handle = dlopen(ZU_GSS_DEFAULT_LIBRARY, RTLD_NOW);
    if (!handle) return;
    accept_ = reinterpret_cast<AcceptF>(dlsym(handle, "gss_accept_sec_context"));
    displayName = reinterpret_cast<DisplayNameF>(dlsym(handle, "gss_display_name"));
    releaseBuffer = reinterpret_cast<ReleaseBufferF>(dlsym(handle, "gss_release_buffer"));
    releaseName = reinterpret_cast<ReleaseNameF>(dlsym(handle, "gss_release_name"));
    deleteContext = reinterpret_cast<DeleteF>(dlsym(handle, "gss_delete_sec_context"));
  }
  ~Acceptor() {
    ZuGssUInt minor;
    if (context) deleteContext(&minor, &context, nullptr);
    if (handle) dlclose(handle);
  }
  bool usable() const { return accept_ && displayName && releaseBuffer && releaseName && deleteContext; }

  // One step; the client's name and the reply token come back.
  ZuGssUInt accept(const unsigned char* token, uint32_t length) {
    ZuGssBuffer in = {length, const_cast<unsigned char*>(token)};
    ZuGssBuffer out = {0, nullptr};
    ZuGssName source = nullptr;
    ZuGssUInt minor = 0, flags = 0, timeRec = 0;
    ZuGssUInt major = accept_(&minor, &context, nullptr, &in, nullptr, &source, nullptr, &out, &flags, &timeRec,
                              nullptr);
    reply.assign(static_cast<unsigned char*>(out.value), static_cast<unsigned char*>(out.value) + out.length);
    if (out.value) releaseBuffer(&minor, &out);
    if (source) {
      ZuGssBuffer shown = {0, nullptr};
      if (displayName(&minor, source, &shown, nullptr) == 0)
        client.assign(static_cast<char*>(shown.value), shown.length);
      releaseBuffer(&minor, &shown);
      releaseName(&minor, &source);
    }
    grantedFlags = flags;
    return major;
  }

  void* handle = nullptr;
  AcceptF accept_ = nullptr;
  DisplayNameF displayName = nullptr;
  ReleaseBufferF releaseBuffer = nullptr;
  ReleaseNameF releaseName = nullptr;
  DeleteF deleteContext = nullptr;
  ZuGssContext context = nullptr;
  std::string client;
  std::vector<unsigned char> reply;
  ZuGssUInt grantedFlags = 0;
};

ZuGSServices* newService(const char* library = nullptr) {
  return static_cast<ZuGSServices*>(ZuSecurityServices::createSecurityService(U(library), 0));
}

class KrbKdcTest : public ZuTestEnv {
 protected:
  static void SetUpTestSuite() {
    realm_ = new Realm;
    realm_->start();
  }
  static void TearDownTestSuite() {
    realm_->stop();
    delete realm_;
    realm_ = nullptr;
  }
  void SetUp() override {
    ZuTestEnv::SetUp();
    if (!realm_->skip.empty()) GTEST_SKIP() << realm_->skip;
    ASSERT_EQ("", realm_->failure);
  }
  std::string text(ZUSIZE_T i) { return narrow(errors().errorAt(i)->getErrorTextW()); }
  static Realm* realm_;
};
Realm* KrbKdcTest::realm_ = nullptr;

TEST_F(KrbKdcTest, TokenIsAcceptedByTheService) {
  ZuGSServices* s = newService();
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ(ZU_GSS_DEFAULT_LIBRARY, reinterpret_cast<const char*>(s->getGSSClient()));
  ASSERT_EQ(0, s->setServicePrincipalName(U("svc/host"))) << errorNumbers();
  unsigned char token[16384];
  uint32_t length = 0;
  int more = -1;
  ASSERT_EQ(0, s->getSecurityToken(nullptr, 0, token, sizeof token, &length, &more)) << errorNumbers();
  EXPECT_EQ(0, more);
  ASSERT_GT(length, 16u);
  EXPECT_EQ(0x60, token[0]);  // an initial context token

  Acceptor a;
  ASSERT_TRUE(a.usable());
  EXPECT_EQ(0u, a.accept(token, length));
  EXPECT_EQ(std::string("alice@") + kRealm, a.client);
  EXPECT_TRUE(a.reply.empty());  // no mutual authentication asked for
  EXPECT_EQ(0u, a.grantedFlags & ZU_GSS_MUTUAL_FLAG);
  EXPECT_EQ("", errorNumbers());
  delete s;
}

TEST_F(KrbKdcTest, MutualAuthenticationTakesTheReplyToken) {
  ZuGSServices* s = newService();
  ASSERT_NE(nullptr, s);
  s->setRequestFlags(ZU_GSS_MUTUAL_FLAG);
  ASSERT_EQ(0, s->setServicePrincipalName(W(u16("svc/host"))));
  unsigned char token[16384];
  uint32_t length = 0;
  int more = -1;
  ASSERT_EQ(0, s->getSecurityToken(nullptr, 0, token, sizeof token, &length, &more)) << errorNumbers();
  EXPECT_EQ(1, more);
  Acceptor a;
  ASSERT_TRUE(a.usable());
  ASSERT_EQ(0u, a.accept(token, length));
  EXPECT_NE(0u, a.grantedFlags & ZU_GSS_MUTUAL_FLAG);
  ASSERT_FALSE(a.reply.empty());

  uint32_t second = 12345;
  ASSERT_EQ(0, s->getSecurityToken(a.reply.data(), static_cast<uint32_t>(a.reply.size()), token, sizeof token, &second,
                                   &more))
      << errorNumbers();
  EXPECT_EQ(0, more);
  EXPECT_EQ(12345u, second);  // nothing more to send: the length is left alone
  EXPECT_NE(0u, s->getGrantedFlags() & ZU_GSS_MUTUAL_FLAG);

  // A forged reply is refused.
  ZuGSServices* t = newService();
  t->setRequestFlags(ZU_GSS_MUTUAL_FLAG);
  ASSERT_EQ(0, t->setServicePrincipalName(U("svc/host")));
  ASSERT_EQ(0, t->getSecurityToken(nullptr, 0, token, sizeof token, &length, &more));
  std::vector<unsigned char> forged = a.reply;
  forged[forged.size() - 1] ^= 0x55;
  EXPECT_EQ(1, t->getSecurityToken(forged.data(), static_cast<uint32_t>(forged.size()), token, sizeof token, &length,
                                   &more));
  EXPECT_NE("", errorNumbers());
  delete t;
  delete s;
}

TEST_F(KrbKdcTest, ErrorsOfTheExchange) {
  useLibraryCatalogue();
  ZuGSServices* s = newService();
  ASSERT_NE(nullptr, s);
  unsigned char token[64];
  uint32_t length = 0;
  EXPECT_EQ(1, s->getSecurityToken(nullptr, 0, token, sizeof token, &length, nullptr));
  EXPECT_EQ("2767", errorNumbers());
  errors().clear();
  ASSERT_EQ(0, s->setServicePrincipalName(U("svc/host")));
  EXPECT_EQ(1, s->getSecurityToken(nullptr, 0, token, sizeof token, &length, nullptr));
  EXPECT_EQ("2766", errorNumbers());
  EXPECT_EQ(0u, length);
  delete s;
  errors().clear();

  ZuGSServices* u = newService();
  ASSERT_EQ(0, u->setServicePrincipalName(U("nosuch/host")));
  unsigned char big[16384];
  EXPECT_EQ(1, u->getSecurityToken(nullptr, 0, big, sizeof big, &length, nullptr));
  ASSERT_EQ("2755,2763", errorNumbers());
  EXPECT_NE(std::string::npos, text(1).find("service principal is not known")) << text(1);
  delete u;
}

TEST_F(KrbKdcTest, NoCredentialsWithoutALogon) {
  useLibraryCatalogue();
  std::string saved = getenv("KRB5CCNAME");
  setenv("KRB5CCNAME", ("FILE:" + home() + "/nocache").c_str(), 1);
  ZuGSServices* s = newService();
  ASSERT_EQ(0, s->setServicePrincipalName(U("svc/host")));
  unsigned char token[16384];
  uint32_t length = 0;
  int rc = s->getSecurityToken(nullptr, 0, token, sizeof token, &length, nullptr);
  setenv("KRB5CCNAME", saved.c_str(), 1);
  EXPECT_EQ(1, rc);
  EXPECT_EQ("2749,2763", errorNumbers());  // no credentials, and the Kerberos reason
  delete s;
}

TEST_F(KrbKdcTest, RealCacheGivesPrincipalAndRealmThenRefusesItsKeyType) {
  useLibraryCatalogue();
  // A token first, so that the cache holds a service ticket as well.
  ZuGSServices* s = newService();
  ASSERT_EQ(0, s->setServicePrincipalName(U("svc/host")));
  unsigned char token[16384];
  uint32_t length = 0;
  ASSERT_EQ(0, s->getSecurityToken(nullptr, 0, token, sizeof token, &length, nullptr));
  delete s;

  ZuCredCache cc;
  ASSERT_EQ(0, cc.init(U((realm_->dir + "/cc").c_str())));
  unsigned char r[64], n[64], ticket[4096], key[8];
  int32_t rl = 0, nl = 0;
  uint32_t tl = 0;
  EXPECT_EQ(1, cc.getTicketGrantingTicket(r, sizeof r, &rl, n, sizeof n, &nl, ticket, sizeof ticket, &tl, key,
                                          nullptr));
  EXPECT_EQ(4, cc.formatVersion());
  EXPECT_STREQ(kRealm, reinterpret_cast<char*>(r));
  EXPECT_EQ(static_cast<int32_t>(strlen(kRealm)), rl);
  EXPECT_STREQ("alice", reinterpret_cast<char*>(n));
  ASSERT_EQ("2804", errorNumbers());
  EXPECT_NE(std::string::npos, text(0).find("aes256-cts-hmac-sha1-96")) << text(0);
  errors().clear();

  unsigned char sk[8];
  EXPECT_EQ(1, cc.getSessionKey(U("svc"), 3, U("host"), 4, 1, sk, nullptr));
  ASSERT_EQ("2803", errorNumbers());
  EXPECT_NE(std::string::npos, text(0).find("des-cbc-crc")) << text(0);
  EXPECT_NE(std::string::npos, text(0).find("aes256-cts-hmac-sha1-96")) << text(0);
}

// ---- without a KDC ------------------------------------------------------------

class KrbStatusTest : public ZuTestEnv {
 protected:
  std::string text(ZUSIZE_T i) { return narrow(errors().errorAt(i)->getErrorTextW()); }
};

TEST_F(KrbStatusTest, StatusPairsMapToErrors) {
  useLibraryCatalogue();
  const ZuGssUInt base = static_cast<ZuGssUInt>(ZU_KRB5_ERROR_BASE);
  struct Case {
    ZuGssUInt major, minor;
    int result;
    const char* numbers;
    const char* inLastText;
  } cases[] = {
      {0, 0, 0, "", nullptr},
      {ZU_GSS_CONTINUE_NEEDED, 0, 0, "", nullptr},
      {0x01000000, 0, 1, "2740", nullptr},
      {0x03000000, 0, 1, "2742", nullptr},
      {0x04000000, 0, 1, "2761", "67108864"},
      {0x00010000, 0, 1, "2743", nullptr},
      {0x00030000, 0, 1, "2745", nullptr},
      {0x00120000, 0, 1, "2760", nullptr},
      {0x02070000, 0, 1, "2741,2749", nullptr},
      {0x000d0000, base + 6, 1, "2755,2763", "client principal is not known"},
      {0x000d0000, base + 30, 1, "2755,2764", "-1765328354"},  // a code without a text
      {0x000d0000, base + 240, 1, "2755,2764", nullptr},        // outside the table
      {0x000d0000, 12345, 1, "2755,2764", "12345"},
      {0x00130000, 5, 1, "2762", "1245184"},  // unknown routine error: reported at once
      {ZU_GSS_CONTINUE_NEEDED, base + 37, 1, "2763", "clocks"},
  };
  ZuGSServices s(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.major);
    errors().clear();
    EXPECT_EQ(c.result, s.mapGSSReturn(c.major, c.minor));
    ASSERT_EQ(c.numbers, errorNumbers());
    if (c.inLastText) {
      std::string t = text(errors().getCount() - 1);
      EXPECT_NE(std::string::npos, t.find(c.inLastText)) << t;
    }
  }
  errors().clear();
  EXPECT_EQ(1, s.mapGSSReturn(0x00130000, 5));
  EXPECT_NE(std::string::npos, text(0).find(" 5")) << text(0);
}

TEST_F(KrbStatusTest, BaseInterfaceNamesAndMissingLibrary) {
  ZuSecurityServices base;
  unsigned char out[8];
  uint32_t length = 0;
  EXPECT_EQ(1, base.setServicePrincipalName(U("svc/host")));
  EXPECT_EQ(1, base.getSecurityToken(nullptr, 0, out, sizeof out, &length, nullptr));
  ASSERT_EQ("2738,2738", errorNumbers());
  unsigned short state[6];
  errors().errorAt(0)->effectiveState(state);
  EXPECT_EQ("HY000", narrow(state));
  errors().clear();

  ZuGSServices* s = newService("libnosuchgss.so.9");
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(1, s->setServicePrincipalName(U("svc/host")));
  EXPECT_EQ("2733", errorNumbers());
  errors().clear();
  EXPECT_EQ(1, s->getSecurityToken(nullptr, 0, out, sizeof out, &length, nullptr));
  EXPECT_EQ("2767", errorNumbers());
  errors().clear();
  EXPECT_EQ(1, s->setServicePrincipalName(static_cast<const unsigned char*>(nullptr)));
  EXPECT_EQ("2767", errorNumbers());
  errors().clear();
  // A unit that keeping the low byte would turn into '/'.
  std::u16string odd = u16("svc");
  odd.push_back(0x012F);
  odd += u16("host");
  EXPECT_EQ(1, s->setServicePrincipalName(W(odd)));
  EXPECT_EQ("2737", errorNumbers());
  errors().clear();
  // setGSSClient keeps the name on null and takes a new one otherwise.
  EXPECT_EQ(0, s->setGSSClient(nullptr));
  EXPECT_STREQ("libnosuchgss.so.9", reinterpret_cast<const char*>(s->getGSSClient()));
  EXPECT_EQ(0, s->setGSSClient(W(u16("libother.so"))));
  EXPECT_STREQ("libother.so", reinterpret_cast<const char*>(s->getGSSClient()));
  delete s;

  for (ZuSecurityServices* d : {ZuSecurityServices::createSecurityService(static_cast<const unsigned short*>(nullptr), 7),
                                 ZuSecurityServices::createSecurityService(W(u16("")), 0),
                                 ZuSecurityServices::createSecurityService(U(""), 0)}) {
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ(ZU_GSS_DEFAULT_LIBRARY, reinterpret_cast<const char*>(static_cast<ZuGSServices*>(d)->getGSSClient()));
    delete d;
  }

  zuAllocSeam::failAfter(0);
  EXPECT_EQ(nullptr, ZuSecurityServices::createSecurityService(U("libgssapi_krb5.so.2"), 0));
  zuAllocSeam::reset();
  EXPECT_EQ("30190*", errorNumbers());
}

TEST_F(KrbStatusTest, MapperBindsTheRuntimeLibraryByDefault) {
  ZuGSSCallMapper m;
  ASSERT_EQ(0, m.initialize(static_cast<const unsigned char*>(nullptr))) << errorNumbers();
  EXPECT_STREQ(ZU_GSS_DEFAULT_LIBRARY, reinterpret_cast<const char*>(m.libraryName));
  ZuGssBuffer empty = {0, nullptr};
  ZuGssUInt minor = 1;
  EXPECT_EQ(0u, m.releaseBuffer(&minor, &empty));
}

// A stand-in GSS-API library: the principal's first word chooses its behaviour,
// and it counts what it handed out and what came back.
const char kFakeSource[] = R"(
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
typedef uint32_t OM;
typedef struct { size_t length; void* value; } buf_t;
typedef struct { OM length; void* elements; } oid_t;
typedef struct { int typed; char text[256]; } name_t;
typedef struct { int steps; } ctx_t;
static int live, imports, inits;
__attribute__((visibility("default"))) int fake_live(void) { return live; }
__attribute__((visibility("default"))) int fake_imports(void) { return imports; }
__attribute__((visibility("default"))) int fake_inits(void) { return inits; }
static int starts(const name_t* n, const char* w) { return strncmp(n->text, w, strlen(w)) == 0; }
__attribute__((visibility("default")))
OM gss_import_name(OM* minor, buf_t* b, oid_t* type, name_t** out) {
  name_t* n = calloc(1, sizeof *n);
  size_t len = b->length < 255 ? b->length : 255;
  memcpy(n->text, b->value, len);
  n->typed = type != 0 && type->length == 10 && memcmp(type->elements, "\x2a\x86\x48\x86\xf7\x12\x01\x02\x02\x01", 10) == 0;
  imports++; live++; *minor = 0; *out = n; return 0;
}
__attribute__((visibility("default"))) OM gss_acquire_cred(void) { return 0x000d0000; }
static void give(buf_t* out, size_t len, char fill) {
  out->value = malloc(len); memset(out->value, fill, len); out->length = len; live++;
}
__attribute__((visibility("default")))
OM gss_init_sec_context(OM* minor, void* cred, ctx_t** ctx, name_t* target, void* mech, OM flags, OM t,
                        void* cb, buf_t* in, void** am, buf_t* out, OM* rf, OM* tr) {
  inits++; *minor = 0; out->length = 0; out->value = 0; if (rf) *rf = flags;
  if (starts(target, "notype") && target->typed) return 0x00030000;
  if (starts(target, "nevertype")) return 0x00030000;
  if (starts(target, "krberr")) { *minor = (OM)(-1765328384 + 6); return 0x000d0000; }
  if (!*ctx) { *ctx = calloc(1, sizeof **ctx); live++; }
  (*ctx)->steps++;
  if (starts(target, "big")) { give(out, 9000, 'b'); return 0; }
  if (starts(target, "three")) {
    if ((*ctx)->steps < 3) { give(out, 10 + (*ctx)->steps, 'a' + (*ctx)->steps); return 1; }
    if (!in || in->length != 2) return 0x00090000;
    return 0;
  }
  give(out, 5, target->typed ? 't' : 'u');
  return 0;
}
__attribute__((visibility("default")))
OM gss_delete_sec_context(OM* minor, ctx_t** ctx, buf_t* out) { if (*ctx) { free(*ctx); *ctx = 0; live--; } return 0; }
__attribute__((visibility("default")))
OM gss_release_buffer(OM* minor, buf_t* b) { if (b->value) { free(b->value); live--; } b->value = 0; b->length = 0; return 0; }
__attribute__((visibility("default"))) OM gss_release_cred(OM* minor, void** c) { return 0; }
__attribute__((visibility("default")))
OM gss_release_name(OM* minor, name_t** n) { if (*n) { free(*n); *n = 0; live--; } return 0; }
)";

class KrbFakeLibraryTest : public ZuTestEnv {
 protected:
  static void SetUpTestSuite() {
    if (!executable("/usr/bin/cc")) return;
    char tmpl[] = "/tmp/zufakegss.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    writeFile(dir_ + "/fake.c", kFakeSource);
    if (run({"/usr/bin/cc", "-shared", "-fPIC", "-O1", "-o", dir_ + "/libzufakegss.so", dir_ + "/fake.c"},
            dir_ + "/cc.log") == 0)
      library_ = dir_ + "/libzufakegss.so";
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) run({"/bin/rm", "-rf", dir_}, "/dev/null");
    dir_.clear();
    library_.clear();
  }
  void SetUp() override {
    ZuTestEnv::SetUp();
    if (library_.empty()) GTEST_SKIP() << "no C compiler for the stand-in library";
    handle_ = dlopen(library_.c_str(), RTLD_NOW);
    ASSERT_NE(nullptr, handle_);
    live = reinterpret_cast<int (*)()>(dlsym(handle_, "fake_live"));
    imports = reinterpret_cast<int (*)()>(dlsym(handle_, "fake_imports"));
    inits = reinterpret_cast<int (*)()>(dlsym(handle_, "fake_inits"));
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
    ZuTestEnv::TearDown();
  }
  ZuGSServices* service(const char* principal) {
    ZuGSServices* s = newService(library_.c_str());
    EXPECT_NE(nullptr, s);
    EXPECT_EQ(0, s->setServicePrincipalName(U(principal))) << errorNumbers();
    return s;
  }
  static std::string dir_, library_;
  void* handle_ = nullptr;
  int (*live)() = nullptr;
  int (*imports)() = nullptr;
  int (*inits)() = nullptr;
};
std::string KrbFakeLibraryTest::dir_, KrbFakeLibraryTest::library_;

TEST_F(KrbFakeLibraryTest, BadNameTypeIsRetriedOnceWithoutType) {
  int before = live(), importsBefore = imports();
  ZuGSServices* s = service("notype/host");
  unsigned char out[64];
  uint32_t length = 0;
  ASSERT_EQ(0, s->getSecurityToken(nullptr, 0, out, sizeof out, &length, nullptr)) << errorNumbers();
  EXPECT_EQ("uuuuu", std::string(reinterpret_cast<char*>(out), length));  // imported without a type
  EXPECT_EQ(importsBefore + 2, imports());
  delete s;
  EXPECT_EQ(before, live());

  useLibraryCatalogue();
  s = service("nevertype/host");
  int initsBefore = inits();
  EXPECT_EQ(1, s->getSecurityToken(nullptr, 0, out, sizeof out, &length, nullptr));
  EXPECT_EQ(initsBefore + 2, inits());
  EXPECT_EQ("2745", errorNumbers());
  delete s;
  EXPECT_EQ(before, live());
}

TEST_F(KrbFakeLibraryTest, TokenLongerThanTheBufferAndKerberosMinorText) {
  useLibraryCatalogue();
  int before = live();
  ZuGSServices* s = service("big/host");
  std::vector<unsigned char> out(9000);
  uint32_t length = 7;
  EXPECT_EQ(1, s->getSecurityToken(nullptr, 0, out.data(), 8192, &length, nullptr));
  EXPECT_EQ("2766", errorNumbers());
  EXPECT_EQ(7u, length);
  errors().clear();
  ASSERT_EQ(0, s->getSecurityToken(nullptr, 0, out.data(), 9000, &length, nullptr));
  EXPECT_EQ(9000u, length);
  delete s;
  EXPECT_EQ(before, live());

  s = service("krberr/host");
  EXPECT_EQ(1, s->getSecurityToken(nullptr, 0, out.data(), 9000, &length, nullptr));
  ASSERT_EQ("2755,2763", errorNumbers());
  EXPECT_NE(std::string::npos, narrow(errors().errorAt(1)->getErrorTextW()).find("client principal is not known"));
  delete s;
  EXPECT_EQ(before, live());
}

TEST_F(KrbFakeLibraryTest, CallsWaitForTheProcessWideLock) {
  ZuGSServices* s = service("three/host");
  std::atomic<bool> done{false};
  std::thread t;
  {
    ZuCritGuard hold(GSSLock);
    t = std::thread([&] {
      unsigned char out[64];
      uint32_t length = 0;
      s->getSecurityToken(nullptr, 0, out, sizeof out, &length, nullptr);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
  }
  t.join();
  EXPECT_TRUE(done);
  delete s;
}

TEST_F(KrbFakeLibraryTest, EachStepReleasesThePreviousToken) {
  int before = live();
  ZuGSServices* s = service("three/host");
  unsigned char out[64];
  uint32_t length = 0;
  int more = -1;
  ASSERT_EQ(0, s->getSecurityToken(nullptr, 0, out, sizeof out, &length, &more));
  EXPECT_EQ(1, more);
  EXPECT_EQ(std::string(11, 'b'), std::string(reinterpret_cast<char*>(out), length));
  // name, context and one token are out
  EXPECT_EQ(before + 3, live());
  ASSERT_EQ(0, s->getSecurityToken(U("r1"), 2, out, sizeof out, &length, &more));
  EXPECT_EQ(1, more);
  EXPECT_EQ(std::string(12, 'c'), std::string(reinterpret_cast<char*>(out), length));
  EXPECT_EQ(before + 3, live());
  ASSERT_EQ(0, s->getSecurityToken(U("r2"), 2, out, sizeof out, &length, &more));
  EXPECT_EQ(0, more);
  EXPECT_EQ(before + 2, live());
  // A principal set again replaces the imported name.
  ASSERT_EQ(0, s->setServicePrincipalName(U("three/other")));
  EXPECT_EQ(before + 2, live());
  delete s;
  EXPECT_EQ(before, live());
  EXPECT_EQ("", errorNumbers());
}

}  // namespace
