/*
 * Sends the buffered request and walks the reply, one code point after another. processReply hands
 * each object to a handler chosen by the low five bits of its code point, and the handler reads
 * it, passes over it, or posts an error. Values split over segments are joined in a staging buffer
 * that takes the place of readBuffer->current, while parkedFile keeps the real one; restoreParked
 * must swap them back before offsets in the reply are used again. The last part writes package
 * names and takes a section number from the connection's pool where one is needed.
 */
#include "drdarequest.h"

#include <cstring>
#include <vector>

#include "baseerr.h"
#include "baseodbc.h"
#include "drdacommunication.h"
#include "drdanetwritebuffer.h"
#include "drdapagedbuffer.h"
#include "drdasocket.h"
#include "drdautil.h"
#include "zumemory.h"
#include "zuplainarray.h"

namespace {
const uint16_t kSVRCOD = 0x1149;
const uint16_t kCODPNT = 0x000C;
const uint16_t kSYNERRCD = 0x114A;
const uint16_t kPRCCNVCD = 0x113F;
const uint16_t kSRVDGN = 0x1153;
const uint32_t kTextMax = 32671;

// Counts up to the end of the current segment, not of the reply. The test keeps the unsigned
// difference from wrapping when the position lies past the end.
uint32_t available(const BufferTmpFile* c) {
  return c->segmentEnd > c->position ? c->segmentEnd - c->position : 0;
}

ZuError& post(uint16_t message) { return *addOdbcError(BASE_ERR_GENERAL, message); }

// Codes 0x0C to 0x1B have a message each, in the same order: 0x0C gives 1223, 0x0F gives 1226 and
// 0x1B gives 1238. Codes outside the listed ranges, such as 0x1C, share 1240.
uint16_t syntaxMessage(uint8_t code) {
  if (code >= 0x01 && code <= 0x06) return 1220;
  if (code >= 0x07 && code <= 0x0B) return 1222;
  if (code >= 0x0C && code <= 0x1B) return static_cast<uint16_t>(1223 + (code - 0x0C));
  if (code == 0x1D) return 1239;
  return 1240;
}
}  // namespace

// The index is the code point & 0x1F, so the order of the entries matters: 0x2408 goes to slot 8
// and 0x1254 to slot 0x14. Several code points share a slot, as 0x1232 and 0x2112 do, which is why
// the handlers compare the full value again.
const DrdaRequest::Handler DrdaRequest::CodePointDRFuncPtrArray[32] = {
    &DrdaRequest::cp00,    &DrdaRequest::cp01,    &DrdaRequest::cpError, &DrdaRequest::cp03,
    &DrdaRequest::cp04,    &DrdaRequest::cp05,    &DrdaRequest::cpError, &DrdaRequest::cpError,
    &DrdaRequest::cp08,    &DrdaRequest::cp09,    &DrdaRequest::cp0A,    &DrdaRequest::cp0B,
    &DrdaRequest::cp0C,    &DrdaRequest::cp0D,    &DrdaRequest::cp0E,    &DrdaRequest::cpError,
    &DrdaRequest::cp10,    &DrdaRequest::cp11,    &DrdaRequest::cp12,    &DrdaRequest::cp13,
    &DrdaRequest::cp14,    &DrdaRequest::cp15,    &DrdaRequest::cpError, &DrdaRequest::cpError,
    &DrdaRequest::cp18,    &DrdaRequest::cp19,    &DrdaRequest::cp1A,    &DrdaRequest::cp1B,
    &DrdaRequest::cp1C,    &DrdaRequest::cp1D,    &DrdaRequest::cpError, &DrdaRequest::cp1F,
};

// Buffers may be null and are then the connection's, but comm itself must not be. Section 0 means
// that none is assigned yet; writeNameObject takes one at the first PKGNAMCSN.
DrdaRequest::DrdaRequest(DrdaCommunication* comm, DrdaNetReadBuffer* r, DrdaNetWriteBuffer* w)
    : communication(comm),
      readBuffer(r ? r : comm->readBuffer),
      writeBuffer(w ? w : comm->writeBuffer),
      packageName(comm->rdbName, comm->collection, comm->packageName, 0, "DIVI4DI2") {}

DrdaRequest::~DrdaRequest() {
  // Has to come before the delete, or the read buffer would go on pointing at the staging buffer.
  restoreParked();
  ramFree(rowStatus);
  delete stagingBuffer;
}

