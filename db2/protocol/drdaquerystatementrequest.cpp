/*
 * Buffers the request that opens a DB2 query, files the replies with the right result set, and
 * rewrites select lists that hold character LOBs. execute writes the OPNQRY, its parameter object
 * and the markers of an atomic chain; whether such a chain is open is kept in one flag that the
 * requests of an owner share. processCodePoint first settles whose results a reply belongs to,
 * this request's or those of the current batch element, and hands that target to the handlers.
 * fixupSqlForClobs works on the text alone and needs the column descriptions that the reply walk
 * has stored.
 */
#include "drdaquerystatementrequest.h"

#include <cstring>

#include "baseerr.h"
#include "baseodbc.h"
#include "drdacommunication.h"
#include "drdadescriptor.h"
#include "drdanetwritebuffer.h"
#include "drdaresultsetrequest.h"
#include "zumemory.h"
#include "zuscanner.h"
#include "zustring.h"

namespace {
const uint16_t kQRYBLKSZ = 0x2114;
const uint16_t kQRYCLSIMP = 0x215D;
const uint16_t kSQLCARD = 0x2408;
const uint16_t kOPNQRYRM = 0x2205;
const uint16_t kQRYINSID = 0x215B;
const uint16_t kLevelLuw = 137;

// DB2 gives a type an even number and its nullable form the next odd one, so both must be tested.
bool isClob(const DrdaDescriptor* d) { return d->db2Type == 408 || d->db2Type == 409; }

// Only the token is folded to upper case, so text has to be given in capitals: "from" in the
// statement matches "FROM" here. The fold covers a to z and does not depend on the locale.
bool is(const ZuToken& t, const char* text) {
  const size_t n = strlen(text);
  if (t.length != n) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned char a = t.data[i], b = static_cast<unsigned char>(text[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
    if (a != b) return false;
  }
  return true;
}

bool isUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// Words that end or change a select list where a column name stands.
const char* const kReserved[] = {
    "ALL",   "AND",  "AS",   "BETWEEN", "BY",     "CASE",   "CAST",      "DISTINCT", "ELSE", "END",   "EXCEPT",
    "FETCH", "FOR",  "FROM", "GROUP",   "HAVING", "IN",     "INTERSECT", "INTO",     "IS",   "JOIN",  "LIKE",
    "NOT",   "NULL", "ON",   "OR",      "ORDER",  "SELECT", "THEN",      "UNION",    "WHEN", "WHERE", "WITH"};

// A letter, then letters, digits, _, #, @ and $: such a name goes into the
// statement as it is. The server describes ordinary identifiers in upper
// case, so a name with a lower-case letter, like a reserved word, can only
// have been delimited: it goes in delimited again, as does any other name.
bool isOrdinaryName(const char* name) {
  // An empty name fails here too, since its first byte is the NUL, and is then written in
  // delimited form.
  if (!isUpper(static_cast<unsigned char>(name[0]))) return false;
  for (const char* p = name + 1; *p; p++) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!isUpper(c) && !(c >= '0' && c <= '9') && c != '_' && c != '#' && c != '@' && c != '$') return false;
  }
  // An exact comparison is enough, because names with lower-case letters have been turned away
  // above. New words must be added in capitals.
  for (const char* word : kReserved)
    if (strcmp(word, name) == 0) return false;
  return true;
}

ZuSubString view(const char* text) { return ZuSubString(reinterpret_cast<const unsigned char*>(text), strlen(text)); }
}  // namespace

int DrdaQueryStatementRequest::hasParameters() {
  if (owner && owner->parameterCount()) return 1;
  return paramDescriptors.getCount() ? 1 : 0;
}

// With the owner's flag, a chain begun by one request is seen, and can be ended, by another
// request of the same owner.
uint32_t* DrdaQueryStatementRequest::chainFlag() {
  uint32_t* flag = owner ? owner->atomicChainOpen() : nullptr;
  return flag ? flag : &atomicChainOpen;
}

