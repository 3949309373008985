#include "zusslsock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zuconvert.h"
#include "zuerror.h"
#include "zulock.h"
#include "zumemory.h"
#include "zustrcopy.h"

namespace {

const char* const kServerNameMarker = "#SERVERNAME#";

// The socket whose library call runs on this thread. The library's callbacks
// get only the library's own objects: they need the socket's bound entry
// points before they can read the socket out of them, and they run only
// inside such a call.
thread_local ZuSSLSock* tlsCurrentSocket = nullptr;

// Type of the connection's BIO: a source/sink over a descriptor, numbered
// where the library's own types end (it hands out the numbers above).
const int kChannelType = ZU_TLS_BIO_TYPE_START | ZU_TLS_BIO_TYPE_SOURCE_SINK | ZU_TLS_BIO_TYPE_DESCRIPTOR;

ZuCriticalSection& sslInitMutex() {
  static ZuCriticalSection mutex;
  return mutex;
}

// Null (memory error pending) when the copy cannot be made.
char* dupText(const unsigned char* text) { return reinterpret_cast<char*>(uxUnicodeDup(text)); }

// Secrets are wiped before their memory goes back.
void wipeFree(char*& text) {
  if (text) {
    explicit_bzero(text, strlen(text));
    ramFree(text);
  }
  text = nullptr;
}

// Replaces *field with a copy of value (null stays null): 0, or 1 out of memory.
int replaceText(char*& field, const unsigned char* value) {
  wipeFree(field);
  if (!value) return 0;
  field = dupText(value);
  return field ? 0 : 1;
}

int copyPassword(char* buffer, int size, const char* password) {
  if (size <= 0) return 0;
  if (!password) {
    buffer[0] = 0;
    return 0;
  }
  strCopy(reinterpret_cast<unsigned char*>(buffer), static_cast<ZUSIZE_T>(size),
          reinterpret_cast<const unsigned char*>(password));
  return static_cast<int>(strlen(buffer));
}

int textPasswordCallback(char* buffer, int size, int, void* userdata) {
  return copyPassword(buffer, size, static_cast<const char*>(userdata));
}

int isIpLiteral(const char* host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

int randomDeviceExists() {
  return access("/dev/random", F_OK) == 0 || access("/dev/urandom", F_OK) == 0 || access("/dev/srandom", F_OK) == 0;
}

// Errors after which the library's socket BIO asks for a retry; kept so that
// the library sees the same as over its own BIO.
int transientSocketError(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == ENOTCONN || err == EPROTO || err == EINPROGRESS ||
         err == EALREADY;
}

int errorListHoldsError() {
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  return list && list->getCount() > 0;
}

}  // namespace

int zuTlsPasswordCallback(char* buffer, int size, int rwflag, void* userdata);
int zuTlsVerifyCallback(int preverifyOk, ZuTlsX509StoreCtx* storeContext);

// Around every library call that may reach the connection's BIO or the
// verification callback: names the socket for them. No signal work is
// needed: the BIO sends with MSG_NOSIGNAL.
struct ZuTlsCallScope {
  explicit ZuTlsCallScope(ZuSSLSock* socket) : previous(tlsCurrentSocket) { tlsCurrentSocket = socket; }
  ~ZuTlsCallScope() { tlsCurrentSocket = previous; }
  ZuTlsCallScope(const ZuTlsCallScope&) = delete;
  ZuTlsCallScope& operator=(const ZuTlsCallScope&) = delete;

