// Apache Derby's network server as a real DRDA peer: started once per test
// program by a GoogleTest environment, on 127.0.0.1 with free ports, one
// server in plain TCP and one inside TLS, each with a database TESTDB and a
// small table; stopped when the program ends. The plain server carries the
// test-only JCE provider of jce/ when the build made it, and so offers
// SECMEC 9 (encrypted user ID and password) besides 3, 4 and 8.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

#include "tlsserver.h"

namespace drdatest {

// One network server JVM. It runs inside ij, whose engine starts the
// network server when it boots (derby.drda.startNetworkServer), so that one
// JVM both creates the database and serves it.
class DerbyServer {
 public:
  ~DerbyServer() { stop(); }
  // Writes the system home and starts the JVM; keyStore non-empty: TLS.
  // With jceShim set the JCE provider and BouncyCastle join the class path.
  bool start(const std::string& home, const std::string& keyStore, std::string* why);
  // Until the port accepts and the database is made; false after the
  // deadline or when the JVM ended. A port that another process took after
  // it was chosen starts the server again on a new one.
  bool waitReady(std::string* why);
  void stop();

  // Empty when the build made the JCE provider, else what is missing.
  static std::string jceShimMissing();
  // The JVM's process (-1 when not running), for tests that stop it.
  pid_t pid() const { return pid_; }

  std::string home;
  int port = 0;
  // The port of the first start when not 0 (a test of the restart).
  int firstPort = 0;
  bool jceShim = false;
  // More lines of derby.properties ("name=value\n" each), set before start.
  std::string properties;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string keyStore_;
};

class DerbyEnvironment : public ::testing::Environment {
 public:
  static const char* const kDatabase;  // "TESTDB"
  static const char* const kUser;
  static const char* const kPassword;

  // Every test file of a program may register one: the first to set up
  // runs the servers, the others share them.
  void SetUp() override;
  void TearDown() override;

  // The running environment; null outside a test program that registered it.
  static DerbyEnvironment* instance() { return instance_; }
  // The CA whose certificate the TLS server's key store holds.
  std::string caFile() const { return files_.file("ca.pem"); }
  // A file of the environment's TLS set (zutest::kMakeCertificates).
  std::string file(const char* name) const { return files_.file(name); }

  DerbyServer plain;
  DerbyServer tls;

 private:
  static DerbyEnvironment* instance_;
  bool owner_ = false;
  zutest::TlsFiles files_;
  std::string dir_;
};

}  // namespace drdatest
