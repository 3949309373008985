// TLS client socket: the TCP connection of ZuTCPIP with a TLS handshake over
// the same descriptor. libssl and libcrypto are bound by name at run time.
// The records go through a BIO of our own on the descriptor: its sends never
// raise SIGPIPE, and its reads wait as the socket's time-outs say.
//
// Every method code gives TLS 1.2 or later (codes that can only mean SSLv2 or
// SSLv3 give no method); with validation on the server certificate must
// verify and carry the expected host name (by default the host connected to),
// which is also sent as SNI.
#pragma once
#include <cstdint>
#include <mutex>

#include "zusock.h"
#include "zusslmapper.h"

class ZuError;

// Errors of the TLS socket.
enum : uint16_t {
  ZU_ERR_TLS_SYSCALL = 5,  // read or write failed with the system-call error class
  ZU_ERR_TLS_HANDSHAKE = 7527,
  ZU_ERR_TLS_VERIFY_OTHER = 7528,  // verification code outside the known range
  ZU_ERR_TLS_HANDSHAKE_TIMEOUT = 7529,
  ZU_ERR_TLS_LIBRARY = 7530,      // libraries cannot be bound, or no randomness
  ZU_ERR_TLS_METHOD = 7531,       // no method for the code, or no context
  ZU_ERR_TLS_TRUST_STORE = 7532,  // validation on, trust store missing or unusable
  ZU_ERR_TLS_IO = 7533,
  ZU_ERR_TLS_VERIFY_BASE = 7532,  // + verification code 2..32
  ZU_ERR_TLS_VERIFY_APPLICATION = 7565,
  ZU_ERR_TLS_KEY_STORE = 7566,
  ZU_ERR_TLS_NO_RANDOM_DEVICE = 7567,
  ZU_ERR_TLS_HOST_NAME = 7568
};

class ZuSSLSock : public ZuTCPIP {
 public:
  ZuSSLSock();
  ~ZuSSLSock() override;

  // Settings, before openPipe.
  void setSSLLibName(const unsigned char* name);                                // null or empty: unchanged
  void setCryptoLibName(const unsigned char* name);                             // null or empty: unchanged
  int setTrustStore(const unsigned char* path, const unsigned char* password);  // 1 out of memory
  int setKeyStore(const unsigned char* path, const unsigned char* keyStorePassword,
                  const unsigned char* keyPassword);  // 1 out of memory
  // "#SERVERNAME#" (and no name at all) stand for the host part of the address.
  int setCertificateHostName(const unsigned char* name);  // null: 1, unchanged

  // 0, -1 (connection closed again) or -2: deadlineMs passed during the
  // connect or the handshake (closed again, nothing posted).
  int openPipe(const unsigned char* address) override;
  int closePipe() override;  // 0
  // 0, -1, -2 (deadlineMs passed with bytes unsent), -13.
  int writePipe(const unsigned char* data, uint32_t length, int outOfBand) override;
  int readPipe(unsigned char* buffer, uint32_t length, uint32_t* received, int shortWait) override;
  // Forgets the TCP record; the TLS connection is left alone and no read or
  // write touches the descriptor again (-13 until the next open).
  void reset() override;

  // Protocol version of the open TLS connection ("TLSv1.3"), "" when none.
  const char* protocolVersion();

  // 1 accepted (only success), 0 refused with the error number to post.
  static int process_error_code(long code, uint16_t* errorNumber);

  int32_t validateServerCertificate = 1;  // 0: no validation and no host check
  int32_t methodCode = 4;                 // 2, 3, 4: TLS 1.2 or later; 0, 1: SSLv2/SSLv3, refused
  // How long the whole handshake may take (7529 posted when it ends it);
  // deadlineMs, when earlier, ends it with -2 and nothing posted.
  int32_t handshakeTimeoutSec = 30;
  int32_t handshakeTimeoutUsec = 0;
  uint64_t optionBits = 0;  // context options; the set-up adds those below TLS 1.2

