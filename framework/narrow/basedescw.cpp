// The W descriptor entries of the 8-bit build: one outer entry around the
// conversions and the 8-bit entry.
#include "basedesc.h"
#include "basenarrow.h"

// Pattern B: a text field through a private buffer of the application's
// byte length (2 when 0), its 8-bit result converted into the application's
// buffer.
SQLRETURN BaseDescriptor::SQLGetDescFieldW(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                           SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  // The 8-bit entry called below runs its own entrance and exit with 0, nested inside this pair
  // with 1. Both calls here must keep the same value.
  if (standardEntrance(SQL_API_SQLGETDESCFIELD, 1)) return standardExit(SQL_ERROR, 1);
  // Values that are not text have the same form in both entries, so the application's own buffer
  // goes down unconverted.
  if (!baseTextDescField(field) || bufferLength < 0)
    return standardExit(SQLGetDescField(recNumber, field, value, bufferLength, stringLength), 1);
  BaseResultBuffer<unsigned char, 256> built;
  SQLINTEGER bytes = 0;
  // The 8-bit entry counts bytes, so room needs no scaling and may reach the largest SQLINTEGER.
  SQLRETURN rc = baseRetried(built, &bytes, 0x7FFFFFFF, [&](unsigned char* b, size_t room, SQLINTEGER* n) {
    return SQLGetDescField(recNumber, field, b, static_cast<SQLINTEGER>(room), n);
  });
  // The application's length is in bytes, while the report takes room in units: 21 bytes give 10
  // units. A null value has no room whatever length came with it. The final 2 makes the reported
  // length count bytes again.
  return standardExit(
      baseWideReport(connection, rc, built.data, bytes, value, value ? bufferLength / 2 : 0, stringLength, 2), 1);
}

SQLRETURN BaseDescriptor::SQLGetDescRecW(SQLSMALLINT recNumber, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                         SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                         SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                         SQLSMALLINT* nullable) {
  if (standardEntrance(SQL_API_SQLGETDESCREC, 1)) return standardExit(SQL_ERROR, 1);
  // No name or length pointer goes down, so the 8-bit entry cannot write bytes into the wide
  // buffer.
  if (bufferLength < 0)
    return standardExit(
        SQLGetDescRec(recNumber, nullptr, bufferLength, nullptr, type, subType, length, precision, scale, nullable), 1);
  BaseResultBuffer<unsigned char, 256> built;
  SQLSMALLINT bytes = 0;
  SQLRETURN rc = baseRetried(built, &bytes, 0x7FFF, [&](unsigned char* b, size_t room, SQLSMALLINT* n) {
    return SQLGetDescRec(recNumber, b, static_cast<SQLSMALLINT>(room), n, type, subType, length, precision, scale,
                         nullable);
  });
  // Unlike the field call, this one measures the name in characters, so bufferLength is used
  // undivided and the length factor is 1.
  return standardExit(baseWideReport(connection, rc, built.data, bytes, name, bufferLength, stringLength, 1), 1);
}

SQLRETURN BaseDescriptor::SQLSetDescFieldW(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                           SQLINTEGER bufferLength) {
  if (standardEntrance(SQL_API_SQLSETDESCFIELD, 1)) return standardExit(SQL_ERROR, 1);
  if (field != SQL_DESC_NAME || !value) return standardExit(SQLSetDescField(recNumber, field, value, bufferLength), 1);
  // A byte length counts two a unit.
  const SQLINTEGER units = bufferLength < 0 ? bufferLength : bufferLength / 2;
  // The converted name must outlive the call below, which reads it through name.data and widens it
  // again for the shared body.
  BaseNarrowArgument name;
  SQLRETURN rc = SQL_ERROR;
  // When the conversion fails the setter is not called and rc stays SQL_ERROR. Otherwise the
  // length passed is the converted byte count, which can differ from the number of units.
  if (!name.take(connection, static_cast<const SQLWCHAR*>(value), units))
    rc = SQLSetDescField(recNumber, field, name.data, static_cast<SQLINTEGER>(name.bytes));
  return standardExit(rc, 1);
}