// Writes an object without parameters. Lengths are filled in from the inside out: first the code
// point's, then that of the packet around it.
int DrdaQueryStatementRequest::writeChainObject(uint16_t codePoint, uint8_t type, uint8_t flags) {
  DrdaNetWriteBuffer* w = writeBuffer;
  const uint32_t header = w->writePacketHeader(type, flags);
  const uint32_t at = w->writeCodePoint(codePoint);
  return !at || w->writeCodePointLen(at, 0) || w->writeHeaderLen(header) ? 1 : 0;
}

// Static so that it fits the SqldtaWriter type. execute has already opened the SQLDTA around it
// and closes that afterwards; here the description must go before the data it describes.
int DrdaQueryStatementRequest::writeParameterData(DrdaQueryStatementRequest* request, void*) {
  DrdaNetWriteBuffer* w = request->writeBuffer;
  const uint32_t dsc = w->writeCodePoint(DRDA_CP_FDODSC);
  if (!dsc || request->writeFDODSC(0) || w->writeCodePointLen(dsc, 0)) return 1;
  const uint32_t dta = w->writeCodePoint(DRDA_CP_FDODTA);
  return !dta || request->writeFDODTA() || w->writeCodePointLen(dta, 0) ? 1 : 0;
}

int DrdaQueryStatementRequest::execute(uint32_t* positionOut, int moreFollows, int atomic) {
  DrdaCommunication* c = communication;
  DrdaNetWriteBuffer* w = writeBuffer;
  uint32_t* chainOpen = chainFlag();
  const bool chained = atomic && c->atomicChain;
  const bool params = hasParameters() != 0;
  // Tested before this method writes anything, so a request without a writer adds no half-finished
  // object to the buffer.
  if (params && !sqldtaWriter) {
    addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_NO_PARAMETER_WRITER);
    return 1;
  }
  bool begun = false;
  // A chain begins only if another statement follows, so a lone statement gets neither marker. For
  // three statements the first call writes BGNATMCHN and OPNQRY, the second OPNQRY, and the third
  // OPNQRY and ENDATMCHN.
  if (chained && !*chainOpen && moreFollows) {
    if (writeChainObject(DRDA_CP_BGNATMCHN, drda::kTypeNoReply, drda::kChained)) return 1;
    *chainOpen = 1;
    begun = true;
  }
  const bool closing = chained && *chainOpen && !moreFollows;
  uint8_t flags = 0;
  if (begun || params || moreFollows || closing) flags |= drda::kChained;
  // The SQLDTA that follows belongs to this OPNQRY and therefore goes under the same correlation
  // id.
  if (params) flags |= drda::kSameCorrelation;
  // Must stay behind BGNATMCHN and before the OPNQRY header, so that the caller gets the number of
  // the OPNQRY.
  if (positionOut) *positionOut = w->correlationId;
  const uint32_t header = w->writePacketHeader(drda::kTypeRequest, flags);
  const uint32_t at = w->writeCodePoint(DRDA_CP_OPNQRY);
  if (!at || writePKGNAMCSN(&packageName)) return 1;
  uint32_t p = w->writeCodePoint(kQRYBLKSZ);
  // Up to level 6 the block size is fixed at 32767; from level 7 on it is the connection's own
  // setting.
  if (!p || w->appendInt32(c->sqlamLevel <= 6 ? 32767 : c->queryBlockSize) || w->writeCodePointLen(p, 0)) return 1;
  if (c->sqlamLevel > 6) {
    // The server closes the query itself at the end of the data.
    p = w->writeCodePoint(kQRYCLSIMP);
    if (!p || w->appendInt8(1) || w->writeCodePointLen(p, 0)) return 1;
  }
  if (w->writeCodePointLen(at, 0) || w->writeHeaderLen(header)) return 1;
  if (params) {
    const uint8_t type = c->securityMechanism == 13 ? drda::kTypeEncrypted : drda::kTypeObject;
    // The chained flag promises another object. It is set for a following statement or for the
    // ENDATMCHN below, and left out when this object ends the request.
    const uint32_t object = w->writePacketHeader(type, moreFollows || closing ? drda::kChained : 0);
    const uint32_t data = w->writeCodePoint(DRDA_CP_SQLDTA);
    if (!data || sqldtaWriter(this, sqldtaContext) || w->writeCodePointLen(data, 0)) return 1;
    if (c->dataEncryption ? w->writeHeaderLenEncrypted(object, data, c) : w->writeHeaderLen(object)) return 1;
  }
  // The flag is cleared after ENDATMCHN has been written, so a failed write leaves the chain
  // marked as open.
  if (closing) {
    if (writeChainObject(DRDA_CP_ENDATMCHN, drda::kTypeRequest, 0)) return 1;
    *chainOpen = 0;
  }
  // The results of writePacketHeader are not tested above; the buffer's own failure flag is
  // consulted here instead.
  return w->writeFailed ? 1 : 0;
}

