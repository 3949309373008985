// Kerberos tokens against a throwaway MIT KDC on loopback, and the status and
// step logic against a small stand-in GSS-API library built by the test.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "krbrealm.h"
#include "zucredcache.h"
#include "zugss.h"
#include "zutestenv.h"

namespace {

using zutest::Acceptor;
using zutest::executable;
using zutest::run;
using zutest::writeFile;

const char* const kRealm = zutest::Realm::kName;

// A null library name selects the default library. The caller deletes the result, and the downcast
// relies on the factory creating a ZuGSServices.
ZuGSServices* newService(const char* library = nullptr) {
  return static_cast<ZuGSServices*>(ZuSecurityServices::createSecurityService(U(library), 0));
}

class KrbKdcTest : public zutest::RealmSuite<ZuTestEnv> {
 protected:
  // The index must be below the error count, since the entry is dereferenced at once; tests
  // therefore assert the list of numbers before they ask for a text.
  std::string text(ZUSIZE_T i) { return narrow(errors().errorAt(i)->getErrorTextW()); }
};

TEST_F(KrbKdcTest, TokenIsAcceptedByTheService) {
  ZuGSServices* s = newService();
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ(ZU_GSS_DEFAULT_LIBRARY, reinterpret_cast<const char*>(s->getGSSClient()));
  ASSERT_EQ(0, s->setServicePrincipalName(U("svc/host"))) << errorNumbers();
  unsigned char token[16384];
  uint32_t length = 0;
  int more = -1;
  // The first step has no input token. Without the mutual flag one step completes the context, so
  // more must come back as 0.
  ASSERT_EQ(0, s->getSecurityToken(nullptr, 0, token, sizeof token, &length, &more)) << errorNumbers();
  EXPECT_EQ(0, more);
  ASSERT_GT(length, 16u);
  EXPECT_EQ(0x60, token[0]);  // an initial context token

  Acceptor a;
  ASSERT_TRUE(a.usable());
  // The acceptor plays the service's side: it takes the token and reports which client it names,
  // proving that the ticket was made for svc/host and not merely that some bytes came out.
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
  // The flag has to be set before the first step, because it decides whether the context then
  // waits for a reply and more becomes 1.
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

  // A marker value, so that an untouched length can be told from one set to 0.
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
  // The second service runs its own first step so that it has a context waiting for a reply; only
  // then does the altered last byte get as far as being examined.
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
  // With no principal set the call fails before any token is made, with 2767.
  EXPECT_EQ(1, s->getSecurityToken(nullptr, 0, token, sizeof token, &length, nullptr));
  EXPECT_EQ("2767", errorNumbers());
  errors().clear();
  ASSERT_EQ(0, s->setServicePrincipalName(U("svc/host")));
  // A real token does not fit into 64 bytes. The call reports 2766 and leaves length at 0 instead
  // of giving a cut token.
  EXPECT_EQ(1, s->getSecurityToken(nullptr, 0, token, sizeof token, &length, nullptr));
  EXPECT_EQ("2766", errorNumbers());
  EXPECT_EQ(0u, length);
  delete s;
  errors().clear();

  ZuGSServices* u = newService();
  ASSERT_EQ(0, u->setServicePrincipalName(U("nosuch/host")));
  unsigned char big[16384];
  // The KDC does not know this principal. Two errors are posted in order: the GSS routine error,
  // then the Kerberos reason, so the explanation is read from index 1.
  EXPECT_EQ(1, u->getSecurityToken(nullptr, 0, big, sizeof big, &length, nullptr));
  ASSERT_EQ("2755,2763", errorNumbers());
  EXPECT_NE(std::string::npos, text(1).find("service principal is not known")) << text(1);
  delete u;
}

TEST_F(KrbKdcTest, NoCredentialsWithoutALogon) {
  useLibraryCatalogue();
  // KRB5CCNAME must already be set here, because a std::string cannot be built from null.
  std::string saved = getenv("KRB5CCNAME");
  setenv("KRB5CCNAME", ("FILE:" + home() + "/nocache").c_str(), 1);
  ZuGSServices* s = newService();
  ASSERT_EQ(0, s->setServicePrincipalName(U("svc/host")));
  unsigned char token[16384];
  uint32_t length = 0;
  int rc = s->getSecurityToken(nullptr, 0, token, sizeof token, &length, nullptr);
  // Restored as soon as the call is over, since the environment belongs to the whole process and
  // later tests need the realm's cache.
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
  // Fetching a token makes the Kerberos library store the svc/host ticket in the cache, which the
  // getSessionKey call below looks up.
  ASSERT_EQ(0, s->getSecurityToken(nullptr, 0, token, sizeof token, &length, nullptr));
  delete s;

  ZuCredCache cc;
  ASSERT_EQ(0, cc.init(U((realm->dir + "/cc").c_str())));
  unsigned char r[64], n[64], ticket[4096], key[8];
  int32_t rl = 0, nl = 0;
  uint32_t tl = 0;
  // The call fails, yet realm and principal are already filled in, as the checks after it show.
  // The refusal concerns the key: there is room for 8 bytes, while an aes256 session key has 32.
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
  // Type 1 is des-cbc-crc. The cache does hold a ticket for svc/host, but with another key type,
  // so the error text names both the type wanted and the type found.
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

// A GSS major status packs a calling error into its top byte, a routine error into the next byte
// and supplementary bits into the low half. In the table 0x02070000 is calling error 2 plus
// routine error 7, giving 2741 and 2749, that is 2739 + 2 and 2742 + 7. Values past the known
// ranges give 2761 or 2762 with the whole status in decimal: 0x00130000 is 1245184.
TEST_F(KrbStatusTest, StatusPairsMapToErrors) {
  useLibraryCatalogue();
  // The Kerberos codes are negative but a minor status is unsigned, so the base is wrapped first.
  // The text shows the signed value again: base + 30 is -1765328354.
  const ZuGssUInt base = static_cast<ZuGssUInt>(ZU_KRB5_ERROR_BASE);
  // The field numbers is the full comma-separated list of errors expected, in order. The field
  // inLastText must occur in the text of the last one; null skips that check.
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
    // The mapping works on the two numbers alone, so no principal or context is needed. A continue
    // status counts as success only without a Kerberos minor code: the last row fails although its
    // major has no error bits.
    EXPECT_EQ(c.result, s.mapGSSReturn(c.major, c.minor));
    ASSERT_EQ(c.numbers, errorNumbers());
    if (c.inLastText) {
      // The count cannot be 0 here, because rows with an expected text also expect at least one
      // number, and that was asserted just above.
      std::string t = text(errors().getCount() - 1);
      EXPECT_NE(std::string::npos, t.find(c.inLastText)) << t;
    }
  }
  errors().clear();
  EXPECT_EQ(1, s.mapGSSReturn(0x00130000, 5));
  // The space matters: 1245184 contains a 5 too, so only " 5" shows that the minor code is in the
  // text.
  EXPECT_NE(std::string::npos, text(0).find(" 5")) << text(0);
}

TEST_F(KrbStatusTest, BaseInterfaceNamesAndMissingLibrary) {
  ZuSecurityServices base;
  unsigned char out[8];
  uint32_t length = 0;
  // The base class implements neither operation; each call fails with 2738 and posts its own
  // error.
  EXPECT_EQ(1, base.setServicePrincipalName(U("svc/host")));
  EXPECT_EQ(1, base.getSecurityToken(nullptr, 0, out, sizeof out, &length, nullptr));
  ASSERT_EQ("2738,2738", errorNumbers());
  // Five characters of state and the terminator.
  unsigned short state[6];
  errors().errorAt(0)->effectiveState(state);
  EXPECT_EQ("HY000", narrow(state));
  errors().clear();

  // Creating the service succeeds even though the library does not exist. The failure appears when
  // the principal is set, as 2733, and since no principal was stored the token call then reports
  // 2767.
  ZuGSServices* s = newService("libnosuchgss.so.9");
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(1, s->setServicePrincipalName(U("svc/host")));
  EXPECT_EQ("2733", errorNumbers());
  errors().clear();
  EXPECT_EQ(1, s->getSecurityToken(nullptr, 0, out, sizeof out, &length, nullptr));
  EXPECT_EQ("2767", errorNumbers());
  errors().clear();
  // A null principal is reported as such even though the library is missing too, so the argument
  // is judged first.
  EXPECT_EQ(1, s->setServicePrincipalName(static_cast<const unsigned char*>(nullptr)));
  EXPECT_EQ("2767", errorNumbers());
  errors().clear();
  // A unit that keeping the low byte would turn into '/'.
  std::u16string odd = u16("svc");
  odd.push_back(0x012F);
  odd += u16("host");
  // Refused with 2737; cut to its low byte, 0x012F would be 0x2F and the name would pass as
  // svc/host.
  EXPECT_EQ(1, s->setServicePrincipalName(W(odd)));
  EXPECT_EQ("2737", errorNumbers());
  errors().clear();
  // setGSSClient keeps the name on null and takes a new one otherwise.
  EXPECT_EQ(0, s->setGSSClient(nullptr));
  EXPECT_STREQ("libnosuchgss.so.9", reinterpret_cast<const char*>(s->getGSSClient()));
  EXPECT_EQ(0, s->setGSSClient(W(u16("libother.so"))));
  EXPECT_STREQ("libother.so", reinterpret_cast<const char*>(s->getGSSClient()));
  delete s;

  // A null name falls back to the default library, and type 7 yields the same class as type 0,
  // which the downcast below relies on.
  for (ZuSecurityServices* d : {ZuSecurityServices::createSecurityService(static_cast<const unsigned short*>(nullptr), 7),
                                 ZuSecurityServices::createSecurityService(W(u16("")), 0),
                                 ZuSecurityServices::createSecurityService(U(""), 0)}) {
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ(ZU_GSS_DEFAULT_LIBRARY, reinterpret_cast<const char*>(static_cast<ZuGSServices*>(d)->getGSSClient()));
    delete d;
  }

  // Makes the very next allocation fail: the factory must return null and post the memory error.
  // The seam is reset straight after the call so that later allocations work again.
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(nullptr, ZuSecurityServices::createSecurityService(U("libgssapi_krb5.so.2"), 0));
  zuAllocSeam::reset();
  EXPECT_EQ("30190*", errorNumbers());
}

TEST_F(KrbStatusTest, MapperBindsTheRuntimeLibraryByDefault) {
  ZuGSSCallMapper m;
  ASSERT_EQ(0, m.initialize(static_cast<const unsigned char*>(nullptr))) << errorNumbers();
  EXPECT_STREQ(ZU_GSS_DEFAULT_LIBRARY, reinterpret_cast<const char*>(m.libraryName));
  // Releasing an empty buffer is valid in GSS-API and needs no context or credentials, so it is a
  // cheap way to show that the bound entry point can be called.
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
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zufakegss.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    // Stored before the build, so that the directory is removed at the end even when compiling
    // fails.
    dir_ = tmpl;
    writeFile(dir_ + "/fake.c", kFakeSource);
    if (run({"/usr/bin/cc", "-shared", "-fPIC", "-O1", "-o", dir_ + "/libzufakegss.so", dir_ + "/fake.c"},
            dir_ + "/cc.log") == 0)
      library_ = dir_ + "/libzufakegss.so";
  }
  static void TearDownTestSuite() {
    // Without the check a suite that never got a directory would hand rm an empty path.
    if (!dir_.empty()) run({"/bin/rm", "-rf", dir_}, "/dev/null");
    dir_.clear();
    library_.clear();
  }
  void SetUp() override {
    ZuTestEnv::SetUp();
    if (library_.empty()) GTEST_SKIP() << "no C compiler for the stand-in library";
    // This handle also keeps the library loaded when a service lets go of it, so the counters are
    // not reset in the middle of a test.
    handle_ = dlopen(library_.c_str(), RTLD_NOW);
    ASSERT_NE(nullptr, handle_);
    live = reinterpret_cast<int (*)()>(dlsym(handle_, "fake_live"));
    imports = reinterpret_cast<int (*)()>(dlsym(handle_, "fake_imports"));
    inits = reinterpret_cast<int (*)()>(dlsym(handle_, "fake_inits"));
  }
  void TearDown() override {
    // The handle is null when SetUp skipped, and TearDown runs in that case too.
    if (handle_) dlclose(handle_);
    ZuTestEnv::TearDown();
  }
  ZuGSServices* service(const char* principal) {
    ZuGSServices* s = newService(library_.c_str());
    EXPECT_NE(nullptr, s);
    EXPECT_EQ(0, s->setServicePrincipalName(U(principal))) << errorNumbers();
    return s;
  }
  // Static, because the library is built once for the suite while gtest makes a new fixture object
  // for each test.
  static std::string dir_, library_;
  void* handle_ = nullptr;
  int (*live)() = nullptr;
  int (*imports)() = nullptr;
  int (*inits)() = nullptr;
};
std::string KrbFakeLibraryTest::dir_, KrbFakeLibraryTest::library_;

