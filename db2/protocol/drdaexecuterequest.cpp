/*
 * Builds the request chains that run SQL text at once or execute a prepared statement or CALL row
 * by row, and walks the replies to them. A caller sets currentRow and calls execute for each row
 * in order. That writes the EXCSQLSTT, hands the row's values to writeParamData, and closes the
 * atomic chain and commit where they are due. processReply then reads objects one after another
 * through a handler table, passing them to the statement, the current result set or the batch
 * element. reexecuteWithParamInfos drives both halves again as a resumable sequence of prepare,
 * describe and execute, and lends rowStatus and rowTotal a temporary set of rows that
 * endReexecution must take back.
 */
#include "drdaexecuterequest.h"

#include <cstring>
#include <vector>

#include "baseerr.h"
#include "baseodbc.h"
#include "drdacommunication.h"
#include "drdadescriptor.h"
#include "drdanetwritebuffer.h"
#include "drdapagedbuffer.h"
#include "drdaresultsetrequest.h"
#include "drdatypes.h"
#include "zumemory.h"

namespace {
// With this mechanism only the object packets (SQLSTT, SQLDTA) take the encrypted type and length
// writers here; the request packets around them keep the plain ones.
const uint16_t kSecmecDataEncryption = 13;
const uint16_t kRDBCMTOK = 0x2105;
const uint16_t kMAXRSLCNT = 0x2140;
const uint16_t kRSLSETFLG = 0x2142;
// Rows of a multi-row input are counted by the server unless it runs an
// atomic chain.
const uint16_t kRowCountedInput = 0x2159;
const uint16_t kServerLevelNoSubstitution = 73;
const uint16_t kServerLevel15 = 15;
// Objects whose computed size exceeds this take the extended code point form, and the block size
// sent with a CALL is capped by it.
const uint32_t kObjectMax = 32767;

// The cast is unchecked, and the loops here test the result for null before using it.
DrdaDescriptor* paramAt(ZuArray& a, uint32_t i) { return static_cast<DrdaDescriptor*>(a.at(i)); }
}  // namespace

// The cast to the base class's member pointer holds only while the handler is called on a
// DrdaExecuteStatementRequest.
#define ES(h) static_cast<DrdaRequest::Handler>(&DrdaExecuteStatementRequest::h)
// A slot's position matches the low five bits of the code points it serves: 0x2408 gives 8, while
// 0x220B and 0x240B both give 11. Unrelated objects can therefore share a slot, so each special
// handler compares the full code point and passes the rest on to statement.
const DrdaRequest::Handler DrdaExecuteStatementRequest::CodePointESFuncPtrArray[32] = {
    ES(statement),   ES(statement), ES(toResultSet), ES(statement), ES(statement), ES(es05),      ES(statement),
    ES(statement),   ES(es08),      ES(statement),   ES(statement), ES(es0B),      ES(toResultSet), ES(statement),
    ES(es0E),        ES(toResultSet), ES(es10),      ES(es11),      ES(toResultSet), ES(statement), ES(statement),
    ES(statement),   ES(statement), ES(statement),   ES(statement), ES(statement), ES(es1A),      ES(toResultSet),
    ES(statement),   ES(statement), ES(statement),   ES(toResultSet),
};
#undef ES

DrdaExecuteStatementRequest::DrdaExecuteStatementRequest(DrdaCommunication* c, DrdaNetReadBuffer* r,
                                                         DrdaNetWriteBuffer* w)
    : DrdaStatementRequest(c, r, w) {}

DrdaExecuteStatementRequest::~DrdaExecuteStatementRequest() {
  // rowStatus may still point into the reexecution vectors, which are destroyed before the base
  // class destructor runs; the saved pointer has to be back by then.
  endReexecution(false);
  ramFree(procedureName);
}

void DrdaExecuteStatementRequest::reset() {
  // Comes before the base class reset, since restoring afterwards would write the saved row fields
  // over whatever the reset left.
  endReexecution(false);
  DrdaStatementRequest::reset();
  // Row 0 of the next execution with parameters computes these three again in writeParamData.
  hasExtendedParams = fdodtaExtended = sqldtaExtended = 0;
}

