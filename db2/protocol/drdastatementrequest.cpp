/*
 * Writes the prepare and describe requests of one SQL statement and turns the reply into parameter
 * descriptors, result sets and row counts. processReply takes the reply object by object;
 * processCodePoint sends those marked in handledCodePoints through the table to a cpXX handler,
 * which acts itself, routes the object to the current result set or passes it to the base class.
 * Descriptions go through processSQLDA and readItem, whose treatment of an item depends on
 * describingInput and replyState, so these must match the request being answered. While the owner
 * walks a batch, the current element's own request receives the results, and the element's "seen"
 * flags tell which answer comes next.
 */
#include "drdastatementrequest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "baseerr.h"
#include "baseodbc.h"
#include "drdacommunication.h"
#include "drdadescriptor.h"
#include "drdanetwritebuffer.h"
#include "drdapagedbuffer.h"
#include "drdaresultsetrequest.h"
#include "drdatypes.h"
#include "zuerror.h"
#include "zumemory.h"
#include "zuplainarray.h"

namespace {
const uint16_t kRTNSQLDA = 0x2116;
const uint16_t kTYPSQLDA = 0x2146;
const uint8_t kExtendedOutput = 4;
const uint8_t kExtendedInput = 5;
const uint8_t kPlainInput = 1;
const uint16_t kSecmecDataEncryption = 13;
const uint16_t kServerLevel12 = 12;
// Entries of a PKGSNLST.
const uint32_t kPkgsnEntry = 68;
// The smallest item of an SQLDARD: the fixed fields and one null
// indicator (below SQLAM 7, six empty string lengths instead).
const uint32_t kItemMin = 13;
// Length kept for a described length that 16 bits cannot hold: 65535 is stored as it is, 65536
// becomes 32700.
const uint32_t kLobCap = 32700;

// A nullable type is its not-null type plus one, so 449 and 448 both give 448 and one case serves
// the two.
uint16_t pairOf(uint16_t db2Type) { return static_cast<uint16_t>(db2Type & ~1u); }

// Makes no range check of its own; callers compare i with getCount first.
DrdaDescriptor* descriptorAt(ZuArray* a, uint32_t i) { return static_cast<DrdaDescriptor*>(a->at(i)); }
}  // namespace

// A handler's slot is the low five bits of the code points it tests: 0x2139 and 0x2219 both land
// in 0x19. Unrelated code points therefore share a slot, and each handler must compare the full
// code point and pass on what it does not know.
const DrdaRequest::Handler DrdaStatementRequest::CodePointFuncPtrArray[32] = {
    static_cast<Handler>(&DrdaStatementRequest::passOn), static_cast<Handler>(&DrdaStatementRequest::passOn),
    static_cast<Handler>(&DrdaStatementRequest::cp02),   static_cast<Handler>(&DrdaStatementRequest::passOn),
    static_cast<Handler>(&DrdaStatementRequest::passOn), static_cast<Handler>(&DrdaStatementRequest::cp05),
    static_cast<Handler>(&DrdaStatementRequest::passOn), static_cast<Handler>(&DrdaStatementRequest::passOn),
    static_cast<Handler>(&DrdaStatementRequest::cp08),   static_cast<Handler>(&DrdaStatementRequest::cp09),
    static_cast<Handler>(&DrdaStatementRequest::passOn), static_cast<Handler>(&DrdaStatementRequest::cp0B),
    static_cast<Handler>(&DrdaStatementRequest::cp0C),   static_cast<Handler>(&DrdaStatementRequest::passOn),
    static_cast<Handler>(&DrdaStatementRequest::cp0E),   static_cast<Handler>(&DrdaStatementRequest::cp0F),
    static_cast<Handler>(&DrdaStatementRequest::cp10),   static_cast<Handler>(&DrdaStatementRequest::cp11),
    static_cast<Handler>(&DrdaStatementRequest::cp12),   static_cast<Handler>(&DrdaStatementRequest::cp13),
    static_cast<Handler>(&DrdaStatementRequest::passOn), static_cast<Handler>(&DrdaStatementRequest::cp15),
    static_cast<Handler>(&DrdaStatementRequest::passOn), static_cast<Handler>(&DrdaStatementRequest::cp17),
    static_cast<Handler>(&DrdaStatementRequest::cp18),   static_cast<Handler>(&DrdaStatementRequest::cp19),
    static_cast<Handler>(&DrdaStatementRequest::cp1A),   static_cast<Handler>(&DrdaStatementRequest::cp1B),
    static_cast<Handler>(&DrdaStatementRequest::passOn), static_cast<Handler>(&DrdaStatementRequest::passOn),
    static_cast<Handler>(&DrdaStatementRequest::passOn), static_cast<Handler>(&DrdaStatementRequest::cp1F),
};

// Marks the code points that processCodePoint may dispatch here. One missing from both lists goes
// straight to the base class, so a new case in a cpXX handler takes effect only with an entry
// here. The value 2 marks objects whose handler just returns 0; processCodePoint itself tests only
// for nonzero.
DrdaStatementRequest::DrdaStatementRequest(DrdaCommunication* comm, DrdaNetReadBuffer* r, DrdaNetWriteBuffer* w)
    : DrdaRequest(comm, r, w) {
  static const uint16_t kOwn[] = {0x0035, 0x146C, 0x2102, 0x2113, 0x2115, 0x211F, 0x2139, 0x2149,
                                  0x2150, 0x2157, 0x215B, 0x215F, 0x2202, 0x2205, 0x220F, 0x2212,
                                  0x2218, 0x2408, 0x240B, 0x240E, 0x2411, 0x241A, 0x241B};
  static const uint16_t kNothing[] = {0x220B, 0x220C, 0x2219, 0x2413};
  for (uint16_t cp : kOwn) handledCodePoints[cp] = 1;
  for (uint16_t cp : kNothing) handledCodePoints[cp] = 2;
}

DrdaStatementRequest::~DrdaStatementRequest() {
  ramFree(statementText);
  // May hand the section back to communication->freeSections, so the communication must outlive
  // its requests.
  reset();
  sdaOverrides.deleteContents();
}

int DrdaStatementRequest::continueQuery() {
  if (currentResultSet) return currentResultSet->continueQuery();
  // Without a query nothing more comes: the reply ended too soon.
  addOdbcError(BASE_ERR_GENERAL, DRDA_RES_READ_BEYOND);
  return 1;
}

// Always fails here: the error is posted and nothing is sent.
int DrdaStatementRequest::execute(uint32_t*, int, int) {
  addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_NOT_A_QUERY);
  return 1;
}