  ZuSSLSock* previous;
};

// The entry points of the connection's BIO. The BIO's data is its socket;
// the push, pop and flush that the library's buffering BIO passes on, and the
// destruction in SSL_free, need no socket and may come outside a call scope.
struct ZuTlsChannel {
  static ZuSSLSock* owner(ZuTlsBio* bio) {
    ZuSSLSock* current = tlsCurrentSocket;
    if (!current) return nullptr;
    auto* socket = static_cast<ZuSSLSock*>(current->cryptoMapper.bio_get_data(bio));
    return socket == current ? socket : nullptr;
  }
  static int write(ZuTlsBio* bio, const char* data, int length) {
    ZuSSLSock* socket = owner(bio);
    if (!socket) {
      errno = EBADF;
      return -1;
    }
    return socket->channelWrite(bio, data, length);
  }
  static int read(ZuTlsBio* bio, char* buffer, int length) {
    ZuSSLSock* socket = owner(bio);
    if (!socket) {
      errno = EBADF;
      return -1;
    }
    return socket->channelRead(bio, buffer, length);
  }
  // Answers as the library's socket BIO does.
  static long ctrl(ZuTlsBio* bio, int command, long, void* parg) {
    switch (command) {
      case ZU_TLS_BIO_CTRL_FLUSH:  // nothing is buffered here
      case ZU_TLS_BIO_CTRL_DUP:
      case ZU_TLS_BIO_CTRL_SET_CLOSE:  // the descriptor is never closed here, whatever is asked
        return 1;
      case ZU_TLS_BIO_CTRL_GET_CLOSE:
        return ZU_TLS_BIO_NOCLOSE;
      case ZU_TLS_BIO_CTRL_EOF: {
        ZuSSLSock* socket = owner(bio);
        return socket && socket->channelEof ? 1 : 0;
      }
      case ZU_TLS_BIO_C_GET_FD: {
        ZuSSLSock* socket = owner(bio);
        int fd = socket ? socket->socketDescriptor() : -1;
        if (parg && fd >= 0) *static_cast<int*>(parg) = fd;
        return fd;
      }
      default:  // push, pop and the rest
        return 0;
    }
  }
  static int create(ZuTlsBio*) { return 1; }   // data and init are set by makeChannel
  static int destroy(ZuTlsBio*) { return 1; }  // the descriptor stays the TCP socket's
};

int zuTlsPasswordCallback(char* buffer, int size, int, void* userdata) {
  auto* socket = static_cast<ZuSSLSock*>(userdata);
  const char* password = socket && socket->keyPassword && *socket->keyPassword ? socket->keyPassword : nullptr;
  return copyPassword(buffer, size, password);
}

int zuTlsVerifyCallback(int preverifyOk, ZuTlsX509StoreCtx* storeContext) {
  ZuSSLSock* socket = tlsCurrentSocket;
  if (!socket) return preverifyOk;
  int index = socket->sslMapper.ssl_get_ex_data_x509_store_ctx_idx();
  auto* ssl = static_cast<ZuTlsSsl*>(socket->cryptoMapper.x509_store_ctx_get_ex_data(storeContext, index));
  if (!ssl || socket->sslMapper.ssl_get_ex_data(ssl, 0) != socket) return preverifyOk;
  if (!socket->validateServerCertificate) return 1;
  if (preverifyOk) return 1;
  int code = socket->cryptoMapper.x509_store_ctx_get_error(storeContext);
  uint16_t number = 0;
  if (code == 0 || ZuSSLSock::process_error_code(code, &number)) return 0;
  // A host mismatch is posted after the handshake, whatever reportErrors says.
  if (number == ZU_ERR_TLS_HOST_NAME) return 0;
  // The refusal is a failed connection like the handshake's own error, so
  // the first record already carries the connection's SQLSTATE.
  if (socket->reportErrors && socket->sslMapper.ssl_get_verify_mode(ssl) != 0)
    zuSetState(addError(number), "08001", 21);
  return 0;
}

ZuSock* zuCreateTLSSocket() { return new ZuSSLSock; }

ZuSSLSock::ZuSSLSock() {
  readTimeoutSec = 0;
  readTimeoutUsec = 0;
  connected = 0;
  reportErrors = 1;
  sslLibName[0] = 0;
  cryptoLibName[0] = 0;
}

ZuSSLSock::~ZuSSLSock() {
  closeSSL();
  ZuTCPIP::closePipe();  // nothing after reset(); otherwise the descriptor is not leaked
  if (context && sslMapper.isBound()) sslMapper.ssl_ctx_free(context);
  context = nullptr;
  if (channelMethod && cryptoMapper.isBound()) cryptoMapper.bio_meth_free(channelMethod);  // no BIO of it is left
  channelMethod = nullptr;
  wipeFree(trustStorePath);
  wipeFree(trustStorePassword);
  wipeFree(keyStorePath);
  wipeFree(keyStorePassword);
  wipeFree(keyPassword);
  wipeFree(certificateHostName);
  wipeFree(addressText);
}

void ZuSSLSock::setSSLLibName(const unsigned char* name) {
  if (!name || !*name) return;
  strCopy(reinterpret_cast<unsigned char*>(sslLibName), sizeof sslLibName, name);
}

void ZuSSLSock::setCryptoLibName(const unsigned char* name) {
  if (!name || !*name) return;
  strCopy(reinterpret_cast<unsigned char*>(cryptoLibName), sizeof cryptoLibName, name);
}

int ZuSSLSock::setTrustStore(const unsigned char* path, const unsigned char* password) {
  int failed = replaceText(trustStorePath, path);
  failed |= replaceText(trustStorePassword, password);
  return failed;
}

int ZuSSLSock::setKeyStore(const unsigned char* path, const unsigned char* keyStorePass, const unsigned char* keyPass) {
  int failed = replaceText(keyStorePath, path);
  failed |= replaceText(keyStorePassword, keyStorePass);
  failed |= replaceText(keyPassword, keyPass);
  return failed;
}

int ZuSSLSock::setCertificateHostName(const unsigned char* name) {
  if (!name) return 1;
  char* copy = dupText(name);
  if (!copy) return 1;
  wipeFree(certificateHostName);
  certificateHostName = copy;
  return 0;
}

ZuError* ZuSSLSock::post(uint16_t number, const char* sqlstate, uint16_t stateId, int always) {
  if (!always && !reportErrors) return nullptr;
  return zuSetState(addError(number), sqlstate, stateId);
}

int ZuSSLSock::openPipe(const unsigned char* address) {
  if (address) {
    char* copy = dupText(address);
    if (!copy) return -1;
    wipeFree(addressText);
    addressText = copy;
  }
  if (initSSL()) return -1;
  closeSSL();  // a second open without a close must not leak the first connection
  int rc = ZuTCPIP::openPipe(address);
  if (rc) return rc == ZU_NET_TIMEOUT ? ZU_NET_TIMEOUT : ZU_NET_ERROR;
  rc = openSSL();
  if (rc) {
    closePipe();
    return rc == ZU_NET_TIMEOUT ? ZU_NET_TIMEOUT : ZU_NET_ERROR;
  }
  return 0;
}

int ZuSSLSock::closePipe() {
  closeSSL();
  ZuTCPIP::closePipe();
  return 0;
}

void ZuSSLSock::reset() { ZuTCPIP::reset(); }

const ZuTlsMethod* ZuSSLSock::getSSLMethod() {
  switch (methodCode) {
    case 2:  // asked for TLS 1.0: the negotiating method, held to TLS 1.2 and later
    case 3:
    case 4:
      return sslMapper.tls_client_method();
    default:  // 0 and 1 can only mean SSLv2 and SSLv3
      return nullptr;
  }
}

int ZuSSLSock::initSSL() {
  if (context) return 0;
  ZuCritGuard guard(sslInitMutex());
  if (!cryptoMapper.isBound()) {
    const char* name = *cryptoLibName ? cryptoLibName : ZU_TLS_DEFAULT_CRYPTO_LIB;
    if (cryptoMapper.initialize(reinterpret_cast<const unsigned char*>(name))) {
      post(ZU_ERR_TLS_LIBRARY, "08001", 21, 1);
      return -1;
    }
  }
  if (!sslMapper.isBound()) {
    const char* name = *sslLibName ? sslLibName : ZU_TLS_DEFAULT_SSL_LIB;
    if (sslMapper.initialize(reinterpret_cast<const unsigned char*>(name))) {
      post(ZU_ERR_TLS_LIBRARY, "08001", 21, 1);
      return -1;
    }
  }
  if (sslMapper.ssl_library_init() != 1) {
    post(ZU_ERR_TLS_LIBRARY, "08001", 21, 0);
    return -1;
  }
  sslMapper.ssl_load_error_strings();
  if (!seed_prng()) {
    post(ZU_ERR_TLS_LIBRARY, "08001", 21, 0);
    return -1;
  }
  cryptoMapper.openssl_add_all_algorithms_conf();
  const ZuTlsMethod* method = getSSLMethod();
  if (!method) {
    post(ZU_ERR_TLS_METHOD, "08001", 21, 0);
    return -1;
  }
  ZuTlsCtx* ctx = sslMapper.ssl_ctx_new(method);
  if (!ctx || !sslMapper.ssl_ctx_set_min_tls12(ctx)) {
    if (ctx) sslMapper.ssl_ctx_free(ctx);
    cryptoMapper.err_clear_error();
    post(ZU_ERR_TLS_METHOD, "08001", 21, 0);
    return -1;
  }
  // Backs the minimum version, and keeps compression and renegotiation off.
  optionBits |= ZU_TLS_OP_NO_SSLv3 | ZU_TLS_OP_NO_TLSv1 | ZU_TLS_OP_NO_TLSv1_1 | ZU_TLS_OP_NO_COMPRESSION |
                ZU_TLS_OP_NO_RENEGOTIATION;
  sslMapper.ssl_ctx_set_options(ctx, optionBits);
  // The callback reads the key password from the socket at the time of use.
  sslMapper.ssl_ctx_set_default_password_cb(ctx, zuTlsPasswordCallback);
  sslMapper.ssl_ctx_set_default_passwd_cb_userdata(ctx, this);
  context = ctx;
  return 0;
}

int ZuSSLSock::seed_prng() {
  if (cryptoMapper.rand_status() == 1) return 1;
  if (seed_prng_devrandom(32)) return 1;
  cryptoMapper.rand_poll();
  return cryptoMapper.rand_status() == 1 ? 1 : 0;
}

int ZuSSLSock::seed_prng_devrandom(int bytes) { return cryptoMapper.rand_load_file("/dev/urandom", bytes) > 0 ? 1 : 0; }

int ZuSSLSock::handle_pkcs12(const char* path, const char* password, ZuTlsX509** certificate, ZuTlsPkey** key,
                             ZuTlsStack** caList) {
  *certificate = nullptr;
  *key = nullptr;
  *caList = nullptr;
  if (!path || !*path) return 0;
  ZuTlsBio* file = cryptoMapper.bio_new(cryptoMapper.bio_s_file());
  if (!file) return 0;
  if (cryptoMapper.bio_ctrl(file, ZU_TLS_BIO_C_SET_FILENAME, ZU_TLS_BIO_CLOSE_READ, const_cast<char*>(path)) <= 0) {
    cryptoMapper.bio_free(file);
    return 0;
  }
  ZuTlsPkcs12* p12 = cryptoMapper.d2i_pkcs12_bio(file, nullptr);
  cryptoMapper.bio_free(file);
  if (!p12) return 0;
  int parsed = cryptoMapper.pkcs12_parse(p12, password, key, certificate, caList) == 1;
  cryptoMapper.pkcs12_free(p12);
  if (!parsed) {
    freePkcs12Parts(*certificate, *key, *caList);
    *certificate = nullptr;
    *key = nullptr;
    *caList = nullptr;
    return 0;
  }
  return 1;
}

void ZuSSLSock::freePkcs12Parts(ZuTlsX509* certificate, ZuTlsPkey* key, ZuTlsStack* caList) {
  if (certificate) cryptoMapper.x509_free(certificate);
  if (key) cryptoMapper.evp_pkey_free(key);
  if (caList) cryptoMapper.openssl_sk_pop_free(caList, cryptoMapper.x509FreeFunction());
}

int ZuSSLSock::loadKeyStore() {
  if (!keyStorePath || !*keyStorePath) return 0;
  int certificateOk = sslMapper.ssl_ctx_use_certificate_chain_file(context, keyStorePath) == 1 ||
                      sslMapper.ssl_ctx_use_certificate_file(context, keyStorePath, ZU_TLS_FILETYPE_PEM) == 1 ||
                      sslMapper.ssl_ctx_use_certificate_file(context, keyStorePath, ZU_TLS_FILETYPE_ASN1) == 1;
  int keyOk = sslMapper.ssl_ctx_use_privatekey_file(context, keyStorePath, ZU_TLS_FILETYPE_PEM) == 1 ||
              sslMapper.ssl_ctx_use_privatekey_file(context, keyStorePath, ZU_TLS_FILETYPE_ASN1) == 1;
  if (certificateOk && keyOk) return 0;
  cryptoMapper.err_clear_error();
  ZuTlsX509* certificate;
  ZuTlsPkey* key;
  ZuTlsStack* caList;
  int usable = 0;
  if (handle_pkcs12(keyStorePath, keyStorePassword, &certificate, &key, &caList)) {
    usable = 1;
    if (certificate && sslMapper.ssl_ctx_use_certificate(context, certificate) != 1) usable = 0;
    if (usable && key && sslMapper.ssl_ctx_use_privatekey(context, key) != 1) usable = 0;
    if (usable && sslMapper.ssl_ctx_check_private_key(context) != 1) usable = 0;
  }
  freePkcs12Parts(certificate, key, caList);
  if (usable) return 0;
  cryptoMapper.err_clear_error();
  post(ZU_ERR_TLS_KEY_STORE, "28000", 46, 0);
  return -1;
}

int ZuSSLSock::loadTrustStore() {
  if (!trustStorePath || !*trustStorePath) {
    post(ZU_ERR_TLS_TRUST_STORE, "28000", 46, 1);
    return -1;
  }
  ZuTlsX509* certificate;
  ZuTlsPkey* key;
  ZuTlsStack* caList;
  int ok;
  if (handle_pkcs12(trustStorePath, trustStorePassword, &certificate, &key, &caList)) {
    ok = 1;
    int count = caList ? cryptoMapper.sk_num(caList) : 0;
    if (count > 0) {
      ZuTlsX509Store* store = cryptoMapper.x509_store_new();
      if (!store) {
        ok = 0;
      } else {
        for (int i = 0; i < count; i++)
          cryptoMapper.x509_store_add_cert(store, static_cast<ZuTlsX509*>(cryptoMapper.sk_value(caList, i)));
        sslMapper.ssl_ctx_set_cert_store(context, store);  // the context owns it now
      }
    }
  } else {
    cryptoMapper.err_clear_error();
    ok = sslMapper.ssl_ctx_load_verify_locations(context, trustStorePath, nullptr) == 1;
  }
  freePkcs12Parts(certificate, key, caList);
  if (ok) return 0;
  cryptoMapper.err_clear_error();
  post(ZU_ERR_TLS_TRUST_STORE, "28000", 46, 0);
  return -1;
}

void ZuSSLSock::expectedHost(char* out, uint32_t size) const {
  out[0] = 0;
  if (certificateHostName && *certificateHostName && strcmp(certificateHostName, kServerNameMarker) != 0) {
    strCopy(reinterpret_cast<unsigned char*>(out), size, reinterpret_cast<const unsigned char*>(certificateHostName));
    return;
  }
  if (!addressText) return;
  const char* comma = strchr(addressText, ',');
  size_t length = comma ? static_cast<size_t>(comma - addressText) : strlen(addressText);
  strCopy(reinterpret_cast<unsigned char*>(out), size, reinterpret_cast<const unsigned char*>(addressText),
          static_cast<ZUSIZE_T>(length));
  if (char* zone = strchr(out, '%')) *zone = 0;  // an IPv6 zone is no part of the name
}

int ZuSSLSock::setExpectedHost() {
  char host[ZU_LIBNAME_MAX + 1];
  expectedHost(host, sizeof host);
  if (!*host) return 0;
  int ip = isIpLiteral(host);
  if (validateServerCertificate) {
    int ok;
    if (ip) {
      ok = cryptoMapper.x509_verify_param_set1_ip_asc(sslMapper.ssl_get0_param(ssl), host) == 1;
    } else {
      sslMapper.ssl_set_hostflags(ssl, ZU_TLS_CHECK_NO_WILDCARDS);
      ok = sslMapper.ssl_set1_host(ssl, host) == 1;
    }
    if (!ok) {
      cryptoMapper.err_clear_error();
      post(ZU_ERR_TLS_HOST_NAME, "28000", 46, 1);
      return -1;
    }
  }
  // Server name indication; never for an address.
  if (!ip) sslMapper.ssl_ctrl(ssl, ZU_TLS_CTRL_SET_TLSEXT_HOSTNAME, ZU_TLS_TLSEXT_NAMETYPE_HOST, host);
  return 0;
}

int ZuSSLSock::openSSL() {
  cryptoMapper.err_clear_error();
  if (loadKeyStore()) return -1;
  if (validateServerCertificate) {
    sslMapper.ssl_ctx_set_verify(context, ZU_TLS_VERIFY_PEER, zuTlsVerifyCallback);
    if (loadTrustStore()) return -1;
  } else {
    sslMapper.ssl_ctx_set_verify(context, ZU_TLS_VERIFY_NONE, zuTlsVerifyCallback);
  }
  ssl = sslMapper.ssl_new(context);
  if (!ssl) return -1;
  // The channel waits with poll and then reads: the descriptor must block.
  int fd = socketDescriptor();
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  ZuTlsBio* bio = makeChannel();
  if (!bio) {
    cryptoMapper.err_clear_error();
    post(ZU_ERR_TLS_HANDSHAKE, "08001", 21, 0);
    return -1;
  }
  sslMapper.ssl_set_bio(ssl, bio, bio);  // both directions; the connection owns it now
  channelEof = 0;
  peerClosed = 0;
  sslMapper.ssl_set_ex_data(ssl, 0, this);
  if (setExpectedHost()) return -1;

  int ended = 0;
  int rc = handshake(&ended);
  if (rc != 1) {
    cryptoMapper.err_clear_error();
    // The request's deadline: the owner's time-out, nothing posted.
    if (ended == ZU_NET_TIMEOUT) return ZU_NET_TIMEOUT;
    long verifyCode = validateServerCertificate ? sslMapper.ssl_get_verify_result(ssl) : 0;
    if (verifyCode == 62 || verifyCode == 64) post(ZU_ERR_TLS_HOST_NAME, "28000", 46, 1);
    if (ended == ZU_NET_SHORTWAIT)
      post(ZU_ERR_TLS_HANDSHAKE_TIMEOUT, "08001", 21, 0);
    else if (errorListHoldsError() || randomDeviceExists())
      post(ZU_ERR_TLS_HANDSHAKE, "08001", 21, 0);
    else
      post(ZU_ERR_TLS_NO_RANDOM_DEVICE, "08001", 21, 0);
    return -1;
  }
  if (!validateServerCertificate) return 0;
  long code = checkPeerCertificateHostName();
  if (code == 0) return 0;
  if (code == 50) {
    post(ZU_ERR_TLS_HOST_NAME, "28000", 46, 1);
    return -1;
  }
  uint16_t number = 0;
  if (process_error_code(code, &number)) return 0;
  post(number, "08001", 21, 1);
  return -1;
}

int ZuSSLSock::handshake(int* ended) {
  *ended = 0;
  // A handshake time-out of 0 is none; the deadline, when earlier, rules.
  const int64_t handshakeEnd =
      handshakeTimeoutSec > 0 || handshakeTimeoutUsec > 0 ? waitEnd(handshakeTimeoutSec, handshakeTimeoutUsec) : -1;
  const int64_t deadline = deadlineEnd();
  const bool deadlineFirst = deadline >= 0 && (handshakeEnd < 0 || deadline <= handshakeEnd);
  const int64_t end = deadlineFirst ? deadline : handshakeEnd;
  ZuTlsCallScope scope(this);
  for (;;) {
    int rc, kind;
    readNoWait = 1;
    sendNoWait = 1;
    cryptoMapper.err_clear_error();
    rc = sslMapper.ssl_connect(ssl);
    kind = rc == 1 ? 0 : sslMapper.ssl_get_error(ssl, rc);
    readNoWait = 0;
    sendNoWait = 0;
    if (rc == 1) return 1;
    if (kind != ZU_TLS_ERROR_WANT_READ && kind != ZU_TLS_ERROR_WANT_WRITE) return rc;
    int err = 0;
    int r = waitUntil(kind == ZU_TLS_ERROR_WANT_READ ? POLLIN : POLLOUT, end, &err);
    if (r > 0) continue;  // ready, or an error condition that the next step reports
    if (r == 0) {
      systemError = ETIMEDOUT;
      *ended = deadlineFirst ? ZU_NET_TIMEOUT : ZU_NET_SHORTWAIT;
    } else {
      systemError = err;
      *ended = ZU_NET_ERROR;
    }
    return rc;
  }
}

long ZuSSLSock::checkPeerCertificateHostName() {
  char host[ZU_LIBNAME_MAX + 1];
  expectedHost(host, sizeof host);
  if (!*host) return 50;
  ZuTlsX509* peer = sslMapper.ssl_get1_peer_certificate(ssl);
  if (!peer) return 50;
  // The library's matching: DNS names, the common name only when there is no DNS name; no wildcards.
  int match = isIpLiteral(host)
                  ? cryptoMapper.x509_check_ip_asc(peer, host, 0)
                  : cryptoMapper.x509_check_host(peer, host, strlen(host), ZU_TLS_CHECK_NO_WILDCARDS, nullptr);
  cryptoMapper.x509_free(peer);
  if (match != 1) return 50;
  return sslMapper.ssl_get_verify_result(ssl);
}

int ZuSSLSock::process_error_code(long code, uint16_t* errorNumber) {
  if (code == 0) {
    *errorNumber = 0;
    return 1;
  }
  if (code >= 2 && code <= 32)
    *errorNumber = static_cast<uint16_t>(ZU_ERR_TLS_VERIFY_BASE + code);
  else if (code == 50)
    *errorNumber = ZU_ERR_TLS_VERIFY_APPLICATION;
  else if (code == 62 || code == 64)  // host name or address mismatch found by the library
    *errorNumber = ZU_ERR_TLS_HOST_NAME;
  else
    *errorNumber = ZU_ERR_TLS_VERIFY_OTHER;
  return 0;
}

ZuTlsBio* ZuSSLSock::makeChannel() {
  if (!channelMethod) {
    ZuTlsBioMethod* method = cryptoMapper.bio_meth_new(kChannelType, "zu socket");
    if (!method) return nullptr;
    if (cryptoMapper.bio_meth_set_write(method, ZuTlsChannel::write) != 1 ||
        cryptoMapper.bio_meth_set_read(method, ZuTlsChannel::read) != 1 ||
        cryptoMapper.bio_meth_set_ctrl(method, ZuTlsChannel::ctrl) != 1 ||
        cryptoMapper.bio_meth_set_create(method, ZuTlsChannel::create) != 1 ||
        cryptoMapper.bio_meth_set_destroy(method, ZuTlsChannel::destroy) != 1) {
      cryptoMapper.bio_meth_free(method);
      return nullptr;
    }
    channelMethod = method;
  }
  ZuTlsBio* bio = cryptoMapper.bio_new(channelMethod);
  if (!bio) return nullptr;
  cryptoMapper.bio_set_data(bio, this);
  cryptoMapper.bio_set_init(bio, 1);
  return bio;
}

// Sends all of it unless the send fails; a part sent before a failure is
// reported as written, so that the library never sends it twice.
int ZuSSLSock::channelWrite(ZuTlsBio* bio, const char* data, int length) {
  cryptoMapper.bio_clear_flags(bio, ZU_TLS_BIO_FLAGS_RETRY_ALL);
  if (length <= 0) return 0;
  int fd = socketDescriptor();
  if (fd < 0) {  // after reset() the descriptor is someone else's
    errno = EBADF;
    return -1;
  }
  // With a deadline a send that cannot go on waits for what is left of it;
  // with sendNoWait it asks the library to retry instead.
  const bool waitsHere = !sendNoWait && deadlineMs != 0;
  const int flags = MSG_NOSIGNAL | (sendNoWait || deadlineMs ? MSG_DONTWAIT : 0);
  int sent = 0;
  while (sent < length) {
    ssize_t n = send(fd, data + sent, static_cast<size_t>(length - sent), flags);
    if (n > 0) {
      sent += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && waitsHere && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int err = 0;
      int r = waitUntil(POLLOUT, deadlineEnd(), &err);
      if (r > 0) continue;
      if (r == 0) {
        sendTimedOut = 1;
        systemError = ETIMEDOUT;
        if (sent > 0) break;
        errno = ETIMEDOUT;
        return -1;
      }
      errno = err;
    }
    if (sent > 0) break;  // the failure shows on the next call
    if (n == 0) return 0;
    int err = errno;
    if (transientSocketError(err))
      cryptoMapper.bio_set_flags(bio, ZU_TLS_BIO_FLAGS_WRITE | ZU_TLS_BIO_FLAGS_SHOULD_RETRY);
    else
      systemError = err;
    errno = err;
    return -1;
  }
  return sent;
}

// With a bounded wait, data that is there already is taken without one;
// otherwise the wait (handle_read_timeout) comes first. A failed wait ends
// the read with -1 and its code in waitResult; end of file gives 0.
int ZuSSLSock::channelRead(ZuTlsBio* bio, char* buffer, int length) {
  cryptoMapper.bio_clear_flags(bio, ZU_TLS_BIO_FLAGS_RETRY_ALL);
  if (length <= 0) return 0;
  int fd = socketDescriptor();
  if (fd < 0) {  // after reset() the descriptor is someone else's
    waitResult = connectionLost(0);
    return -1;
  }
  int flags = waitBounded || readNoWait ? MSG_DONTWAIT : 0;
  for (;;) {
    ssize_t n = recv(fd, buffer, static_cast<size_t>(length), flags);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
      peerClosed = 1;
      channelEof = 1;
      return 0;
    }
    int err = errno;
    if (err == EINTR) continue;
    if (readNoWait && (err == EAGAIN || err == EWOULDBLOCK)) {
      // readSSL waits outside the call lock and asks again.
      cryptoMapper.bio_set_flags(bio, ZU_TLS_BIO_FLAGS_READ | ZU_TLS_BIO_FLAGS_SHOULD_RETRY);
      errno = err;
      return -1;
    }
    if (flags && (err == EAGAIN || err == EWOULDBLOCK)) {
      if (handle_read_timeout() != 1) return -1;
      flags = 0;
      continue;
    }
    if (transientSocketError(err))
      cryptoMapper.bio_set_flags(bio, ZU_TLS_BIO_FLAGS_READ | ZU_TLS_BIO_FLAGS_SHOULD_RETRY);
    else
      systemError = err;
    errno = err;
    return -1;
  }
}

