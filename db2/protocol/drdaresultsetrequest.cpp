/*
 * Copies blocks of query data out of the statement's reply buffer into a row buffer of its own, so
 * that rows can still be decoded after the next reply has overwritten the first. getNextRow gets
 * its bytes through fetchBlock, which tries a block set aside earlier, then the rest of the
 * buffered reply, then a new CNTQRY. The owning statement request walks the replies, with its
 * state and current result set switched for the walk. BufferScope points the inherited readers at
 * one buffer or the other. Closing drops the unread rows, then closes on the server, commits or
 * sends nothing.
 */
#include "drdaresultsetrequest.h"

#include <cstdio>
#include <cstring>

#include "baseerr.h"
#include "baseodbc.h"
#include "drdacommunication.h"
#include "drdadescriptor.h"
#include "drdanetwritebuffer.h"
#include "drdasocket.h"
#include "drdapagedbuffer.h"
#include "drdastatementrequest.h"
#include "drdatransactionrequest.h"
#include "drdautil.h"
#include "zuerror.h"
#include "zumemory.h"

namespace {
const uint16_t kCNTQRY = 0x2006;
const uint16_t kCLSQRY = 0x2005;
const uint16_t kQRYBLKSZ = 0x2114;
const uint16_t kQRYINSID = 0x215B;
const uint16_t kRTNEXTDTA = 0x2148;
const uint16_t kOUTOVR = 0x2415;
const uint16_t kLevelZos7 = 71;
// Object lengths here include the four-byte header, so the fixed form has 64 bytes of data: three
// name fields without length prefixes, the consistency token and the two-byte section number.
const uint32_t kFixedPkgnam = 68;
const uint32_t kFormatMax = 512;
const uint32_t kNameLimit = 128;

// FD:OCA locator types that LOB columns are asked to come back as.
unsigned char locatorOf(unsigned char t) {
  // The low bit, which marks a nullable column in these types, survives the mapping: 200 gives 24
  // and 207 gives 27. Zero means the type is not a LOB and needs no override.
  switch (t) {
    case 200:
      return 24;
    case 201:
      return 25;
    case 202:
    case 206:
      return 26;
    case 204:
      return 28;
    case 205:
      return 29;
    case 203:
    case 207:
      return 27;
    default:
      return 0;
  }
}
}  // namespace

// The inherited readers work on whatever readBuffer points to. Each scope keeps the pointer it
// found, so scopes may nest and unwind in reverse order, also on an early return.
DrdaResultSetRequest::BufferScope::BufferScope(DrdaResultSetRequest* r, DrdaNetReadBuffer* b)
    : request(r), saved(r->readBuffer) {
  r->readBuffer = b;
}

DrdaResultSetRequest::BufferScope::~BufferScope() {
  // A value joined from the statement buffer has been read by now.
  if (request->readBuffer != &request->rowReader) request->restoreParked();
  request->readBuffer = saved;
}

DrdaResultSetRequest::DrdaResultSetRequest(DrdaStatementRequest* p, int k)
    : DrdaRequest(p->communication, p->readBuffer, p->writeBuffer),
      parent(p),
      kind(k),
      statementBuffer(p->readBuffer),
      statementWriter(p->writeBuffer) {
  initializeBuffer();
}

// The parent, the statement buffer and the writer are borrowed and stay alive. Only the column
// descriptors, the stored CNTQRY and the spare block belong to this object.
DrdaResultSetRequest::~DrdaResultSetRequest() {
  columns.deleteContents();
  ramFree(storedContinuation);
  delete spare;
}

// Gives the row reader the same number formats and converter as the statement buffer. The
// connection's CCSIDs are starting values that blockCopied may replace for each block; a default
// that is already set is kept.
int DrdaResultSetRequest::initializeBuffer() {
  DrdaCommunication* c = communication;
  rowReader.communication = c;
  rowReader.converter = statementBuffer->converter;
  rowReader.serverBigEndian = statementBuffer->serverBigEndian;
  rowReader.hexFloat = statementBuffer->hexFloat;
  rowReader.sbcsCcsid = static_cast<uint16_t>(c->serverSbcsCcsid);
  rowReader.dbcsCcsid = static_cast<uint16_t>(c->serverDbcsCcsid);
  rowReader.mbcsCcsid = static_cast<uint16_t>(c->serverMbcsCcsid);
  if (!rowReader.defaultSbcsCcsid) rowReader.defaultSbcsCcsid = rowReader.sbcsCcsid;
  if (!rowReader.defaultDbcsCcsid) rowReader.defaultDbcsCcsid = rowReader.dbcsCcsid;
  if (!rowReader.defaultMbcsCcsid) rowReader.defaultMbcsCcsid = rowReader.mbcsCcsid;
  if (rowReader.initialize()) {
    ramAddMemoryError();
    return 1;
  }
  return 0;
}

int DrdaResultSetRequest::statementBytesLeft() const {
  const BufferTmpFile* c = statementBuffer->current;
  return c && c->position < c->totalLength();
}

// ---- Handlers ------------------------------------------------------------------

