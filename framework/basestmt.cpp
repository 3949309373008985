#include "basestmt.h"

BaseStatement::BaseStatement(BaseConnection* c) : connection(c), pools(c) {
  // Under THREADSAFE the statement converts with its own cache, in the
  // connection's substitution mode.
  if (c->threadingModel == BASE_THREADSAFE && c->pools.reportMode) pools.setReportMode(c->pools.reportMode);
}