void DrdaExecuteStatementRequest::setToPrepared() {
  endReexecution(false);
  DrdaStatementRequest::setToPrepared();
  hasExtendedParams = fdodtaExtended = sqldtaExtended = 0;
}

// ---- Writers -------------------------------------------------------------------

int DrdaExecuteStatementRequest::writeEXCSQLIMM(const char* text, uint32_t length) {
  if (keepStatementText(text, length)) return 1;
  DrdaNetWriteBuffer* w = writeBuffer;
  DrdaCommunication* c = communication;
  uint32_t header = w->writePacketHeader(drda::kTypeRequest, drda::kChained | drda::kSameCorrelation);
  uint32_t at = w->writeCodePoint(DRDA_CP_EXCSQLIMM);
  if (!at || writePKGNAMCSN(&packageName) || w->writeCodePointLen(at, 0) || w->writeHeaderLen(header)) return 1;

  // The commit travels in the same chain, so the SQLSTT packet must already carry the chained flag
  // when its header is opened, before the RDBCMM is written.
  const bool commit = c->autocommit && mayChainCommit;
  const bool encrypted = c->securityMechanism == kSecmecDataEncryption;
  header = w->writePacketHeader(encrypted ? drda::kTypeEncrypted : drda::kTypeObject, commit ? drda::kChained : 0);
  const bool extended = length >= (encrypted ? 32760u : 32764u);
  at = extended ? w->writeExtendedCodePoint(DRDA_CP_SQLSTT) : w->writeCodePoint(DRDA_CP_SQLSTT);
  if (!at) return 1;
  // The extended code point returns a position 4 bytes further on than the plain one, so those
  // bytes are taken off to find where the object starts for the encrypted length writer.
  const uint32_t objectStart = extended ? at - 4 : at;
  const uint16_t from = static_cast<uint16_t>(c->connectionTextCcsid);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(statementText);
  uint32_t written = 0;
  // Below level 7 the text follows an empty two-byte length and goes out in the single-byte code
  // page. From level 7 it goes out as UTF-8 (1208) with a four-byte length, between the marker
  // bytes 0 and 0xFF.
  if (c->sqlamLevel < 7) {
    if (w->appendInt16(0) || w->writeEncodedStringWithLength16(bytes, length, from, w->sbcsCcsid, &written)) return 1;
  } else if (w->appendInt8(0) || w->writeEncodedStringWithLength32(bytes, length, from, 1208, &written) ||
             w->appendInt8(0xFF)) {
    return 1;
  }
  if (extended ? w->writeExtendedCodePointLen(at) : w->writeCodePointLen(at, 0)) return 1;
  if (encrypted ? w->writeExtendedHeaderLenEncrypted(header, objectStart, c) : w->writeHeaderLen(header)) return 1;
  if (!commit) return 0;
  header = w->writePacketHeader(drda::kTypeRequest, 0);
  at = w->writeCodePoint(DRDA_CP_RDBCMM);
  return !at || w->writeCodePointLen(at, 0) || w->writeHeaderLen(header);
}

int DrdaExecuteStatementRequest::closeObject(uint32_t offset, int extended) {
  // The offset must be the one returned by the writer of the same form, plain or extended, because
  // the two length fields differ in size and place.
  return extended ? writeBuffer->writeExtendedCodePointLen(offset) : writeBuffer->writeCodePointLen(offset, 0);
}