// nextReplyBytes calls this when a value runs past the buffered reply. With no query to continue,
// the join ends in an error.
int DrdaRequest::continueQuery() {
  post(DRDA_MSG_NOT_A_QUERY);
  return 1;
}

int DrdaRequest::reexecuteWithParamInfos() {
  post(DRDA_MSG_NOT_A_QUERY);
  return 1;
}

int DrdaRequest::setRowCount(uint32_t rows) {
  // The array grows but does not shrink. Its old contents are not carried over, since the loop
  // below resets the entries in use, and it is freed after the new one exists, so running out of
  // memory leaves the former state intact.
  if (rows > rowStatusCapacity) {
    int16_t* grown = static_cast<int16_t*>(ramMalloc(rows * sizeof(int16_t)));
    if (!grown) {
      ramAddMemoryError();
      return 1;
    }
    ramFree(rowStatus);
    rowStatus = grown;
    rowStatusCapacity = rows;
  }
  for (uint32_t i = 0; i < rows; i++) rowStatus[i] = DRDA_ROW_UNREPORTED;
  rowTotal = rows;
  currentRow = 0;
  return 0;
}

// ---- Exchange and walk -------------------------------------------------------

int DrdaRequest::submitRequest(int nonBlocking, int* pending) {
  int ignored = 0;
  // The request must be out before its reply can be buffered. A caller that does not ask about a
  // pending reply may pass null.
  if (writeBuffer->sendRequest(1, 0, readBuffer)) return 1;
  return readBuffer->bufferReply(nonBlocking, pending ? pending : &ignored) ? 1 : 0;
}

// Does nothing when no value is joined. Bytes still unread in the staging buffer are given up,
// which is why ensureWireBytes saves them first.
void DrdaRequest::restoreParked() {
  if (!parkedFile) return;
  readBuffer->current = parkedFile;
  parkedFile = nullptr;
}

// Two kinds of failure are kept apart. A nonzero result from a handler ends the walk at once,
// while a raised failure flag lets the rest of the reply be read and decides the result at the
// end.
int DrdaRequest::processReply() {
  int goOn = 1, failure = 0;
  for (;;) {
    // A joined value has been read by now: the reply goes on behind it.
    restoreParked();
    BufferTmpFile* c = readBuffer->current;
    if (!goOn || !c || c->position >= c->totalLength()) break;
    CodePoint point;
    if (readBuffer->readCodePoint(&point) || processCodePoint(&point, &goOn, &failure)) {
      // The way out on error must also leave the read buffer on the real reply.
      restoreParked();
      return 1;
    }
  }
  // In array mode a recorded failure does not make the walk fail; a handler that wants that has to
  // return 1 itself, as cp0A does.
  return failure && !arrayMode ? 1 : 0;
}

int DrdaRequest::dispatch(const Handler* table, CodePoint* point, int* goOn, int* fail) {
  return (this->*table[point->codePoint & 0x1F])(point, goOn, fail);
}

int DrdaRequest::processCodePoint(CodePoint* point, int* goOn, int* fail) {
  // Both members start afresh for each code point. The caller's *fail is written only on failure,
  // so a later good object does not hide an earlier bad one.
  more = 1;
  failed = 0;
  int rc = dispatch(CodePointDRFuncPtrArray, point, &more, &failed);
  if (goOn) *goOn = more;
  if (failed && fail) *fail = failed;
  return rc;
}

// ---- Joining split values ----------------------------------------------------

int DrdaRequest::nextReplyBytes() {
  BufferTmpFile* c = readBuffer->current;
  // Bytes are left but the segment is used up, so a segment header comes next and has to be read
  // before more data.
  if (c->position < c->totalLength()) return readBuffer->processDSSHeader();
  // The buffered reply is used up: the rest comes with the next block.
  if (continueQuery() || submitRequest(0, nullptr) || processReply()) return 1;
  return 0;
}

