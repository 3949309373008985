#include "drdasocket.h"

#include <sys/socket.h>

#include "baseerr.h"
#include "drdanetreadbuffer.h"
#include "zusslsock.h"

DrdaSocket::~DrdaSocket() { destroySocket(); }

void DrdaSocket::destroySocket() {
  if (!socket) return;
  socket->closePipe();
  delete socket;
  socket = nullptr;
}

int DrdaSocket::initialize(int32_t p) {
  destroySocket();
  pendingReplyOwner = nullptr;
  broken = 0;
  socket = ZuSock::createSocket(static_cast<ZuProtocolType>(p));
  protocol = p;
  return socket ? 0 : 1;
}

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
  int64_t rounded = (static_cast<int64_t>(size) + 4095) / 4096 * 4096;
  return rounded > INT32_MAX ? INT32_MAX / 4096 * 4096 : static_cast<int32_t>(rounded);
}

int DrdaSocket::openPipe(const unsigned char* address) { return openPipe(address, 0, 0); }

int DrdaSocket::openPipe(const unsigned char* address, int32_t sendBufferSize, int32_t receiveBufferSize) {
  ZuTCPIP* t = tcp();
  if (!t) return -1;
  t->sendBufferSize = roundedBufferSize(sendBufferSize);
  t->receiveBufferSize = roundedBufferSize(receiveBufferSize);
  int rc = t->openPipe(address);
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

void DrdaSocket::bind(DrdaNetBuffer* buffer) {
  buffer->socket = socket;
  buffer->wire = this;
}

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
    broken = 1;
    pendingReplyOwner = nullptr;
    if (socket) {
      socket->closePipe();
      socket->reset();
    }
    addOdbcError(DRDA_ERR_LINK_FAILURE, DRDA_ERR_PROTOCOL);
    return -1;
  }
  if (pending) return -3;
  owner->alreadyBuffered = 1;
  pendingReplyOwner = nullptr;
  return 0;
}
