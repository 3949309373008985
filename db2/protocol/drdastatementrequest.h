// The request a DB2 statement prepares and describes SQL with (PRPSQLSTT,
// DSCSQLSTT), reads describe replies into descriptors, and walks statement
// replies through: result sets are created and chosen there, and the parts
// of a batch's reply go to the batch element that caused them.
#pragma once
#include <cstdint>

#include "drdarequest.h"
#include "zuarray.h"

class DrdaDescriptor;
class DrdaResultSetRequest;
class DrdaStatementRequest;
class ZuErrorList;

const uint16_t DRDA_CP_PRPSQLSTT = 0x200D;
const uint16_t DRDA_CP_DSCSQLSTT = 0x2008;
const uint16_t DRDA_CP_SQLSTT = 0x2414;
const uint16_t DRDA_CP_SQLDARD = 0x2411;
const uint32_t DRDA_HANDLED_CODE_POINTS = 0x2459;
// A QRYNOPRM for a query whose continuation is still outstanding.
const uint16_t DRDA_MSG_QUERY_NOT_OPEN = 8301;
// replyState while the SQLDARD handler reads.
const uint32_t DRDA_REPLY_SQLDARD = 4;

// FD:OCA descriptor objects and messages of the parameter data.
const uint16_t DRDA_CP_FDODSC = 0x0010;
const uint16_t DRDA_CP_FDODTA = 0x147A;
const uint16_t DRDA_CP_SQLDTA = 0x2412;
// The frame of an atomic chain of statements.
const uint16_t DRDA_CP_BGNATMCHN = 0x1803;
const uint16_t DRDA_CP_ENDATMCHN = 0x1804;
const uint16_t DRDA_CP_EXTDTA = 0x146C;
// A value of an FD:OCA type the driver has no form for.
const uint16_t DRDA_MSG_NO_VALUE_FORM = 1209;
// A parameter value that could not be written in its wire form ("%d1").
const uint16_t DRDA_MSG_PARAM_NOT_WRITTEN = 20198;
// A descriptor triplet of a type the driver does not read ("%X").
const uint16_t DRDA_MSG_BAD_TRIPLET = 8294;
// N-GDA and CPT entries per triplet.
const uint32_t DRDA_TRIPLET_ENTRIES = 84;

// A type redefinition of a reply's descriptor (an MDD and its SDA): later
// entries whose type byte is lid stand for drdaType.
struct DrdaSdaOverride : public ZuObject {
  uint16_t lid = 0;
  uint8_t drdaType = 0;
  uint8_t fdocaType = 0;
  int32_t ccsid = 0;
  uint8_t charSize = 0;
  uint8_t mode = 0;
  int16_t length = 0;
};

// One statement of a batch, as the reply walk attributes replies to it.
struct DrdaBatchElement {
  uint16_t correlationId = 0;
  DrdaBatchElement* next = nullptr;
  ZuErrorList* errors = nullptr;
  DrdaStatementRequest* request = nullptr;
  uint32_t prepareSeen = 0;
  uint32_t describeSeen = 0;
  uint32_t executionSeen = 0;
  uint32_t expectsReply = 0;
  uint32_t noRowCount = 0;
  int32_t rowCount = 0;
  // Of its first parameter among the statement's.
  uint16_t firstParamNumber = 1;
};

// What the request asks of the statement that owns it.
class DrdaStatementOwner {
 public:
  virtual ~DrdaStatementOwner() = default;
  virtual int isQueryStatement() { return 0; }
  // The statement asks for its result sets to be dropped.
  virtual int dropsResultSets() { return 0; }
  // The element being run while a batch runs; null outside batch mode.
  virtual DrdaBatchElement* currentBatchElement() { return nullptr; }
  virtual void setCurrentBatchElement(DrdaBatchElement*) {}
  // Errors of every element stay on the statement (atomic chains).
  virtual int keepsErrorsOnStatement() { return 0; }
  virtual void copyBatchErrors(DrdaBatchElement*) {}
  virtual uint32_t parameterCount() { return 0; }
  virtual uint32_t parameterArraySize() { return 1; }
  virtual int reportBinaryPrecision() { return 0; }
  // Converts the application's value of parameter number (1-based) for a
  // row into the descriptor again: the bound pointers moved to the row
  // and back; 0 or 1.
  virtual int rebindParam(uint16_t, uint32_t, DrdaDescriptor*) { return 0; }
  // The statement's open-atomic-chain flag, shared by the requests of its
  // chain; null: each request keeps its own.
  virtual uint32_t* atomicChainOpen() { return nullptr; }
  // The statement's mark of a CNTQRY reply still to come; null: the
  // statement waits for every reply.
  virtual uint32_t* asyncReplyPending() { return nullptr; }
  // The statement's mark of a re-execution reply still to come (the
  // re-execution goes on at the next call); null: the request waits.
  virtual uint32_t* reexecutionPending() { return nullptr; }
  // The statement's executed flag (set by a successful execution, cleared
  // when its query is closed); null: no statement keeps one.
  virtual int* executedFlag() { return nullptr; }
};

