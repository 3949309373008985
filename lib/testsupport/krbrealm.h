// A throwaway MIT Kerberos realm on loopback for tests, and the service side
// of a GSS-API exchange bound by name, as a server would run it.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "zugss.h"

namespace zutest {

// Runs a program with its output appended to log; its exit status, or -1.
int run(const std::vector<std::string>& args, const std::string& log);
void writeFile(const std::string& path, const std::string& text);
bool executable(const char* path);

// A realm with a user "alice" (logged on into <dir>/cc) and a service
// "svc/host" whose key is in <dir>/svc.keytab; the KDC runs in the foreground
// as a child that dies with the test program. start() points the Kerberos
// environment variables of the process at the realm, stop() removes them.
struct Realm {
  static const char* const kName;  // "ZUTEST.LOCAL"

  void start();
  void stop();

  std::string dir;
  std::string skip;  // why the tests are skipped; empty when they run
  std::string failure;
  pid_t kdc = -1;
};

// A test fixture on Base whose suite shares one realm; its tests are
// skipped when the Kerberos programs are not installed.
template <typename Base>
class RealmSuite : public Base {
 public:
  static void SetUpTestSuite() {
    realm = new Realm;
    realm->start();
  }
  static void TearDownTestSuite() {
    realm->stop();
    delete realm;
    realm = nullptr;
  }

 protected:
  void SetUp() override {
    Base::SetUp();
    if (!realm->skip.empty()) GTEST_SKIP() << realm->skip;
    ASSERT_EQ("", realm->failure);
  }

  static inline Realm* realm = nullptr;
};

// The service side of the exchange, with the key table of KRB5_KTNAME.
struct Acceptor {
  typedef ZuGssUInt (*AcceptF)(ZuGssUInt*, ZuGssContext*, ZuGssCred, ZuGssBuffer*, void*, ZuGssName*, ZuGssOid**,
                               ZuGssBuffer*, ZuGssUInt*, ZuGssUInt*, ZuGssCred*);
  typedef ZuGssUInt (*DisplayNameF)(ZuGssUInt*, ZuGssName, ZuGssBuffer*, ZuGssOid**);
  typedef ZuGssUInt (*ReleaseBufferF)(ZuGssUInt*, ZuGssBuffer*);
  typedef ZuGssUInt (*ReleaseNameF)(ZuGssUInt*, ZuGssName*);
  typedef ZuGssUInt (*DeleteF)(ZuGssUInt*, ZuGssContext*, ZuGssBuffer*);

  Acceptor();
  ~Acceptor();
  bool usable() const { return accept_ && displayName && releaseBuffer && releaseName && deleteContext; }

  // One step; the client's name and the reply token come back.
  ZuGssUInt accept(const unsigned char* token, uint32_t length);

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

}  // namespace zutest
