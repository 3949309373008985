// The W statement entries of the 8-bit build: each enters its statement
// once as the outer entry, converts its text arguments into the
// application's character type, calls the 8-bit entry (whose bracket then
// does nothing) and converts the text results back into UTF-16.
#include "basenarrow.h"
#include "basestmt.h"

// Statement text stays UTF-16 into the body: the compile converts it once,
// into the driver's text, never through the application's narrower code page.
SQLRETURN BaseStatement::SQLPrepareW(const SQLWCHAR* text, SQLINTEGER length) {
  // The 1 marks the outer entry, and standardExit has to get it on each return too, including the
  // one after a failed entrance.
  if (standardEntrance(SQL_API_SQLPREPARE, 1)) return standardExit(SQL_ERROR, 1);
  // Pointer and length go on as the caller gave them, so null text and odd lengths are for the
  // body to judge. The length counts UTF-16 units, the same measure SQLPrepare hands this body
  // after its conversion.
  return standardExit(baseNested(this, [&] { return widePrepare(text, length); }), 1);
}

SQLRETURN BaseStatement::SQLExecDirectW(const SQLWCHAR* text, SQLINTEGER length) {
  if (standardEntrance(SQL_API_SQLEXECDIRECT, 1)) return standardExit(SQL_ERROR, 1);
  // The body is called directly because SQLExecDirect would read these units as bytes of the
  // application's character type.
  return standardExit(baseNested(this, [&] { return wideExecDirect(text, length); }), 1);
}

// Unlike statement text and catalog names, the cursor name makes a round trip: narrowed here, then
// widened again by SQLSetCursorName for wideSetCursorName. A change to the 8-bit entry therefore
// reaches this one too.
SQLRETURN BaseStatement::SQLSetCursorNameW(const SQLWCHAR* name, SQLSMALLINT length) {
  if (standardEntrance(SQL_API_SQLSETCURSORNAME, 1)) return standardExit(SQL_ERROR, 1);
  BaseNarrowArgument t;
  // Stays SQL_ERROR when the conversion fails, so both outcomes share the exit below.
  SQLRETURN rc = SQL_ERROR;
  // length is an SQLSMALLINT, which selects the take overload that fills shortLength; the 32-bit
  // overload leaves it 0, and the name would go on with length 0. A name of 20000 two-byte UTF-8
  // letters narrows to 40000 bytes and so goes as SQL_NTS.
  if (!t.take(connection, name, length)) rc = SQLSetCursorName(t.data, t.shortLength);
  return standardExit(rc, 1);
}

// Catalog names stay UTF-16 into the bodies too: the driver narrows them
// once, into its own text, never through the application's code page.
SQLRETURN BaseStatement::SQLColumnsW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                     SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                                     const SQLWCHAR* column, SQLSMALLINT columnLength) {
  if (standardEntrance(SQL_API_SQLCOLUMNS, 1)) return standardExit(SQL_ERROR, 1);
  return standardExit(baseNested(this,
                                 [&] {
                                   // The lengths are already 16-bit unit counts, so the SQL_NTS
                                   // substitution that SQLColumns gets from shortLength() has no
                                   // place here.
                                   return wideColumns(catalog, catalogLength, schema, schemaLength, table, tableLength,
                                                      column, columnLength);
                                 }),
                      1);
}

SQLRETURN BaseStatement::SQLColumnPrivilegesW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                              const SQLWCHAR* schema, SQLSMALLINT schemaLength, const SQLWCHAR* table,
                                              SQLSMALLINT tableLength, const SQLWCHAR* column,
                                              SQLSMALLINT columnLength) {
  if (standardEntrance(SQL_API_SQLCOLUMNPRIVILEGES, 1)) return standardExit(SQL_ERROR, 1);
  // baseNested keeps the body's own bracket idle whatever value outerEntry has at this point, and
  // puts that value back before standardExit runs.
  return standardExit(baseNested(this,
                                 [&] {
                                   return wideColumnPrivileges(catalog, catalogLength, schema, schemaLength, table,
                                                               tableLength, column, columnLength);
                                 }),
                      1);
}

