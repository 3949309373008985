// The 8-bit build's descriptor entries: text in the application's character
// type, converted for the shared UTF-16 bodies and back.
#include "basedesc.h"
#include "basenarrow.h"

// Serves descriptor reads and name writes in 8-bit text on top of the shared wide bodies. A getter
// lets the body fill a private UTF-16 buffer, and baseNarrowReport then turns that text and its
// length into what the application receives. The setter goes the other way and converts the name
// before the body runs. Fields that hold no text skip the conversion. Each path, failed entrances
// included, leaves through standardExit with the same second argument that standardEntrance was
// given.
SQLRETURN BaseDescriptor::SQLGetDescField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                          SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  if (standardEntrance(SQL_API_SQLGETDESCFIELD, 0)) return standardExit(SQL_ERROR, 0);
  if (!baseTextDescField(field) || bufferLength < 0)
    return standardExit(
        baseNested(this, [&] { return wideGetDescField(recNumber, field, value, bufferLength, stringLength); }), 0);
  BaseResultBuffer<SQLWCHAR, 256> built;
  uint32_t units = 0;
  // This body counts in bytes, so the room in units is doubled on the way in. The cap of
  // 0x3FFFFFFF units keeps that product within SQLINTEGER: twice the cap is 0x7FFFFFFE.
  SQLRETURN rc =
      baseWideRetried<256, SQLINTEGER>(built, &units, 2, 0x3FFFFFFF, [&](SQLWCHAR* b, size_t room, SQLINTEGER* n) {
        return baseNested(this,
                          [&] { return wideGetDescField(recNumber, field, b, static_cast<SQLINTEGER>(room * 2), n); });
      });
  return standardExit(baseNarrowReport(connection, rc, built.data, units, value, bufferLength, stringLength), 0);
}

SQLRETURN BaseDescriptor::SQLGetDescRec(SQLSMALLINT recNumber, SQLCHAR* name, SQLSMALLINT bufferLength,
                                        SQLSMALLINT* stringLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                                        SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                                        SQLSMALLINT* nullable) {
  if (standardEntrance(SQL_API_SQLGETDESCREC, 0)) return standardExit(SQL_ERROR, 0);
  if (bufferLength < 0)
    return standardExit(baseNested(this,
                                   [&] {
                                     // The negative length still reaches the body, which decides
                                     // the result, but without a name or length pointer it cannot
                                     // put UTF-16 text into the 8-bit buffer.
                                     return wideGetDescRec(recNumber, nullptr, bufferLength, nullptr, type, subType,
                                                           length, precision, scale, nullable);
                                   }),
                        0);
  BaseResultBuffer<SQLWCHAR, 256> built;
  uint32_t units = 0;
  // Here the body counts characters, not bytes, hence the factor 1 and a cap at the largest
  // SQLSMALLINT. Only the name takes the detour; the other outputs go straight to the
  // application's variables.
  SQLRETURN rc =
      baseWideRetried<256, SQLSMALLINT>(built, &units, 1, 0x7FFF, [&](SQLWCHAR* b, size_t room, SQLSMALLINT* n) {
        return baseNested(this, [&] {
          return wideGetDescRec(recNumber, b, static_cast<SQLSMALLINT>(room), n, type, subType, length, precision,
                                scale, nullable);
        });
      });
  return standardExit(baseNarrowReport(connection, rc, built.data, units, name, bufferLength, stringLength), 0);
}

SQLRETURN BaseDescriptor::SQLSetDescField(SQLSMALLINT recNumber, SQLSMALLINT field, SQLPOINTER value,
                                          SQLINTEGER bufferLength) {
  if (standardEntrance(SQL_API_SQLSETDESCFIELD, 0)) return standardExit(SQL_ERROR, 0);
  if (field != SQL_DESC_NAME || !value)
    return standardExit(baseNested(this, [&] { return wideSetDescField(recNumber, field, value, bufferLength); }), 0);
  // The name reaches the body as terminated UTF-16.
  BaseWideArgument name;
  if (name.take(connection, static_cast<const SQLCHAR*>(value), bufferLength)) return standardExit(SQL_ERROR, 0);
  // A negative length is handed on unchanged for the body to judge; otherwise the terminator marks
  // the end.
  const SQLINTEGER length = name.length() < 0 ? name.length() : SQL_NTS;
  return standardExit(
      baseNested(this, [&] { return wideSetDescField(recNumber, field, const_cast<SQLWCHAR*>(name.text()), length); }),
      0);
}