int ZuSSLSock::waitForRecord() {
  if (socketDescriptor() < 0) return connectionLost(0);
  int err = 0;
  int r = waitUntil(POLLIN, waitBounded ? waitEnd(waitSec, waitUsec) : deadlineEnd(), &err);
  if (r > 0) return ZU_NET_OK;  // a hang-up or error shows in the read
  if (r == 0) return ZU_NET_SHORTWAIT;
  return mapSystemError(err, MAP_PEEK, 0);
}

int ZuSSLSock::handle_read_timeout() {
  if (!waitBounded) return 1;
  int rc = peekFor(waitSec, waitUsec);
  if (rc == ZU_NET_OK) return 1;
  waitResult = rc;
  return rc;
}

void ZuSSLSock::closeSSL() {
  if (ssl) {
    // After reset() the descriptor belongs to someone else: nothing is sent on it.
    if (connection) {
      ZuTlsCallScope scope(this);
      std::lock_guard<std::mutex> hold(callLock);
      // The close notice goes only if the peer's window takes it: a peer
      // that stopped reading must not hold the close.
      sendNoWait = 1;
      sslMapper.ssl_shutdown(ssl);
      sendNoWait = 0;
    }
    std::lock_guard<std::mutex> hold(callLock);
    sslMapper.ssl_free(ssl);
    cryptoMapper.err_clear_error();
  }
  ssl = nullptr;
}