int DrdaResultSetRequest::processCodePoint(CodePoint* point, int* goOn, int* fail) {
  // The objects of a reply are in the statement buffer, even when the walk was started in the
  // middle of reading a row from the row buffer.
  BufferScope statement(this, statementBuffer);
  // A nonzero return means the reply could not be read on and ends the walk. Errors reported by
  // the server go through fail instead, and a handler clears goOn to pause with the rest of the
  // reply unread.
  if (goOn) *goOn = 1;
  uint8_t b = 0;
  switch (point->codePoint) {
    case 0x2102:
      return skipObject(point);
    case 0x2149:
      if (readByte(&b)) return 1;
      scrollable = b == 0xF1;
      return 0;
    case 0x240B:
      return processSQLCINRD(point);
    case 0x146C:
      return readExtdta(point);
    case 0x220F:
      queryOpen = 0;
      return skipObject(point);
    case 0x2150:
      if (readByte(&b)) return 1;
      updatability = b;
      return 0;
    case DRDA_CP_SQLDARD: {
      // The same object describes either the parameters or the result columns. The flag that tells
      // them apart counts for one description and is cleared below, so the next one is taken as
      // columns.
      const int params = parent->describingInput != 0;
      ZuArray* target = params ? &parent->paramDescriptors : &columns;
      if (!params) {
        columns.deleteContents();
        // The old descriptors are gone, so the generation changes and a descriptor pointer kept
        // from before must not be used. The decoded count goes back to zero with them, since it
        // indexes this array.
        columnsGeneration++;
        columnsDecoded = 0;
        hasLobColumns = 0;
        // The server prepared the statement again: the layout of the rows
        // that follow comes in a query descriptor of its own.
        parent->queryDescriptorSeen = 0;
      }
      int rc = parent->processSQLDA(target, 1);
      parent->describingInput = 0;
      if (!params) columnsDescribed = 1;
      if (rc && fail) *fail = 1;
      if (parent->replyState == 3 && goOn) *goOn = 0;
      // Only a description that could not be read stops the walk here. An error that came with a
      // readable description is passed on through fail.
      return parent->sqldaReadFailed ? 1 : 0;
    }
    case 0x2212:
      // Its parameters follow as objects of their own.
      queryOpen = 0;
      return 0;
    case 0x2113:
      return readPackageName(point);
    case 0x2157:
      if (readByte(&b)) return 1;
      sensitivity = b;
      return 0;
    case 0x241A:
      // The first query descriptor fixes the row layout, and repeats are skipped until a new
      // column description clears the mark.
      if (parent->queryDescriptorSeen) return skipObject(point);
      if (readQueryDescriptor(point)) return 1;
      hasLobColumns = hasLobs();
      parent->queryDescriptorSeen = 1;
      return 0;
    case kQRYINSID:
      return readQueryInstanceId(point, &packageName);
    case drda::kQRYDTA:
      return copyQueryData(point, goOn);
    case 0x211F:
      if (readByte(&b)) return 1;
      if (b == 0xF1) cursorHold = 1;
      return 0;
    default:
      return skipObject(point);
  }
}

// Copies the object's data from point's current position to its end into b, leaving out the
// segment headers. Position, segment end and continuation flag are kept in locals and written back
// only on success.
int DrdaResultSetRequest::gatherQueryData(CodePoint* point, BufferTmpFile* b) {
  BufferTmpFile* c = statementBuffer->current;
  if (!c || !b) return 1;
  uint32_t p = c->position, seg = c->segmentEnd;
  const uint32_t end = point->endOffset;
  uint32_t cont = statementBuffer->continuation;
  // One copy per block: the continuation headers inside it stay behind.
  while (p < end) {
    if (p >= seg) {
      // The object goes on but its segment has ended: another segment must have been announced,
      // and the position must be exactly at its two-byte header.
      if (!cont || p != seg) return protocolFault();
      unsigned char h[2];
      if (c->read(seg, h, 2)) return 1;
      const uint16_t v = drdaGetU16(h);
      if (v != 0xFFFF && v < 2) return protocolFault();
      // The length in the header counts the header itself. With seg at 100 and a length of 52, the
      // segment ends at 152 and its data start at 102, which leaves 50 bytes. 0xFFFF stands for a
      // full segment with another one after it.
      seg += v == 0xFFFF ? drda::kSegment : v;
      cont = v == 0xFFFF;
      p += 2;
      continue;
    }
    const uint32_t k = (seg < end ? seg : end) - p;
    if (b->copy(p, c, k)) return 1;
    p += k;
  }
  // The statement buffer resumes right behind the object. If the object ends exactly at the
  // segment end, the next header has not been consumed and is left to the normal reader.
  c->position = end;
  c->segmentEnd = seg;
  statementBuffer->continuation = cont;
  if (!cont) statementBuffer->counting = 0;
  return 0;
}

