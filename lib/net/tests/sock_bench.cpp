// Moves 256 MiB over loopback through the TCP socket and the TLS socket, in
// 64 KiB writes and 64 KiB reads, beside the same traffic through plain
// send/recv and through the TLS library's own SSL_write/SSL_read, in one run.
//
// The peer is a thread of this program on a loopback listener, one per
// connection: for TCP plain send/recv, for TLS a server of the same library
// (certificates made with the command-line tool in a private folder). It
// discards what it gets, or sends without end while the client reads. Both
// clients of a kind meet the same peer.
//
// The figures are bytes per second of wall-clock time, and bytes per second
// of the client thread's own CPU time: a TLS peer needs about as much CPU as
// its client, so the wall clock can be the peer's pace; the CPU figure is the
// client's cost alone.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <errno.h>
#include <ftw.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../testsupport/loopback.h"
#include "zuerror.h"
#include "zusock.h"
#include "zusslmapper.h"
#include "zusslsock.h"

// Benchmark programs do not link the test support library.
const char* BASEHINST = "uxutlbench";

namespace {

const uint64_t kTotal = 256ull << 20;
const uint32_t kStep = 65536;
// Bounds every blocking call of a client or peer, so that a broken case
// fails instead of hanging the run.
const int kIoLimitSec = 20;
// Loopback figures on a shared machine swing by a fifth from run to run:
// medians of several connections, in shuffled order (see main).
const int kRepetitions = 7;
const char* const kOpenssl = "/usr/bin/openssl";

const char* const kMakeCertificates = R"(set -e
O=/usr/bin/openssl
$O req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=Bench CA"
$O ecparam -name prime256v1 -genkey -noout -out srv.key
$O req -new -key srv.key -subj "/CN=localhost" -x509 -CA ca.pem -CAkey ca.key -days 2 -out server.pem \
  -addext basicConstraints=CA:FALSE -addext extendedKeyUsage=serverAuth \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1
)";

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// What an interrupted run removes: the folder's files, named in advance
// because the handler may only unlink.
const int kMaxFiles = 16;
char gFiles[kMaxFiles][512];
int gFileCount = 0;
char gDirPath[512];