int ZuSSLSock::writePipe(const unsigned char* data, uint32_t length, int) {
  shortWaitExpired = 0;
  // After reset() the descriptor belongs to someone else: nothing goes on it.
  if (!ssl || !connection) {
    postNetError(ZU_ERR_NET_LOST);
    connected = 0;
    return ZU_NET_LOST;
  }
  if (isLogging()) logDataStream(data, length, ZU_TRACE_SEND, 0);
  return writeSSL(data, length);
}

int ZuSSLSock::writeSSL(const unsigned char* data, uint32_t length) {
  uint32_t offset = 0;
  ZuTlsCallScope scope(this);
  std::lock_guard<std::mutex> hold(callLock);
  sendTimedOut = 0;
  while (offset < length) {
    uint32_t piece = length - offset < PIECE ? length - offset : PIECE;
    cryptoMapper.err_clear_error();
    int written = sslMapper.ssl_write(ssl, data + offset, static_cast<int>(piece));
    if (written <= 0) {
      int kind = sslMapper.ssl_get_error(ssl, written);
      cryptoMapper.err_clear_error();
      if (sendTimedOut) return ZU_NET_TIMEOUT;  // nothing posted: the owner's time-out
      if (kind == ZU_TLS_ERROR_SYSCALL) post(ZU_ERR_TLS_SYSCALL, nullptr, 0, 0);
      post(ZU_ERR_TLS_IO, "08S01", 27, 0);
      return ZU_NET_ERROR;
    }
    offset += static_cast<uint32_t>(written);  // a short piece is continued, never dropped
  }
  return ZU_NET_OK;
}