void DrdaResultSetRequest::blockCopied() {
  BufferTmpFile* b = rowReader.current;
  b->position = 0;
  // The copy holds no segment headers, so the whole block counts as one segment.
  b->segmentEnd = b->totalLength();
  // The row data are in the CCSIDs that this reply declared.
  DrdaNetReadBuffer* s = statementBuffer;
  // The reply's own CCSID comes first, then the statement buffer's default, then the value the row
  // reader already has. A zero means not declared.
  rowReader.sbcsCcsid = s->sbcsCcsid ? s->sbcsCcsid : s->defaultSbcsCcsid ? s->defaultSbcsCcsid : rowReader.sbcsCcsid;
  rowReader.mbcsCcsid = s->mbcsCcsid ? s->mbcsCcsid : s->defaultMbcsCcsid ? s->defaultMbcsCcsid : rowReader.mbcsCcsid;
  rowReader.dbcsCcsid = s->dbcsCcsid ? s->dbcsCcsid : s->defaultDbcsCcsid ? s->defaultDbcsCcsid : rowReader.dbcsCcsid;
  rowReader.converter = s->converter;
  blocksCopied++;
  parent->rowDataEnd = b->totalLength();
}

int DrdaResultSetRequest::copyQueryData(CodePoint* point, int* goOn) {
  BufferTmpFile* b = rowReader.current;
  if (!b) return 1;
  openedAwaitingRows = 0;
  // This drops whatever is unread in the row buffer. A caller in the middle of a row must first
  // save those bytes in carry and set joining, as ensureWireBytes does.
  b->clear();
  // A row that the last block cut short leads this one.
  if (joining && !carry.empty() && b->append(carry.data(), static_cast<uint32_t>(carry.size()))) return 1;
  if (gatherQueryData(point, b)) return 1;
  blockCopied();
  // Rows are read before the rest of the reply.
  if (parent->replyState <= 1 && goOn) *goOn = 0;
  return 0;
}

// Sets aside a block that arrives while the current row is still being read, because copying it
// into the row buffer would destroy the unread bytes. There is room for one such block, and
// fetchBlock hands it out first.
int DrdaResultSetRequest::holdEarlyBlock() {
  if (!spare) {
    spare = new DrdaPagedBuffer();
    if (!spare || spare->initialize(1)) {
      if (!spare) ramAddMemoryError();
      delete spare;
      spare = nullptr;
      return 1;
    }
  }
  spare->clear();
  CodePoint point;
  if (statementBuffer->readCodePoint(&point) || gatherQueryData(&point, spare)) return 1;
  spareHeld = 1;
  return 0;
}

int DrdaResultSetRequest::readPackageName(CodePoint* point) {
  const uint32_t n = dataLength(point);
  const uint32_t objectLength = n + 4;
  // In the long form each name has a two-byte length and at most 255 bytes. The upper limit is 4
  // for the header, 3 x (2 + 255) for the names and 10 for token and section, which makes 785.
  if (objectLength != kFixedPkgnam && (objectLength < 75 || objectLength > 785)) return protocolFault();
  if (need(n)) return 1;
  BufferTmpFile* c = readBuffer->current;
  ZuPlainArray<unsigned char> body;
  if (body.resize(n) || c->read(c->position, body.data(), n)) return 1;
  c->position += n;
  const unsigned char* at = body.data();
  const unsigned char* stop = at + n;
  const uint16_t ddm = static_cast<uint16_t>(communication->ddmCcsid);
  char names[3][DrdaPkgNamCsn::kNameMax + 1] = {};
  for (int i = 0; i < 3; i++) {
    uint32_t length = DrdaPkgNamCsn::kFixedField;
    if (objectLength != kFixedPkgnam) {
      if (stop - at < 2) return protocolFault();
      length = drdaGetU16(at);
      at += 2;
    }
    if (length > static_cast<uint32_t>(stop - at) || length > 255) return protocolFault();
    // Converted as the connection's DDM texts, trailing blanks cut.
    uint32_t k = length < DrdaPkgNamCsn::kNameMax ? length : DrdaPkgNamCsn::kNameMax;
    if (ddm == 500) {
      const unsigned char* table = DrdaNetReadBuffer::tableA();
      for (uint32_t j = 0; j < k; j++) names[i][j] = static_cast<char>(table[at[j]]);
    } else {
      memcpy(names[i], at, k);
    }
    while (k && names[i][k - 1] == ' ') names[i][--k] = 0;
    at += length;
  }
  // After the three names exactly the token and the section number must remain. Fewer or extra
  // bytes mean that the name lengths did not fit the object.
  if (stop - at != DrdaPkgNamCsn::kTokenBytes + 2) return protocolFault();
  char token[DrdaPkgNamCsn::kTokenBytes + 1] = {};
  memcpy(token, at, DrdaPkgNamCsn::kTokenBytes);
  const uint16_t section = drdaGetU16(at + DrdaPkgNamCsn::kTokenBytes);
  DrdaPkgNamCsn fresh(names[0], names[1], names[2], section, token);
  // The token is binary, so it is copied by size: a zero byte inside it must not end it early.
  memcpy(fresh.consistencyToken, token, sizeof token);
  // Echoed byte for byte in its continuations and its close: the server
  // finds the result set by these bytes, which a new encoding (with the
  // package's letter) would change.
  const uint32_t bodyLength = n - 2;
  // The body kept for echoing ends before the two-byte section number, which is held separately in
  // the record.
  memcpy(fresh.encodedBody, body.data(), bodyLength);
  fresh.encodedLength = static_cast<uint16_t>(bodyLength);
  fresh.encoded = 1;
  fresh.encodedKind = fresh.sectionKind;
  packageName = fresh;
  ownPackageName = 1;
  return 0;
}