void removeOnSignal(int sig) {
  for (int i = 0; i < gFileCount; i++) unlink(gFiles[i]);
  if (gDirPath[0]) rmdir(gDirPath);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Private folder with the CA and the server's certificate; removed at exit.
class Workspace {
 public:
  ~Workspace() { removeAll(); }
  bool make() {
    const char* base = getenv("ZU_TMPDIR");
    if (!base || !*base) base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zusockbench.XXXXXX";
    if (tmpl.size() >= sizeof gDirPath - 32) return false;
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return false;
    dir = buf.data();
    snprintf(gDirPath, sizeof gDirPath, "%s", dir.c_str());
    static const char* const kFiles[] = {"make.sh", "make.log", "ca.key", "ca.pem", "srv.key", "server.pem"};
    for (const char* name : kFiles) snprintf(gFiles[gFileCount++], sizeof gFiles[0], "%s/%s", dir.c_str(), name);
    signal(SIGINT, removeOnSignal);
    signal(SIGTERM, removeOnSignal);
    std::ofstream(file("make.sh")) << kMakeCertificates;
    std::string command = "cd '" + dir + "' && sh make.sh > make.log 2>&1";
    if (system(command.c_str()) != 0) {
      fprintf(stderr, "certificates could not be made:\n");
      std::ifstream log(file("make.log"));
      std::string line;
      while (std::getline(log, line)) fprintf(stderr, "  %s\n", line.c_str());
      return false;
    }
    return true;
  }
  void removeAll() {
    if (!dir.empty()) nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    dir.clear();
    gDirPath[0] = 0;
    gFileCount = 0;
  }
  std::string file(const char* name) const { return dir + "/" + name; }
  std::string dir;
};
Workspace gWork;

std::vector<unsigned char> pattern() {
  std::vector<unsigned char> v(kStep);
  for (uint32_t i = 0; i < kStep; i++) v[i] = static_cast<unsigned char>(i * 31 + 7);
  return v;
}

void limitIo(int fd) {
  struct timeval tv = {kIoLimitSec, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A client descriptor set up like the library's: TCP_NODELAY, blocking.
int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  limitIo(fd);
  return fd;
}

std::string loopbackAddress(int port) { return "127.0.0.1," + std::to_string(port); }

// ---- peers -----------------------------------------------------------------

class Peer {
 public:
  virtual ~Peer() = default;
  // source: the peer sends without end; else it receives and discards.
  virtual bool start(bool source) = 0;
  // After the client has closed.
  virtual void stop() = 0;
  int port = 0;
};

class TcpPeer : public Peer {
 public:
  ~TcpPeer() override { stop(); }
  bool start(bool source) override {
    if (!listener.ok()) return false;
    port = listener.port();
    worker = std::thread([this, source] { run(source); });
    return true;
  }
  void stop() override {
    if (worker.joinable()) worker.join();
  }

 private:
  void run(bool source) {
    int fd = listener.accept();
    if (fd < 0) return;
    limitIo(fd);
    if (source) {
      std::vector<unsigned char> data = pattern();
      // Ends when the client closes (reset or broken pipe).
      for (;;) {
        ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
      }
    } else {
      std::vector<unsigned char> sink(256 * 1024);
      for (;;) {
        ssize_t n = recv(fd, sink.data(), sink.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
      }
    }
    close(fd);
  }

  zutest::Listener listener;
  std::thread worker;
};

// The TLS side of the peer: the library's server calls. The client's list
// binds none of them, so the two that it lacks are looked up here in the same
// library; the rest go through the client's mapper.
struct TlsServerCalls {
  const ZuTlsMethod* (*serverMethod)() = nullptr;
  int (*accept)(ZuTlsSsl*) = nullptr;
  bool bind() {
    if (accept) return true;
    void* lib = dlopen(ZU_TLS_DEFAULT_SSL_LIB, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    serverMethod = reinterpret_cast<const ZuTlsMethod* (*)()>(dlsym(lib, "TLS_server_method"));
    accept = reinterpret_cast<int (*)(ZuTlsSsl*)>(dlsym(lib, "SSL_accept"));
    return serverMethod && accept;  // the library stays loaded for the run
  }
};
TlsServerCalls gServer;

// A TLS server thread on a loopback listener, for one connection: the same
// peer for both TLS clients, and one that costs less than the command-line
// server (no select and no pipe per record, read-ahead on), so that the
// client's side sets the pace where it can.
class TlsPeer : public Peer {
 public:
  ~TlsPeer() override { stop(); }

  bool start(bool source) override {
    if (!listener.ok() || !gServer.bind()) return false;
    if (crypto.initialize(reinterpret_cast<const unsigned char*>(ZU_TLS_DEFAULT_CRYPTO_LIB)) ||
        lib.initialize(reinterpret_cast<const unsigned char*>(ZU_TLS_DEFAULT_SSL_LIB)))
      return false;
    lib.openssl_init_ssl(0, nullptr);
    ctx = lib.ssl_ctx_new(gServer.serverMethod());
    if (!ctx || !lib.ssl_ctx_set_min_tls12(ctx) ||
        lib.ssl_ctx_use_certificate_file(ctx, gWork.file("server.pem").c_str(), ZU_TLS_FILETYPE_PEM) != 1 ||
        lib.ssl_ctx_use_privatekey_file(ctx, gWork.file("srv.key").c_str(), ZU_TLS_FILETYPE_PEM) != 1)
      return false;
    lib.ssl_ctx_ctrl(ctx, kCtrlSetReadAhead, 1, nullptr);
    port = listener.port();
    worker = std::thread([this, source] { run(source); });
    return true;
  }

  void stop() override {
    if (worker.joinable()) worker.join();
    if (ctx) lib.ssl_ctx_free(ctx);
    ctx = nullptr;
  }

 private:
  static const int kCtrlSetReadAhead = 41;

  void run(bool source) {
    int fd = listener.accept();
    if (fd < 0) return;
    limitIo(fd);
    ZuTlsSsl* ssl = lib.ssl_new(ctx);
    if (ssl && lib.ssl_set_fd(ssl, fd) == 1 && gServer.accept(ssl) == 1) {
      std::vector<unsigned char> data = pattern();
      // Ends when the client closes (close_notify, reset or broken pipe).
      if (source) {
        while (lib.ssl_write(ssl, data.data(), static_cast<int>(data.size())) > 0) {
        }
      } else {
        while (lib.ssl_read(ssl, data.data(), static_cast<int>(data.size())) > 0) {
        }
      }
    }
    if (ssl) lib.ssl_free(ssl);
    crypto.err_clear_error();
    close(fd);
  }

  zutest::Listener listener;
  ZuSSLCallMapper lib;
  ZuCryptoCallMapper crypto;
  ZuTlsCtx* ctx = nullptr;
  std::thread worker;
};

// ---- clients ---------------------------------------------------------------

class Client {
 public:
  virtual ~Client() = default;
  virtual bool open(int port) = 0;
  virtual bool write(const unsigned char* data, uint32_t length) = 0;
  // The count read (at most length), 0 on failure.
  virtual uint32_t read(unsigned char* buffer, uint32_t length) = 0;
  virtual void close() = 0;
  virtual std::string label() { return ""; }
  std::string failure;

 protected:
  // The library's last error number, for the failure text.
  bool failed(const char* what) {
    failure = std::string(what) + " failed, error " + std::to_string(ZuErrorKeeper::getLastErrorNumber());
    return false;
  }
};

class PlainTcpClient : public Client {
 public:
  ~PlainTcpClient() override { close(); }
  bool open(int port) override {
    fd = connectLoopback(port);
    if (fd < 0) failure = "connect: " + std::string(strerror(errno));
    return fd >= 0;
  }
  bool write(const unsigned char* data, uint32_t length) override {
    while (length) {
      ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failure = "send: " + std::string(strerror(errno));
        return false;
      }
      data += n;
      length -= static_cast<uint32_t>(n);
    }
    return true;
  }
  uint32_t read(unsigned char* buffer, uint32_t length) override {
    for (;;) {
      ssize_t n = recv(fd, buffer, length, 0);
      if (n > 0) return static_cast<uint32_t>(n);
      if (n < 0 && errno == EINTR) continue;
      failure = n == 0 ? "recv: end of data" : "recv: " + std::string(strerror(errno));
      return 0;
    }
  }
  void close() override {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  std::string label() override { return "send/recv"; }

 private:
  int fd = -1;
};

// The library's sockets: the same calls for plain TCP and TLS.
template <typename Sock, ZuProtocolType Type>
class ZuSockClient : public Client {
 public:
  explicit ZuSockClient(int32_t readTimeout) : readTimeout(readTimeout) {}
  ~ZuSockClient() override { close(); }
  bool open(int port) override {
    sock.reset(static_cast<Sock*>(ZuSock::createSocket(Type)));
    if (!sock) return failed("createSocket");
    if (!configure()) return false;
    sock->readTimeoutSec = readTimeout;
    if (sock->openPipe(reinterpret_cast<const unsigned char*>(loopbackAddress(port).c_str())) != 0)
      return failed("openPipe");
    limitIo(sock->socketDescriptor());
    return true;
  }
  bool write(const unsigned char* data, uint32_t length) override {
    return sock->writePipe(data, length, 0) == 0 || failed("writePipe");
  }
  uint32_t read(unsigned char* buffer, uint32_t length) override {
    uint32_t got = 0;
    if (sock->readPipe(buffer, length, &got, 0) == 0 && got) return got;
    failed("readPipe");
    return 0;
  }
  void close() override {
    if (sock) sock->closePipe();
    sock.reset();
  }

 protected:
  virtual bool configure() { return true; }
  int32_t readTimeout;
  std::unique_ptr<Sock> sock;
};

class ZuTcpClient : public ZuSockClient<ZuTCPIP, ZU_PROTOCOL_TCPIP> {
 public:
  using ZuSockClient::ZuSockClient;
  std::string label() override { return readTimeout ? "ZuTCPIP, read time-out set" : "ZuTCPIP"; }
};

class ZuTlsClient : public ZuSockClient<ZuSSLSock, ZU_PROTOCOL_SSL> {
 public:
  using ZuSockClient::ZuSockClient;
  std::string label() override {
    std::string v = sock ? sock->protocolVersion() : "";
    return (readTimeout ? "ZuSSLSock, read time-out set, " : "ZuSSLSock, ") + v;
  }

 protected:
  bool configure() override {
    // Validation on, as a driver runs it; it costs nothing after the handshake.
    sock->validateServerCertificate = 1;
    if (sock->setTrustStore(reinterpret_cast<const unsigned char*>(gWork.file("ca.pem").c_str()), nullptr) != 0)
      return failed("setTrustStore");
    sock->handshakeTimeoutSec = kIoLimitSec;
    return true;
  }
};

// The library's own calls, set up as the TLS socket sets up its context
// (TLS 1.2 or later, the same options, the peer verified against the same
// CA and address), over a descriptor like the TCP socket's.
class RawTlsClient : public Client {
 public:
  ~RawTlsClient() override { close(); }
  bool open(int port) override {
    if (crypto.initialize(reinterpret_cast<const unsigned char*>(ZU_TLS_DEFAULT_CRYPTO_LIB)) ||
        sslLib.initialize(reinterpret_cast<const unsigned char*>(ZU_TLS_DEFAULT_SSL_LIB)))
      return failed("binding the TLS libraries");
    sslLib.openssl_init_ssl(0, nullptr);
    ctx = sslLib.ssl_ctx_new(sslLib.tls_client_method());
    if (!ctx || !sslLib.ssl_ctx_set_min_tls12(ctx)) return failed("SSL_CTX_new");
    sslLib.ssl_ctx_set_options(ctx, ZU_TLS_OP_NO_SSLv3 | ZU_TLS_OP_NO_TLSv1 | ZU_TLS_OP_NO_TLSv1_1 |
                                        ZU_TLS_OP_NO_COMPRESSION | ZU_TLS_OP_NO_RENEGOTIATION);
    if (sslLib.ssl_ctx_load_verify_locations(ctx, gWork.file("ca.pem").c_str(), nullptr) != 1)
      return failed("SSL_CTX_load_verify_locations");
    sslLib.ssl_ctx_set_verify(ctx, ZU_TLS_VERIFY_PEER, nullptr);
    fd = connectLoopback(port);
    if (fd < 0) {
      failure = "connect: " + std::string(strerror(errno));
      return false;
    }
    ssl = sslLib.ssl_new(ctx);
    if (!ssl || sslLib.ssl_set_fd(ssl, fd) != 1) return failed("SSL_new");
    crypto.x509_verify_param_set1_ip_asc(sslLib.ssl_get0_param(ssl), "127.0.0.1");
    if (sslLib.ssl_connect(ssl) != 1 || sslLib.ssl_get_verify_result(ssl) != 0) return failed("SSL_connect");
    return true;
  }
  bool write(const unsigned char* data, uint32_t length) override {
    while (length) {
      int n = sslLib.ssl_write(ssl, data, static_cast<int>(length));
      if (n <= 0) return failed("SSL_write");
      data += n;
      length -= static_cast<uint32_t>(n);
    }
    return true;
  }
  uint32_t read(unsigned char* buffer, uint32_t length) override {
    int n = sslLib.ssl_read(ssl, buffer, static_cast<int>(length));
    if (n > 0) return static_cast<uint32_t>(n);
    failed("SSL_read");
    return 0;
  }
  void close() override {
    if (ssl) {
      sslLib.ssl_shutdown(ssl);
      sslLib.ssl_free(ssl);
    }
    ssl = nullptr;
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (ctx) sslLib.ssl_ctx_free(ctx);
    ctx = nullptr;
    if (crypto.isBound()) crypto.err_clear_error();
  }
  std::string label() override {
    if (!ssl) return "SSL_write/SSL_read";
    const char* version = sslLib.ssl_get_version(ssl);
    const char* cipher = sslLib.ssl_cipher_get_name(sslLib.ssl_get_current_cipher(ssl));
    return std::string("SSL_write/SSL_read, ") + (version ? version : "") + " " + (cipher ? cipher : "");
  }

 private:
  ZuSSLCallMapper sslLib;
  ZuCryptoCallMapper crypto;
  ZuTlsCtx* ctx = nullptr;
  ZuTlsSsl* ssl = nullptr;
  int fd = -1;
};

// ---- cases -----------------------------------------------------------------

enum Kind { PLAIN_TCP, ZU_TCP, ZU_TCP_TIMEOUT, RAW_TLS, ZU_TLS, ZU_TLS_TIMEOUT };

bool isTls(Kind kind) { return kind == RAW_TLS || kind == ZU_TLS || kind == ZU_TLS_TIMEOUT; }

std::unique_ptr<Client> makeClient(Kind kind) {
  switch (kind) {
    case PLAIN_TCP: return std::unique_ptr<Client>(new PlainTcpClient);
    case ZU_TCP: return std::unique_ptr<Client>(new ZuTcpClient(0));
    case ZU_TCP_TIMEOUT: return std::unique_ptr<Client>(new ZuTcpClient(kIoLimitSec));
    case RAW_TLS: return std::unique_ptr<Client>(new RawTlsClient);
    case ZU_TLS: return std::unique_ptr<Client>(new ZuTlsClient(0));
    case ZU_TLS_TIMEOUT: return std::unique_ptr<Client>(new ZuTlsClient(kIoLimitSec));
  }
  return nullptr;
}

// One connection per run; the set-up and the handshake are not timed.
void BM_Stream(benchmark::State& state, Kind kind, bool reading) {
  ZuErrorList list(nullptr, 1);
  ZuErrorKeeper::setErrorList(&list);
  std::unique_ptr<Peer> peer(isTls(kind) ? static_cast<Peer*>(new TlsPeer) : new TcpPeer);
  std::unique_ptr<Client> client = makeClient(kind);
  std::vector<unsigned char> data = pattern(), buffer(kStep);
  std::string error;
  if (!peer->start(reading)) error = "the peer did not start";
  else if (!client->open(peer->port)) error = client->failure;
  if (!error.empty()) state.SkipWithError(error.c_str());

  for (auto _ : state) {
    bool ok = true;
    for (uint64_t done = 0; ok && done < kTotal;) {
      if (reading) {
        uint32_t n = client->read(buffer.data(), kStep);
        ok = n != 0;
        done += n;
      } else {
        ok = client->write(data.data(), kStep);
        done += kStep;
      }
    }
    if (!ok) {
      error = client->failure;
      state.SkipWithError(error.c_str());
      break;
    }
  }
  benchmark::DoNotOptimize(buffer.data());
  state.SetLabel(client->label());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  client->close();
  peer->stop();
  ZuErrorKeeper::giveUpErrorList();
}

struct Case {
  const char* name;
  Kind kind;
  bool reading;
  const char* baseline;  // the case this one is compared with
};

const Case kCases[] = {
    {"write/tcp/send", PLAIN_TCP, false, nullptr},
    {"write/tcp/ZuTCPIP", ZU_TCP, false, "write/tcp/send"},
    {"write/tls/SSL_write", RAW_TLS, false, nullptr},
    {"write/tls/ZuSSLSock", ZU_TLS, false, "write/tls/SSL_write"},
    {"read/tcp/recv", PLAIN_TCP, true, nullptr},
    {"read/tcp/ZuTCPIP", ZU_TCP, true, "read/tcp/recv"},
    {"read/tcp/ZuTCPIP_timeout", ZU_TCP_TIMEOUT, true, "read/tcp/recv"},
    {"read/tls/SSL_read", RAW_TLS, true, nullptr},
    {"read/tls/ZuSSLSock", ZU_TLS, true, "read/tls/SSL_read"},
    {"read/tls/ZuSSLSock_timeout", ZU_TLS_TIMEOUT, true, "read/tls/SSL_read"},
};

// Keeps each case's median figures for the closing table.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  explicit SummaryReporter(OutputOptions options) : ConsoleReporter(options) {}
  struct Figure {
    double bytesPerSecond = 0;
    double cpuSeconds = 0;  // client thread, per 256 MiB
    bool aggregate = false;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const std::string& name = r.run_name.function_name;
      if (r.error_occurred) {
        errors[name] = r.error_message;
        continue;
      }
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      bool single = r.run_type == Run::RT_Iteration && r.iterations > 0;
      if (!median && !(single && !figures[name].aggregate)) continue;
      auto rate = r.counters.find("bytes_per_second");
      if (rate == r.counters.end()) continue;
      Figure& f = figures[name];
      f.bytesPerSecond = rate->second.value;
      f.cpuSeconds = r.GetAdjustedCPUTime() / 1000.0;  // the cases report milliseconds
      f.aggregate = median;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Figure> figures;
  std::map<std::string, std::string> errors;
};

void printSummary(const SummaryReporter& r) {
  const double mib = 1024.0 * 1024.0;
  auto cpuRate = [](const SummaryReporter::Figure& f) {
    return f.cpuSeconds > 0 ? static_cast<double>(kTotal) / f.cpuSeconds : 0.0;
  };
  printf("\nMedians; 256 MiB a run in 64 KiB calls; ratios against the case's baseline\n");
  printf("%-28s %10s %8s %18s %8s\n", "case", "MiB/s", "ratio", "MiB/s client CPU", "ratio");
  for (const Case& c : kCases) {
    auto e = r.errors.find(c.name);
    if (e != r.errors.end()) {
      printf("%-28s failed: %s\n", c.name, e->second.c_str());
      continue;
    }
    auto f = r.figures.find(c.name);
    if (f == r.figures.end() || f->second.bytesPerSecond <= 0) continue;  // not selected
    char wallRatio[16] = "", cpuRatio[16] = "";
    auto b = c.baseline ? r.figures.find(c.baseline) : r.figures.end();
    if (b != r.figures.end() && b->second.bytesPerSecond > 0 && cpuRate(b->second) > 0) {
      snprintf(wallRatio, sizeof wallRatio, "%.2f", f->second.bytesPerSecond / b->second.bytesPerSecond);
      snprintf(cpuRatio, sizeof cpuRatio, "%.2f", cpuRate(f->second) / cpuRate(b->second));
    }
    printf("%-28s %10.1f %8s %18.1f %8s\n", c.name, f->second.bytesPerSecond / mib, wallRatio,
           cpuRate(f->second) / mib, cpuRatio);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The TLS peer writes through the library's socket calls, which raise
  // SIGPIPE when the client has gone; that ends its loop, not the run.
  signal(SIGPIPE, SIG_IGN);
  if (access(kOpenssl, X_OK) != 0) {
    fprintf(stderr, "%s is needed for the certificates\n", kOpenssl);
    return 1;
  }
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark(c.name, BM_Stream, c.kind, c.reading)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(kRepetitions)
        ->DisplayAggregatesOnly(true);
  }
  // Shuffled repetitions, so that a slow spell of the machine does not fall
  // on one case only; a flag given on the command line wins.
  std::vector<char*> args(argv, argv + argc);
  bool interleavingGiven = false;
  for (int i = 1; i < argc; i++)
    if (strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0) interleavingGiven = true;
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!interleavingGiven) args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (!gWork.make()) {
    gWork.removeAll();
    return 1;
  }
  SummaryReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                  : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printSummary(reporter);
  benchmark::Shutdown();
  gWork.removeAll();
  return 0;
}