// ---- Lifecycle ----------------------------------------------------------------

void DrdaStatementRequest::deleteResults(DrdaResultSetRequest* rs) {
  while (rs) {
    // Read before the delete, since the link goes with the node.
    DrdaResultSetRequest* next = rs->next;
    rs->close();
    delete rs;
    rs = next;
  }
}

// Goes back to the state after a prepare, so that the statement can run again: section, text and
// parameter descriptors stay. Result sets are closed, and also deleted when the owner is no query
// or drops them. Without an owner they are kept.
void DrdaStatementRequest::setToPrepared() {
  if (owner && (!owner->isQueryStatement() || owner->dropsResultSets())) {
    deleteResults(resultSets);
    resultSets = nullptr;
    // Cleared along with the result sets; left set, it would make cp1A skip the description meant
    // for the new ones.
    queryDescriptorSeen = 0;
  }
  for (DrdaResultSetRequest* rs = resultSets; rs; rs = rs->next) rs->close();
  reexecuting = 0;
  currentResultSet = resultSets;
  describingInput = 0;
  replyState = 0;
}

// Gives up everything that belongs to one prepared statement except its text, which the destructor
// or the next keepStatementText frees.
void DrdaStatementRequest::reset() {
  setToPrepared();
  // A fixed section was assigned by writePRPSQLSTT and not taken from the pool, so it must not be
  // returned there. The test has to come before fixedSection is cleared.
  if (packageName.section && !fixedSection) communication->freeSections.push_back(packageName.section);
  packageName.section = 0;
  fixedSection = 0;
  // Result sets that setToPrepared kept are closed a second time here, so their close must bear
  // repetition.
  deleteResults(resultSets);
  resultSets = currentResultSet = nullptr;
  // Descriptors owned elsewhere are only taken out of the array, from the end; deleting them would
  // leave their owner with dangling pointers.
  if (ownsDescriptors)
    paramDescriptors.deleteContents();
  else
    while (paramDescriptors.getCount()) paramDescriptors.removeAtIndex(paramDescriptors.getCount() - 1);
  sdaOverrides.deleteContents();
  hasSdaOverrides = isCall = multipleResultSets = outputOverrideNeeded = 0;
  rowDataEnd = replyState = describingInput = queryDescriptorSeen = 0;
  rowCount = 0;
}

// The new result set is in no list yet: the caller must append it or delete it.
DrdaResultSetRequest* DrdaStatementRequest::createResultSet(int kind) {
  DrdaResultSetRequest* rs = new DrdaResultSetRequest(this, kind);
  if (!rs) ramAddMemoryError();
  return rs;
}

// Adds at the tail, so the list keeps the order in which the reply brought the result sets; cp05
// relies on it when it steps to the next one. From here on the request owns rs and deletes it in
// deleteResults.
void DrdaStatementRequest::appendResultSet(DrdaStatementRequest* to, DrdaResultSetRequest* rs) {
  DrdaResultSetRequest** tail = &to->resultSets;
  while (*tail) tail = &(*tail)->next;
  *tail = rs;
}

// ---- Writers ------------------------------------------------------------------

int DrdaStatementRequest::keepStatementText(const char* text, uint32_t length) {
  // Preparing again from the kept copy itself changes neither text nor stored length. The caller's
  // length must then not exceed the stored one, because writePRPSQLSTT writes by it.
  if (text == statementText) return 0;
  char* copy = static_cast<char*>(ramMalloc(static_cast<size_t>(length) + 1));
  if (!copy) {
    ramAddMemoryError();
    return 1;
  }
  if (length) std::memcpy(copy, text, length);
  copy[length] = 0;
  // The old text goes only after the new copy exists, so a failed allocation leaves the request as
  // it was.
  ramFree(statementText);
  statementText = copy;
  statementTextLength = length;
  return 0;
}

// Writes two packets: the request with the package name and descriptor options, then an object
// with the SQL text. Lengths are unknown at first, so each header and code point is written, its
// position kept, and its length filled in from the innermost outwards. The second packet ends the
// chain only with endsChain set and chainAnyway clear.
int DrdaStatementRequest::writePRPSQLSTT(const char* text, uint32_t length, int returnDescriptor, int endsChain,
                                         int chainAnyway) {
  if (keepStatementText(text, length)) return 1;
  DrdaNetWriteBuffer* w = writeBuffer;
  DrdaCommunication* c = communication;
  uint32_t header = w->writePacketHeader(drda::kTypeRequest, drda::kChained | drda::kSameCorrelation);
  uint32_t at = w->writeCodePoint(DRDA_CP_PRPSQLSTT);
  if (!at) return 1;
  // A call on a connection without procedureResultSets uses fixed section 2 with parameters, 1
  // without. A section taken from the pool, say 7, is returned first, and only once, because
  // fixedSection is set with it.
  if (isCall && !c->procedureResultSets) {
    if (!fixedSection) {
      if (packageName.section) c->freeSections.push_back(packageName.section);
      fixedSection = 1;
    }
    packageName.section = paramDescriptors.getCount() ? 2 : 1;
  }
  if (writePKGNAMCSN(&packageName)) return 1;
  uint32_t p = w->writeCodePoint(kRTNSQLDA);
  // 0xF1 and 0xF0 are the EBCDIC digits 1 and 0.
  if (!p || w->appendInt8(returnDescriptor ? 0xF1 : 0xF0) || w->writeCodePointLen(p, 0)) return 1;
  if (returnDescriptor && c->extendedSqlda) {
    p = w->writeCodePoint(kTYPSQLDA);
    if (!p || w->appendInt8(kExtendedOutput) || w->writeCodePointLen(p, 0)) return 1;
  }
  if (w->writeCodePointLen(at, 0) || w->writeHeaderLen(header)) return 1;

  const bool encrypted = c->securityMechanism == kSecmecDataEncryption;
  const uint8_t flags = !endsChain || chainAnyway ? drda::kChained : 0;
  header = w->writePacketHeader(encrypted ? drda::kTypeEncrypted : drda::kTypeObject, flags);
  // A text of 32763 bytes still gets the plain length form, one of 32764 the extended form; with
  // encryption the limit lies four bytes lower.
  const bool extended = length >= (encrypted ? 32760u : 32764u);
  at = extended ? w->writeExtendedCodePoint(DRDA_CP_SQLSTT) : w->writeCodePoint(DRDA_CP_SQLSTT);
  if (!at) return 1;
  // Encryption must start at the object itself. The position returned for an extended code point
  // lies 4 bytes further on, so 104 gives 100.
  const uint32_t objectStart = extended ? at - 4 : at;
  const uint16_t from = static_cast<uint16_t>(c->connectionTextCcsid);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(statementText);
  // Below SQLAM 7 the text goes out as one VCM string. From 7 on it is a 0 byte and the text in
  // UTF-8 with a 32-bit length, then 0xFF, the mark by which the readers below also recognize an
  // absent part.
  if (c->sqlamLevel < 7) {
    uint16_t keepMixed = w->mbcsCcsid;
    if (c->serverLevel == kServerLevel12) w->mbcsCcsid = 0;
    // The result is tested only after mbcsCcsid has been set again, so that a failed write does
    // not leave the buffer with the temporary 0.
    int rc = w->writeVCMString(bytes, length, from);
    if (c->serverLevel == kServerLevel12) w->mbcsCcsid = 1208;
    else w->mbcsCcsid = keepMixed;
    if (rc) return 1;
  } else {
    uint32_t written = 0;
    if (w->appendInt8(0) || w->writeEncodedStringWithLength32(bytes, length, from, 1208, &written) ||
        w->appendInt8(0xFF))
      return 1;
  }
  if (extended ? w->writeExtendedCodePointLen(at) : w->writeCodePointLen(at, 0)) return 1;
  if (encrypted) {
    // Piece by piece: an object that outgrew its segment is encrypted too.
    if (w->writeExtendedHeaderLenEncrypted(header, objectStart, c)) return 1;
  } else if (w->writeHeaderLen(header)) {
    return 1;
  }
  // The next description is one of result columns; readItem chooses CCSIDs and types by this flag.
  describingInput = 0;
  return 0;
}