int DrdaExecuteStatementRequest::execute(uint32_t* positionOut, int moreFollows, int atomic) {
  DrdaNetWriteBuffer* w = writeBuffer;
  DrdaCommunication* c = communication;
  const uint32_t params = paramDescriptors.getCount();
  uint32_t rows = owner ? owner->parameterArraySize() : 1;
  if (!rows) rows = 1;
  arraySize = rows;
  const bool lastRow = currentRow == rows - 1;
  // One EXCSQLSTT then serves the whole array. With 3 rows, the call for row 0 writes the command
  // and opens the parameter data, row 1 only appends values, and row 2 appends and closes. Without
  // it each call writes a complete command.
  const bool multiRow = !isCall && c->multiRowInput && !c->singleRowInput && rows > 1;
  const bool autoCommit = c->autocommit && mayChainCommit;
  // A CALL never gets its commit chained here. For a multi-row input the commit waits for the call
  // that closes the data, as the packets before it are still open.
  const bool chainCommit = autoCommit && !isCall && !moreFollows && (!multiRow || lastRow);
  // An array sent as separate commands becomes atomic whenever the connection has atomic chains,
  // whatever the caller passed; without them the next line clears the request.
  if (!multiRow && rows > 1 && c->atomicChain) atomic = 1;
  if (!c->atomicChain) atomic = 0;
  // A chain opens only at row 0 with more to follow, so a single execution is never bracketed.
  // atomicChainOpen carries the state to the later call with moreFollows 0, which writes the
  // ENDATMCHN.
  const bool beginAtomic = atomic && !atomicChainOpen && moreFollows && currentRow == 0;
  const bool endAtomic = atomic && atomicChainOpen && !moreFollows;

  if (beginAtomic) {
    uint32_t header = w->writePacketHeader(drda::kTypeNoReply, drda::kChained);
    uint32_t at = w->writeCodePoint(DRDA_CP_BGNATMCHN);
    if (!at || w->writeCodePointLen(at, 0) || w->writeHeaderLen(header)) return 1;
    atomicChainOpen = 1;
  }

  if (currentRow == 0 || !multiRow) {
    uint8_t flags = beginAtomic ? drda::kChained : 0;
    // The chained flag must foretell what is written after this packet: parameter data, another
    // command, the end of the atomic chain or a commit.
    if ((autoCommit && !isCall) || params || (moreFollows && !multiRow) || endAtomic) flags |= drda::kChained;
    if (params) flags |= drda::kSameCorrelation;
    if (positionOut) *positionOut = w->correlationId;
    uint32_t header = w->writePacketHeader(drda::kTypeRequest, flags);
    uint32_t at = w->writeCodePoint(DRDA_CP_EXCSQLSTT);
    if (!at) return 1;
    // A CALL without a section of its own gets a fixed one, 2 with parameters and 1 without, and
    // fixedSection records that it was not assigned elsewhere.
    if (isCall && !packageName.section) {
      fixedSection = 1;
      packageName.section = params ? 2 : 1;
    }
    if (writePKGNAMCSN(&packageName)) return 1;
    if (multiRow) {
      if (!c->atomicChain) {
        uint32_t p = w->writeCodePoint(kRowCountedInput);
        if (!p || w->appendInt8(0x01) || w->writeCodePointLen(p, 0)) return 1;
      }
      uint32_t p = w->writeCodePoint(DRDA_CP_NBRROW);
      if (!p || w->appendInt32(rows) || w->writeCodePointLen(p, 0)) return 1;
    }
    if (isCall) {
      if (!c->procedureResultSets) {
        uint32_t p = w->writeCodePoint(DRDA_CP_PRCNAM);
        const char* name = procedureName ? procedureName : "";
        if (!p || (c->serverLevel == kServerLevelNoSubstitution ? w->writeEBCIDICNoSub(name) : w->writeEBCDIC(name)) ||
            w->writeCodePointLen(p, 0))
          return 1;
      }
      // Level 6 with a block size of 4096 sends 32767, and so does level 7 with 65535; level 7
      // with 4096 sends 4096.
      const uint32_t blockSize =
          c->sqlamLevel >= 7 && c->queryBlockSize <= kObjectMax ? c->queryBlockSize : kObjectMax;
      uint32_t p = w->writeCodePoint(kRDBCMTOK);
      if (!p || w->appendInt8(0xF1) || w->writeCodePointLen(p, 0)) return 1;
      p = w->writeCodePoint(DRDA_CP_OUTEXP);
      if (!p || w->appendInt8(params ? 0xF1 : 0xF0) || w->writeCodePointLen(p, 0)) return 1;
      p = w->writeCodePoint(DRDA_CP_QRYBLKSZ);
      if (!p || w->appendInt32(blockSize) || w->writeCodePointLen(p, 0)) return 1;
      p = w->writeCodePoint(kMAXRSLCNT);
      if (!p || w->appendInt16(0xFFFF) || w->writeCodePointLen(p, 0)) return 1;
      p = w->writeCodePoint(kRSLSETFLG);
      if (!p || w->appendInt8(0xE0) || w->writeCodePointLen(p, 0)) return 1;
    }
    if (w->writeCodePointLen(at, 0) || w->writeHeaderLen(header)) return 1;
  }

  // Runs for every row, including later rows of a multi-row input for which no command was written
  // above.
  if (params && writeParamData(multiRow, lastRow, chainCommit, moreFollows, endAtomic, atomic)) return 1;

  if (endAtomic) {
    uint32_t header = w->writePacketHeader(drda::kTypeRequest, chainCommit ? drda::kChained : 0);
    uint32_t at = w->writeCodePoint(DRDA_CP_ENDATMCHN);
    if (!at || w->writeCodePointLen(at, 0) || w->writeHeaderLen(header)) return 1;
    atomicChainOpen = 0;
  }
  if (chainCommit) {
    uint32_t header = w->writePacketHeader(drda::kTypeRequest, 0);
    uint32_t at = w->writeCodePoint(DRDA_CP_RDBCMM);
    if (!at || w->writeCodePointLen(at, 0) || w->writeHeaderLen(header)) return 1;
  }
  return 0;
}