int DrdaRequest::ensureWireBytes(uint32_t n) {
  // Bytes of an earlier join not yet read lead the new one, so that a read
  // that asks for more than it first made available loses nothing.
  ZuPlainArray<unsigned char> carry;
  // A value joined earlier is still in place. If it has enough unread bytes they serve directly;
  // otherwise they move to carry before the real buffer returns.
  if (parkedFile) {
    BufferTmpFile* s = readBuffer->current;
    uint32_t left = s->totalLength() > s->position ? s->totalLength() - s->position : 0;
    if (left >= n) return 0;
    if (left) {
      if (carry.resize(left) || s->read(s->position, carry.data(), left)) return 1;
    }
    restoreParked();
  }
  BufferTmpFile* c = readBuffer->current;
  if (!c) return 1;
  uint32_t have = available(c);
  if (carry.empty()) {
    if (n <= have) return 0;
    // With the segment used up exactly, the value may lie whole in the next one and can then be
    // read in place, without a copy.
    if (have == 0) {
      if (nextReplyBytes()) return 1;
      c = readBuffer->current;
      have = available(c);
      if (n <= have) return 0;
      if (have == 0) return 1;
    }
  }
  // Created at the first split value and then kept for later ones until the destructor.
  if (!stagingBuffer) {
    stagingBuffer = new DrdaPagedBuffer();
    if (!stagingBuffer || stagingBuffer->initialize(1)) {
      if (!stagingBuffer) ramAddMemoryError();
      delete stagingBuffer;
      stagingBuffer = nullptr;
      return 1;
    }
    stagingBuffer->socket = readBuffer->socket;
  }
  stagingBuffer->clear();
  if (!carry.empty() && stagingBuffer->append(carry.data(), static_cast<uint32_t>(carry.size()))) return 1;
  // Cannot wrap: carry is filled only when fewer than n bytes were left.
  uint32_t remaining = n - static_cast<uint32_t>(carry.size());
  while (remaining) {
    if (have == 0) {
      if (nextReplyBytes()) return 1;
      c = readBuffer->current;
      have = available(c);
      if (have == 0) return 1;
    }
    // Takes what the segment offers and goes on in the next. For n = 10 with 4 bytes left here,
    // the rounds copy 4 and 6, with a header read between them.
    uint32_t k = remaining < have ? remaining : have;
    if (stagingBuffer->copy(c->position, c, k)) return 1;
    // The real position moves along, so after restoreParked the walk continues behind the joined
    // value.
    c->position += k;
    remaining -= k;
    have -= k;
  }
  stagingBuffer->position = 0;
  // The joined bytes count as one segment, so available sees all of them.
  stagingBuffer->segmentEnd = stagingBuffer->totalLength();
  parkedFile = c;
  readBuffer->current = stagingBuffer;
  return 0;
}

// ---- Readers -----------------------------------------------------------------

int DrdaRequest::need(uint32_t n) {
  // The readers call this first, and it may replace readBuffer->current. A pointer to the current
  // buffer must therefore be fetched after the call, as readByte does.
  BufferTmpFile* c = readBuffer->current;
  if (c && available(c) >= n) return 0;
  return ensureWireBytes(n);
}

int DrdaRequest::skipBytes(uint32_t n) {
  if (need(n)) return 1;
  readBuffer->current->position += n;
  return 0;
}

// An extended or streamed length already counts data alone and is capped at the largest 32-bit
// value. The plain length includes its own two bytes and the two of the code point, so 12 means 8
// bytes of data, and anything below 4 counts as none.
uint32_t DrdaRequest::dataLength(const CodePoint* point) {
  // A streamed object's length covers only the segment it starts in.
  if (point->extended || point->streamed) return point->extendedLength > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(point->extendedLength);
  return point->length >= 4 ? point->length - 4u : 0;
}

// Without ensure, the position simply jumps to the object's end in the current buffer. With it,
// the bytes are made available first, which also works for an object that goes on in another
// segment.
int DrdaRequest::skipObject(CodePoint* point, bool ensure) {
  if (!ensure) {
    readBuffer->current->position = point->endOffset;
    return 0;
  }
  return skipBytes(dataLength(point));
}

int DrdaRequest::readByte(uint8_t* v) {
  if (need(1)) return 1;
  BufferTmpFile* c = readBuffer->current;
  if (c->read(c->position, v, 1)) return 1;
  c->position++;
  return 0;
}

// need must stand first: the read runs only once four bytes are at hand.
int DrdaRequest::readHostInt32(int32_t* v) { return need(4) || readBuffer->readHostS32(v); }

int DrdaRequest::readBigU16(uint16_t* v) { return need(2) || readBuffer->readU16(v); }