// ---- Reply walk ----------------------------------------------------------------

int DrdaQueryStatementRequest::openQueryReply(DrdaStatementRequest* target) {
  DrdaResultSetRequest* rs = target->currentResultSet;
  // The first OPNQRYRM takes the current set, whose query has not started yet. A later one moves
  // on to the next set, or opens the current one again if there is none behind it.
  if (rs && rs->queryStarted && rs->next) rs = rs->next;
  if (!rs) return 1;
  target->currentResultSet = rs;
  // openedAwaitingRows tells sqldard that a description arriving now belongs to this set and calls
  // for no new one.
  rs->queryOpen = rs->queryStarted = rs->openedAwaitingRows = 1;
  rs->endOfQueryData = 0;
  rs->commitDone = 0;
  rs->rowsRead = 0;
  rs->endOfData = 1;
  // Its parameters follow as objects of their own.
  return 0;
}

int DrdaQueryStatementRequest::sqlcard(DrdaStatementRequest* target, int* fail) {
  int endOfData = 0;
  if (processSQLCA(fail, &endOfData)) return 1;
  if (endOfData && target->currentResultSet) {
    DrdaCommunication* c = communication;
    target->currentResultSet->queryOpen = 0;
    // For z/OS the version must be above 8: version 9 marks the query as ended, version 8 merely
    // as no longer open.
    if (c->serverLevel == kLevelLuw || (c->serverClass == DRDA_CLASS_ZOS && c->serverVersion > 8))
      target->currentResultSet->queryEnded = 1;
  }
  // This step is also taken when the SQLCA has set *fail, so a batch element moves on after a
  // statement that failed.
  if (DrdaBatchElement* e = batchElement()) markCardStage(e);
  return 0;
}

int DrdaQueryStatementRequest::elementParameters(DrdaStatementRequest* target, int* fail) {
  // Both fields belong to the target's own walk. They are borrowed for processSQLDA and put back
  // below on success and on failure.
  const uint32_t keepState = target->replyState, keepInput = target->describingInput;
  target->describingInput = 1;
  target->replyState = DRDA_REPLY_SQLDARD;
  int rc = 0;
  if (target->processSQLDA(&target->paramDescriptors, 1)) {
    *fail = 1;
    // Only a description that could not be read ends the walk. Any other failure is left in *fail
    // and the rest of the reply is still processed.
    rc = target->sqldaReadFailed ? 1 : 0;
  }
  target->replyState = keepState;
  target->describingInput = keepInput;
  // Comes after the restore: if the target is this very request, the flag ends at 0 whatever it
  // held before.
  describingInput = 0;
  return rc;
}

int DrdaQueryStatementRequest::sqldard(DrdaStatementRequest* target, CodePoint* point, int* goOn, int* fail) {
  DrdaResultSetRequest* rs = target->currentResultSet;
  // A prepared query described again keeps its result set, and so does a
  // query that the server prepared again as it opened it.
  if (!rs || (rs->queryStarted && !rs->openedAwaitingRows)) {
    rs = target->createResultSet(2);
    if (!rs) return 1;
    // The set needs the package name of its own statement; the query instance id is copied into it
    // when QRYINSID arrives.
    rs->packageName = target->packageName;
    appendResultSet(target, rs);
    target->currentResultSet = rs;
  }
  return rs->processCodePoint(point, goOn, fail);
}