int DrdaExecuteStatementRequest::writeParamData(int multiRow, int lastRow, int chainCommit, int moreFollows,
                                                int endAtomic, int atomic) {
  DrdaNetWriteBuffer* w = writeBuffer;
  DrdaCommunication* c = communication;
  const uint32_t params = paramDescriptors.getCount();
  const bool encrypted = c->securityMechanism == kSecmecDataEncryption;
  // The choice of forms is made once at row 0, because the headers opened then stay open for the
  // later rows of a multi-row input.
  if (currentRow == 0) {
    hasExtendedParams = hasExtendedParam();
    fdodtaExtended = sqldtaExtended = 0;
    if (multiRow) {
      // The product is taken in 64 bits so that a large array cannot wrap. Rows of 100 bytes times
      // 400 give 40004, so both objects are extended. With 327 rows and 20 parameters the data is
      // 32704 and still fits, but adding 60 and 19 gives 32783, so only the SQLDTA is extended.
      const uint64_t s = static_cast<uint64_t>(getParamMaxRowSize()) * arraySize + 4;
      if (s > kObjectMax)
        fdodtaExtended = sqldtaExtended = 1;
      else if (s + 3ull * params + 19 > kObjectMax)
        sqldtaExtended = 1;
    }
  }
  // Values that travel as EXTDTA have to follow their own row's data, so with such parameters even
  // a multi-row input opens and closes an SQLDTA for each row.
  if (currentRow == 0 || !multiRow || hasExtendedParams) {
    uint8_t flags = 0;
    if (chainCommit || hasExtendedParams || (moreFollows && !multiRow)) flags |= drda::kChained;
    // chainCommit is still 0 at row 0 of a multi-row input, yet the header is written then, so the
    // commit to come is foreseen from autocommit itself.
    if (multiRow && c->autocommit && mayChainCommit) flags |= drda::kChained;
    if (hasExtendedParams) flags |= drda::kSameCorrelation;
    if (endAtomic) flags |= drda::kChained;
    sqldtaDssStart = w->writePacketHeader(encrypted ? drda::kTypeEncrypted : drda::kTypeObject, flags);
    if (w->writeFailed) return 1;
    sqldtaStart = sqldtaExtended ? w->writeExtendedCodePoint(DRDA_CP_SQLDTA) : w->writeCodePoint(DRDA_CP_SQLDTA);
    if (!sqldtaStart) return 1;
    uint32_t dsc = w->writeCodePoint(DRDA_CP_FDODSC);
    if (!dsc || writeFDODSC(multiRow && !hasExtendedParams) || w->writeCodePointLen(dsc, 0)) return 1;
    fdodtaStart = fdodtaExtended ? w->writeExtendedCodePoint(DRDA_CP_FDODTA) : w->writeCodePoint(DRDA_CP_FDODTA);
    if (!fdodtaStart) return 1;
  }
  if (writeFDODTA()) return 1;
  if (lastRow || !multiRow || hasExtendedParams) {
    // The inner object is closed before the one around it, and the packet length comes last, so
    // that each length covers finished content.
    if (closeObject(fdodtaStart, fdodtaExtended) || closeObject(sqldtaStart, sqldtaExtended)) return 1;
    const uint32_t objectStart = sqldtaExtended ? sqldtaStart - 4 : sqldtaStart;
    if (!hasExtendedParams) {
      if (encrypted ? w->writeExtendedHeaderLenEncrypted(sqldtaDssStart, objectStart, c)
                    : w->writeHeaderLen(sqldtaDssStart))
        return 1;
    } else if (encrypted ? w->writeNewPacketHeaderWithLenEncrypted(c, sqldtaDssStart, objectStart,
                                                                   drda::kTypeEncrypted, 0x50)
                         : w->writeNewPacketHeaderWithLen(sqldtaDssStart, drda::kTypeObject, 0x50)) {
      return 1;
    }
  }
  if (!hasExtendedParams) return 0;
  // Found beforehand so that the loop below can tell which EXTDTA may end the chain: with
  // externalized parameters 1 and 3, only 3 qualifies.
  int last = -1;
  for (uint32_t i = 0; i < params; i++) {
    DrdaDescriptor* d = paramAt(paramDescriptors, i);
    if (d && d->needsExtDta(c->serverClass)) last = static_cast<int>(i);
  }
  const bool batchMode = batchElement() != nullptr;
  const int chainNext = c->serverLevel == kServerLevel15 ? endAtomic : (endAtomic || moreFollows);
  for (uint32_t i = 0; i < params; i++) {
    DrdaDescriptor* d = paramAt(paramDescriptors, i);
    if (!d || !d->needsExtDta(c->serverClass)) continue;
    bool lastOfChain = static_cast<int>(i) == last;
    if (!c->singleRowInput) {
      // An end mark is held back until the last row of a multi-row input. In an atomic chain the
      // last row's final object is marked only in batch mode.
      if (multiRow) lastOfChain = lastOfChain && lastRow;
      if (atomic && lastRow) lastOfChain = lastOfChain && batchMode;
    }
    if (writeEXTDTA(d, lastOfChain ? 1 : 0, chainNext)) return 1;
  }
  return 0;
}