// Asks for a description of the parameters of the section in packageName, which must therefore be
// the prepared one.
int DrdaStatementRequest::writeDSCSQLSTT(int chained) {
  DrdaNetWriteBuffer* w = writeBuffer;
  uint32_t header = w->writePacketHeader(drda::kTypeRequest, chained ? drda::kChained : 0);
  uint32_t at = w->writeCodePoint(DRDA_CP_DSCSQLSTT);
  if (!at) return 1;
  uint32_t p = w->writeCodePoint(kTYPSQLDA);
  if (!p || w->appendInt8(communication->extendedSqlda ? kExtendedInput : kPlainInput) ||
      w->writeCodePointLen(p, 0))
    return 1;
  if (writePKGNAMCSN(&packageName) || w->writeCodePointLen(at, 0) || w->writeHeaderLen(header)) return 1;
  // Replaces the 0 that writePRPSQLSTT left when both requests are written before the reply is
  // read. In a batch, markCardStage and cp11 set the flag for each answer instead.
  describingInput = 1;
  return 0;
}

// ---- Reading SQLDARD -------------------------------------------------------------

int DrdaStatementRequest::protocolError() {
  // After an impossible length the start of the next object is unknown, so the buffer is given up
  // as a whole. The result 1 lets callers return this call directly.
  addOdbcError(DRDA_ERR_LINK_FAILURE, DRDA_ERR_PROTOCOL);
  readBuffer->unusable = 1;
  sqldaReadFailed = 1;
  return 1;
}

// An upper bound of the reply bytes not yet read (continuation headers
// counted too): no server length may go beyond it.
uint64_t DrdaStatementRequest::replyBytesLeft() const {
  // A file read to its end, or past it, counts 0 rather than wrapping around below zero. With 500
  // bytes in total and position 120 it gives 380, to which the parked file's rest is added.
  auto left = [](const BufferTmpFile* f) -> uint64_t {
    return f && f->totalLength() > f->position ? f->totalLength() - f->position : 0;
  };
  return left(readBuffer->current) + (parkedFile ? left(parkedFile) : 0);
}

// The assignment in the return both sets sqldaReadFailed and yields 1. cp11 later tells by that
// flag a broken read from an error the server reported.
int DrdaStatementRequest::readHost16(uint16_t* v) {
  if (need(2) || readBuffer->readHostU16(v)) return sqldaReadFailed = 1;
  return 0;
}

// Checks the length before anyone allocates or skips by it. Zero is valid and means an empty
// string.
int DrdaStatementRequest::readLength(uint16_t* n) {
  if (need(2) || readBuffer->readU16(n)) return sqldaReadFailed = 1;
  if (*n > replyBytesLeft()) return protocolError();
  return 0;
}

// Reads one length-prefixed string, or just steps over it when target is null. An empty string
// leaves target untouched and present at 0, so callers must clear the buffer beforehand or look at
// present.
int DrdaStatementRequest::readVarString(uint16_t fromCcsid, char* target, uint32_t size, int* present) {
  uint16_t n = 0;
  if (present) *present = 0;
  if (readLength(&n)) return 1;
  if (!n) return 0;
  if (need(n)) return sqldaReadFailed = 1;
  if (!target) {
    readBuffer->current->position += n;
    return 0;
  }
  // Converted whole, then cut, so that a long name is no truncation warning.
  const uint16_t to = static_cast<uint16_t>(communication->connectionTextCcsid);
  // Allows four output bytes for each input byte: 10 bytes get room for 44, of which the
  // conversion may fill 43. The largest length, 65535, needs 262144.
  uint64_t room = static_cast<uint64_t>(n) * 4 + 4;
  ZuPlainArray<unsigned char> scratch;
  if (scratch.resize(static_cast<size_t>(room))) return sqldaReadFailed = 1;
  uint32_t got = 0;
  if (readBuffer->readString(fromCcsid, to, scratch.data(), n, static_cast<uint32_t>(room) - 1, &got))
    return sqldaReadFailed = 1;
  if (to == 1208) {
    // Up to 128 characters, as far as the buffer holds them.
    uint32_t end = 0;
    // Each turn steps over one lead byte and its continuation bytes (10xxxxxx): for 61 C3 A9, end
    // goes from 0 to 1 and then to 3, two characters.
    for (uint32_t chars = 0; end < got && chars < DRDA_NAME_MAX; chars++)
      for (end++; end < got && (scratch[end] & 0xC0) == 0x80;) end++;
    got = end;
    // One byte stays free for the closing zero. With size 4 and the bytes 61 62 E2 82 AC, got
    // becomes 3, byte 3 is a continuation, and the cut moves back to 2, leaving "ab".
    if (got > size - 1) {
      got = size - 1;
      // Not inside a UTF-8 sequence.
      while (got && (scratch[got] & 0xC0) == 0x80) got--;
    }
  } else {
    const uint32_t limit = size - 1 < DRDA_NAME_MAX ? size - 1 : DRDA_NAME_MAX;
    if (got > limit) got = limit;
  }
  std::memcpy(target, scratch.data(), got);
  target[got] = 0;
  if (present) *present = 1;
  return 0;
}