class DrdaStatementRequest : public DrdaRequest {
 public:
  DrdaStatementRequest(DrdaCommunication* communication, DrdaNetReadBuffer* readBuffer = nullptr,
                       DrdaNetWriteBuffer* writeBuffer = nullptr);
  ~DrdaStatementRequest() override;

  int continueQuery() override;
  int processCodePoint(CodePoint* point, int* more, int* failed) override;
  // Message 8311 here: the execute and query requests run statements.
  virtual int execute(uint32_t* positionOut, int moreFollows, int atomic);

  int writePRPSQLSTT(const char* text, uint32_t length, int returnDescriptor, int endsChain, int chainAnyway);
  int writeDSCSQLSTT(int chained);
  // The reply walk with batch attribution; 0 or 1.
  int processReply();
  // One SQLDARD body at the read position into descriptors; 0 or 1.
  int processSQLDA(ZuArray* descriptors, int readSqlca);

  // Parameter data sent: the contents of FDODSC and of one FDODTA row, the
  // EXTDTA objects of LOB values, and a whole SQLDTA DSS for a request
  // with one row (a query with parameters). 0 or 1 unless said.
  int writeFDODSC(int multiRow);
  uint32_t getParamMaxRowSize();
  int writeFDODTA();
  int hasExtendedParam();
  int hasLocatorParam();
  int hasGraphicParam();
  int writeEXTDTA(DrdaDescriptor* descriptor, int lastOfChain, int chainNext);
  // An object DSS (flag 0x40 when moreFollows) with SQLDTA = FDODSC and
  // FDODTA of the current parameter values; no EXTDTA objects.
  int writeSQLDTA(int moreFollows);

  // Parameter data received: a descriptor's triplets (parameterMode 1 for
  // the FDODSC of output parameters), the output values of an FDODTA and
  // an EXTDTA object's value (a null descriptor skips it).
  int processFDODSC(CodePoint* point, int parameterMode);
  int updateParameterDescriptions();
  int updateParameterData();
  int processEXTDTA(CodePoint* point, DrdaDescriptor* descriptor);
  // After an EXTDTA: on the servers that start an SQLCARD DSS inside the
  // segment at hand, the next read begins at that DSS.
  void resyncAfterExtdta();

  void reset();
  void setToPrepared();
  void deleteResults(DrdaResultSetRequest* resultSet);
  // A new result set of the kind for this request (2: of a CALL).
  virtual DrdaResultSetRequest* createResultSet(int kind);

  uint8_t handledCodePoints[DRDA_HANDLED_CODE_POINTS] = {};
  char* statementText = nullptr;
  uint32_t statementTextLength = 0;
  uint32_t mayChainCommit = 1;
  DrdaResultSetRequest* currentResultSet = nullptr;
  DrdaResultSetRequest* resultSets = nullptr;
  uint32_t multipleResultSets = 0;
  uint32_t queryDescriptorSeen = 0;
  ZuArray paramDescriptors;
  uint32_t describingInput = 0;
  uint32_t ownsDescriptors = 1;
  ZuArray sdaOverrides;
  uint32_t hasSdaOverrides = 0;
  DrdaStatementOwner* owner = nullptr;
  uint32_t outputOverrideNeeded = 0;
  uint32_t rowDataEnd = 0;
  // The request holds one of the fixed sections of a CALL.
  uint32_t fixedSection = 0;
  // The last processSQLDA failed reading (not only by its SQLCA).
  uint32_t sqldaReadFailed = 0;