int DrdaResultSetRequest::processSQLCINRD(CodePoint* point) {
  parent->currentResultSet = this;
  columns.deleteContents();
  columnsGeneration++;
  columnsDecoded = 0;
  hasLobColumns = 0;
  // From level 7 on the columns come in the SQLDA format that the parent reads. Below that the
  // object is a count followed by three pairs of strings per column, read by the loop further
  // down.
  if (communication->sqlamLevel >= 7) {
    parent->describingInput = 0;
    int rc = parent->processSQLDA(&columns, 0);
    columnsDescribed = 1;
    return rc && parent->sqldaReadFailed ? 1 : rc;
  }
  const uint32_t end = point->endOffset;
  uint16_t count = 0;
  if (need(2) || readBuffer->readHostU16(&count)) return 1;
  for (uint32_t i = 0; i < count; i++) {
    DrdaDescriptor* d = appendColumn();
    if (!d) return 1;
    for (int pair = 0; pair < 3; pair++) {
      char text[2][kNameLimit + 1] = {};
      for (int part = 0; part < 2; part++) {
        uint16_t length = 0;
        uint32_t got = 0;
        if (readBigU16(&length) || need(length)) return 1;
        const uint16_t from = part ? readBuffer->sbcsCcsid : readBuffer->mbcsCcsid;
        if (readBuffer->readString(from, static_cast<uint16_t>(communication->connectionTextCcsid),
                                   reinterpret_cast<unsigned char*>(text[part]), length, kNameLimit, &got))
          return 1;
        text[part][got < kNameLimit ? got : kNameLimit] = 0;
      }
      // Only the first pair supplies the name. The other two are read just to move past them. The
      // single-byte text is preferred, then the mixed one, and a column without either is named by
      // its number, so the third becomes "3".
      if (pair != 0) continue;
      const char* name = text[1][0] ? text[1] : text[0];
      if (name[0])
        snprintf(d->name, sizeof d->name, "%s", name);
      else
        snprintf(d->name, sizeof d->name, "%i", static_cast<int>(i + 1));
    }
  }
  if (readBuffer->current->position > end) return protocolFault();
  columnsDescribed = 1;
  return 0;
}

int DrdaResultSetRequest::processSQLDH() {
  BufferScope statement(this, statementBuffer);
  uint8_t indicator = 0;
  if (readByte(&indicator)) return 1;
  // 0xFF is the null indicator: the group is absent and no bytes of it follow.
  if (indicator == 0xFF) return 0;
  uint16_t n = 0;
  // Lengths beyond the reply are the server's fault, not a reason to ask
  // for more.
  auto within = [this](uint16_t k) {
    const BufferTmpFile* c = readBuffer->current;
    return c && c->totalLength() >= c->position && c->totalLength() - c->position >= k;
  };
  if (skipBytes(12) || readBigU16(&n)) return 1;
  if (!within(n)) return protocolFault();
  if (skipBytes(n)) return 1;
  // The schema, a mixed and a single string, is not kept.
  unsigned char scratch[kNameLimit];
  for (int part = 0; part < 2; part++) {
    uint32_t got = 0;
    if (readBigU16(&n)) return 1;
    if (!within(n)) return protocolFault();
    if (need(n)) return 1;
    const uint16_t from = part ? readBuffer->sbcsCcsid : readBuffer->mbcsCcsid;
    if (readBuffer->readString(from, static_cast<uint16_t>(communication->connectionTextCcsid), scratch, n,
                               sizeof scratch, &got))
      return 1;
  }
  return 0;
}

int DrdaResultSetRequest::readExtdta(CodePoint* point) {
  // A LOB value comes as an object of its own, apart from the row data. It goes first to a column
  // of the current row that is already decoded but still lacks its value.
  if (!endOfData) {
    // The value of a LOB column of the current row that is still pending.
    for (ZUSIZE_T i = 0; i < columnsDecoded && i < columns.getCount(); i++) {
      DrdaDescriptor* d = static_cast<DrdaDescriptor*>(columns.at(i));
      if (!d->isNull && lobColumn(d) && !d->valueComplete) return takeExtdta(point, d);
    }
    // Else the first LOB column that the rest of the row announces.
    if (!decoding && columnsDecoded < columns.getCount()) {
      // Decoding the rest of the row takes the held value when it reaches a LOB column and clears
      // this pointer, which is how the code below knows it was used. The pointer is reset in
      // either case, because point belongs to the caller.
      heldExtdta = point;
      const int rc = getColumnDataForRow(0);
      const bool taken = heldExtdta == nullptr;
      heldExtdta = nullptr;
      if (rc || taken) return rc;
    }
  }
  // No column waits for it.
  return parent->processEXTDTA(point, nullptr);
}

int DrdaResultSetRequest::takeExtdta(CodePoint* point, DrdaDescriptor* d) {
  // The owner's reader takes the value from its read buffer, the statement
  // buffer, into memory or the column's temporary file.
  if (parent->processEXTDTA(point, d)) return 1;
  if (d->directData) {
    // The next CNTQRY's reply overwrites the statement buffer that a value
    // read in place points into: the row keeps its own copy.
    d->data.length = 0;
    // At least one byte is reserved, so that an empty value also has a buffer.
    if (d->data.assureSpace(d->dataLength ? d->dataLength : 1)) return 1;
    memcpy(d->data.data, d->directData, d->dataLength);
    d->directData = nullptr;
  }
  parent->resyncAfterExtdta();
  return 0;
}