// Returns 0 although an error was posted: the object has been passed, so the objects behind it can
// still be processed.
int DrdaRequest::skipAndPost(CodePoint* point, int* fail, uint16_t m) {
  if (skipObject(point)) return 1;
  post(m);
  *fail = 1;
  return 0;
}

// Unlike skipAndPost this ends the walk, because the result is 1. The jump to the object's end
// needs no bytes and its result does not matter.
int DrdaRequest::unknown(CodePoint* point, int* goOn) {
  post(DRDA_MSG_UNKNOWN_CODE_POINT) << getNameForCPType(point->codePoint);
  skipObject(point, false);
  *goOn = 0;
  return 1;
}

int DrdaRequest::cpError(CodePoint* point, int* goOn, int*) { return unknown(point, goOn); }

// Walks the parameters inside a message. The step must consume its parameter completely, since the
// next header is read from where it stops; a nonzero result from it ends the loop.
template <typename Step>
int DrdaRequest::eachParameter(CodePoint* message, Step step) {
  uint32_t end = message->endOffset;
  for (;;) {
    // The end is an offset in the real reply, so a joined value must be put away before positions
    // are compared.
    restoreParked();
    if (readBuffer->current->position >= end) return 0;
    CodePoint parameter;
    if (readBuffer->readCodePoint(&parameter) || step(&parameter)) return 1;
  }
}

// Converts from EBCDIC code page 500 to 1252, cuts the text to size - 1 characters and ends it
// with a NUL. size must be at least 1, as the target is emptied before anything can fail.
int DrdaRequest::textParameter(CodePoint* point, char* target, uint32_t size) {
  uint32_t n = dataLength(point);
  uint32_t got = 0;
  target[0] = 0;
  if (need(n) ||
      readBuffer->readString(500, 1252, reinterpret_cast<unsigned char*>(target), n, size - 1, &got))
    return 1;
  target[got] = 0;
  return 0;
}

// ---- Handlers of the generic table -----------------------------------------

int DrdaRequest::cp00(CodePoint* point, int* goOn, int*) {
  switch (point->codePoint) {
    case 0x11A0:  // USRID
    // A server's own reply object (isolation and schema, nested parameters
    // and all): a requester may pass over objects it does not use.
    case 0xC000:
      return skipObject(point);
    default:
      return unknown(point, goOn);
  }
}

// Returning 0 without a skip steps into the object: its parameters then arrive in the walk as code
// points of their own. Other handlers that return a bare 0 work the same way.
int DrdaRequest::cp01(CodePoint* point, int* goOn, int*) {
  return point->codePoint == 0x2201 ? 0 : unknown(point, goOn);
}

int DrdaRequest::cp03(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint == 0x1443) return 0;
  if (point->codePoint == 0x2203) return skipAndPost(point, fail, 1243);
  return unknown(point, goOn);
}

// For 0x2204 the walk stops without an error result; processReply then reports the failure from
// the flag.
int DrdaRequest::cp04(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint == 0x1144) return skipObject(point);
  if (point->codePoint != 0x2204) return unknown(point, goOn);
  if (skipObject(point)) return 1;
  post(1244) << communication->rdbName;
  *fail = 1;
  *goOn = 0;
  return 0;
}

int DrdaRequest::cp05(CodePoint* point, int* goOn, int* fail) {
  switch (point->codePoint) {
    case 0x2125:  // PKGDFTCST
      return skipObject(point, false);
    case 0x1245: {  // PRCCNVRM
      uint8_t code = 0;
      if (eachParameter(point, [&](CodePoint* p) {
            if (p->codePoint == kPRCCNVCD) return readByte(&code);
            code = 0;
            return skipObject(p);
          }))
        return 1;
      post(1217) << getNameForCPType(code);
      *fail = 1;
      return 0;
    }
    case 0x2225: {  // CMMRQSRM: reported by the SQLCA that follows
      uint8_t ignored = 0;
      // No error is posted here. The parameters are consumed just to bring the walk to the SQLCA.
      return eachParameter(point, [&](CodePoint* p) { return p->codePoint == 0x2143 ? readByte(&ignored) : skipObject(p); });
    }
    default:
      return unknown(point, goOn);
  }
}

int DrdaRequest::cp08(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint != 0x2408) return unknown(point, goOn);
  // Afterwards the walk stops in one case: replyState is 0, rowCount is not 0 and rowCountSet is
  // not set. Any other combination goes on to the next object.
  if (processSQLCA(fail, nullptr)) return 1;
  *goOn = replyState == 0 && rowCount != 0 && !rowCountSet ? 0 : 1;
  return 0;
}

