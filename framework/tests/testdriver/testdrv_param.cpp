// The test driver's parameter descriptions: the script's answers go into
// the statement's describe records, which the framework's default reads.
#include "testdrv.h"

int TestStatement::doDescrParam(uint16_t param, int16_t* sqlType, SQLULEN* columnSize, int16_t* digits,
                                int16_t* nullable) {
  const TestDriverStatement* s = script;
  const int32_t count = s->describeParamCount < 4 ? s->describeParamCount : 4;
  if (count > 0) {
    if (allocDescribeParamArrays(static_cast<uint16_t>(count))) return 1;
    for (int32_t i = 0; i < count; i++) {
      BaseIPDRecord* r = describeParamIPD->ipdRecord(static_cast<uint16_t>(i + 1));
      r->type = s->describeParams[i].type;
      r->precision = s->describeParams[i].precision;
      r->scale = s->describeParams[i].scale;
      r->nullable = s->describeParams[i].nullable;
      if (s->describeLengths[i]) r->length = static_cast<SQLLEN>(s->describeLengths[i]);
    }
  }
  return BaseStatement::doDescrParam(param, sqlType, columnSize, digits, nullable);
}