// ---- Rows ----------------------------------------------------------------------

int DrdaResultSetRequest::ensureWireBytes(uint32_t n) {
  // Only the row buffer can be refilled with a further block of query data. Reads from the
  // statement buffer use the base class's joining across segments.
  if (readBuffer != &rowReader) return DrdaRequest::ensureWireBytes(n);
  if (!rowReader.current) return 1;
  uint32_t empty = 0;
  while (rowBytesLeft() < n) {
    // The row goes on in the next block: its unread bytes lead that block.
    BufferTmpFile* b = rowReader.current;
    const uint32_t left = rowBytesLeft();
    if (++empty > DRDA_EMPTY_BLOCKS_MAX) return emptyBlocksFault();
    // The unread bytes must be saved before the fetch clears the row buffer. If 16 bytes are
    // needed and 10 are left, those 10 go to carry and lead the next block, so the value can be
    // read in one piece.
    if (carry.resize(left) || (left && b->read(b->position, carry.data(), left))) return 1;
    joining = 1;
    int got = 0;
    const int rc = fetchBlock(&got, 1);
    joining = 0;
    if (rc) return 1;
    // No block came although a row is incomplete, so the query data ended in the middle of a row.
    if (!got) {
      addOdbcError(BASE_ERR_GENERAL, DRDA_RES_READ_BEYOND);
      return 1;
    }
    // A block that adds to the row restarts the count.
    if (rowBytesLeft() > left) empty = 0;
  }
  return 0;
}

// Too many blocks in a row brought no new bytes. The connection is given up as lost rather than
// asked without end.
int DrdaResultSetRequest::emptyBlocksFault() {
  addOdbcError(DRDA_ERR_LINK_FAILURE, DRDA_ERR_PROTOCOL);
  if (statementBuffer && statementBuffer->wire) statementBuffer->wire->markLost();
  return 1;
}

// Lets the owner walk the buffered reply in the given state with this result set as the current
// one. The old state is put back afterwards, but the former result set only if the walk left none.
int DrdaResultSetRequest::walkOwner(uint32_t state) {
  BufferScope statement(this, statementBuffer);
  const uint32_t saved = parent->replyState;
  parent->replyState = state;
  DrdaResultSetRequest* keep = parent->currentResultSet;
  parent->currentResultSet = this;
  const int rc = parent->processReply();
  parent->replyState = saved;
  if (!parent->currentResultSet) parent->currentResultSet = keep;
  return rc;
}

uint32_t* DrdaResultSetRequest::asyncMark() const { return parent->owner ? parent->owner->asyncReplyPending() : nullptr; }

int DrdaResultSetRequest::exchangeContinuation(int allowAsync) {
  BufferScope statement(this, statementBuffer);
  if (continueQuery()) return 1;
  // continueQuery succeeds without writing anything when the query is not open, so an empty buffer
  // means there is nothing to send.
  if (!statementWriter->current || statementWriter->current->totalLength() == 0) return 0;
  uint32_t* mark = allowAsync ? asyncMark() : nullptr;
  int pending = 0;
  if (submitRequest(mark ? 1 : 0, mark ? &pending : nullptr)) return 1;
  if (pending) {
    // The statement returns now and asks again later.
    *mark = 1;
    return 0;
  }
  return walkOwner(1);
}

// Polls for a reply whose request was already sent. While it is pending the mark stays set and
// more stays 1, so the caller sees neither a row nor the end. Once it has arrived or failed, the
// mark is cleared.
int DrdaResultSetRequest::awaitPendingReply(int* more) {
  uint32_t* mark = asyncMark();
  BufferScope statement(this, statementBuffer);
  int pending = 0;
  if (statementBuffer->bufferReply(1, &pending)) {
    *mark = 0;
    return 1;
  }
  if (pending) {
    *more = 1;
    return 0;
  }
  *mark = 0;
  if (walkOwner(1)) return 1;
  if (!queryOpen && rowBytesLeft() == 0) {
    *more = 0;
    endOfData = 1;
  }
  return 0;
}

int DrdaResultSetRequest::fetchBlock(int* got, int continueAfterRest, int allowAsync) {
  *got = 0;
  if (spareHeld) {
    // The block that came ahead of a LOB value is the next one.
    BufferTmpFile* b = rowReader.current;
    spareHeld = 0;
    b->clear();
    if (joining && !carry.empty() && b->append(carry.data(), static_cast<uint32_t>(carry.size()))) return 1;
    if (b->copy(0, spare, spare->totalLength())) return 1;
    blockCopied();
    *got = 1;
    return 0;
  }
  // The walk does not say whether it met query data, so the count of copied blocks is compared
  // before and after it.
  const uint32_t before = blocksCopied;
  if (statementBytesLeft()) {
    if (walkOwner(1)) return 1;
    if (blocksCopied != before) {
      *got = 1;
      return 0;
    }
    if (!continueAfterRest) return 0;
  }
  // Nothing is left to ask for once the server has closed the query or reported its end. That
  // leaves got at 0 with a return of 0, which callers take as the end of the rows unless the
  // asynchronous mark is set.
  if (!queryOpen || endOfQueryData) return 0;
  if (exchangeContinuation(allowAsync)) return 1;
  *got = blocksCopied != before;
  return 0;
}