  // TLS moves data in pieces of this size.
  static const uint32_t PIECE = 16300;

 private:
  friend struct ZuTlsCallScope;
  friend struct ZuTlsChannel;
  friend int zuTlsVerifyCallback(int, ZuTlsX509StoreCtx*);
  friend int zuTlsPasswordCallback(char*, int, int, void*);

  int initSSL();
  int openSSL();  // 0, -1 or ZU_NET_TIMEOUT
  // The handshake, non-blocking, each wait polled until the earlier of the
  // handshake time-out and deadlineMs. 1 done, else the failed SSL_connect's
  // result; *ended: 0, or the code of the wait that ended it.
  int handshake(int* ended);
  void closeSSL();
  int writeSSL(const unsigned char* data, uint32_t length);
  int readSSL(unsigned char* buffer, uint32_t length, uint32_t* received);
  long checkPeerCertificateHostName();
  const ZuTlsMethod* getSSLMethod();
  int handle_pkcs12(const char* path, const char* password, ZuTlsX509** certificate, ZuTlsPkey** key,
                    ZuTlsStack** caList);
  void freePkcs12Parts(ZuTlsX509* certificate, ZuTlsPkey* key, ZuTlsStack* caList);
  int seed_prng();
  int seed_prng_devrandom(int bytes);
  int handle_read_timeout();
  // Waits, without the call lock, until the descriptor is readable: ZU_NET_OK or the failed wait's code.
  int waitForRecord();
  // The connection's BIO over the TCP descriptor: sends never raise SIGPIPE,
  // reads wait as waitBounded says. Null when the library cannot make one.
  ZuTlsBio* makeChannel();
  int channelWrite(ZuTlsBio* bio, const char* data, int length);
  int channelRead(ZuTlsBio* bio, char* buffer, int length);
  int loadKeyStore();
  int loadTrustStore();
  int setExpectedHost();
  // Host name the certificate must carry: the set name, or the host part of
  // the address for "#SERVERNAME#" and no name. Written to out (NUL-ended).
  void expectedHost(char* out, uint32_t size) const;
  ZuError* post(uint16_t number, const char* sqlstate, uint16_t stateId, int always);

 public:
  // Not used by the socket itself: a PEM certificate or private key from a file, null on failure.
  ZuTlsX509* load_cert(const char* path, const char* password);
  ZuTlsPkey* load_key(const char* path, const char* password);

 private:
  ZuTlsCtx* context = nullptr;
  ZuTlsSsl* ssl = nullptr;
  ZuTlsBioMethod* channelMethod = nullptr;  // made once, freed with the socket
  char* trustStorePath = nullptr;
  char* trustStorePassword = nullptr;
  char* keyStorePath = nullptr;
  char* keyStorePassword = nullptr;
  char* keyPassword = nullptr;
  char* certificateHostName = nullptr;
  char* addressText = nullptr;
  ZuSSLCallMapper sslMapper;
  ZuCryptoCallMapper cryptoMapper;
  char sslLibName[ZU_LIBNAME_MAX + 1];     // "": the default library
  char cryptoLibName[ZU_LIBNAME_MAX + 1];  // "": the default library

  // Wait before each read of the TLS channel (set around one library call).
  int waitBounded = 0;
  int32_t waitSec = 0;
  int32_t waitUsec = 0;
  int waitResult = 0;  // last failed wait: -3 time-out, -13 lost, -1 error
  // The library's connection object is not safe for two threads at once, and
  // a cancel writes from another thread while a read waits: every library
  // call on it holds this lock, and reads wait for data outside it.
  std::mutex callLock;
  int readNoWait = 0;  // the channel answers "retry" instead of blocking
  int sendNoWait = 0;  // the same for sends (handshake, shutdown)
  int sendTimedOut = 0;  // a send of the channel waited until deadlineMs
  int peerClosed = 0;  // a read of the channel found end of file
  int channelEof = 0;  // the same, kept for the connection's life (the library asks)
};
