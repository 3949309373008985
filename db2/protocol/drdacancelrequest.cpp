/*
 * Asks a server to interrupt a statement by running a short exchange on a second, temporary
 * protocol state. drdaSendCancel drives it: it binds a converter to the lent buffers, copies the
 * connection's settings, then writes, submits and walks the reply in that order, stopping at the
 * first step that fails. During the reply walk processCodePoint turns a refused token into an
 * error and leaves other code points to the login request.
 */
#include "drdacancelrequest.h"

#include <cstring>

#include "baseerr.h"
#include "baseodbc.h"
#include "drdacommunication.h"
#include "drdanetwritebuffer.h"
#include "drdautil.h"
#include "zucharconv.h"
#include "zumemory.h"

namespace {
const uint16_t kINTRDBRQS = 0x2003, kRDBINTTKN = 0x2103, kINTTKNRM = 0x2210;

// A copy the second state owns; a null source leaves the field null.
int copyText(char** field, const char* value) { return drdaReplaceText(field, value); }
}  // namespace

int DrdaCancelRequest::writeCancelRequest(const unsigned char* token, uint16_t tokenLength) {
  if (writeEXCSAT(1)) return 1;
  return writeINTRDBRQS(token, tokenLength);
}

int DrdaCancelRequest::writeINTRDBRQS(const unsigned char* token, uint16_t tokenLength) {
  DrdaNetWriteBuffer* w = writeBuffer;
  const uint32_t h = w->writePacketHeader(drda::kTypeRequest, 0);
  const uint32_t o = w->writeCodePoint(kINTRDBRQS);
  const uint32_t t = w->writeCodePoint(kRDBINTTKN);
  // An offset of 0 counts as failure here; the offsets are needed again to fill in the lengths.
  if (!o || !t) return 1;
  if (tokenLength && w->append(token, tokenLength)) return 1;
  // Lengths go in after the token is appended, innermost first.
  if (w->writeCodePointLen(t, 0) || w->writeCodePointLen(o, 0) || w->writeHeaderLen(h)) return 1;
  return w->writeFailed ? 1 : 0;
}

int DrdaCancelRequest::submitRequest() { return DrdaRequest::submitRequest(0, nullptr); }

int DrdaCancelRequest::processCodePoint(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint == kINTTKNRM) {
    addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_INTERRUPT_REFUSED);
    *fail = 1;
    // The object is still consumed, so the reply stays aligned on the next code point.
    return skipObject(point);
  }
  return DrdaLoginRequest::processCodePoint(point, goOn, fail);
}

int drdaSendCancel(const DrdaCommunication& c, DrdaSocket* socket, DrdaNetReadBuffer* r, DrdaNetWriteBuffer* w) {
  // A negative length stops before anything is bound; 0 goes on and sends an empty token.
  if (c.interruptTokenLength < 0) return 1;
  // A converter of the cancel's own: the statement's is in use on the
  // statement's thread.
  CharacterConverter converter;
  if (converter.initialize(7)) return 1;
  r->converter = w->converter = &converter;
  DrdaCommunication second(socket, r, w);
  const bool announced = c.cancelHost && *c.cancelHost;
  // Address and port switch together, and the first failed copy skips the exchange.
  int rc = copyText(&second.ipAddress, announced ? c.cancelHost : c.ipAddress) ||
           copyText(&second.tcpPort, announced ? c.cancelPort : c.tcpPort) ||
           copyText(&second.trustStore, c.trustStore) || copyText(&second.keyStore, c.keyStore) ||
           copyText(&second.hostNameInCertificate, c.hostNameInCertificate) ||
           copyText(&second.sslLibraryName, c.sslLibraryName) ||
           copyText(&second.cryptoLibraryName, c.cryptoLibraryName);
  second.clientSbcsCcsid = c.clientSbcsCcsid;
  second.clientDbcsCcsid = c.clientDbcsCcsid;
  second.clientMbcsCcsid = c.clientMbcsCcsid;
  second.tls = c.tls;
  second.validateCertificate = c.validateCertificate;
  if (!rc) {
    DrdaCancelRequest request(&second, r, w);
    rc = request.writeCancelRequest(c.interruptToken, static_cast<uint16_t>(c.interruptTokenLength)) ||
                 request.submitRequest() || request.processReply()
             ? 1
             : 0;
  }
  // The converter dies with this call while the caller's buffers live on, so neither may keep its
  // address.
  r->converter = w->converter = nullptr;
  return rc;
}