int DrdaResultSetRequest::moreRowsToProcessLevel8(int* more) {
  *more = 1;
  uint32_t* mark = asyncMark();
  if (mark && *mark) {
    if (awaitPendingReply(more)) return 1;
    if (*mark || !*more) return 0;
  }
  // A block may arrive empty: ask again, a bounded number of times.
  uint32_t empty = 0;
  while (rowBytesLeft() == 0) {
    if (empty++ >= DRDA_EMPTY_BLOCKS_MAX) return emptyBlocksFault();
    int got = 0;
    if (fetchBlock(&got, 1, 1)) return 1;
    // The reply is still to come: more rows may follow.
    if (mark && *mark) return 0;
    if (!got) {
      *more = 0;
      endOfData = 1;
      return 0;
    }
  }
  return 0;
}

int DrdaResultSetRequest::moreRowsToProcess(int* more) {
  // A query still open after the rest of a reply goes on with a CNTQRY at
  // every level: objects that follow query data do not end it.
  return moreRowsToProcessLevel8(more);
}

int DrdaResultSetRequest::processRowSQLCA(int* failedFlag, int* endOfQuery) {
  uint8_t indicator = 0;
  if (rowByte(&indicator)) return 1;
  // A null SQLCA means that the server has nothing to report for this row.
  if (indicator == 0xFF) return 0;
  BufferScope row(this, &rowReader);
  int32_t sqlcode = 0;
  unsigned char* message = nullptr;
  unsigned char state[6] = "     ";
  unsigned char warnings[12] = "           ";
  int errorMark = 0;
  int rc = readSqlcaBody(&sqlcode, &message, state, warnings);
  unsigned char none[kFormatMax + 1] = {0};
  // This positive SQLCODE comes with a usable row. rowError is set so that getNextRow can tell it
  // from an error that ends the fetch, and a division by zero gets its own SQLSTATE, 22012.
  if (!rc && sqlcode == 802) {
    // The row is delivered; the statement reports the overflow with it.
    const bool zeroDivide = message && strncmp(reinterpret_cast<char*>(message), "ZERO DIVIDE", 11) == 0;
    addServerError(sqlcode, message ? message : none, state, 0);
    if (zeroDivide) {
      if (ZuError* e = ZuErrorKeeper::getLastError()) e->setState("22012");
    }
    rowError = 1;
    errorMark = 1;
  } else if (!rc) {
    rc = actOnSqlcode(sqlcode, message ? message : none, state, warnings, &errorMark, endOfQuery);
  }
  ramFree(message);
  parent->lastSqlerrd1 = lastSqlerrd1;
  if (rowCountSet) {
    parent->rowCount = rowCount;
    parent->rowCountSet = 1;
  }
  if (errorMark && failedFlag) *failedFlag = 1;
  return rc;
}

int DrdaResultSetRequest::getNextRow(int* rowReady) {
  *rowReady = 0;
  parent->currentResultSet = this;
  int more = 0;
  // A failure also ends the data, so that no later call decodes from a position in the middle of a
  // row.
  auto failure = [&]() {
    endOfData = 1;
    *rowReady = 0;
    return 1;
  };
  // A CNTQRY reply still to come: no row yet, and not the end either (the
  // statement sees its asynchronous mark).
  uint32_t* mark = asyncMark();
  if (moreRowsToProcess(&more)) return failure();
  if (!more) return 0;
  if (mark && *mark) return 0;
  if (!endOfData) {
    // Past the rest of the current row first.
    if (getColumnDataForRow(0) || moreRowsToProcess(&more)) return failure();
    if (!more || (mark && *mark)) return 0;
  }
  rowError = 0;
  int sqlFailed = 0, endOfQuery = 0;
  if (processRowSQLCA(&sqlFailed, &endOfQuery)) return failure();
  if (sqlFailed && !rowError) return failure();
  if (endOfQuery) {
    endOfQueryData = 1;
    if (communication->serverClass == DRDA_CLASS_ZOS && communication->serverVersion > 8 && communication->rowFetch)
      queryEnded = 1;
    if (rowBytesLeft() == 0) {
      endOfData = 1;
      return 0;
    }
  }
  uint8_t indicator = 0;
  if (rowByte(&indicator)) return failure();
  // A null row indicator means that no row follows the SQLCA, which happens at the end of the
  // query.
  if (indicator == 0xFF) {
    endOfData = 1;
    return rowError;
  }
  columnsDecoded = 0;
  rowsRead++;
  endOfData = 0;
  *rowReady = 1;
  // The return value can be 1 while rowReady is also 1: the row was delivered together with an
  // error. A caller must look at rowReady before treating the result as a failure.
  return rowError;
}

// ---- Continuation -------------------------------------------------------------