int DrdaRequest::cp09(CodePoint* point, int* goOn, int*) {
  // The severity code is not interpreted: the messages say what failed.
  return point->codePoint == kSVRCOD ? skipBytes(2) : unknown(point, goOn);
}

int DrdaRequest::cp0A(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint != 0x220A) return unknown(point, goOn);
  if (skipAndPost(point, fail, 1247)) return 1;
  // processReply ignores the failure flag in array mode, so the error has to be returned directly
  // there.
  return arrayMode ? 1 : 0;
}

int DrdaRequest::cp0B(CodePoint* point, int* goOn, int*) {
  switch (point->codePoint) {
    case 0x124B:
      return skipObject(point);
    case 0x214B:
      return skipObject(point, false);
    case 0x220B:  // ENDQRYRM
      return 0;
    default:
      return unknown(point, goOn);
  }
}

int DrdaRequest::syntaxError(CodePoint* message, int* fail) {
  return eachParameter(message, [&](CodePoint* p) {
    if (p->codePoint == kSYNERRCD) {
      uint8_t code = 0;
      if (readByte(&code)) return 1;
      uint16_t m = syntaxMessage(code);
      ZuError& e = post(m);
      // Message 1220, used for codes 1 to 6, is the one that takes inserts: the code point and the
      // code itself.
      if (m == 1220) e << uint32_t{kSYNERRCD} << uint32_t{code};
      *fail = 1;
      return 0;
    }
    return skipObject(p);
  });
}

int DrdaRequest::cp0C(CodePoint* point, int* goOn, int* fail) {
  switch (point->codePoint) {
    case 0x14AC:  // ACCSECRD
    case 0x220C:  // ENDUOWRM
      return 0;
    case 0x124C:
      return syntaxError(point, fail);
    default:
      return unknown(point, goOn);
  }
}

int DrdaRequest::cp0D(CodePoint* point, int* goOn, int* fail) {
  return point->codePoint == 0x220D ? skipAndPost(point, fail, DRDA_MSG_ABNORMAL_END) : unknown(point, goOn);
}

// 0x220E is an error that lets the walk go on, whereas 0x244E is jumped over without its bytes
// being joined.
int DrdaRequest::cp0E(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint == 0x220E) return skipAndPost(point, fail, 1246);
  if (point->codePoint == 0x244E) return skipObject(point, false);
  return unknown(point, goOn);
}

int DrdaRequest::cp10(CodePoint* point, int* goOn, int* fail) {
  switch (point->codePoint) {
    case 0x1210:
      return skipAndPost(point, fail, 1215);
    case 0x1250:
      return skipAndPost(point, fail, 1214);
    case 0x2110:  // RDBNAM
    case 0x2150:  // QRYATTUPD
      return skipObject(point);
    default:
      return unknown(point, goOn);
  }
}

int DrdaRequest::cp11(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint == 0x2211) {
    // The object is passed before the error is posted, so the walk can continue behind it.
    if (skipObject(point)) return 1;
    // RDBNFNRM: the database is not there ("08004"), not a general error.
    *addOdbcError(DRDA_ERR_CONNECTION_REJECTED, 1242) << communication->rdbName;
    *fail = 1;
    return 0;
  }
  if (point->codePoint != 0x1251) return unknown(point, goOn);
  uint16_t named = 0;
  if (eachParameter(point, [&](CodePoint* p) {
        if (p->codePoint == kCODPNT) return readBigU16(&named);
        named = 0;
        return skipObject(p);
      }))
    return 1;
  post(DRDA_MSG_PARAMETER_NOT_SUPPORTED) << getNameForCPType(named);
  *fail = 1;
  return 0;
}

int DrdaRequest::agentPermanentError(CodePoint* point, int* fail) {
  // Must come before the pipe is closed, because the rest of the object may still have to be
  // fetched.
  if (skipObject(point)) return 1;
  ZuError* e = addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_PERMANENT_AGENT_ERROR);
  // The server gave up on this connection: nothing more will come over it.
  if (communication->socket)
    communication->socket->closePipe();
  else if (readBuffer->socket)
    readBuffer->socket->closePipe();
  // A static error object is left as it is. Any other gets 08S01, the ODBC state for a
  // communication link failure, in place of the general one.
  if (e && !e->isStatic()) {
    e->setState("08S01");
    e->stateId = DRDA_ERR_LINK_FAILURE;
  }
  *fail = 1;
  return 0;
}