int ZuSSLSock::readPipe(unsigned char* buffer, uint32_t length, uint32_t* received, int shortWait) {
  shortWaitExpired = 0;
  if (received) *received = 0;
  if (!ssl || !connection) {
    postNetError(ZU_ERR_NET_LOST);
    connected = 0;
    return ZU_NET_LOST;
  }
  if (shortWait) {
    waitBounded = 1;
    waitSec = shortWaitSec;
    waitUsec = shortWaitUsec;
  } else if (readTimeoutSec > 0 || readTimeoutUsec > 0) {
    waitBounded = 1;
    waitSec = readTimeoutSec;
    waitUsec = readTimeoutUsec;
  } else {
    waitBounded = 0;
  }
  if (readLimit > 0 && length > static_cast<uint32_t>(readLimit)) length = static_cast<uint32_t>(readLimit);
  uint32_t count = 0;
  int rc = readSSL(buffer, length, &count);
  waitBounded = 0;
  if (received) *received = count;
  if (rc == ZU_NET_OK) {
    if (isLogging()) logDataStream(buffer, count, ZU_TRACE_RECEIVE, 0);
    return ZU_NET_OK;
  }
  if (rc == ZU_NET_SHORTWAIT) {
    if (shortWait) {
      shortWaitExpired = 1;
      return ZU_NET_SHORTWAIT;
    }
    return ZU_NET_TIMEOUT;
  }
  return rc;
}