SQLRETURN BaseStatement::SQLForeignKeysW(const SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength,
                                         const SQLWCHAR* pkSchema, SQLSMALLINT pkSchemaLength, const SQLWCHAR* pkTable,
                                         SQLSMALLINT pkTableLength, const SQLWCHAR* fkCatalog,
                                         SQLSMALLINT fkCatalogLength, const SQLWCHAR* fkSchema,
                                         SQLSMALLINT fkSchemaLength, const SQLWCHAR* fkTable,
                                         SQLSMALLINT fkTableLength) {
  if (standardEntrance(SQL_API_SQLFOREIGNKEYS, 1)) return standardExit(SQL_ERROR, 1);
  return standardExit(baseNested(this,
                                 [&] {
                                   // The order is catalog, schema and table of the primary key,
                                   // then the same of the foreign key, as in SQLForeignKeys. Each
                                   // length must stay beside its own pointer, since the compiler
                                   // would accept a mix-up.
                                   return wideForeignKeys(pkCatalog, pkCatalogLength, pkSchema, pkSchemaLength, pkTable,
                                                          pkTableLength, fkCatalog, fkCatalogLength, fkSchema,
                                                          fkSchemaLength, fkTable, fkTableLength);
                                 }),
                      1);
}

SQLRETURN BaseStatement::SQLPrimaryKeysW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                         SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength) {
  if (standardEntrance(SQL_API_SQLPRIMARYKEYS, 1)) return standardExit(SQL_ERROR, 1);
  // Nothing is converted between entrance and body, so there is no error path between them; the
  // 8-bit form can also end there on a failed conversion.
  return standardExit(
      baseNested(this,
                 [&] { return widePrimaryKeys(catalog, catalogLength, schema, schemaLength, table, tableLength); }),
      1);
}

SQLRETURN BaseStatement::SQLProcedureColumnsW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                              const SQLWCHAR* schema, SQLSMALLINT schemaLength,
                                              const SQLWCHAR* procedure, SQLSMALLINT procedureLength,
                                              const SQLWCHAR* column, SQLSMALLINT columnLength) {
  if (standardEntrance(SQL_API_SQLPROCEDURECOLUMNS, 1)) return standardExit(SQL_ERROR, 1);
  return standardExit(baseNested(this,
                                 [&] {
                                   // A null name keeps whatever length came with it, where the
                                   // 8-bit form hands the body 0. The body has to cope with both.
                                   return wideProcedureColumns(catalog, catalogLength, schema, schemaLength, procedure,
                                                               procedureLength, column, columnLength);
                                 }),
                      1);
}

SQLRETURN BaseStatement::SQLProceduresW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                        SQLSMALLINT schemaLength, const SQLWCHAR* procedure,
                                        SQLSMALLINT procedureLength) {
  if (standardEntrance(SQL_API_SQLPROCEDURES, 1)) return standardExit(SQL_ERROR, 1);
  // The body runs to its end before standardExit starts, because its result is the argument; what
  // the caller gets is the exit's return value.
  return standardExit(
      baseNested(
          this,
          [&] { return wideProcedures(catalog, catalogLength, schema, schemaLength, procedure, procedureLength); }),
      1);
}

SQLRETURN BaseStatement::SQLSpecialColumnsW(SQLUSMALLINT identifier, const SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                            const SQLWCHAR* schema, SQLSMALLINT schemaLength, const SQLWCHAR* table,
                                            SQLSMALLINT tableLength, SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  if (standardEntrance(SQL_API_SQLSPECIALCOLUMNS, 1)) return standardExit(SQL_ERROR, 1);
  return standardExit(baseNested(this,
                                 [&] {
                                   // identifier, scope and nullable take the same way as in the
                                   // 8-bit form, so a check on them belongs in the shared body,
                                   // where both forms meet it.
                                   return wideSpecialColumns(identifier, catalog, catalogLength, schema, schemaLength,
                                                             table, tableLength, scope, nullable);
                                 }),
                      1);
}

