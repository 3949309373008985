#include "drdaresultsetrequest.h"

#include "drdadescriptor.h"
#include "drdastatementrequest.h"

DrdaResultSetRequest::DrdaResultSetRequest(DrdaStatementRequest* p, int k)
    : DrdaRequest(p->communication, p->readBuffer, p->writeBuffer), parent(p), kind(k) {}

DrdaResultSetRequest::~DrdaResultSetRequest() { columns.deleteContents(); }

int DrdaResultSetRequest::processCodePoint(CodePoint* point, int* goOn, int* fail) {
  if (goOn) *goOn = 1;
  if (point->codePoint == DRDA_CP_SQLDARD) {
    int rc = parent->processSQLDA(&columns, 1);
    if (rc && fail) *fail = 1;
    return parent->sqldaReadFailed ? 1 : 0;
  }
  return skipObject(point);
}

int DrdaResultSetRequest::continueQuery() { return DrdaRequest::continueQuery(); }

int DrdaResultSetRequest::close() {
  queryOpen = 0;
  queryStarted = 0;
  return 0;
}