// The CCSID 0 is never used: without a target readVarString returns before it converts.
int DrdaStatementRequest::skipVarStrings(int count) {
  for (int i = 0; i < count; i++)
    if (readVarString(0, nullptr, 0, nullptr)) return 1;
  return 0;
}

// A column without a name is called by its 1-based position and marked unnamed. A name that starts
// with a nonzero number counts as unnamed too: "3" and "12AB" do, "0AB" does not. The copy relies
// on readNames having cut text to DRDA_NAME_SIZE.
void DrdaStatementRequest::applyName(DrdaDescriptor* d, const char* text, uint32_t position) {
  if (!text[0]) {
    snprintf(d->name, sizeof d->name, "%u", position);
    d->unnamed = 1;
    return;
  }
  std::strcpy(d->name, text);
  d->unnamed = 0;
  if (text[0] >= '0' && text[0] <= '9' && std::strtol(text, nullptr, 10) != 0) d->unnamed = 1;
}

// Both forms must be read to get past them, though only one is used: the single-byte name if there
// is one, else the mixed one. With both empty, the zeroed buffer makes applyName use the position.
int DrdaStatementRequest::readNames(DrdaDescriptor* d, uint32_t position) {
  char mixed[DRDA_NAME_SIZE] = {}, single[DRDA_NAME_SIZE] = {};
  int hasMixed = 0, hasSingle = 0;
  if (readVarString(readBuffer->mbcsCcsid, mixed, sizeof mixed, &hasMixed) ||
      readVarString(readBuffer->sbcsCcsid, single, sizeof single, &hasSingle))
    return 1;
  applyName(d, hasSingle ? single : mixed, position);
  return 0;
}

// Moves past the group without keeping anything. 0xFF means that it is absent; from SQLAM 7 on,
// four bytes and three strings precede the two strings that lower levels send.
int DrdaStatementRequest::readUdtGroup() {
  uint8_t indicator = 0;
  if (need(1) || readByte(&indicator)) return sqldaReadFailed = 1;
  if (indicator == 0xFF) return 0;
  if (communication->sqlamLevel >= 7) {
    if (skipBytes(4) || skipVarStrings(3)) return sqldaReadFailed = 1;
  }
  return skipVarStrings(2);
}

int DrdaStatementRequest::readExtendedGroup(DrdaDescriptor* d) {
  uint8_t indicator = 0;
  if (readByte(&indicator)) return sqldaReadFailed = 1;
  if (indicator == 0xFF) return 0;
  uint16_t keyMember = 0, updatable = 0, generated = 0, mode = 0;
  if (readHost16(&keyMember) || readHost16(&updatable) || readHost16(&generated) || readHost16(&mode)) return 1;
  if (keyMember == 1) d->keyMember = 1;
  // A generated column is marked as not updatable, whatever the descriptor said before.
  if (generated) {
    d->generated = 1;
    d->updatable = 0;
  }
  // Any other value leaves paramMode as it was.
  if (mode == 1)
    d->paramMode = DRDA_MODE_INPUT;
  else if (mode == 2)
    d->paramMode = DRDA_MODE_INPUT_OUTPUT;
  else if (mode == 3)
    d->paramMode = DRDA_MODE_OUTPUT;
  if (skipVarStrings(3)) return 1;
  char table[DRDA_BASE_TABLE_SIZE];
  int present = 0;
  // Two forms of the same name, as in readNames: the mixed one is stored first and a single-byte
  // one replaces it. An absent form changes nothing, since present is reset by each read.
  if (readVarString(readBuffer->mbcsCcsid, table, sizeof table, &present)) return 1;
  if (present) std::strcpy(d->baseTableName, table);
  if (readVarString(readBuffer->sbcsCcsid, table, sizeof table, &present)) return 1;
  if (present) std::strcpy(d->baseTableName, table);
  return skipVarStrings(4);
}

// Reads the names, labels, user-defined type and extended parts in their order on the wire. When
// the group is absent (0xFF), the descriptor's name is not touched.
int DrdaStatementRequest::readOptionGroup(DrdaDescriptor* d, uint32_t position) {
  uint8_t indicator = 0;
  if (readByte(&indicator)) return sqldaReadFailed = 1;
  if (indicator == 0xFF) return 0;
  if (skipBytes(2)) return sqldaReadFailed = 1;
  if (readNames(d, position)) return 1;
  char label[DRDA_NAME_SIZE];
  // The labels are read only to get past them; their text is dropped.
  if (readVarString(readBuffer->mbcsCcsid, label, sizeof label, nullptr) ||
      readVarString(readBuffer->sbcsCcsid, label, sizeof label, nullptr) || skipVarStrings(2))
    return 1;
  return readUdtGroup() || readExtendedGroup(d);
}