int DrdaQueryStatementRequest::processCodePoint(CodePoint* point, int* goOn, int* fail) {
  // An element without a request of its own falls back to this one, so target is not null.
  DrdaBatchElement* element = batchElement();
  DrdaStatementRequest* target = element && element->request ? element->request : this;
  // Local copies allow null goOn and fail pointers, and *fail is only raised at the end, so an
  // earlier failure is not wiped out.
  int localMore = 1, localFailed = 0;
  int rc;
  switch (point->codePoint) {
    case kOPNQRYRM:
      rc = openQueryReply(target);
      break;
    case kSQLCARD:
      rc = sqlcard(target, &localFailed);
      break;
    case DRDA_CP_SQLDARD:
      if (element) {
        // The SQLDARDs of an element are told apart by their order. The first describes the
        // prepared statement, the second its input parameters, and from the third on they belong
        // to the execution. The first and the later ones go on to sqldard.
        if (!element->prepareSeen) {
          element->prepareSeen = 1;
          describingInput = 0;
        } else if (!element->describeSeen) {
          element->describeSeen = 1;
          rc = elementParameters(target, &localFailed);
          break;
        } else {
          element->executionSeen = 1;
        }
      } else if (describingInput) {
        // Outside a batch, a description of the input belongs to the statement and must not create
        // a result set.
        return DrdaStatementRequest::processCodePoint(point, goOn, fail);
      }
      rc = sqldard(target, point, &localMore, &localFailed);
      break;
    case 0x2150:
      // QRYATTUPD belongs to the query being opened.
      if (!target->currentResultSet) return DrdaStatementRequest::processCodePoint(point, goOn, fail);
      rc = target->currentResultSet->processCodePoint(point, &localMore, &localFailed);
      break;
    case kQRYINSID:
      // The query's own record goes into its continuations and its close.
      rc = readQueryInstanceId(point, &target->packageName);
      if (!rc && target->currentResultSet) {
        DrdaPkgNamCsn& to = target->currentResultSet->packageName;
        // The copy fits because readQueryInstanceId refuses an id of more than 64 bytes, the size
        // of both arrays.
        memcpy(to.queryInstanceId, target->packageName.queryInstanceId, target->packageName.queryInstanceIdLength);
        to.queryInstanceIdLength = target->packageName.queryInstanceIdLength;
      }
      break;
    default:
      // The statement walk files descriptions and rows with the batch
      // element's result set and marks its execution stage.
      rc = DrdaStatementRequest::processCodePoint(point, &localMore, &localFailed);
  }
  if (goOn) *goOn = localMore;
  if (localFailed && fail) *fail = 1;
  return rc;
}

// ---- Select lists with character LOBs -----------------------------------------