TEST_F(KrbFakeLibraryTest, BadNameTypeIsRetriedOnceWithoutType) {
  // Taken before the service exists, so that its name, context and token all count as new.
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
  // This principal is refused with and without a type. Exactly two attempts show that the retry is
  // not repeated; then routine error 3 is reported as 2745.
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
  // An exact fit is accepted, and the same service can go on after the refusal.
  ASSERT_EQ(0, s->getSecurityToken(nullptr, 0, out.data(), 9000, &length, nullptr));
  EXPECT_EQ(9000u, length);
  delete s;
  // Also covers the refused token: it was never copied out but still had to be released.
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
  // Declared outside the block so that it can be joined after the guard is gone; joining while the
  // lock is held would wait forever.
  std::thread t;
  {
    ZuCritGuard hold(GSSLock);
    t = std::thread([&] {
      unsigned char out[64];
      uint32_t length = 0;
      s->getSecurityToken(nullptr, 0, out, sizeof out, &length, nullptr);
      done = true;
    });
    // The delay gives the worker time to reach the lock. On a slow machine it may not have started
    // yet, but then done is false as well, so slowness cannot make this check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
  }
  t.join();
  EXPECT_TRUE(done);
  delete s;
}

TEST_F(KrbFakeLibraryTest, EachStepReleasesThePreviousToken) {
  int before = live();
  // This principal needs three steps. Step n returns 10 + n bytes of the letter 'a' + n and asks
  // for more, so the first gives 11 times b and the second 12 times c; the third wants a two-byte
  // input and returns no token.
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
  // Still three: the new token took the place of the old one, which must have been released by
  // this step.
  EXPECT_EQ(before + 3, live());
  ASSERT_EQ(0, s->getSecurityToken(U("r2"), 2, out, sizeof out, &length, &more));
  EXPECT_EQ(0, more);
  // The last step brought no token but still released the one before, leaving the name and the
  // context.
  EXPECT_EQ(before + 2, live());
  // A principal set again replaces the imported name.
  ASSERT_EQ(0, s->setServicePrincipalName(U("three/other")));
  // The count does not grow, so the name imported earlier was released and not just overwritten.
  EXPECT_EQ(before + 2, live());
  delete s;
  EXPECT_EQ(before, live());
  EXPECT_EQ("", errorNumbers());
}

}  // namespace
