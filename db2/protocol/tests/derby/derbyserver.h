// Apache Derby's network server as a real DRDA peer: started once per test
// program by a GoogleTest environment, on 127.0.0.1 with free ports, one
// server in plain TCP and one inside TLS, each with a database TESTDB and a
// small table; stopped when the program ends.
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
  bool start(const std::string& home, const std::string& keyStore, std::string* why);
  // Until the port accepts and the database is made; false after the
  // deadline or when the JVM ended.
  bool waitReady(std::string* why);
  void stop();

  std::string home;
  int port = 0;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

class DerbyEnvironment : public ::testing::Environment {
 public:
  static const char* const kDatabase;  // "TESTDB"
  static const char* const kUser;
  static const char* const kPassword;

  void SetUp() override;
  void TearDown() override;

  // The running environment; null outside a test program that registered it.
  static DerbyEnvironment* instance() { return instance_; }
  // The CA whose certificate the TLS server's key store holds.
  std::string caFile() const { return files_.file("ca.pem"); }

  DerbyServer plain;
  DerbyServer tls;

 private:
  static DerbyEnvironment* instance_;
  zutest::TlsFiles files_;
  std::string dir_;
};

}  // namespace drdatest