// Reads one item of a description. A new item gets its own descriptor, added to the array once its
// strings are read; a known one is updated in place, or read into scratch when its present type
// must stay. Items must come in order from 0, because a new descriptor is appended and must end up
// at index i.
int DrdaStatementRequest::readItem(ZuArray* array, uint32_t i, DrdaDescriptor* scratch) {
  DrdaCommunication* c = communication;
  const int level = c->sqlamLevel;
  uint16_t precision = 0, scale = 0, sqlType = 0, ccsid = 0;
  uint32_t sqlLength = 0;
  if (readHost16(&precision) || readHost16(&scale)) return 1;
  if (level < 6) {
    int32_t v = 0;
    if (need(4) || readBuffer->readHostS32(&v)) return sqldaReadFailed = 1;
    sqlLength = static_cast<uint32_t>(v);
  } else {
    int64_t v = 0;
    if (need(8) || readBuffer->readHostS64(&v)) return sqldaReadFailed = 1;
    sqlLength = static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu);
  }
  if (readHost16(&sqlType) || need(2) || readBuffer->readU16(&ccsid)) return sqldaReadFailed = 1;
  // Applies to columns only, and before bitData is computed: with ccsidFor65535 at 37, a column
  // sent as 65535 is treated as text in CCSID 37, while a parameter stays binary.
  if (!describingInput && ccsid == 65535 && c->ccsidFor65535 > 0) ccsid = static_cast<uint16_t>(c->ccsidFor65535);
  const uint16_t pair = pairOf(sqlType);
  // Derby describes a FOR BIT DATA parameter as character data without a
  // CCSID: bytes, as the host servers' 65535 says.
  if (describingInput && ccsid == 0 && (pair == 448 || pair == 452 || pair == 456)) ccsid = 65535;
  const int bitData = ccsid == 65535;

  const bool isNew = array->getCount() < i + 1;
  DrdaDescriptor* real = nullptr;
  DrdaDescriptor* d;
  int before;
  if (isNew) {
    d = new DrdaDescriptor(this);
    if (!d) {
      ramAddMemoryError();
      return sqldaReadFailed = 1;
    }
    // The type before this description is applied; it is compared with the type afterwards to
    // decide whether bound data must be refreshed.
    before = DB2ToBaseType(sqlType, bitData, static_cast<long>(sqlLength));
  } else {
    real = descriptorAt(array, i);
    before = real->getBaseInternalType();
    // A CCSID already known for the parameter wins over the server's, except for pair 412. bitData
    // still reflects what the server sent.
    if (pair != 412) ccsid = real->ccsid ? real->ccsid : ccsid;
    // The whole item must be read in any case, so an unwanted description goes to scratch. When
    // describing input outside a call, pair 408 is dropped up to length 32766; 32767 updates the
    // real descriptor.
    bool drop = (reexecuting && pair != 404 && pair != 904) ||
                (describingInput && sqlLength <= 32766 && !isCall && pair == 408);
    d = drop ? scratch : real;
  }
  DrdaBatchElement* element = batchElement();
  // Zero-based position among all the owner's parameters: for an element whose firstParamNumber is
  // 4, item 0 has number 3.
  const uint32_t number = i + (element ? element->firstParamNumber - 1u : 0u);

  d->db2Type = sqlType;
  const bool iseries = c->serverClass == DRDA_CLASS_ISERIES;
  // paramMode is the value from before this item, since the item's own mode arrives later, in
  // readExtendedGroup.
  if (describingInput && iseries && d->paramMode == DRDA_MODE_OUTPUT && (pair == 408 || pair == 404)) {
    d->drdaType = pair == 408 ? 0x1B : 0x19;
  } else {
    int bits = bitData;
    if (pair == 488 && iseries && (c->serverRelease >= 40 || c->serverVersion >= 6)) bits = 1;
    d->drdaType = DrdaTypeFromDB2Type(sqlType, static_cast<long>(sqlLength), bits, ccsid);
    // overrideType keeps the type that was replaced.
    if (d->drdaType == 0x3F && c->serverDbcsCcsid && c->serverClass != DRDA_CLASS_ZOS) {
      d->drdaType = 0x39;
      d->overrideType = 0x3F;
    }
  }
  d->ccsid = ccsid;
  // The odd member of a type pair is the nullable one.
  d->nullable = sqlType & 1u;
  const uint16_t capped = static_cast<uint16_t>(sqlLength < 65536 ? sqlLength : kLobCap);
  switch (pair) {
    case 384:
    case 496:
      d->length = static_cast<uint16_t>(sqlLength);
      d->precision = 10;
      break;
    case 388:
      d->length = static_cast<uint16_t>(sqlLength);
      d->precision = 8;
      d->scale = static_cast<uint8_t>(scale);
      break;
    case 392:
      d->length = static_cast<uint16_t>(sqlLength);
      d->precision = 26;
      d->scale = 6;
      break;
    case 404:
    case 408:
    case 412:
      d->length = capped;
      d->lobMaxLength = static_cast<int32_t>(sqlLength);
      break;
    case 452:
    case 464:
    case 468:
    case 472:
      d->length = static_cast<uint16_t>(sqlLength);
      break;
    case 480:
      // Precision counts bits (24 or 53) if the owner wants binary precision, otherwise decimal
      // digits (7 or 15), also without an owner.
      if (sqlLength == 4) {
        d->length = 4;
        d->precision = owner && owner->reportBinaryPrecision() ? 24 : 7;
      } else {
        d->length = static_cast<uint16_t>(sqlLength);
        d->precision = owner && owner->reportBinaryPrecision() ? 53 : 15;
      }
      break;
    case 484:
    case 488:
      // Packed digits, two to a byte, with a half byte for the sign: precision 5 takes 3 bytes,
      // precision 6 takes 4.
      d->length = static_cast<uint16_t>(precision / 2 + 1);
      d->precision = static_cast<uint8_t>(precision);
      d->scale = static_cast<uint8_t>(scale);
      break;
    case 492:
      d->length = static_cast<uint16_t>(sqlLength);
      d->precision = 19;
      break;
    case 500:
      d->length = static_cast<uint16_t>(sqlLength);
      d->precision = 5;
      break;
    case 996:
      d->length = static_cast<uint16_t>(sqlLength);
      d->precision = sqlLength == 16 ? 34 : 16;
      break;
    default:
      d->length = capped;
      d->precision = static_cast<uint8_t>(sqlLength);
  }
  // Of a dropped pair 408 item, the length is still taken over as long as it is at most 32700.
  if (d == scratch && pair == 408 && sqlLength <= kLobCap) real->length = scratch->length;
  if (d != scratch) {
    // Keeps the server's answer beside the working fields; a description read into scratch does
    // not count as one.
    d->described = 1;
    d->describedNullable = static_cast<uint8_t>(d->nullable);
    d->describedLength = d->length;
  }

  const uint32_t position = i + 1;
  // The strings follow the fixed fields in a form that depends on the level: an option group from
  // 7 on, plain names and labels below, with the user-defined type only at 6. They must be
  // consumed completely, or the next item would start in the wrong place.
  if (level >= 7) {
    if (readOptionGroup(d, position)) goto failed;
  } else {
    if (readNames(d, position)) goto failed;
    {
      char label[DRDA_NAME_SIZE];
      if (readVarString(readBuffer->mbcsCcsid, label, sizeof label, nullptr) ||
          readVarString(readBuffer->sbcsCcsid, label, sizeof label, nullptr) || skipVarStrings(2))
        goto failed;
    }
    if (level == 6 && readUdtGroup()) goto failed;
  }
  // Must follow the strings, as readExtendedGroup may have set a parameter mode that makes no
  // sense for a column.
  if (replyState != DRDA_REPLY_SQLDARD) d->paramMode = DRDA_MODE_COLUMN;
  if (isNew) {
    // The array owns the descriptor once add succeeds; until then every failure path has to delete
    // it.
    if (array->add(d)) {
      delete d;
      return sqldaReadFailed = 1;
    }
    real = d;
  }
  real->needsRefresh = describingInput && iseries ? 0 : 1;
  {
    // Types are compared on a re-execution, for the parameters of a batch element, and for a
    // single input description from newer iSeries servers. In all other cases needsRefresh stays
    // as just set.
    const bool check = reexecuting || (element && describingInput) ||
                       (!element && describingInput && iseries && (c->serverRelease >= 20 || c->serverVersion >= 6));
    if (!check) return 0;
    real->needsRefresh = 0;
    const int after = real->getBaseInternalType();
    // Text held as UTF-8 whose descriptor has CCSID 1208 needs no refresh, even if the type number
    // differs.
    const bool changed = after != before && !(before == INTERNAL_UTF8 && real->ccsid == 1208);
    // The server may describe more parameters than the owner has, hence the bound.
    // refreshParamData counts from 1, so number 3 is passed as 4.
    if (changed && owner && number < owner->parameterCount()) {
      if (real->refreshParamData(static_cast<uint16_t>(number + 1), 0, this)) return sqldaReadFailed = 1;
    } else if (!changed && real->drdaType == 0xBB && i < paramDescriptors.getCount()) {
      // Carries type and length to the parameter at the same position when array is a different
      // one; for paramDescriptors itself the copy changes nothing.
      DrdaDescriptor* p = descriptorAt(&paramDescriptors, i);
      p->drdaType = 0xBB;
      p->length = real->length;
    }
  }
  return 0;