// ---- Re-execution with parameter descriptions --------------------------------

int DrdaExecuteStatementRequest::sendReexecution(int stage, int* pending) {
  uint32_t* mark = owner ? owner->reexecutionPending() : nullptr;
  *pending = 0;
  // Recorded before sending, so that a call that returns with the reply outstanding can be taken
  // up at the right stage.
  reexecution.stage = stage;
  if (submitRequest(mark ? 1 : 0, mark ? pending : nullptr)) return 1;
  // mark is not null here: pending is handed to submitRequest only when there is a mark, and
  // otherwise stays 0.
  if (*pending) *mark = 1;
  return 0;
}

int DrdaExecuteStatementRequest::writeReexecutions() {
  Reexecution& x = reexecution;
  if (rowTotal <= 1) return execute(nullptr, 0, 0);
  reexecuting = 1;
  // The rows sent again by their index in the application's array: the
  // value of each is read there and its status goes back there.
  x.rows.clear();
  const uint32_t applicationRows = owner ? owner->parameterArraySize() : rowTotal;
  if (arrayMode) {
    // Only the marked rows go again: with rows 1 and 3 of four marked, x.rows becomes 1, 3.
    for (uint32_t i = 0; i < rowTotal && i < rowStatusCapacity; i++)
      if (rowStatus[i] == DRDA_ROW_RESEND) x.rows.push_back(i);
  } else {
    for (uint32_t i = 0; i < applicationRows; i++) x.rows.push_back(i);
  }
  // Nothing is swapped or written in this case; the caller recognises it by rowTotal above 1 with
  // swapped false.
  if (x.rows.empty()) return 0;
  x.statuses.assign(x.rows.size(), DRDA_ROW_UNREPORTED);
  x.savedStatus = rowStatus;
  // Rows of the array that went in count with those sent again.
  x.savedCount = arrayMode ? rowCount : 0;
  x.savedTotal = rowTotal;
  x.savedCapacity = rowStatusCapacity;
  x.swapped = true;
  // The pointer stays valid only while statuses is not resized, which holds until endReexecution
  // clears it after putting the old pointer back.
  rowStatus = x.statuses.data();
  rowTotal = rowStatusCapacity = static_cast<uint32_t>(x.rows.size());
  currentRow = 0;
  // k and currentRow count the rows being sent, while x.rows[k] is the row's index in the
  // application's array, from which its values are read.
  for (size_t k = 0; k < x.rows.size(); k++) {
    int failedRow = 0;
    for (uint32_t p = 0; p < paramDescriptors.getCount() && !failedRow; p++) {
      DrdaDescriptor* d = paramAt(paramDescriptors, p);
      if (!d) continue;
      d->isNull = 0;
      d->needsRefresh = 0;
      if (d->refreshParamData(static_cast<uint16_t>(p + 1), x.rows[k], this)) failedRow = 1;
    }
    // moreFollows is 1 for all but the last row sent. On failure the swap is left in place, and
    // the caller's endReexecution carries the error status back.
    if (failedRow || execute(nullptr, rowTotal != currentRow + 1, 0)) {
      x.statuses[k] = DRDA_ROW_ERROR;
      return 1;
    }
    currentRow++;
  }
  return 0;
}