int DrdaRequest::valueNotSupported(CodePoint* message, int* fail) {
  int stop = 0, retried = 0;
  int rc = eachParameter(message, [&](CodePoint* p) {
    // Once the CCSID has been dealt with, the remaining parameters are merely passed, so that the
    // message is read to its end.
    if (stop) return skipObject(p);
    uint16_t named = 0;
    if (p->codePoint == kCODPNT) {
      if (readBigU16(&named)) return 1;
    } else if (skipObject(p)) {
      return 1;
    }
    if (named == 0x119C) {  // CCSIDSBC: the server refused the single-byte CCSID
      stop = 1;
      // 0 from the hook means that the connection was made again with the other CCSID. No error is
      // posted then; without hooks, or if the attempt fails, the message below is posted and the
      // walk ends.
      if (communication->hooks && communication->hooks->reconnectWithAlternateSBC() == 0) {
        retried = 1;
        return 0;
      }
      post(DRDA_MSG_ALTERNATE_CCSID_FAILED) << static_cast<int32_t>(communication->clientSbcsCcsid);
      return 1;
    }
    if (named == 0x2112)
      post(DRDA_MSG_PKGNAMCT_NOT_SUPPORTED);
    else if (named)
      post(1217) << getNameForCPType(named);
    *fail = 1;
    return 0;
  });
  // Parameters in front of the CCSID one have already raised the flag. A successful reconnection
  // takes that back.
  if (retried) *fail = 0;
  return rc;
}

int DrdaRequest::cp12(CodePoint* point, int* goOn, int* fail) {
  switch (point->codePoint) {
    case 0x1232:
      return agentPermanentError(point, fail);
    case 0x1252:
      return valueNotSupported(point, fail);
    case 0x2112:  // PKGNAMCT
      return skipObject(point);
    default:
      return unknown(point, goOn);
  }
}

int DrdaRequest::cp13(CodePoint* point, int* goOn, int* fail) {
  switch (point->codePoint) {
    case kSRVDGN:
      return textParameter(point, diagnosticText, sizeof diagnosticText);
    case 0x2413:  // SQLDTARD
      return 0;
    case 0x1233: {  // RSCLMTRM
      ZuPlainArray<char> text;
      if (text.resize(kTextMax + 1)) return 1;
      return eachParameter(point, [&](CodePoint* p) {
        // Emptied for each parameter, so that one without text does not repeat the text of the one
        // before.
        text[0] = 0;
        int rc = p->codePoint == 0x112D || p->codePoint == kSRVDGN ? textParameter(p, text.data(), kTextMax + 1)
                                                                    : skipObject(p);
        if (rc) return 1;
        post(1219) << text.data();
        *fail = 1;
        return 0;
      });
    }
    case 0x1253:
      return skipAndPost(point, fail, 1245);
    case 0x2113:  // PKGNAMCSN
    case 0x2213:  // SQLERRRM
      return skipObject(point);
    default:
      return unknown(point, goOn);
  }
}

int DrdaRequest::cp14(CodePoint* point, int* goOn, int* fail) {
  return point->codePoint == 0x1254 ? skipAndPost(point, fail, 1213) : unknown(point, goOn);
}

int DrdaRequest::cp15(CodePoint* point, int* goOn, int*) {
  return point->codePoint == 0x2135 ? skipObject(point, false) : unknown(point, goOn);
}

int DrdaRequest::cp18(CodePoint* point, int* goOn, int* fail) {
  return point->codePoint == 0x1218 ? skipAndPost(point, fail, 1216) : unknown(point, goOn);
}

int DrdaRequest::cp19(CodePoint* point, int* goOn, int*) {
  return point->codePoint == 0x1219 || point->codePoint == 0x2219 ? 0 : unknown(point, goOn);
}

int DrdaRequest::cp1A(CodePoint* point, int* goOn, int*) {
  if (point->codePoint != 0x221A) return unknown(point, goOn);
  // The SQLCARD that follows carries the error.
  *goOn = 1;
  return skipObject(point);
}