SQLRETURN BaseStatement::SQLStatisticsW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                        SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                                        SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  // The function number is the one SQLStatistics uses; the added 1 is what tells the two entrances
  // apart.
  if (standardEntrance(SQL_API_SQLSTATISTICS, 1)) return standardExit(SQL_ERROR, 1);
  return standardExit(baseNested(this,
                                 [&] {
                                   return wideStatistics(catalog, catalogLength, schema, schemaLength, table,
                                                         tableLength, unique, reserved);
                                 }),
                      1);
}

SQLRETURN BaseStatement::SQLTablePrivilegesW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                             SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength) {
  // This form meets SQLTablePrivileges only in wideTablePrivileges, so a rule added to the 8-bit
  // entry alone would not apply here.
  if (standardEntrance(SQL_API_SQLTABLEPRIVILEGES, 1)) return standardExit(SQL_ERROR, 1);
  return standardExit(
      baseNested(this,
                 [&] { return wideTablePrivileges(catalog, catalogLength, schema, schemaLength, table, tableLength); }),
      1);
}

SQLRETURN BaseStatement::SQLTablesW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                    SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                                    const SQLWCHAR* types, SQLSMALLINT typesLength) {
  if (standardEntrance(SQL_API_SQLTABLES, 1)) return standardExit(SQL_ERROR, 1);
  return standardExit(baseNested(this,
                                 [&] {
                                   // types stays one unsplit UTF-16 text, handled like the names.
                                   return wideTables(catalog, catalogLength, schema, schemaLength, table, tableLength,
                                                     types, typesLength);
                                 }),
                      1);
}

// Pattern A: the 8-bit result in a stack buffer of 256 bytes, a longer one
// in a heap buffer from a second call.
SQLRETURN BaseStatement::SQLDescribeColW(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                         SQLSMALLINT* nameLength, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                                         SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  if (standardEntrance(SQL_API_SQLDESCRIBECOL, 1)) return standardExit(SQL_ERROR, 1);
  // The 8-bit entry takes its own early path for a negative length, so no buffer is set up, and
  // name and nameLength are not written.
  if (bufferLength < 0)
    return standardExit(SQLDescribeCol(column, nullptr, bufferLength, nullptr, sqlType, columnSize, digits, nullable),
                        1);
  BaseResultBuffer<unsigned char, 256> built;
  SQLSMALLINT bytes = 0;
  // In a single-byte code page a 300-character name does not fit the first 256 bytes: the call
  // reports 300, its warning is dropped, and a second call gets 301 bytes. SQLDescribeCol retries
  // inside each of these calls as well, with 256 and then 301 units, so the body runs four times
  // for such a name.
  SQLRETURN rc = baseRetried(built, &bytes, 0x7FFF, [&](unsigned char* b, size_t room, SQLSMALLINT* n) {
    // b and n belong to this entry, so the caller's name and nameLength are written only once the
    // text has been widened. The numeric outputs go straight through and may be written more than
    // once.
    return SQLDescribeCol(column, b, static_cast<SQLSMALLINT>(room), n, sqlType, columnSize, digits, nullable);
  });
  // Bytes become units here: a UTF-8 name of 6 bytes with one two-byte letter is 5 units.
  // bufferLength counts units, so a buffer of 5 takes 4 and the terminator, posts 01004, and
  // nameLength gets 5 by the scale of 1.
  return standardExit(baseWideReport(connection, rc, built.data, bytes, name, bufferLength, nameLength, 1), 1);
}