void DrdaExecuteStatementRequest::endReexecution(bool report) {
  Reexecution& x = reexecution;
  // Only a swapped state has anything to restore, so calling this again, or without a
  // re-execution, just clears the bookkeeping.
  if (x.swapped) {
    // With rows 1 and 3 sent again, statuses 0 and 1 are copied to entries 1 and 3 of the
    // application's status array. The capacity check keeps rows beyond that array out.
    for (size_t k = 0; report && k < x.rows.size(); k++)
      if (x.savedStatus && x.rows[k] < x.savedCapacity) x.savedStatus[x.rows[k]] = x.statuses[k];
    rowStatus = x.savedStatus;
    // 2 rows accepted earlier and 3 now give 5. The test against INT32_MAX comes before the
    // addition because signed overflow is undefined; a negative count is left alone.
    if (report && x.savedCount > 0 && rowCount >= 0)
      rowCount = rowCount > INT32_MAX - x.savedCount ? INT32_MAX : rowCount + x.savedCount;
    rowTotal = x.savedTotal;
    rowStatusCapacity = x.savedCapacity;
    x.swapped = false;
  }
  x.savedStatus = nullptr;
  x.rows.clear();
  x.statuses.clear();
  x.stage = ReexecIdle;
}

// Each pass of the loop walks the reply of the stage reached, then writes and sends the next. When
// a reply is outstanding, the function returns 0 with the owner's mark set, and the next call
// enters through the else branch. A return of 0 thus means finished only when the mark is clear.
int DrdaExecuteStatementRequest::reexecuteWithParamInfos() {
  DrdaCommunication* c = communication;
  Reexecution& x = reexecution;
  uint32_t* mark = owner ? owner->reexecutionPending() : nullptr;
  int pending = 0;
  // Statuses gathered so far are still reported to the application's rows, and the stage returns
  // to idle so that a later call starts afresh.
  auto fail = [&]() {
    endReexecution();
    return 1;
  };
  if (x.stage == ReexecIdle) {
    // These replies are walked by the statement's walk: no commit seen yet.
    endUowSeen = 0;
    // Kept across calls, since a resumed call may find reexecuting changed in between.
    x.reexecutingBefore = reexecuting;
    currentRow = 0;
    if (!isCall || c->procedureResultSets) {
      if (writePRPSQLSTT(statementText, statementTextLength, 1, 1, 0) ||
          sendReexecution(ReexecPrepareSent, &pending))
        return fail();
    } else {
      // A CALL sent by name skips prepare and describe and goes straight to the execute stage,
      // with parameters of these two types converted to 0xC9 first.
      for (uint32_t i = 0; i < paramDescriptors.getCount(); i++) {
        DrdaDescriptor* d = paramAt(paramDescriptors, i);
        if (d && (d->drdaType == 0x29 || d->drdaType == 0x2A)) {
          d->drdaType = 0xC9;
          d->db2Type = DB2TypeFromDrdaType(0xC9);
        }
      }
      if (writeReexecutions()) return fail();
      if (rowTotal > 1 && !x.swapped) {
        // An array with no row marked to go again.
        endReexecution();
        return 0;
      }
      if (sendReexecution(ReexecExecuteSent, &pending)) return fail();
    }
  } else {
    // Taken up again: the reply of the stage reached, once it has begun.
    if (readBuffer->bufferReply(mark ? 1 : 0, &pending)) {
      if (mark) *mark = 0;
      return fail();
    }
    if (mark) *mark = pending ? 1 : 0;
  }
  // A walk taken up again runs as the first call's would have.
  if (x.reexecutingBefore || x.swapped) reexecuting = 1;
  while (!pending) {
    const int stage = x.stage;
    // Every reply is walked from the first row, whatever row the writing loop ended on.
    currentRow = 0;
    // The execute walk: the SQLCA of a chained commit keeps the count.
    const int walked = processReply();
    if (stage == ReexecExecuteSent) {
      endReexecution();
      return walked ? 1 : 0;
    }
    if (walked) return fail();
    if (stage == ReexecPrepareSent) {
      if (writeDSCSQLSTT(0) || sendReexecution(ReexecDescribeSent, &pending)) return fail();
      continue;
    }
    // The describe's reply is in: the rows go again.
    if (writeReexecutions()) return fail();
    if (rowTotal > 1 && !x.swapped) {
      // An array with no row marked to go again.
      endReexecution();
      return 0;
    }
    if (sendReexecution(ReexecExecuteSent, &pending)) return fail();
  }
  return 0;
}

