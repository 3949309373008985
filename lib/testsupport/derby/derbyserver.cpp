/*
 * Runs Apache Derby in child JVMs for the tests and decides when they can be used.
 * DerbyServer::start writes derby.properties, launches ij with its output in ij.log and feeds it a
 * script through a pipe; waitReady then polls that log and derby.log until both the listener and
 * the sample table are there. When another process took the port, waitReady itself calls stop and
 * start again. DerbyEnvironment makes the certificates and the key store first, starts both
 * servers before it waits for either, and shares them through a static pointer that only the
 * owning instance sets and clears.
 */
#include "derbyserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace drdatest {

namespace {

const char* const kJava = "/usr/bin/java";
const char* const kClassPath = "/usr/share/java/derby.jar:/usr/share/java/derbynet.jar:/usr/share/java/derbytools.jar";
const char* const kStorePassword = "derby-store";
const char* const kReady = "DERBY-READY";

// A successful connect proves that somebody listens on the port, not that it is Derby; waitReady
// therefore also asks for the server's own log line.
bool portAccepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

const char* const DerbyEnvironment::kDatabase = "TESTDB";
const char* const DerbyEnvironment::kUser = "dbuser";
const char* const DerbyEnvironment::kPassword = "Secret123";
DerbyEnvironment* DerbyEnvironment::instance_ = nullptr;

// True means that the JVM was spawned and took the whole script, not that it serves yet. waitReady
// passes home and keyStore_ back in, so the arguments may be the very members assigned here.
bool DerbyServer::start(const std::string& h, const std::string& keyStore, std::string* why) {
  home = h;
  keyStore_ = keyStore;
  // firstPort counts for one start only. It is cleared at once, so a restart after a port conflict
  // picks a free port instead of the same one again.
  port = firstPort ? firstPort : zutest::freePort();
  firstPort = 0;
  {
    // The enclosing block closes the file, and so flushes it, before the JVM that reads it is
    // spawned.
    std::ofstream p(home + "/derby.properties");
    p << "derby.connection.requireAuthentication=true\n"
         "derby.authentication.provider=BUILTIN\n"
      << "derby.user." << DerbyEnvironment::kUser << "=" << DerbyEnvironment::kPassword << "\n"
      << "derby.drda.startNetworkServer=true\n"
         "derby.drda.host=127.0.0.1\n"
      << "derby.drda.portNumber=" << port << "\n";
    if (!keyStore.empty()) p << "derby.drda.sslMode=basic\n";
    p << properties;
    if (!p) {
      *why = "cannot write " + home + "/derby.properties";
      return false;
    }
  }
  // A short-lived server: the quick compiler and the serial collector start it sooner.
  std::vector<std::string> args{kJava, "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-XX:-UsePerfData",
                                "-Dderby.system.home=" + home};
  if (!keyStore.empty()) {
    args.push_back("-Djavax.net.ssl.keyStore=" + keyStore);
    args.push_back("-Djavax.net.ssl.keyStoreType=PKCS12");
    args.push_back(std::string("-Djavax.net.ssl.keyStorePassword=") + kStorePassword);
  }
  std::string classPath = kClassPath;
  if (jceShim) {
    std::string missing = jceShimMissing();
    if (!missing.empty()) {
      *why = missing;
      return false;
    }
    // Derby loads its DH provider by class name from the class path.
    classPath += std::string(":") + DRDA_BCPROV + ":" + DRDA_JCE_DIR;
  }
  if (*DRDA_PROCS_DIR) classPath += std::string(":") + DRDA_PROCS_DIR;
  args.insert(args.end(), {"-cp", classPath, "org.apache.derby.tools.ij"});
  // From here on pid_ and input_ belong to this object, and stop releases them.
  if (!zutest::spawnLogged(args, home + "/ij.log", home.c_str(), &pid_, &input_)) return false;
  // The first connect boots the engine, and with it the network server.
  std::string script = std::string("connect 'jdbc:derby:") + DerbyEnvironment::kDatabase + ";create=true;user=" +
                       DerbyEnvironment::kUser + ";password=" + DerbyEnvironment::kPassword +
                       "';\n"
                       "create table t1 (id int primary key, name varchar(40), amount decimal(10,2), ts timestamp);\n"
                       "insert into t1 values (1, 'alpha', 12.50, '2026-01-02 03:04:05.678'), (2, 'beta', -3.25, null);\n"
                       "values '" +
                       kReady + "';\n";
  // Small enough for the pipe; stdin then stays open so that ij waits.
  return write(input_, script.data(), script.size()) == static_cast<ssize_t>(script.size());
}

// An empty DRDA_JCE_DIR stands for a build without the provider. SetUp uses the answer to choose
// whether the plain server gets the shim; start refuses to run with jceShim set while something is
// missing.
std::string DerbyServer::jceShimMissing() {
  std::string dir = DRDA_JCE_DIR;
  if (dir.empty()) return std::string("the JCE provider was not built: javac or ") + DRDA_BCPROV +
                          " missing (scripts/install-deps.sh installs both)";
  if (access((dir + "/IBMJCE.class").c_str(), R_OK) != 0) return "no " + dir + "/IBMJCE.class";
  return std::string();
}

// Looks every 10 ms for at most 60 seconds in all: a restart does not extend the deadline. Both
// conditions stay true once seen and may come in either order.
bool DerbyServer::waitReady(std::string* why) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool listening = false, made = false;
  int restarts = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has reaped the child, so its number may be reused; -1 keeps stop from signalling a
      // stranger.
      pid_ = -1;
      break;
    }
    std::string log = zutest::readFile(home + "/ij.log");
    std::string serverLog = zutest::readFile(home + "/derby.log");
    // Tests running side by side can take a free port between its choice
    // and the server's bind: the server keeps running without listening.
    if (!listening && restarts < 3 && (log.find("Could not listen on port") != std::string::npos ||
                                       serverLog.find("Could not listen on port") != std::string::npos)) {
      ++restarts;
      stop();
      std::error_code ignored;
      // The script runs again from the top, and its create table would fail on a database left by
      // the first run. The old derby.log must go too, or its message about the port would set off
      // another restart.
      std::filesystem::remove_all(home + "/" + DerbyEnvironment::kDatabase, ignored);
      std::filesystem::remove(home + "/derby.log", ignored);
      if (!start(home, keyStore_, why)) return false;
      made = false;
      continue;
    }
    // Its own word that it listens: whoever took the port may accept too.
    listening = listening ||
                (serverLog.find("connections on port " + std::to_string(port)) != std::string::npos &&
                 portAccepts(port));
    // The newline matters: in the script the marker is followed by a quote, so an echoed statement
    // would not match, only the printed value.
    made = made || log.find(std::string(kReady) + "\n") != std::string::npos;
    if (listening && made) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *why = "Derby in " + home + " not ready (port " + std::to_string(port) + "):\n" +
         zutest::readFile(home + "/ij.log") + zutest::readFile(home + "/derby.log");
  return false;
}

