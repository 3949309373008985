// One open query of a statement request: its column descriptions, the
// query data of the block being read (copied once into the row buffer),
// the position of the current row, and what is needed to ask for more rows
// (CNTQRY) and to end the query (CLSQRY). It works through the statement
// request that owns it: that request's buffers, reply walk and connection.
#pragma once
#include <cstdint>

#include "drdanetreadbuffer.h"
#include "drdarequest.h"
#include "zuarray.h"
#include "zuplainarray.h"

class DrdaDescriptor;
class DrdaPagedBuffer;
class DrdaStatementRequest;

// Driver messages of the row layer.
const uint16_t DRDA_MSG_NO_DECODER = 1209;
// OUTOVR describes all columns in one FD:OCA triplet: at most this many.
const uint32_t DRDA_OUTOVR_MAX_COLUMNS = 84;
const uint16_t DRDA_MSG_OUTOVR_TOO_MANY = 8420;
// Date, time and timestamp texts are converted in a work buffer this big.
const uint32_t DRDA_DATETIME_WORK = 1024;
const uint16_t DRDA_MSG_DATETIME_TOO_LONG = 8421;
// A LOB of 4 GB or more (the stream layer's text).
const uint16_t DRDA_MSG_TOO_LARGE = 2725;
// Continuations in a row that may bring no byte of query data before the
// answer counts as a protocol error: a server that neither sends rows nor
// ends the query would otherwise hold one fetch for ever.
const uint32_t DRDA_EMPTY_BLOCKS_MAX = 16;

class DrdaResultSetRequest : public DrdaRequest {
 public:
  using Decoder = int (DrdaResultSetRequest::*)(DrdaDescriptor*);

  DrdaResultSetRequest(DrdaStatementRequest* parent, int kind);
  ~DrdaResultSetRequest() override;

  // Objects routed from the statement's walk (the result-set handlers).
  int processCodePoint(CodePoint* point, int* more, int* failed) override;
  // Buffers a CNTQRY (and an OUTOVR) for this query; does not send.
  int continueQuery() override;
  // Row reads make n bytes of query data readable in one piece, joining
  // the next block when a row continues there; other reads are the base's.
  int ensureWireBytes(uint32_t n) override;
  int initializeBuffer();

  // The next row: *rowReady 1 when one is ready. 1 on failure, and also
  // when the row is delivered with an error of its own (SQLCODE 802).
  int getNextRow(int* rowReady);
  // Decodes the current row up to its last column; a non-zero column that
  // is decoded already reads nothing. 0 or 1.
  int getColumnDataForRow(unsigned long column);
  int getColumnDataForRow_old(unsigned long column) { return getColumnDataForRow(column); }
  int moreRowsToProcess(int* more);
  int moreRowsToProcessLevel8(int* more);
  // Ends the query on the server (CLSQRY, or only a commit when the server
  // ended it under autocommit); closeCursor ends it here only. 0 or 1.
  int closeQuery();
  int closeCursor();
  // Forgets the query without reading or sending (the statement's reset).
  int close() {
    queryOpen = queryStarted = openedAwaitingRows = 0;
    queryEnded = commitDone = 0;
    return 0;
  }
  void discardRemainingRows();
  void discardRemainingRowsMVS9();
  int hasLobs() const;
  int hasClobs(uint32_t* first = nullptr) const;

  // The QRYDSC at the statement buffer's read position into the columns.
  int readQueryDescriptor(CodePoint* point);
  // Completes the columns from the group descriptor's entries at the
  // statement buffer's read position (three bytes each, a triplet header
  // before every triplet after the first). 0 or 1.
  int updateColumnDescriptions();
  int writeOUTOVRdesc();
  // An SQLDHGRP at the statement buffer's read position, read and dropped.
  int processSQLDH();

  // The value of a LOB column announced in the row; the EXTDTA reader of
  // the statement request takes it from there. Without one the value stays
  // pending (valueComplete 0).
  virtual int readLobValue(DrdaDescriptor* column);

