// A loopback proxy in front of Derby's network server, for tests that go
// past ACCRDB. It forwards every byte unchanged in both directions, except
// in the ACCRDB request, where it changes two things, in place and at the
// same lengths (nothing is reframed):
//  - the 8 bytes of PRDID, EBCDIC "DIVI4DI2", become EBCDIC "DNC10050":
//    Derby accepts at ACCRDB only a product ID "DNC" + 5 digits and answers
//    the driver's own with AGNPRMRM;
//  - the code points 0x2121 and 0x2120 become 0x2104 (PRDDTA): Derby
//    refuses those two parameters with CMDNSPRM and closes the connection,
//    while it reads PRDDTA and ignores it.
// The driver itself stays as it is; only what reaches Derby differs.
// In its TLS mode the proxy is the TLS server towards the client, with a
// certificate and key of the test's choosing, and talks to Derby in clear,
// so that the rewriting above works for TLS connections too.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace drdatest {

// Applies the two changes above to one complete DSS segment of a request
// (its 6-byte header included) when it carries ACCRDB; any other segment is
// left alone. The number of changes made (PRDID and code points) comes back.
int rewriteAccrdb(unsigned char* dss, size_t length);

class DrdaProxy {
 public:
  ~DrdaProxy() { stop(); }
  // Listens on 127.0.0.1 with a free port and forwards each connection to
  // 127.0.0.1:targetPort. recordPrefix non-empty: connection N writes the
  // bytes the client sent (as received, before the change) to
  // <prefix>.N.request and the server's bytes to <prefix>.N.reply.
  // listenPort non-zero: that port instead of a free one.
  bool start(int targetPort, const std::string& recordPrefix = std::string(), int listenPort = 0);
  // The same, with TLS towards the client: certificate (PEM, chain allowed)
  // and its private key (PEM). Derby is reached in clear, and only once the
  // client's handshake has passed.
  bool startTls(int targetPort, const std::string& certificateFile, const std::string& keyFile);
  void stop();

  int port() const { return port_; }
  // How many ACCRDB segments were changed since the start.
  int rewrittenAccrdbs() const { return rewritten_; }
  // Connections accepted since the start.
  int connections() const { return connections_; }
  // Request bytes passed on to the server since the start.
  long requestBytes() const { return requestBytes_; }
  // TLS handshakes with a client that failed since the start.
  int failedHandshakes() const { return failedHandshakes_; }
  // Connections whose two sockets both carry TCP_NODELAY.
  int noDelayConnections() const { return noDelayConnections_; }

 private:
  void acceptLoop();
  void forward(int client, int number);

  int listen_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  int target_ = 0;
  std::string prefix_;
  std::atomic<int> rewritten_{0};
  std::atomic<int> connections_{0};
  std::atomic<long> requestBytes_{0};
  std::atomic<int> failedHandshakes_{0};
  std::atomic<int> noDelayConnections_{0};
  void* tls_ = nullptr;  // the server context in TLS mode
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};

}  // namespace drdatest