// ---- Reply walk ------------------------------------------------------------------

int DrdaExecuteStatementRequest::processReply() {
  int goOn = 1, failure = 0;
  previousCodePoint = 0;
  endUowSeen = 0;
  for (;;) {
    // Runs at the top of each round, and so also before either break; the two early returns
    // restore for themselves.
    restoreWalkParks();
    BufferTmpFile* c = readBuffer->current;
    if (!c || c->position >= c->totalLength()) break;
    if (!goOn) break;
    CodePoint point;
    if (readBuffer->readCodePoint(&point)) {
      restoreWalkParks();
      return 1;
    }
    // Kept because previousCodePoint is overwritten before the test at the end of the round needs
    // the older value.
    const uint16_t before = previousCodePoint;
    const uint32_t executionBefore = followBatch(point);
    const int rc = processCodePoint(&point, &goOn, &failure);
    previousCodePoint = point.codePoint;
    // Set after the object has been handled, so it affects only the SQLCAs that follow this one.
    if (point.codePoint == 0x220C) endUowSeen = 1;
    if (rc) {
      restoreWalkParks();
      return 1;
    }
    noteBatchObject(point, executionBefore);
    // Rows of a result set that was described earlier: the walk goes on.
    if (!goOn && replyState == 1 && point.codePoint == drda::kQRYDTA && before != 0x241A) goOn = 1;
  }
  return failure && !arrayMode ? 1 : 0;
}

int DrdaExecuteStatementRequest::processCodePoint(CodePoint* point, int* goOn, int* fail) {
  // Locals let a caller pass null for either result. goOn is rewritten for each object, but fail
  // is only ever raised, so one error in a reply stays noted through the rest of the walk.
  int localMore = 1, localFailed = 0;
  int rc = dispatch(CodePointESFuncPtrArray, point, &localMore, &localFailed);
  more = localMore;
  failed = localFailed;
  if (goOn) *goOn = localMore;
  if (localFailed && fail) *fail = 1;
  return rc;
}

int DrdaExecuteStatementRequest::statement(CodePoint* point, int* goOn, int* fail) {
  return DrdaStatementRequest::processCodePoint(point, goOn, fail);
}

int DrdaExecuteStatementRequest::toResultSet(CodePoint* point, int* goOn, int* fail) {
  // In a batch the statement's handlers file these with the element and
  // mark its execution's reply.
  if (batchElement()) return statement(point, goOn, fail);
  // Code points that merely share a slot, and listed ones arriving with no current result set, go
  // to the statement.
  switch (point->codePoint) {
    case 0x2102:
    case 0x240B:
    case 0x146C:
    case 0x220F:
    case 0x2212:
    case 0x215B:
    case 0x241B:
    case 0x211F:
      if (currentResultSet) return route(point, goOn, fail);
      break;
    default:
      break;
  }
  return statement(point, goOn, fail);
}

