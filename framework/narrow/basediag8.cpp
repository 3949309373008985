// The 8-bit build's SQLGetDiagField: the values of SQLGetDiagFieldW, with
// strings as UTF-8 bytes (bufferLength and lengths in bytes).
#include "basediag.h"

SQLRETURN BaseErrorList::SQLGetDiagField(SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier, SQLPOINTER value,
                                         SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
  return baseGetDiagField<BaseByteSink>(this, recNumber, diagIdentifier, value, bufferLength, stringLength);
}
