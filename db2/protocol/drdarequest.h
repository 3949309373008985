// The base of every DRDA request: sends the chain written by a subclass,
// buffers the whole reply and walks it object by object through tables of
// 32 handlers chosen by the code point's low five bits. It also reads SQLCAs
// into diagnostics, keeps the per-row status of parameter arrays and joins
// values that a DSS boundary splits.
#pragma once
#include <cstdint>

#include "drdanetreadbuffer.h"
#include "drdapkgnam.h"
#include "zuobject.h"

class DrdaCommunication;
class DrdaNetWriteBuffer;
class DrdaPagedBuffer;

// What the protocol layer asks of the connection that owns it.
class DrdaConnectionHooks {
 public:
  virtual ~DrdaConnectionHooks() = default;
  // The server ended the unit of work: rolledBack 1 for a rollback.
  virtual void endUnitOfWork(int rolledBack) = 0;
  // Logs on again with the alternate single-byte CCSID; 0 on success.
  virtual int reconnectWithAlternateSBC() = 0;
};

// Driver messages of the reply walk.
const uint16_t DRDA_MSG_UNKNOWN_CODE_POINT = 1248;
// The server ended the unit of work abnormally (ABNUOWRM).
const uint16_t DRDA_MSG_ABNORMAL_END = 1210;
const uint16_t DRDA_MSG_PERMANENT_AGENT_ERROR = 1211;
const uint16_t DRDA_MSG_NO_FREE_SECTION = 8292;
const uint16_t DRDA_MSG_PKGNAMCT_NOT_SUPPORTED = 8305;
const uint16_t DRDA_MSG_STATEMENT_TOO_LONG = 8306;
const uint16_t DRDA_MSG_PARAMETER_NOT_SUPPORTED = 8308;
const uint16_t DRDA_MSG_NOT_A_QUERY = 8311;
const uint16_t DRDA_MSG_ALTERNATE_CCSID_FAILED = 8332;
// The ODBC error of a database the server does not have ("08004").
const uint16_t DRDA_ERR_CONNECTION_REJECTED = 48;

// Row statuses of a parameter array.
enum : int16_t {
  DRDA_ROW_SUCCESS = 0,
  DRDA_ROW_UNREPORTED = 1,
  DRDA_ROW_ERROR = 5,
  DRDA_ROW_WARNING = 6,
  DRDA_ROW_RESEND = 999
};

class DrdaRequest : public ZuObject {
 public:
  using Handler = int (DrdaRequest::*)(CodePoint*, int*, int*);

  DrdaRequest(DrdaCommunication* communication, DrdaNetReadBuffer* readBuffer = nullptr,
              DrdaNetWriteBuffer* writeBuffer = nullptr);
  ~DrdaRequest() override;
  DrdaRequest(const DrdaRequest&) = delete;
  DrdaRequest& operator=(const DrdaRequest&) = delete;

  virtual int continueQuery();
  virtual int reexecuteWithParamInfos();
  virtual int processCodePoint(CodePoint* point, int* more, int* failed);

  // Sends the written chain and buffers its reply; 0 or 1.
  int submitRequest(int nonBlocking = 0, int* pending = nullptr);
  // Walks the buffered reply: 1 when reading or a handler failed, or a
  // handler reported a failed request outside array mode.
  int processReply();
  // n bytes readable in one piece at the read position, joined into the
  // staging buffer when a DSS boundary splits them.
  virtual int ensureWireBytes(uint32_t n);

  // The SQLCA at the read position; server conditions become diagnostics.
  int processSQLCA(int* failedFlag, int* endOfData);
  void addServerError(int32_t sqlcode, unsigned char* message, const unsigned char* serverState, int isWarning);

  uint16_t checkPKGBuffers(DrdaPkgNamCsn* name);
  uint16_t checkPKGBuffersLongName(DrdaPkgNamCsn* name);
  int writePKGNAMCSN(DrdaPkgNamCsn* name);
  int writePKGNAMCT(DrdaPkgNamCsn* name);
  int writePKGNAM(DrdaPkgNamCsn* name);
  // A QRYINSID into name; a body longer than the record is a protocol error.
  int readQueryInstanceId(CodePoint* point, DrdaPkgNamCsn* name);
  // Room for row statuses, each set to "not yet reported"; 0 or 1.
  int setRowCount(uint32_t rows);