failed:
  if (isNew) delete d;
  return 1;
}

// Reads the SQLCA if asked, the header group, the item count and the items. After an error in the
// SQLCA the items are still read, which keeps the reply in step, and the result is 1 with
// sqldaReadFailed still 0. Callers need that flag to tell a server error from a broken reply.
int DrdaStatementRequest::processSQLDA(ZuArray* array, int readSqlca) {
  sqldaReadFailed = 0;
  int sqlcaFailed = 0;
  if (readSqlca && processSQLCA(&sqlcaFailed, nullptr)) return sqldaReadFailed = 1;
  DrdaCommunication* c = communication;
  if (c->sqlamLevel >= 7) {
    uint8_t indicator = 0;
    if (readByte(&indicator)) return sqldaReadFailed = 1;
    if (indicator != 0xFF && (skipBytes(12) || skipVarStrings(3))) return sqldaReadFailed = 1;
  }
  uint16_t items = 0;
  if (readHost16(&items)) return 1;
  // Refuses an impossible count before any descriptor is made: 1000 items need at least 13000
  // bytes still to come.
  if (static_cast<uint64_t>(items) * kItemMin > replyBytesLeft()) return protocolError();
  // Shared by all items and never added to the array, so it may live on the stack.
  DrdaDescriptor scratch(this);
  for (uint32_t i = 0; i < items; i++)
    if (readItem(array, i, &scratch)) return 1;
  return sqlcaFailed ? 1 : 0;
}

// ---- Reply dispatch --------------------------------------------------------------

DrdaBatchElement* DrdaStatementRequest::batchElement() { return owner ? owner->currentBatchElement() : nullptr; }

// The answers of a batch element come in the order prepare, describe, execute, and the first flag
// still clear tells which one this is. With expectsReply set, a third SQLCA marks nothing;
// execution is then marked by cp11, cp1A or cp1B.
void DrdaStatementRequest::markCardStage(DrdaBatchElement* e) {
  if (!e->prepareSeen) {
    e->prepareSeen = 1;
    describingInput = 0;
  } else if (!e->describeSeen) {
    e->describeSeen = 1;
    describingInput = 1;
  } else if (!e->expectsReply) {
    e->executionSeen = 1;
  }
}

// In a batch this is the element's result set, not that of the request walking the reply. It may
// be null, which callers must test.
DrdaResultSetRequest* DrdaStatementRequest::targetResultSet() {
  DrdaBatchElement* e = batchElement();
  if (e && e->request) return e->request->currentResultSet;
  return currentResultSet;
}

// Hands the object to the result set and merges its flags one way only: a failure is raised but
// never cleared, and the walk can be stopped but not resumed. Without a result set the object is
// skipped and counts as handled.
int DrdaStatementRequest::route(CodePoint* point, int* goOn, int* fail) {
  DrdaResultSetRequest* rs = targetResultSet();
  if (!rs) return skipObject(point);
  int keepGoing = 1, rsFailed = 0;
  int rc = rs->processCodePoint(point, &keepGoing, &rsFailed);
  if (rsFailed) *fail = 1;
  if (!keepGoing) *goOn = 0;
  return rc;
}

int DrdaStatementRequest::passOn(CodePoint* point, int* goOn, int* fail) {
  // The qualified call matters: an unqualified one would come back to this class's
  // processCodePoint and recurse.
  return DrdaRequest::processCodePoint(point, goOn, fail);
}

int DrdaStatementRequest::processCodePoint(CodePoint* point, int* goOn, int* fail) {
  // The range test must come first, as it guards the index into handledCodePoints.
  if (point->codePoint >= DRDA_HANDLED_CODE_POINTS || !handledCodePoints[point->codePoint])
    return DrdaRequest::processCodePoint(point, goOn, fail);
  // Both members start afresh for each object, since code below the handlers may change them
  // directly. The caller's fail is only ever raised, so processReply gathers failures over the
  // whole reply.
  more = 1;
  failed = 0;
  int localMore = 1, localFailed = 0;
  int rc = dispatch(CodePointFuncPtrArray, point, &localMore, &localFailed);
  more = localMore;
  failed = failed || localFailed;
  if (goOn) *goOn = more;
  if (failed && fail) *fail = 1;
  return rc;
}

int DrdaStatementRequest::cp02(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint == 0x2102) return skipObject(point);
  if (point->codePoint != 0x2202) return passOn(point, goOn, fail);
  DrdaResultSetRequest* rs = targetResultSet();
  if (rs) {
    rs->queryOpen = 0;
    // That the query is not open is an error only if more rows had been asked for; otherwise
    // clearing queryOpen is enough.
    if (rs->continuationIssued) {
      addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_QUERY_NOT_OPEN);
      *fail = 1;
    }
  }
  return skipObject(point);
}

int DrdaStatementRequest::cp05(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint != 0x2205) return passOn(point, goOn, fail);
  DrdaResultSetRequest* rs = targetResultSet();
  // A result set already started means that this opening belongs to the next one in the list;
  // without a next one, the same result set starts again.
  if (rs && rs->queryStarted && rs->next) rs = rs->next;
  if (!rs) return 1;
  rs->queryOpen = 1;
  rs->queryStarted = 1;
  // A new query: neither ended nor committed yet.
  rs->queryEnded = rs->commitDone = 0;
  // Its parameters follow as objects of their own.
  return 0;
}