  DrdaStatementRequest* parent;
  DrdaResultSetRequest* next = nullptr;
  int kind;
  uint32_t endOfData = 1;
  uint16_t columnsDecoded = 0;
  // Grows each time the columns are described anew.
  uint32_t columnsGeneration = 0;
  uint32_t rowsRead = 0;
  uint32_t columnsDescribed = 0;
  uint32_t rowError = 0;
  uint32_t queryOpen = 0;
  uint32_t queryStarted = 0;
  // Opened by the reply being read, whose rows have not come yet: a
  // description in that reply is this query's own, given anew.
  uint32_t openedAwaitingRows = 0;
  uint32_t queryEnded = 0;
  uint32_t continuationIssued = 0;
  uint32_t ownPackageName = 0;
  uint32_t cursorHold = 0;
  uint32_t hasLobColumns = 0;
  uint32_t commitDone = 0;
  uint32_t scrollable = 0;
  uint8_t updatability = 0;
  uint8_t sensitivity = 1;
  // A row SQLCA said +100: no CNTQRY follows for this query.
  uint32_t endOfQueryData = 0;
  // Blocks copied into the row buffer since construction.
  uint32_t blocksCopied = 0;
  ZuArray columns;
  DrdaNetReadBuffer rowReader;
  DrdaNetReadBuffer* statementBuffer;
  DrdaNetWriteBuffer* statementWriter;
  unsigned char* storedContinuation = nullptr;
  uint32_t storedContinuationLength = 0;
  uint32_t storedContinuationCapacity = 0;

  static const Decoder DrdaTypeFuncArray[208];

  int getColumnDataForRow_DRDA_I4(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_I2(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_I8(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_BF8(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_BF4(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_FD(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_ZD(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_Date(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_Time(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_TimeStamp(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_BINARY(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_VARBIN(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_CD(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_VCD(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_CM(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_VCM(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_DFP(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_XML(DrdaDescriptor* d);
  int getColumnDataForRow_DRDA_LOBs(DrdaDescriptor* d);

 private:
  // Handlers read the statement buffer; row reads the row reader.
  struct BufferScope {
    BufferScope(DrdaResultSetRequest* r, DrdaNetReadBuffer* b);
    ~BufferScope();
    DrdaResultSetRequest* request;
    DrdaNetReadBuffer* saved;
  };

  int copyQueryData(CodePoint* point, int* more);
  // The QRYDTA's payload, its continuation headers left behind, appended
  // to target; the statement buffer moves past it. 0 or 1.
  int gatherQueryData(CodePoint* point, BufferTmpFile* target);
  // The row buffer holds a new block: its reader set for it.
  void blockCopied();
  // The next block, which came before a LOB value's EXTDTA, set aside
  // until the rows need it.
  int holdEarlyBlock();
  int readPackageName(CodePoint* point);
  int processSQLCINRD(CodePoint* point);
  int processRowSQLCA(int* failed, int* endOfData);
  int readExtdta(CodePoint* point);
  // An EXTDTA object whose header has been read: the value of column d.
  int takeExtdta(CodePoint* point, DrdaDescriptor* d);
  static bool lobColumn(const DrdaDescriptor* d);
  // The next block: the rest of the reply is walked, else a CNTQRY is
  // exchanged; *got 1 when a QRYDTA arrived. 0 or 1.
  // With allowAsync the CNTQRY's reply may be left for later (the owner's
  // asynchronous mark set).
  int fetchBlock(int* got, int continueAfterRest, int allowAsync = 0);
  int walkOwner(uint32_t state);
  int exchangeContinuation(int allowAsync = 0);
  uint32_t* asyncMark() const;
  // A CNTQRY reply left for later: buffered and walked once it is there.
  int awaitPendingReply(int* more);
  int sendClose();
  int leaveRows();
  // A new result column at the end; null when memory runs out (posted).
  DrdaDescriptor* appendColumn();
  int commitEndedQuery();
  // started: an OPNQRYRM had started the query.
  int closeNotOpen(int started);
  // The owning statement's executed flag (null without one), and its reset.
  int* ownerExecuted();
  void clearExecuted();
  uint32_t rowBytesLeft() const;
  int statementBytesLeft() const;

  // Row readers: n bytes at the row position, made readable first.
  int rowBytes(uint32_t n, const unsigned char** p, unsigned char* scratch);
  int rowByte(uint8_t* v);
  int rowBigU16(uint16_t* v);
  int rowText(DrdaDescriptor* d, uint32_t n, uint16_t from, uint16_t to, uint32_t space);
  int rowDateTime(DrdaDescriptor* d, int kind);
  int rowLob(DrdaDescriptor* d, int xml);
  int readSimple(DrdaDescriptor* d, uint32_t n, int kind);
  int decodeColumn(DrdaDescriptor* d);
  int protocolFault();
  // Query data that never comes: the protocol error posted, the wire lost
  // (the query is still open on the server). 1.
  int emptyBlocksFault();

  // Bytes of a row that continues in the next block, put in front of it.
  ZuPlainArray<unsigned char> carry;
  uint32_t joining = 0;
  // An EXTDTA that the reply walk met while the row's LOB columns were
  // still undecoded: the first of them takes it.
  CodePoint* heldExtdta = nullptr;
  uint32_t decoding = 0;
  DrdaPagedBuffer* spare = nullptr;
  uint32_t spareHeld = 0;
};
