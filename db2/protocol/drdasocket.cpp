/*
 * Keeps one socket together with the state of the exchange on it: a deadline, a broken mark and
 * the read buffer whose reply is still outstanding. A request starts with beforeRequest, which
 * refuses a broken wire and arms the deadline; an expiry goes to deadlinePassed, and replyEnded
 * closes an exchange that was interrupted. Once markLost has set the broken mark, requests fail
 * until initialize or closePipe clears it.
 */
#include "drdasocket.h"

#include <sys/socket.h>

#include "baseerr.h"
#include "drdanetreadbuffer.h"
#include "zudeadline.h"
#include "zusslsock.h"

DrdaSocket::~DrdaSocket() { destroySocket(); }

void DrdaSocket::destroySocket() {
  if (!socket) return;
  socket->closePipe();
  delete socket;
  socket = nullptr;
}

// The deadline outlives the old socket and is handed to the new one; returns 1 when no socket
// could be created.
int DrdaSocket::initialize(int32_t p) {
  destroySocket();
  pendingReplyOwner = nullptr;
  broken = 0;
  socket = ZuSock::createSocket(static_cast<ZuProtocolType>(p));
  protocol = p;
  applyDeadline();
  return socket ? 0 : 1;
}

void DrdaSocket::applyDeadline() {
  if (socket) socket->deadlineMs = deadlineMs;
}

void DrdaSocket::setDeadline(int64_t ms, uint16_t error, int64_t interrupt) {
  requestTimeoutMs = 0;
  deadlineMs = ms;
  expiryError = error;
  interruptMs = ms ? interrupt : 0;
  interrupted = 0;
  applyDeadline();
}

// setDeadline clears requestTimeoutMs, so the timeout has to be stored after that call.
void DrdaSocket::setRequestTimeout(int64_t ms, uint16_t error) {
  setDeadline(0, error);
  requestTimeoutMs = ms > 0 ? ms : 0;
}

uint16_t DrdaSocket::deadlineError() const { return expiryError ? expiryError : DRDA_ERR_TIMEOUT; }

int DrdaSocket::beforeRequest() {
  interrupted = 0;
  if (broken) {
    addOdbcError(DRDA_ERR_LINK_FAILURE, DRDA_ERR_PROTOCOL);
    return 1;
  }
  // A relative timeout becomes a new absolute deadline here, so each request gets the full time.
  if (requestTimeoutMs) {
    deadlineMs = zuDeadlineAfterMs(requestTimeoutMs);
    applyDeadline();
  }
  if (!zuDeadlinePassed(deadlineMs)) return 0;
  postExpiry();
  return 1;
}

// Returns 0 when the caller may go on waiting, 1 when the wire is given up. With interruptMs 5000,
// the first expiry interrupts the server and moves the deadline 5 seconds ahead; a second one
// finds interrupted set and closes the wire.
int DrdaSocket::deadlinePassed() {
  if (interruptMs > 0 && !interrupted && hooks) {
    interrupted = 1;
    // The interrupted request's reply ends the exchange: the wire stays in
    // step if it comes within as long again.
    const int64_t drain = zuDeadlineAfterMs(interruptMs);
    if (!hooks->interruptServer(drain)) {
      deadlineMs = drain;
      applyDeadline();
      return 0;
    }
  }
  postExpiry();
  markLost();
  return 1;
}

// The reply came within the extended time, so the expiry is reported only now and the wire stays
// usable.
int DrdaSocket::replyEnded() {
  if (!interrupted) return 0;
  interrupted = 0;
  postExpiry();
  return 1;
}

void DrdaSocket::postExpiry() {
  addOdbcError(deadlineError());
  expiries++;
}

void DrdaSocket::markLost() {
  // Taken before broken is set, so that the hooks hear of one loss only once.
  const bool first = !broken;
  broken = 1;
  pendingReplyOwner = nullptr;
  if (socket) socket->closePipe();
  if (first && hooks) hooks->wireLost();
}

// The cast holds only for the protocol given to createSocket; for others the TLS setters do
// nothing and return 0.
ZuSSLSock* DrdaSocket::tlsSocket() const {
  return socket && protocol == ZU_PROTOCOL_SSL ? static_cast<ZuSSLSock*>(socket) : nullptr;
}