int DrdaStatementRequest::cp08(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint != 0x2408) return passOn(point, goOn, fail);
  int endOfData = 0;
  // Comes before markCardStage, so that the SQLCA is handled under the stage it belongs to.
  // SQLCODE 100 comes back as endOfData and ends the query without counting as a failure.
  if (processSQLCA(fail, &endOfData)) return 1;
  if (DrdaBatchElement* e = batchElement()) markCardStage(e);
  if (endOfData) {
    if (DrdaResultSetRequest* rs = targetResultSet()) {
      rs->queryOpen = 0;
      rs->queryEnded = 1;
    }
  }
  return 0;
}

int DrdaStatementRequest::cp09(CodePoint* point, int* goOn, int* fail) {
  return point->codePoint == 0x2149 ? route(point, goOn, fail) : passOn(point, goOn, fail);
}

int DrdaStatementRequest::cp0B(CodePoint* point, int* goOn, int* fail) {
  // Returns without skipping, so whatever the object contains is read by processReply as the next
  // objects.
  if (point->codePoint == 0x220B) return 0;
  return point->codePoint == 0x240B ? route(point, goOn, fail) : passOn(point, goOn, fail);
}

int DrdaStatementRequest::cp0C(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint == 0x220C) return 0;
  return point->codePoint == 0x146C ? route(point, goOn, fail) : passOn(point, goOn, fail);
}

int DrdaStatementRequest::cp0E(CodePoint* point, int* goOn, int* fail) {
  return point->codePoint == 0x240E ? route(point, goOn, fail) : passOn(point, goOn, fail);
}

int DrdaStatementRequest::cp0F(CodePoint* point, int* goOn, int* fail) {
  return point->codePoint == 0x220F ? route(point, goOn, fail) : passOn(point, goOn, fail);
}

int DrdaStatementRequest::cp10(CodePoint* point, int* goOn, int* fail) {
  return point->codePoint == 0x2150 ? skipObject(point) : passOn(point, goOn, fail);
}

// The same object answers different requests. In a batch the first one describes the columns and
// makes a result set, the second describes the parameters of the element's request; any other
// fills this request's own paramDescriptors.
int DrdaStatementRequest::cp11(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint != DRDA_CP_SQLDARD) return passOn(point, goOn, fail);
  const uint32_t saved = replyState;
  replyState = DRDA_REPLY_SQLDARD;
  int rc = 0;
  DrdaBatchElement* e = batchElement();
  if (e && e->request && !e->prepareSeen) {
    DrdaStatementRequest* target = e->request;
    DrdaResultSetRequest* rs = target->createResultSet(2);
    if (!rs) {
      rc = 1;
    } else {
      // The result set needs the same package and section as the statement it belongs to.
      rs->packageName = target->packageName;
      // Linked before it is filled, so that a failure leaves it to the target's reset.
      appendResultSet(target, rs);
      target->currentResultSet = rs;
      int keepGoing = 1;
      rc = rs->processCodePoint(point, &keepGoing, fail);
      if (!rc) e->prepareSeen = 1;
    }
  } else if (e && e->request && !e->describeSeen) {
    DrdaStatementRequest* target = e->request;
    // Only this description is to be read as input; the element's request gets its former flags
    // back below, also after a failure.
    const uint32_t keep = target->describingInput, keepState = target->replyState;
    target->describingInput = 1;
    target->replyState = DRDA_REPLY_SQLDARD;
    if (target->processSQLDA(&target->paramDescriptors, 1)) {
      *fail = 1;
      // An error reported by the server sets only fail and the walk goes on; a nonzero rc, which
      // stops it, is kept for a reply that could not be read.
      rc = target->sqldaReadFailed ? 1 : 0;
    }
    target->describingInput = keep;
    // The element's request keeps the state of a batch walk.
    target->replyState = keepState;
    e->describeSeen = 1;
  } else {
    if (e) e->executionSeen = 1;
    if (processSQLDA(&paramDescriptors, 1)) {
      *fail = 1;
      rc = sqldaReadFailed ? 1 : 0;
    }
    if (saved == 3) *goOn = 0;
  }
  replyState = saved;
  return rc;
}

int DrdaStatementRequest::cp12(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint != 0x2212) return passOn(point, goOn, fail);
  // Only the open flag goes; queryEnded is set by cp08 when the end of data is reported.
  if (DrdaResultSetRequest* rs = targetResultSet()) rs->queryOpen = 0;
  return 0;
}

int DrdaStatementRequest::cp13(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint == 0x2413) return 0;
  if (point->codePoint != 0x2113) return passOn(point, goOn, fail);
  DrdaBatchElement* e = batchElement();
  DrdaStatementRequest* target = e && e->request ? e->request : this;
  DrdaResultSetRequest* rs = target->createResultSet(2);
  // Not linked yet, so it is deleted here. Once appended, the list owns it, even if processing it
  // fails.
  if (!rs || rs->initializeBuffer()) {
    delete rs;
    return 1;
  }
  appendResultSet(target, rs);
  int keepGoing = 1;
  return rs->processCodePoint(point, &keepGoing, fail);
}

// Handles two unrelated objects: 0x2115 tells the hooks how the unit of work ended, 1 for
// disposition 2 and 0 for anything else; 0x0035 carries the CCSIDs by which later strings of the
// reply are converted, so it must take effect before they are read.
int DrdaStatementRequest::cp15(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint == 0x2115) {
    uint8_t disposition = 0;
    if (readByte(&disposition)) return 1;
    if (communication->hooks) communication->hooks->endUnitOfWork(disposition == 2 ? 1 : 0);
    return 0;
  }
  if (point->codePoint != 0x0035) return passOn(point, goOn, fail);
  const uint32_t end = point->endOffset;
  for (;;) {
    restoreParked();
    if (readBuffer->current->position >= end) return 0;
    CodePoint p;
    if (readBuffer->readCodePoint(&p)) return 1;
    uint16_t ccsid = 0;
    // Nested objects other than the three CCSIDs are skipped whole, which keeps the loop in step
    // up to the object's end.
    if (p.codePoint < 0x119C || p.codePoint > 0x119E) {
      if (skipObject(&p)) return 1;
      continue;
    }
    if (readBigU16(&ccsid)) return 1;
    if (p.codePoint == 0x119C) {
      readBuffer->sbcsCcsid = ccsid;
      // The default keeps the first value seen: after 819 and then 1252, the current CCSID is 1252
      // and the default still 819.
      if (!readBuffer->defaultSbcsCcsid) readBuffer->defaultSbcsCcsid = ccsid;
    } else if (p.codePoint == 0x119D) {
      readBuffer->dbcsCcsid = ccsid;
      if (!readBuffer->defaultDbcsCcsid) readBuffer->defaultDbcsCcsid = ccsid;
    } else {
      readBuffer->mbcsCcsid = ccsid;
      if (!readBuffer->defaultMbcsCcsid) readBuffer->defaultMbcsCcsid = ccsid;
    }
  }
}