SQLRETURN BaseStatement::SQLColAttributeW(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                          SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* number) {
  if (standardEntrance(SQL_API_SQLCOLATTRIBUTE, 1)) return standardExit(SQL_ERROR, 1);
  // The test matches the one in SQLColAttribute, so what skips the conversion here skips it there
  // too, and the caller's pointers reach the body.
  if (!baseTextColumnField(field) || bufferLength < 0)
    return standardExit(SQLColAttribute(column, field, text, bufferLength, stringLength, number), 1);
  BaseResultBuffer<unsigned char, 256> built;
  SQLSMALLINT bytes = 0;
  SQLRETURN rc = baseRetried(built, &bytes, 0x7FFF, [&](unsigned char* b, size_t room, SQLSMALLINT* n) {
    // The room is not doubled here, because the 8-bit entry counts bytes and the buffer is made of
    // bytes.
    return SQLColAttribute(column, field, b, static_cast<SQLSMALLINT>(room), n, number);
  });
  // The caller's lengths count bytes, so the buffer is halved into units and the result doubled by
  // the scale of 2. With 21 bytes there is room for 10 units: a 12-unit text gives 9 and a
  // terminator, and stringLength gets 24. The odd byte is left unused.
  return standardExit(baseWideReport(connection, rc, built.data, bytes, text, bufferLength / 2, stringLength, 2), 1);
}

SQLRETURN BaseStatement::SQLGetCursorNameW(SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength) {
  if (standardEntrance(SQL_API_SQLGETCURSORNAME, 1)) return standardExit(SQL_ERROR, 1);
  // Null pointers go along with the bad length, as there is no text to hand back.
  if (bufferLength < 0) return standardExit(SQLGetCursorName(nullptr, bufferLength, nullptr), 1);
  BaseResultBuffer<unsigned char, 256> built;
  SQLSMALLINT bytes = 0;
  SQLRETURN rc = baseRetried(built, &bytes, 0x7FFF, [&](unsigned char* b, size_t room, SQLSMALLINT* n) {
    return SQLGetCursorName(b, static_cast<SQLSMALLINT>(room), n);
  });
  // When the 8-bit call did not succeed, its code is returned and neither name nor nameLength is
  // written. A failed widening turns a success into SQL_ERROR.
  return standardExit(baseWideReport(connection, rc, built.data, bytes, name, bufferLength, nameLength, 1), 1);
}

SQLRETURN BaseStatement::SQLGetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                         SQLINTEGER* stringLength) {
  if (standardEntrance(SQL_API_SQLGETSTMTATTR, 1)) return standardExit(SQL_ERROR, 1);
  // With no text among the answers, value and both lengths need no conversion, and this form
  // differs from the 8-bit one only in its bracket.
  return standardExit(SQLGetStmtAttr(attribute, value, bufferLength, stringLength), 1);
}

SQLRETURN BaseStatement::SQLSetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  if (standardEntrance(SQL_API_SQLSETSTMTATTR, 1)) return standardExit(SQL_ERROR, 1);
  // This condition must stay the same as in SQLSetStmtAttr. An attribute treated as text only
  // there would have its UTF-16 value read as 8-bit text.
  if (attribute != BASE_ATTR_PERSIST_XML || !value)
    return standardExit(SQLSetStmtAttr(attribute, value, stringLength), 1);
  // A byte length counts two a unit.
  const SQLINTEGER units = stringLength < 0 ? stringLength : stringLength / 2;
  // Negative lengths were kept undivided, since halving SQL_NTS, which is -3, would give -1. An
  // odd byte length loses its last byte: 9 bytes give 4 units.
  BaseNarrowArgument name;
  SQLRETURN rc = SQL_ERROR;
  // units is 32-bit, so this take overload leaves shortLength at 0, and the length must come from
  // name.bytes. SQLSetStmtAttr then widens the file name again for the body.
  if (!name.take(connection, static_cast<const SQLWCHAR*>(value), units))
    rc = SQLSetStmtAttr(attribute, name.data, static_cast<SQLINTEGER>(name.bytes));
  return standardExit(rc, 1);
}