int DrdaSocket::setTrustStore(const unsigned char* file, const unsigned char* password) {
  ZuSSLSock* s = tlsSocket();
  return s ? s->setTrustStore(file, password) : 0;
}

int DrdaSocket::setKeyStore(const unsigned char* file, const unsigned char* storePassword,
                            const unsigned char* keyPassword) {
  ZuSSLSock* s = tlsSocket();
  return s ? s->setKeyStore(file, storePassword, keyPassword) : 0;
}

int DrdaSocket::setHostNameInCertificate(const unsigned char* name) {
  ZuSSLSock* s = tlsSocket();
  return s ? s->setCertificateHostName(name) : 0;
}

int DrdaSocket::setValidateServerCertificate(uint16_t flag) {
  if (ZuSSLSock* s = tlsSocket()) s->validateServerCertificate = flag;
  return 0;
}

int DrdaSocket::setSSLLibNames(const unsigned char* sslLibrary, const unsigned char* cryptoLibrary) {
  if (ZuSSLSock* s = tlsSocket()) {
    if (sslLibrary) s->setSSLLibName(sslLibrary);
    if (cryptoLibrary) s->setCryptoLibName(cryptoLibrary);
  }
  return 0;
}

int32_t DrdaSocket::roundedBufferSize(int32_t size) {
  if (size < 0) return 0;
  if (size == 0) return 65536;
  // Rounds up to whole 4096-byte pages, so 5000 gives 8192; 64-bit arithmetic keeps the addition
  // from overflowing near INT32_MAX.
  int64_t rounded = (static_cast<int64_t>(size) + 4095) / 4096 * 4096;
  return rounded > INT32_MAX ? INT32_MAX / 4096 * 4096 : static_cast<int32_t>(rounded);
}

int DrdaSocket::openPipe(const unsigned char* address) { return openPipe(address, 0, 0); }

int DrdaSocket::openPipe(const unsigned char* address, int32_t sendBufferSize, int32_t receiveBufferSize) {
  ZuTCPIP* t = tcp();
  if (!t) return -1;
  t->sendBufferSize = roundedBufferSize(sendBufferSize);
  t->receiveBufferSize = roundedBufferSize(receiveBufferSize);
  t->deadlineMs = deadlineMs;
  int rc = t->openPipe(address);
  // Refusals and resets are posted by the socket; a deadline is not.
  if (rc == ZU_NET_TIMEOUT) postExpiry();
  // The connection layer closes abortively (SO_LINGER 0); other modes
  // replace that on the open descriptor.
  if (rc == 0 && lingerMode != DRDA_LINGER_ABORT) {
    linger l = {};
    l.l_onoff = lingerMode == DRDA_LINGER_GRACEFUL ? 1 : 0;
    l.l_linger = lingerMode == DRDA_LINGER_GRACEFUL ? 30 : 0;
    setsockopt(t->socketDescriptor(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  return rc;
}

int DrdaSocket::closePipe() {
  pendingReplyOwner = nullptr;
  broken = 0;
  return socket ? socket->closePipe() : -1;
}

// The buffer gets the bare pointer, so it must be bound again after initialize replaces the
// socket.
void DrdaSocket::bind(DrdaNetBuffer* buffer) {
  buffer->socket = socket;
  buffer->wire = this;
}

// Before another buffer uses the wire, the outstanding reply is read into its owner's buffer.
// Returns 0 when the wire is free, -3 while that reply is still pending and -1 on failure.
int DrdaSocket::wireContentionCheck(DrdaNetReadBuffer* buffer, int wait) {
  if (broken) {
    addOdbcError(DRDA_ERR_LINK_FAILURE, DRDA_ERR_PROTOCOL);
    return -1;
  }
  DrdaNetReadBuffer* owner = pendingReplyOwner;
  if (!owner || owner == buffer) return 0;
  int pending = 0;
  if (owner->bufferReply(wait, &pending)) {
    // The owner's failure is posted; the wire cannot be trusted after it.
    markLost();
    addOdbcError(DRDA_ERR_LINK_FAILURE, DRDA_ERR_PROTOCOL);
    return -1;
  }
  if (pending) return -3;
  owner->alreadyBuffered = 1;
  pendingReplyOwner = nullptr;
  return 0;
}