// May be called repeatedly, since both descriptors of the child are set to -1. The wait has no
// limit, so on return the JVM is gone and waitReady can delete its files.
void DerbyServer::stop() {
  if (input_ >= 0) close(input_);
  input_ = -1;
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

void DerbyEnvironment::SetUp() {
  if (instance_) return;
  instance_ = this;
  // Set before the first assertion: an ASSERT that fails returns from SetUp, and TearDown must
  // still stop whatever was started.
  owner_ = true;
  std::string why;
  ASSERT_TRUE(files_.make(&why)) << why;
  dir_ = files_.dir;
  // The TLS server's key store: the server certificate the test CA signed.
  std::string store = files_.file("derby.p12");
  std::string command = std::string(zutest::kOpenssl) + " pkcs12 -export -in '" + files_.file("server.pem") +
                        "' -inkey '" + files_.file("srv.key") + "' -name derby -out '" + store +
                        "' -passout pass:" + kStorePassword + " 2>'" + files_.file("p12.log") + "'";
  // The shell sends the tool's error output to p12.log, which becomes the failure message here.
  ASSERT_EQ(system(command.c_str()), 0) << zutest::readFile(files_.file("p12.log"));
  for (const char* sub : {"/plain", "/tls"}) ASSERT_EQ(mkdir((dir_ + sub).c_str(), 0700), 0);
  // Both JVMs start at once: each takes about a second.
  plain.jceShim = DerbyServer::jceShimMissing().empty();
  ASSERT_TRUE(plain.start(dir_ + "/plain", "", &why)) << why;
  ASSERT_TRUE(tls.start(dir_ + "/tls", store, &why)) << why;
  ASSERT_TRUE(plain.waitReady(&why)) << why;
  ASSERT_TRUE(tls.waitReady(&why)) << why;
}

void DerbyEnvironment::TearDown() {
  if (!owner_) return;
  owner_ = false;
  plain.stop();
  tls.stop();
  files_.remove();
  instance_ = nullptr;
}

}  // namespace drdatest
