// TLS test peers: `openssl s_server` on 127.0.0.1 with a free port, and a
// folder of certificates and stores made by the command-line tool for it.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zutest {

const char* const kOpenssl = "/usr/bin/openssl";

// What the store files are protected with; no error text may show them.
const char* const kP12Password = "p12-Secret";
const char* const kKeyPassword = "key-Secret";
const char* const kTrustPassword = "trust-Secret";

// Server certificates share one key; a second CA signs the "rogue" one.
const char* const kMakeCertificates = R"(set -e
O=/usr/bin/openssl
EC="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
$O req -x509 $EC -keyout ca.key -out ca.pem -days 2 -subj "/CN=Test CA"
$O req -x509 $EC -keyout rogueca.key -out rogueca.pem -days 2 -subj "/CN=Rogue CA"
$O ecparam -name prime256v1 -genkey -noout -out srv.key
sign() {
  $O req -new -key srv.key -subj "/CN=localhost" -x509 -CA $1.pem -CAkey $1.key -days 2 -out $2.pem \
    -addext basicConstraints=CA:FALSE -addext extendedKeyUsage=serverAuth $3
}
sign ca server "-addext subjectAltName=DNS:localhost,IP:127.0.0.1"
sign ca cnonly
sign ca othername "-addext subjectAltName=DNS:otherhost"
sign rogueca rogue "-addext subjectAltName=DNS:localhost,IP:127.0.0.1"
$O req -x509 -new -key srv.key -out self.pem -days 2 -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
$O req $EC -keyout client.key -subj "/CN=test client" -x509 -CA ca.pem -CAkey ca.key -days 2 -out client.pem \
  -addext basicConstraints=CA:FALSE -addext extendedKeyUsage=clientAuth
$O pkcs12 -export -in client.pem -inkey client.key -out client.p12 -passout pass:p12-Secret
$O pkcs8 -topk8 -in client.key -out client-enc.key -passout pass:key-Secret
cat client.pem client-enc.key > client-enc.pem
$O pkcs12 -export -nokeys -in ca.pem -out trust.p12 -passout pass:trust-Secret
)";

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// The files of kMakeCertificates in a new temporary folder, removed again
// by remove().
class TlsFiles {
 public:
  // Empty with the tool's output in *why when the script fails.
  bool make(std::string* why) {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zutls.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return false;
    dir = buf.data();
    std::ofstream(dir + "/make.sh") << kMakeCertificates;
    std::string command = "cd '" + dir + "' && sh make.sh > make.log 2>&1";
    if (system(command.c_str()) == 0) return true;
    if (why) *why = readFile(dir + "/make.log");
    return false;
  }
  void remove() {
    if (!dir.empty()) nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    dir.clear();
  }
  std::string file(const char* name) const { return dir + "/" + name; }

  std::string dir;

 private:
  static int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
};

// Runs args[0] with args, its output into the file log (mode 0600) and its
// stdin a pipe whose end comes back in *input; dir: its working folder, or
// null. The child dies with the test program, however that ends.
inline bool spawnLogged(std::vector<std::string> args, const std::string& log, const char* dir, pid_t* pid,
                        int* input) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    close(p[0]);
    close(p[1]);
    return false;
  }
  pid_t parent = getpid();
  *pid = fork();
  if (*pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(p[0], 0);
    dup2(out, 1);
    dup2(out, 2);
    if (dir && chdir(dir) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(p[0]);
  close(out);
  *input = p[1];
  return *pid > 0;
}

// A test fixture on Base whose suite shares one folder of TLS files.
template <typename Base>
class TlsFilesSuite : public Base {
 public:
  static void SetUpTestSuite() {
    std::string why;
    ASSERT_TRUE(files.make(&why)) << why;
  }
  static void TearDownTestSuite() { files.remove(); }
  static std::string file(const char* name) { return files.file(name); }

  static inline TlsFiles files;
};

// openssl s_server on 127.0.0.1 with a free port; stdin stays open so that it
// never takes end of input for a quit.
class TlsServer {
 public:
  ~TlsServer() { stop(); }

  bool start(const std::vector<std::string>& args, const std::string& log) {
    for (int attempt = 0; attempt < 3; attempt++) {
      if (spawn(args, log) && waitListening(log)) return true;
      stop();
    }
    return false;
  }

  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status;
      waitpid(pid, &status, 0);
      pid = -1;
    }
    if (input >= 0) close(input);
    input = -1;
  }

  int port = 0;

 private:
  bool spawn(const std::vector<std::string>& args, const std::string& log) {
    port = freePort();
    std::string accept = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> all{kOpenssl, "s_server", "-accept", accept};
    all.insert(all.end(), args.begin(), args.end());
    return spawnLogged(all, log, nullptr, &pid, &input);
  }

  bool waitListening(const std::string& log) {
    for (int i = 0; i < 250; i++) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;  // the port was taken meanwhile, or bad arguments
      }
      if (readFile(log).find("ACCEPT") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  pid_t pid = -1;
  int input = -1;
};

}  // namespace zutest