  int more = 0;
  int failed = 0;
  DrdaPagedBuffer* stagingBuffer = nullptr;
  BufferTmpFile* parkedFile = nullptr;
  char diagnosticText[32672] = {};
  int32_t rowCount = 0;
  int16_t* rowStatus = nullptr;
  uint32_t rowStatusCapacity = 0;
  uint32_t skipRowAdvance = 0;
  uint32_t arrayMode = 0;
  uint32_t currentRow = 0;
  uint32_t rowTotal = 0;
  DrdaCommunication* communication;
  uint32_t replyState = 0;
  uint32_t rowCountSet = 0;
  DrdaNetReadBuffer* readBuffer;
  DrdaNetWriteBuffer* writeBuffer;
  DrdaPkgNamCsn packageName;
  int32_t lastSqlerrd1 = 0;
  uint32_t reexecuting = 0;
  uint32_t isCall = 0;

 protected:
  // Dispatch through a table of 32 handlers.
  int dispatch(const Handler* table, CodePoint* point, int* more, int* failed);
  // Readers over the read buffer's current paged buffer.
  int need(uint32_t n);
  int skipBytes(uint32_t n);
  int skipObject(CodePoint* point, bool ensure = true);
  int readByte(uint8_t* v);
  int readHostInt32(int32_t* v);
  int readBigU16(uint16_t* v);
  // Data bytes of an object after its header.
  static uint32_t dataLength(const CodePoint* point);
  // Skips the object and posts driver message m: failed = 1, go on.
  int skipAndPost(CodePoint* point, int* failed, uint16_t m);
  // Unknown code point: 1248 with its name, the walk ends in failure.
  int unknown(CodePoint* point, int* more);
  void restoreParked();
  int writeNameObject(uint16_t codePoint, DrdaPkgNamCsn* name, uint32_t cutTail, bool withSection);
  // The SQLCA's fields after its null indicator; *message is the heap
  // message buffer when the SQLCODE needs one.
  int readSqlcaBody(int32_t* sqlcode, unsigned char** message, unsigned char* state, unsigned char* warnings);
  int actOnSqlcode(int32_t sqlcode, unsigned char* message, const unsigned char* state,
                   const unsigned char* warnings, int* errorMark, int* endOfData);

 private:
  static const Handler CodePointDRFuncPtrArray[32];
  int nextReplyBytes();

  // Handlers by index (code point & 0x1F).
  int cp00(CodePoint*, int*, int*);
  int cp01(CodePoint*, int*, int*);
  int cp03(CodePoint*, int*, int*);
  int cp04(CodePoint*, int*, int*);
  int cp05(CodePoint*, int*, int*);
  int cp08(CodePoint*, int*, int*);
  int cp09(CodePoint*, int*, int*);
  int cp0A(CodePoint*, int*, int*);
  int cp0B(CodePoint*, int*, int*);
  int cp0C(CodePoint*, int*, int*);
  int cp0D(CodePoint*, int*, int*);
  int cp0E(CodePoint*, int*, int*);
  int cp10(CodePoint*, int*, int*);
  int cp11(CodePoint*, int*, int*);
  int cp12(CodePoint*, int*, int*);
  int cp13(CodePoint*, int*, int*);
  int cp14(CodePoint*, int*, int*);
  int cp15(CodePoint*, int*, int*);
  int cp18(CodePoint*, int*, int*);
  int cp19(CodePoint*, int*, int*);
  int cp1A(CodePoint*, int*, int*);
  int cp1B(CodePoint*, int*, int*);
  int cp1C(CodePoint*, int*, int*);
  int cp1D(CodePoint*, int*, int*);
  int cp1F(CodePoint*, int*, int*);
  int cpError(CodePoint*, int*, int*);

  // Parameters of a reply message up to its end, each handed to step.
  template <typename Step>
  int eachParameter(CodePoint* message, Step step);
  int textParameter(CodePoint* point, char* target, uint32_t size);
  int syntaxError(CodePoint* message, int* failed);
  int valueNotSupported(CodePoint* message, int* failed);
  int agentPermanentError(CodePoint* point, int* failed);

  int reexecuteOrPost(int32_t sqlcode, unsigned char* message, const unsigned char* state, int* errorMark);
};