int DrdaQueryStatementRequest::fixupSqlForClobs(ZuString* sql) {
  DrdaResultSetRequest* rs = currentResultSet;
  if (!rs || !sql || !sql->data) return 0;
  const ZUSIZE_T count = rs->columns.getCount();
  const bool iseries = communication->serverClass == DRDA_CLASS_ISERIES;
  ZuScanner* scanner = new ZuScanner(sql);
  if (!scanner) {
    ramAddMemoryError();
    return 1;
  }
  int rc = 0;
  ZuToken verb, token;
  // The first token is taken as the verb without a check; the select list is expected to start at
  // the second.
  scanner->getToken(verb);
  scanner->getToken(token);
  if (token.type == ZuScanner::KindEnd) {
    delete scanner;
    return 0;
  }
  // The star is replaced by the described columns. With ID and the CLOB column NOTE, the text
  // inserted is " ID " and then ",CAST(NOTE AS LONG VARCHAR) "; on iSeries the second becomes
  // ",VARCHAR(NOTE) ".
  if (is(token, "*")) {
    for (ZUSIZE_T i = 0; i < count && !rc; i++) {
      const DrdaDescriptor* d = static_cast<const DrdaDescriptor*>(rs->columns.at(i));
      ZuString text;
      ZuString name;
      if (text.initialize(static_cast<ZUSIZE_T>(64)) || name.initialize(static_cast<ZUSIZE_T>(16))) {
        rc = 1;
        break;
      }
      // A server-described name that is not an ordinary identifier goes in
      // delimited, so that blanks, quotes or keywords keep their meaning.
      if (isOrdinaryName(d->name)) {
        rc = name.concat(reinterpret_cast<const unsigned char*>(d->name));
      } else {
        ZuSubString raw = view(d->name);
        rc = name.addQuotedBytes(raw, '"');
      }
      const unsigned char separator = i ? ',' : ' ';
      if (!rc) rc = text.concat(separator);
      if (!rc && isClob(d)) rc = text.concat(reinterpret_cast<const unsigned char*>(iseries ? "VARCHAR(" : "CAST("));
      if (!rc) rc = text.concat(name.data, name.length);
      if (!rc && isClob(d))
        rc = text.concat(reinterpret_cast<const unsigned char*>(iseries ? ")" : " AS LONG VARCHAR)"));
      if (!rc) rc = text.concat(static_cast<unsigned char>(' '));
      if (!rc) rc = scanner->insertToken(&token, ZuSubString(text.data, text.length)) ? 1 : 0;
    }
    // The star is emptied after the loop because it is the token at which the columns are
    // inserted.
    if (!rc) rc = scanner->changeToken(&token, ZuSubString(reinterpret_cast<const unsigned char*>(""), 0)) ? 1 : 0;
  } else {
    // The loop reads the list from its first item, so the token used for the star test goes back.
    // Items and described columns are paired by their order.
    scanner->unGetToken(token);
    for (ZUSIZE_T i = 0; i < count && !rc; i++) {
      const DrdaDescriptor* d = static_cast<const DrdaDescriptor*>(rs->columns.at(i));
      bool second = false, third = false, trailing = false;
      ZuToken current, ahead, afterSecond;
      scanner->getDelimitedToken(current, ',');
      const uint32_t expression = current.position;
      // The last item has no comma behind it but FROM, so it is read again token by token, with a
      // look ahead for a qualified name.
      if (i + 1 == count) {
        scanner->unGetToken(current);
        scanner->getToken(current);
        scanner->getToken(ahead);
        if (is(ahead, ".")) {
          second = true;
          scanner->getToken(ahead);
        }
        if (second) {
          scanner->getToken(afterSecond);
          if (is(afterSecond, ".")) {
            third = true;
            scanner->getToken(ahead);
          }
        }
        if (is(ahead, "(")) {
          ZuToken t;
          do {
            scanner->getToken(t);
          } while (t.type != ZuScanner::KindEnd && !is(t, ")"));
          scanner->getToken(ahead);
        }
        // Whatever stands between the name and FROM must be passed at the end of the round. The
        // second part of a qualified name counts here as well.
        if (!is(ahead, "FROM")) trailing = true;
        scanner->unGetToken(ahead);
        // Goes back to the second dot, so that the reads below end right behind the name. For
        // A.B.C FROM they return the dot, C and FROM, and the closing text is inserted before
        // FROM.
        if (third) scanner->unGetToken(afterSecond);
      } else {
        // A blank inside the item means that more than a name stands there. Only the first word is
        // taken as current, so that C X becomes CAST(C AS LONG VARCHAR) X and the alias stays
        // outside.
        if (memchr(current.data, ' ', current.length)) {
          scanner->unGetToken(current);
          scanner->getToken(current);
          trailing = true;
        }
        scanner->getToken(ahead);
        if (is(ahead, ".")) {
          second = true;
          scanner->getToken(ahead);
        }
        scanner->unGetToken(ahead);
      }
      if (current.length >= 4 && is(ZuToken(current.data, 4, current.position), "CAST")) {
        // Cast already: the whole expression stays, whatever it holds.
        ZuToken start;
        // A token with nothing but a position is enough to send the scanner back to the start of
        // the expression.
        start.position = expression;
        scanner->unGetToken(start);
        scanner->getDelimitedToken(current, ',');
        // Takes the comma, so that the next round starts at the next item.
        scanner->getToken(current);
        continue;
      }
      const bool clob = isClob(d);
      if (clob && scanner->insertToken(&current, view(iseries ? "VARCHAR(" : "CAST("))) rc = 1;
      // These reads are made for other columns too: they keep the scanner in step with the column
      // index.
      scanner->getToken(current);
      if (second) scanner->getToken(current);
      if (third) scanner->getToken(current);
      // current is now the token behind the name, and the closing text goes in front of it.
      if (clob && !rc && scanner->insertToken(&current, view(iseries ? " ) " : " AS LONG VARCHAR) "))) rc = 1;
      if (trailing) scanner->getToken(current);
    }
  }
  delete scanner;
  if (rc) ramAddMemoryError();
  return rc;
}