int ZuSSLSock::readSSL(unsigned char* buffer, uint32_t length, uint32_t* received) {
  *received = 0;
  uint32_t total = 0;
  ZuTlsCallScope scope(this);
  while (total < length) {
    uint32_t piece = length - total < PIECE ? length - total : PIECE;
    waitResult = 0;
    peerClosed = 0;
    int n, kind = 0, pending = 0;
    {
      std::lock_guard<std::mutex> hold(callLock);
      readNoWait = 1;
      sendTimedOut = 0;
      cryptoMapper.err_clear_error();
      n = sslMapper.ssl_read(ssl, buffer + total, static_cast<int>(piece));
      readNoWait = 0;
      if (n <= 0 && sendTimedOut) waitResult = ZU_NET_TIMEOUT;  // an answer the library had to send
      if (n > 0) {
        pending = sslMapper.ssl_pending(ssl);
      } else {
        kind = sslMapper.ssl_get_error(ssl, n);
        cryptoMapper.err_clear_error();
      }
    }
    if (n > 0) {
      total += static_cast<uint32_t>(n);
      *received = total;
      // Go on only while decrypted data is waiting: another read could block.
      if (static_cast<uint32_t>(n) < piece || pending <= 0) break;
      continue;
    }
    if (total) break;  // what came is handed over; a failure shows on the next read
    if (kind == ZU_TLS_ERROR_WANT_READ && !waitResult) {
      int rc = waitForRecord();
      if (rc == ZU_NET_OK) continue;
      waitResult = rc;
    }
    if (waitResult == ZU_NET_SHORTWAIT || waitResult == ZU_NET_TIMEOUT) return ZU_NET_SHORTWAIT;
    if (waitResult == ZU_NET_LOST) {
      connected = 0;  // the wait posted 7503
      return ZU_NET_LOST;
    }
    if (waitResult == ZU_NET_ERROR) return ZU_NET_ERROR;  // the wait posted 7500
    // Lost: the peer's close_notify, or end of file on the socket. A fatal
    // alert also reads as 0 but is a TLS failure.
    if (kind == ZU_TLS_ERROR_ZERO_RETURN || peerClosed || (n == 0 && kind == ZU_TLS_ERROR_SYSCALL)) {
      postNetError(ZU_ERR_NET_LOST);
      connected = 0;
      return ZU_NET_LOST;
    }
    if (kind == ZU_TLS_ERROR_SYSCALL) post(ZU_ERR_TLS_SYSCALL, nullptr, 0, 0);
    post(ZU_ERR_TLS_IO, "08S01", 27, 0);
    return ZU_NET_ERROR;
  }
  return ZU_NET_OK;
}