int DrdaStatementRequest::cp17(CodePoint* point, int* goOn, int* fail) {
  return point->codePoint == 0x2157 ? route(point, goOn, fail) : passOn(point, goOn, fail);
}

int DrdaStatementRequest::cp18(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint != 0x2218) return passOn(point, goOn, fail);
  // Reported only for a call; for other statements the object is merely skipped.
  if (isCall && communication->hooks) communication->hooks->endUnitOfWork(0);
  return skipObject(point);
}

int DrdaStatementRequest::cp19(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint == 0x2219) return 0;
  if (point->codePoint != 0x2139) return passOn(point, goOn, fail);
  DrdaBatchElement* e = batchElement();
  DrdaStatementRequest* target = e && e->request ? e->request : this;
  // Whole entries are counted: 136 bytes hold two and set the flag, 68 bytes hold one and clear
  // it.
  target->multipleResultSets = dataLength(point) / kPkgsnEntry > 1 ? 1 : 0;
  // Its entries are PKGNAMCSNs, walked as objects of their own: each one
  // makes the result set that later objects of the reply fill.
  return 0;
}

int DrdaStatementRequest::cp1A(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint != 0x241A) return passOn(point, goOn, fail);
  DrdaResultSetRequest* rs = targetResultSet();
  if (!rs) return skipObject(point);
  // In a batch this makes the request walking the reply point at the element's result set as well.
  currentResultSet = rs;
  // Seen by the request that owns the result set: in a batch that is the
  // element's, not the request walking the reply.
  if (rs->parent->queryDescriptorSeen) return skipObject(point);
  // The result set completes its columns from it.
  int keepGoing = 1;
  if (rs->processCodePoint(point, &keepGoing, fail)) return 1;
  DrdaBatchElement* e = batchElement();
  if (e && rs->hasLobColumns) e->executionSeen = 1;
  return 0;
}

int DrdaStatementRequest::cp1B(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint == 0x215B) {
    DrdaBatchElement* e = batchElement();
    if (!e || !e->request) return readQueryInstanceId(point, &packageName);
    DrdaStatementRequest* target = e->request;
    if (readQueryInstanceId(point, &target->packageName)) return 1;
    // The result set has its own copy of the package name, so the new instance id must be copied
    // there too; the rest of its name stays.
    if (target->currentResultSet) {
      DrdaPkgNamCsn& to = target->currentResultSet->packageName;
      std::memcpy(to.queryInstanceId, target->packageName.queryInstanceId, target->packageName.queryInstanceIdLength);
      to.queryInstanceIdLength = target->packageName.queryInstanceIdLength;
    }
    return 0;
  }
  if (point->codePoint != 0x241B) return passOn(point, goOn, fail);
  // Such data needs a result set to go to. Without one the object is still consumed, and the walk
  // ends with an error.
  if (!targetResultSet()) {
    addOdbcError(BASE_ERR_GENERAL, DRDA_RES_READ_BEYOND);
    skipObject(point, false);
    return 1;
  }
  if (DrdaBatchElement* e = batchElement()) e->executionSeen = 1;
  return route(point, goOn, fail);
}

int DrdaStatementRequest::cp1F(CodePoint* point, int* goOn, int* fail) {
  if (point->codePoint == 0x215F) return skipObject(point);
  if (point->codePoint != 0x211F) return passOn(point, goOn, fail);
  uint8_t hold = 0;
  if (readByte(&hold)) return 1;
  DrdaResultSetRequest* rs = targetResultSet();
  // The flag is only ever raised; a value other than 0xF1 leaves an earlier hold in place.
  if (rs && !rs->cursorHold && hold == 0xF1) rs->cursorHold = 1;
  return 0;
}

void DrdaStatementRequest::restoreWalkParks() {
  restoreParked();
  // In a batch cp11 reads through the element's request, which parks files of its own; both must
  // be restored before the next object is read.
  if (DrdaBatchElement* e = batchElement())
    if (e->request && e->request != this) e->request->restoreParked();
}

// Walks the reply until it is used up or a handler stops it. A failed read returns at once, while
// errors from the server are gathered and returned after the last object. In array mode they do
// not fail the call, since each row's status carries its own result.
int DrdaStatementRequest::processReply() {
  int goOn = 1, failure = 0;
  for (;;) {
    restoreWalkParks();
    BufferTmpFile* c = readBuffer->current;
    if (!goOn || !c || c->position >= c->totalLength()) break;
    CodePoint point;
    if (readBuffer->readCodePoint(&point)) {
      restoreWalkParks();
      return 1;
    }
    // Must run before the object is processed, so that its results and errors go to the right
    // batch element.
    const uint32_t executionBefore = followBatch(point);
    if (processCodePoint(&point, &goOn, &failure)) {
      restoreWalkParks();
      return 1;
    }
    noteBatchObject(point, executionBefore);
  }
  return failure && !arrayMode ? 1 : 0;
}

// Moves on to the next batch element when the object carries that element's correlation id: with
// ids 3 and 4, an object of 4 ends element 3. Returns whether the element's execution had been
// seen before this object, which noteBatchObject needs to notice the change.
uint32_t DrdaStatementRequest::followBatch(const CodePoint& point) {
  DrdaBatchElement* e = batchElement();
  if (e && e->next && point.correlationId == e->next->correlationId) {
    const bool keep = owner->keepsErrorsOnStatement() != 0;
    if (!keep) {
      // Unless the statement keeps all errors itself, each element has its own list: the current
      // one is detached and stored with the finished element before the next element's list is
      // installed.
      ZuErrorKeeper::giveUpErrorList();
      owner->copyBatchErrors(e);
    }
    e = e->next;
    owner->setCurrentBatchElement(e);
    if (!keep && e->errors) ZuErrorKeeper::setErrorList(e->errors);
  }
  return e ? e->executionSeen : 0;
}

void DrdaStatementRequest::noteBatchObject(const CodePoint& point, uint32_t executionBefore) {
  DrdaBatchElement* e = batchElement();
  if (!e) return;
  // The SQLCA that answers the element's execution counts its rows; a
  // chained commit's after it does not.
  if (!executionBefore && e->executionSeen && point.codePoint == 0x2408) e->rowCount = rowCount;
  // Undoes what a later SQLCA of the same element did to the count: if the execution reported 5
  // rows and the commit after it 0, rowCount is 5 again.
  if (e->executionSeen && !e->noRowCount) rowCount = e->rowCount;
}