int DrdaResultSetRequest::writeOUTOVRdesc() {
  const ZUSIZE_T count = columns.getCount();
  // The triplet's length byte holds 3 + 3 per column: no more than 84.
  if (count > DRDA_OUTOVR_MAX_COLUMNS) {
    addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_OUTOVR_TOO_MANY);
    return 1;
  }
  DrdaNetWriteBuffer* w = statementWriter;
  // For two columns the length byte is 3 + 3 x 2 = 9, and at the limit of 84 columns it is 255,
  // the largest value it can hold.
  if (w->appendInt8(static_cast<uint8_t>(3 + 3 * count)) || w->appendInt8(0x76) || w->appendInt8(0xD0)) return 1;
  for (ZUSIZE_T i = 0; i < count; i++) {
    DrdaDescriptor* d = static_cast<DrdaDescriptor*>(columns.at(i));
    const unsigned char locator = locatorOf(d->drdaType);
    if (locator) {
      // The descriptor takes the locator type too, so that decoding expects what the server has
      // been asked to send.
      d->drdaType = locator;
      if (w->appendInt8(locator) || w->appendInt16(4)) return 1;
    } else if (w->appendInt8(0) || w->appendInt16(0)) {
      return 1;
    }
  }
  static const unsigned char kTail[] = {0x09, 0x71, 0xE0, 0x54, 0x00, 0x01, 0xD0, 0x00,
                                        0x01, 0x06, 0x71, 0xF0, 0xE0, 0x00, 0x00};
  return w->append(kTail, sizeof kTail);
}

int DrdaResultSetRequest::continueQuery() {
  if (!queryOpen) return 0;
  DrdaNetWriteBuffer* w = statementWriter;
  DrdaCommunication* c = communication;
  // The override is sent only before the first row has been read. Later requests leave it out.
  const bool overrides = parent->outputOverrideNeeded && !rowsRead;
  if (!overrides && storedContinuationLength && c->serverLevel != kLevelZos7) {
    // The first CNTQRY goes out again byte for byte.
    return w->current->append(storedContinuation, storedContinuationLength) ? 1 : 0;
  }
  continuationIssued = 1;
  parent->currentResultSet = this;
  if (overrides && columns.getCount() > DRDA_OUTOVR_MAX_COLUMNS) {
    addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_OUTOVR_TOO_MANY);
    return 1;
  }
  const uint32_t start = w->current ? w->current->totalLength() : 0;
  // 0x50 announces that another DSS with the same correlation number follows, here the override
  // object. Without one the request stands alone.
  const uint32_t header = w->writePacketHeader(drda::kTypeRequest, overrides ? 0x50 : 0);
  const uint32_t at = w->writeCodePoint(kCNTQRY);
  if (!at || writePKGNAMCSN(&packageName)) return 1;
  uint32_t p = w->writeCodePoint(kQRYBLKSZ);
  if (!p || w->appendInt32(c->sqlamLevel <= 6 ? 32767 : c->queryBlockSize) || w->writeCodePointLen(p, 0)) return 1;
  if (c->sqlamLevel > 6) {
    p = w->writeCodePoint(kQRYINSID);
    if (!p || w->append(packageName.queryInstanceId, packageName.queryInstanceIdLength) || w->writeCodePointLen(p, 0))
      return 1;
    if (parent->isCall && c->serverClass == DRDA_CLASS_ISERIES) {
      p = w->writeCodePoint(kRTNEXTDTA);
      if (!p || w->appendInt8(2) || w->writeCodePointLen(p, 0)) return 1;
    }
  }
  if (w->writeCodePointLen(at, 0) || w->writeHeaderLen(header)) return 1;
  if (overrides) {
    const uint32_t object = w->writePacketHeader(drda::kTypeObject, 0);
    const uint32_t o = w->writeCodePoint(kOUTOVR);
    if (!o || writeOUTOVRdesc() || w->writeCodePointLen(o, 0) || w->writeHeaderLen(object)) return 1;
    // A request with an override is not stored, because the ones after it must not repeat it.
    return 0;
  }
  // Kept for the CNTQRYs that follow, whether or not rows were read
  // before this one: they would be built the same.
  const uint32_t length = w->current->totalLength() - start;
  if (length > storedContinuationCapacity) {
    unsigned char* grown = static_cast<unsigned char*>(ramMalloc(length));
    // Without a copy the next CNTQRY is built again.
    if (!grown) {
      storedContinuationLength = 0;
      return 0;
    }
    ramFree(storedContinuation);
    storedContinuation = grown;
    storedContinuationCapacity = length;
  }
  if (w->current->read(start, storedContinuation, length)) {
    storedContinuationLength = 0;
    return 0;
  }
  storedContinuationLength = length;
  return 0;
}

// ---- Close ---------------------------------------------------------------------

void DrdaResultSetRequest::discardRemainingRowsMVS9() {
  BufferTmpFile* b = rowReader.current;
  const uint32_t left = rowBytesLeft();
  // The marker is searched for in the last 75 bytes, and a shorter rest is not examined.
  if (left <= 74) return;
  unsigned char tail[75];
  if (b->read(b->totalLength() - 75, tail, 75)) return;
  // The marker is SQLCODE 100 in big-endian order followed by SQLSTATE 02000, the report that no
  // more rows exist. Finding it among rows never fetched shows that the server has reached the end
  // of the query.
  static const unsigned char kEnd[] = {0x00, 0x00, 0x00, 0x64, '0', '2', '0', '0', '0', 'D', 'S', 'N', 'X'};
  for (uint32_t i = 0; i + 3 < 64 && i + sizeof kEnd <= sizeof tail; i++)
    if (memcmp(tail + i, kEnd, sizeof kEnd) == 0) {
      queryEnded = 1;
      return;
    }
}