// Stores the id and its length in the given name record: this request's own from cp1B, the
// target's in the query request. An id of 64 bytes still fits, one of 65 marks the read buffer as
// unusable.
int DrdaRequest::readQueryInstanceId(CodePoint* point, DrdaPkgNamCsn* name) {
  uint32_t n = dataLength(point);
  if (n > DrdaPkgNamCsn::kQueryInstanceMax) {
    // The server's length is not the record's: refused, not cut.
    addOdbcError(DRDA_ERR_LINK_FAILURE, DRDA_ERR_PROTOCOL);
    readBuffer->unusable = 1;
    return 1;
  }
  if (need(n)) return 1;
  // Fetched after need, which may have put the staging buffer in place.
  BufferTmpFile* c = readBuffer->current;
  if (n && c->read(c->position, name->queryInstanceId, n)) return 1;
  c->position += n;
  // Set last, so a failed read leaves the former length. An empty id is valid and gives length 0.
  name->queryInstanceIdLength = static_cast<uint16_t>(n);
  return 0;
}

int DrdaRequest::cp1B(CodePoint* point, int* goOn, int*) {
  return point->codePoint == 0x215B ? readQueryInstanceId(point, &packageName) : unknown(point, goOn);
}

int DrdaRequest::cp1C(CodePoint* point, int* goOn, int* fail) {
  return point->codePoint == 0x121C ? skipAndPost(point, fail, 1212) : unknown(point, goOn);
}

int DrdaRequest::cp1D(CodePoint* point, int* goOn, int*) {
  return point->codePoint == 0x221D ? skipObject(point) : unknown(point, goOn);
}

int DrdaRequest::cp1F(CodePoint* point, int* goOn, int* fail) {
  switch (point->codePoint) {
    case 0x119F:
    case 0x215F:
      return skipObject(point);
    case 0x125F:
      return skipAndPost(point, fail, 1241);
    default:
      return unknown(point, goOn);
  }
}

// ---- Package names -----------------------------------------------------------

uint16_t DrdaRequest::checkPKGBuffers(DrdaPkgNamCsn* name) {
  // Cheap to repeat: encode returns the stored length as long as the section letter has not
  // changed.
  return name->encode(writeBuffer, static_cast<uint16_t>(communication->ddmCcsid));
}

// Needs no code of its own, because encode itself chooses between the short and the long form.
uint16_t DrdaRequest::checkPKGBuffersLongName(DrdaPkgNamCsn* name) { return checkPKGBuffers(name); }

// Shared by the three package name objects. cutTail drops bytes from the end of the encoded body,
// and withSection adds the section number behind it.
int DrdaRequest::writeNameObject(uint16_t codePoint, DrdaPkgNamCsn* name, uint32_t cutTail, bool withSection) {
  if (withSection && name->section == 0) {
    std::vector<uint32_t>& pool = communication->freeSections;
    uint16_t taken = 0;
    // The number added last is used first. An empty pool and an entry whose low 16 bits are 0 both
    // end in the error below, since 0 stands for no section.
    if (!pool.empty()) {
      taken = static_cast<uint16_t>(pool.back() & 0xFFFF);
      pool.pop_back();
    }
    if (!taken) {
      post(DRDA_MSG_NO_FREE_SECTION);
      return 1;
    }
    // The number stays with the name, so later writes use the same section. Nothing here gives it
    // back to the pool.
    name->section = taken;
  }
  uint16_t length = checkPKGBuffers(name);
  // 0 means that the encoding failed. The second test keeps length - cutTail from wrapping.
  if (!length || length < cutTail) return 1;
  uint32_t at = writeBuffer->writeCodePoint(codePoint);
  if (!at || writeBuffer->append(name->encodedBody, length - cutTail)) return 1;
  if (withSection && writeBuffer->appendInt16(name->section)) return 1;
  return writeBuffer->writeCodePointLen(at, 0);
}

// With short names and a single-byte CCSID the object holds 62 bytes of body and 2 of section
// number.
int DrdaRequest::writePKGNAMCSN(DrdaPkgNamCsn* name) { return writeNameObject(0x2113, name, 0, true); }

int DrdaRequest::writePKGNAMCT(DrdaPkgNamCsn* name) { return writeNameObject(0x2112, name, 0, false); }

// Cuts the 8 token bytes, so the same cached body serves here as well: 62 bytes become 54.
int DrdaRequest::writePKGNAM(DrdaPkgNamCsn* name) {
  return writeNameObject(0x210A, name, DrdaPkgNamCsn::kTokenBytes, false);
}