int DrdaExecuteStatementRequest::es05(CodePoint* point, int* goOn, int* fail) {
  // In a batch the query opened is the element's, whatever request walks.
  if (point->codePoint != 0x2205 || batchElement()) return statement(point, goOn, fail);
  // Moves on from the current result set to the first one without columns: if the first is
  // described and the second is not, the second is opened. When all are described,
  // currentResultSet becomes null and nothing is opened.
  DrdaResultSetRequest* rs = currentResultSet;
  if (rs) {
    while (rs && rs->columns.getCount()) rs = rs->next;
    currentResultSet = rs;
    queryDescriptorSeen = 0;
  } else {
    currentResultSet = rs = resultSets;
  }
  if (rs) {
    rs->queryOpen = 1;
    rs->queryStarted = 1;
  }
  return 0;
}

void DrdaExecuteStatementRequest::advanceBatchElement(int describe) {
  DrdaBatchElement* e = batchElement();
  if (!e) return;
  // One step is taken per call, in the order prepare, describe, execution. With describe set, the
  // first step makes the next description count as output and the second as input.
  if (!e->prepareSeen) {
    e->prepareSeen = 1;
    if (describe) describingInput = 0;
  } else if (!e->describeSeen) {
    e->describeSeen = 1;
    if (describe) describingInput = 1;
  } else if (!e->executionSeen) {
    e->executionSeen = 1;
  }
}

// A batch element still awaiting its prepare or describe reply: the
// statement handler files the object with that element's request and
// advances its reply state itself.
bool DrdaExecuteStatementRequest::elementDescribing() {
  DrdaBatchElement* e = batchElement();
  return e && e->request && (!e->prepareSeen || !e->describeSeen);
}

int DrdaExecuteStatementRequest::es08(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint != 0x2408 || elementDescribing()) return statement(point, goOn, fail);
  // The SQLCA of a chained commit (after its ENDUOWRM) counts no rows: the
  // statement's count stays.
  const bool commitReply = endUowSeen != 0;
  // Saved before the statement overwrites them: after an update of 5 rows, the commit's SQLCA sets
  // 0 and the 5 is put back. A count other than 0 is kept as it came.
  const int32_t keepCount = rowCount;
  const uint32_t keepSet = rowCountSet;
  if (statement(point, goOn, fail)) return 1;
  if (commitReply && rowCount == 0) {
    rowCount = keepCount;
    rowCountSet = keepSet;
  }
  advanceBatchElement(0);
  return 0;
}

int DrdaExecuteStatementRequest::es0B(CodePoint* point, int* goOn, int* fail) {
  // Ends here without touching the statement or a result set; 0x240B, which shares the slot, goes
  // on to toResultSet.
  if (point->codePoint == 0x220B) return 0;
  return toResultSet(point, goOn, fail);
}

int DrdaExecuteStatementRequest::es0E(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint == 0x240E) return skipObject(point);
  return statement(point, goOn, fail);
}

int DrdaExecuteStatementRequest::es10(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint == DRDA_CP_FDODSC) return processFDODSC(point, 1);
  return statement(point, goOn, fail);
}

int DrdaExecuteStatementRequest::es11(CodePoint* point, int* goOn, int* fail) {
  // While the element awaits its prepare or describe reply, the statement advances it; advancing
  // here as well would skip a step.
  if (point->codePoint != DRDA_CP_SQLDARD || elementDescribing()) return statement(point, goOn, fail);
  int rc = currentResultSet ? route(point, goOn, fail) : statement(point, goOn, fail);
  if (!rc) advanceBatchElement(1);
  return rc;
}

int DrdaExecuteStatementRequest::es1A(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint == DRDA_CP_FDODTA) {
    // The SQLCA precedes the output values in this object, so it must be read first to leave the
    // buffer at the parameter data.
    if (processSQLCA(fail, nullptr)) return 1;
    return updateParameterData();
  }
  if (point->codePoint == 0x241A && currentResultSet && !batchElement()) return route(point, goOn, fail);
  return statement(point, goOn, fail);
}