 protected:
  // The text into statementText (kept for re-preparing); 0 or 1.
  int keepStatementText(const char* text, uint32_t length);
  // Where routed objects go: the current result set, or the current batch
  // element's; null when there is none.
  DrdaResultSetRequest* targetResultSet();
  DrdaBatchElement* batchElement();
  // An SQLCARD marks the first of the element's stages not yet passed
  // (prepare, describe, execution).
  void markCardStage(DrdaBatchElement* element);
  int route(CodePoint* point, int* more, int* failed);
  // The batch walk, around the dispatch of each reply object: an object
  // under the next element's correlation id makes that element current
  // (returns its execution-seen mark before the object); after it, the
  // element's row count is taken from its execution's SQLCA.
  uint32_t followBatch(const CodePoint& point);
  void noteBatchObject(const CodePoint& point, uint32_t executionBefore);
  // A value joined across a segment end may have been read through the
  // current batch element's request: both parks are undone, so that the
  // walk goes on, or the reply ends, in the reply itself.
  void restoreWalkParks();
  void appendResultSet(DrdaStatementRequest* to, DrdaResultSetRequest* resultSet);
  // One piece of a value held in a temporary file, as writeEXTDTA sends it.
  virtual int readTmpPiece(DrdaDescriptor* descriptor, uint32_t offset, unsigned char* piece, uint32_t length);

 private:
  // Query descriptors carry the same type redefinitions as parameters.
  friend class DrdaResultSetRequest;
  static const Handler CodePointFuncPtrArray[32];
  int cp02(CodePoint*, int*, int*);
  int cp05(CodePoint*, int*, int*);
  int cp08(CodePoint*, int*, int*);
  int cp09(CodePoint*, int*, int*);
  int cp0B(CodePoint*, int*, int*);
  int cp0C(CodePoint*, int*, int*);
  int cp0E(CodePoint*, int*, int*);
  int cp0F(CodePoint*, int*, int*);
  int cp10(CodePoint*, int*, int*);
  int cp11(CodePoint*, int*, int*);
  int cp12(CodePoint*, int*, int*);
  int cp13(CodePoint*, int*, int*);
  int cp15(CodePoint*, int*, int*);
  int cp17(CodePoint*, int*, int*);
  int cp18(CodePoint*, int*, int*);
  int cp19(CodePoint*, int*, int*);
  int cp1A(CodePoint*, int*, int*);
  int cp1B(CodePoint*, int*, int*);
  int cp1F(CodePoint*, int*, int*);
  int passOn(CodePoint*, int*, int*);

  // Parameter data helpers (drdaparamdata.cpp, drdaparamreply.cpp).
  void adjustParamType(DrdaDescriptor* d);
  int writeParamEntry(DrdaDescriptor* d);
  int writeParamValue(DrdaDescriptor* d, uint32_t* written);
  int writeDecimalValue(DrdaDescriptor* d, int zoned);
  int writeDecFloatValue(DrdaDescriptor* d);
  int writeVaryingFromTmpFile(DrdaDescriptor* d, uint16_t toCcsid, int convert, uint32_t* written);
  int writeLobLength(uint32_t n, int nineBytes);
  int copyTmpFile(DrdaDescriptor* d);
  int appendSwapped(const unsigned char* bytes, uint32_t n);
  int readTriplets(uint32_t end, int parameterMode);
  int readMdd(uint32_t tripletLength);
  int applyOverrides(DrdaDescriptor* d);
  int readParamValue(DrdaDescriptor* d, int redefined);
  int readText(DrdaDescriptor* d, uint32_t n, uint16_t fromCcsid, uint16_t toCcsid);
  int readRaw(unsigned char* out, uint32_t n);
  int readLobLength(DrdaDescriptor* d);
  int readOutputRow();
  int storeEXTDTA(CodePoint* point, DrdaDescriptor* d);
  int processEXTDTALong(DrdaDescriptor* d, uint64_t n);
  int processEXTDTAShort(DrdaDescriptor* d, uint32_t n, int inPlaceAllowed);

  // Readers of the SQLDARD: server lengths are checked against the reply.
  int protocolError();
  uint64_t replyBytesLeft() const;
  int readLength(uint16_t* n);
  // A length-prefixed string converted to the connection text, cut at
  // DRDA_NAME_MAX bytes into target (size bytes); null target: skipped.
  int readVarString(uint16_t fromCcsid, char* target, uint32_t size, int* present);
  int skipVarStrings(int count);
  int readHost16(uint16_t* v);
  int readItem(ZuArray* descriptors, uint32_t i, DrdaDescriptor* scratch);
  int readNames(DrdaDescriptor* d, uint32_t position);
  int readOptionGroup(DrdaDescriptor* d, uint32_t position);
  int readUdtGroup();
  int readExtendedGroup(DrdaDescriptor* d);
  void applyName(DrdaDescriptor* d, const char* text, uint32_t position);
};
