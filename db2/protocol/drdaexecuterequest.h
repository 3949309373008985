// The request a DB2 statement runs statements that are not queries with:
// SQL text executed at once (EXCSQLIMM), and prepared statements executed
// with their parameter rows (EXCSQLSTT), procedure calls with output
// parameters and result sets, commits chained under autocommit and atomic
// chains. Its reply walk reads the output parameters of a CALL.
#pragma once
#include <cstdint>
#include <vector>

#include "drdastatementrequest.h"
#include "drdatransactionrequest.h"

const uint16_t DRDA_CP_EXCSQLIMM = 0x200A;
const uint16_t DRDA_CP_EXCSQLSTT = 0x200B;
const uint16_t DRDA_CP_NBRROW = 0x213A;
const uint16_t DRDA_CP_PRCNAM = 0x2138;
const uint16_t DRDA_CP_OUTEXP = 0x2111;
const uint16_t DRDA_CP_QRYBLKSZ = 0x2114;

class DrdaExecuteStatementRequest : public DrdaStatementRequest {
 public:
  DrdaExecuteStatementRequest(DrdaCommunication* communication, DrdaNetReadBuffer* readBuffer = nullptr,
                              DrdaNetWriteBuffer* writeBuffer = nullptr);
  ~DrdaExecuteStatementRequest() override;

  int processCodePoint(CodePoint* point, int* more, int* failed) override;
  // In batch mode: the current element waits for its prepare or describe
  // reply.
  bool elementDescribing();
  // EXCSQLSTT for currentRow with its parameter data; 0 or 1.
  int execute(uint32_t* positionOut, int moreFollows, int atomic) override;
  // Prepares and describes again, then executes the rows again. With the
  // owner's re-execution mark, a reply that has not begun to arrive leaves
  // the mark set and returns 0; the next call goes on from that stage.
  int reexecuteWithParamInfos() override;
  // A re-execution waits for a reply.
  bool reexecutionPending() const { return reexecution.stage != ReexecIdle; }

  // EXCSQLIMM with its SQLSTT, and RDBCMM when autocommit allows; 0 or 1.
  int writeEXCSQLIMM(const char* text, uint32_t length);
  // The reply walk over the execute handlers; 1 on failure, or when the
  // reply reported an error outside array mode.
  int processReply();
  void reset();
  void setToPrepared();

  char* procedureName = nullptr;
  uint32_t fdodtaStart = 0;
  uint32_t sqldtaStart = 0;
  uint32_t sqldtaDssStart = 0;
  uint32_t arraySize = 0;
  uint32_t hasExtendedParams = 0;
  uint32_t fdodtaExtended = 0;
  uint32_t sqldtaExtended = 0;
  // Set by the call that sent BGNATMCHN, cleared by the one that sent
  // ENDATMCHN.
  uint32_t atomicChainOpen = 0;

 private:
  // A re-execution across its round trips: the stage whose reply is
  // awaited, and for an array the rows sent again (by their index in the
  // application's array) with their statuses standing in for rowStatus.
  enum ReexecStage { ReexecIdle, ReexecPrepareSent, ReexecDescribeSent, ReexecExecuteSent };
  struct Reexecution {
    int stage = ReexecIdle;
    uint32_t reexecutingBefore = 0;
    std::vector<uint32_t> rows;
    std::vector<int16_t> statuses;
    int16_t* savedStatus = nullptr;
    int32_t savedCount = 0;
    uint32_t savedTotal = 0;
    uint32_t savedCapacity = 0;
    bool swapped = false;
  };
  Reexecution reexecution;
  // The chain written sent; with the owner's mark a reply still to come
  // sets it and *pending. 0 or 1.
  int sendReexecution(int stage, int* pending);
  // The executions of the rows again, written into the chain; 0 or 1.
  int writeReexecutions();
  // rowStatus back in place, with the statuses of the rows sent again when
  // report is set (not for a re-execution given up); the state idle.
  void endReexecution(bool report = true);

  static const Handler CodePointESFuncPtrArray[32];
  // Of the object walked before the one at hand.
  uint16_t previousCodePoint = 0;
  // The reply ended a unit of work: later SQLCAs are the commit's.
  uint32_t endUowSeen = 0;
  int statement(CodePoint*, int*, int*);
  int toResultSet(CodePoint*, int*, int*);
  int es05(CodePoint*, int*, int*);
  int es08(CodePoint*, int*, int*);
  int es0B(CodePoint*, int*, int*);
  int es0E(CodePoint*, int*, int*);
  int es10(CodePoint*, int*, int*);
  int es11(CodePoint*, int*, int*);
  int es1A(CodePoint*, int*, int*);
  void advanceBatchElement(int describe);
  int writeParamData(int multiRow, int lastRow, int chainCommit, int moreFollows, int endAtomic, int atomic);
  int closeObject(uint32_t offset, int extended);
  int closeDss(uint32_t header, uint32_t objectStart, uint8_t newFlags, int rewrite);
};
