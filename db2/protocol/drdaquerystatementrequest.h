// The statement request of a DB2 query: opens it with OPNQRY and walks the
// replies that carry query results, creating and feeding the statement's
// result sets. It also rewrites a select list so that character LOB
// columns come back as long character data.
#pragma once
#include <cstdint>

#include "drdastatementrequest.h"

class ZuString;

const uint16_t DRDA_CP_OPNQRY = 0x200C;
// A query with parameters while no parameter data writer is connected.
const uint16_t DRDA_MSG_NO_PARAMETER_WRITER = 8422;

class DrdaQueryStatementRequest : public DrdaStatementRequest {
 public:
  // Writes the body of the SQLDTA object (FDODSC, then FDODTA) for the
  // request's parameters into its write buffer; 0 or 1.
  using SqldtaWriter = int (*)(DrdaQueryStatementRequest* request, void* context);

  using DrdaStatementRequest::DrdaStatementRequest;

  // Buffers OPNQRY (with BGNATMCHN, the SQLDTA and ENDATMCHN as they
  // apply); does not send. *positionOut: the OPNQRY's correlation id.
  int execute(uint32_t* positionOut, int moreFollows, int atomic) override;
  int processCodePoint(CodePoint* point, int* more, int* failed) override;
  // Rewrites the select list in place from the current result set's
  // column descriptions; 1 when memory runs out.
  int fixupSqlForClobs(ZuString* sql);

  // The parameter descriptors' own description and values, as EXCSQLSTT
  // sends them in a single row.
  static int writeParameterData(DrdaQueryStatementRequest* request, void* context);

  SqldtaWriter sqldtaWriter = writeParameterData;
  void* sqldtaContext = nullptr;
  // The chain flag when the owner keeps none.
  uint32_t atomicChainOpen = 0;

 private:
  int hasParameters();
  uint32_t* chainFlag();
  int writeChainObject(uint16_t codePoint, uint8_t type, uint8_t flags);
  // Under a batch, target is the current element's request, which keeps
  // the element's results; otherwise this request.
  int openQueryReply(DrdaStatementRequest* target);
  int sqlcard(DrdaStatementRequest* target, int* failed);
  int sqldard(DrdaStatementRequest* target, CodePoint* point, int* more, int* failed);
  // An SQLDARD of a batch element's describe stage: the element's input
  // description. 1 when the walk must end.
  int elementParameters(DrdaStatementRequest* target, int* failed);
};