const char* ZuSSLSock::protocolVersion() {
  if (!ssl) return "";
  const char* version = sslMapper.ssl_get_version(ssl);
  return version ? version : "";
}

ZuTlsX509* ZuSSLSock::load_cert(const char* path, const char* password) {
  if (!path || !cryptoMapper.isBound()) return nullptr;
  ZuTlsBio* file = cryptoMapper.bio_new(cryptoMapper.bio_s_file());
  if (!file) return nullptr;
  ZuTlsX509* certificate = nullptr;
  if (cryptoMapper.bio_ctrl(file, ZU_TLS_BIO_C_SET_FILENAME, ZU_TLS_BIO_CLOSE_READ, const_cast<char*>(path)) > 0)
    certificate = cryptoMapper.pem_read_bio_x509_aux(file, nullptr, textPasswordCallback, const_cast<char*>(password));
  cryptoMapper.bio_free(file);
  cryptoMapper.err_clear_error();
  return certificate;
}

ZuTlsPkey* ZuSSLSock::load_key(const char* path, const char* password) {
  if (!path || !cryptoMapper.isBound()) return nullptr;
  ZuTlsBio* file = cryptoMapper.bio_new(cryptoMapper.bio_s_file());
  if (!file) return nullptr;
  ZuTlsPkey* key = nullptr;
  if (cryptoMapper.bio_ctrl(file, ZU_TLS_BIO_C_SET_FILENAME, ZU_TLS_BIO_CLOSE_READ, const_cast<char*>(path)) > 0)
    key = cryptoMapper.pem_read_bio_privatekey(file, nullptr, textPasswordCallback, const_cast<char*>(password));
  cryptoMapper.bio_free(file);
  cryptoMapper.err_clear_error();
  return key;
}