void DrdaResultSetRequest::discardRemainingRows() {
  // This has to run before the position moves to the end, since it looks only at bytes that are
  // still unread.
  if (communication->serverClass == DRDA_CLASS_ZOS && communication->serverVersion > 8) discardRemainingRowsMVS9();
  if (BufferTmpFile* b = rowReader.current) b->position = b->totalLength();
  storedContinuationLength = 0;
}

int DrdaResultSetRequest::commitEndedQuery() {
  if (commitDone) return 0;
  DrdaTransactionRequest commit(communication);
  if (commit.submitRequest(static_cast<int16_t>(1))) return 1;
  // Set once the commit has been sent and before its reply is read, so that a failing reply does
  // not lead to a second commit.
  commitDone = 1;
  clearExecuted();
  return commit.processReply();
}

int* DrdaResultSetRequest::ownerExecuted() { return parent->owner ? parent->owner->executedFlag() : nullptr; }

void DrdaResultSetRequest::clearExecuted() {
  if (int* executed = ownerExecuted()) *executed = 0;
}

// A query that is no longer open under autocommit: an ended one leaves the
// unit of work to commit; one the server did not end is closed while the
// statement counts as executed.
int DrdaResultSetRequest::closeNotOpen(int started) {
  // Without autocommit the unit of work belongs to the application, and nothing is sent here.
  if (!communication->autocommit) return 0;
  if (queryEnded) return commitEndedQuery();
  // A result set that no OPNQRYRM started (the description of a statement
  // that is no query) has no cursor on the server to close.
  int* executed = ownerExecuted();
  return started && executed && *executed ? sendClose() : 0;
}

int DrdaResultSetRequest::sendClose() {
  BufferScope statement(this, statementBuffer);
  DrdaNetWriteBuffer* w = statementWriter;
  DrdaCommunication* c = communication;
  // The commit travels in the same send as the close, which saves a round trip.
  const bool chainCommit = c->autocommit && parent->mayChainCommit;
  const uint32_t header = w->writePacketHeader(drda::kTypeRequest, chainCommit ? drda::kChained : 0);
  const uint32_t at = w->writeCodePoint(kCLSQRY);
  if (!at || writePKGNAMCSN(&packageName)) return 1;
  if (c->sqlamLevel > 6) {
    const uint32_t p = w->writeCodePoint(kQRYINSID);
    if (!p || w->append(packageName.queryInstanceId, packageName.queryInstanceIdLength) || w->writeCodePointLen(p, 0))
      return 1;
  }
  if (w->writeCodePointLen(at, 0) || w->writeHeaderLen(header)) return 1;
  if (chainCommit) {
    const uint32_t second = w->writePacketHeader(drda::kTypeRequest, 0);
    const uint32_t cmm = w->writeCodePoint(DRDA_CP_RDBCMM);
    if (!cmm || w->writeCodePointLen(cmm, 0) || w->writeHeaderLen(second)) return 1;
  }
  // The marks change before the request is sent, so a failure on the way does not make a later
  // call close the same query again.
  queryOpen = 0;
  queryEnded = 1;
  clearExecuted();
  if (submitRequest(0, nullptr)) return 1;
  return walkOwner(2);
}

// What either close does first: the marks cleared, the rest of a reply
// that belongs to this query read, the unread rows dropped.
int DrdaResultSetRequest::leaveRows() {
  continuationIssued = 0;
  queryStarted = openedAwaitingRows = 0;
  rowsRead = 0;
  endOfData = 1;
  parent->currentResultSet = this;
  if (!queryOpen && parent->replyState == 3 && statementBytesLeft() && walkOwner(1)) return 1;
  // After a call, the rest of the reply may describe further result sets. It is read here only
  // when no following result set has columns.
  if (parent->isCall && statementBytesLeft() && (!next || next->columns.getCount() == 0) && walkOwner(2)) return 1;
  // Comes after the walks, because they can still copy blocks of this query into the row buffer.
  discardRemainingRows();
  return 0;
}

int DrdaResultSetRequest::closeQuery() {
  if (parent->isCall && next) return closeCursor();
  // Saved first because leaveRows clears it, and closeNotOpen needs it to know whether a cursor
  // was ever opened on the server.
  const int started = queryStarted;
  if (leaveRows()) return 1;
  if (!queryOpen) return closeNotOpen(started);
  // The rest of the reply may report the end of the query and clear queryOpen. The second check
  // below then avoids closing a cursor that the server has already closed.
  if (!parent->isCall && statementBytesLeft() && walkOwner(2)) return 1;
  if (!queryOpen) return closeNotOpen(1);
  return sendClose();
}

// Ends the query on the driver's side only: unread rows are dropped and the marks cleared, but no
// CLSQRY is sent. closeQuery uses it for a call's result set that has another one after it.
int DrdaResultSetRequest::closeCursor() {
  if (leaveRows()) return 1;
  if (queryOpen && !parent->isCall && statementBytesLeft() && walkOwner(2)) return 1;
  if (queryOpen) queryOpen = queryEnded = 0;
  return 0;
}
