// The 8-bit build's statement entries: their text is in the application's
// character type. Each converts it for the shared UTF-16 body, runs that
// inside its own bracket, and converts the body's text result back.
#include "basenarrow.h"
#include "basestmt.h"

// Text comes in as bytes of the application's character type and goes to widePrepare as UTF-16
// units. A failed entrance still leaves through standardExit, as do the other returns here, so a
// new early return must do the same.
SQLRETURN BaseStatement::SQLPrepare(const SQLCHAR* text, SQLINTEGER length) {
  if (standardEntrance(SQL_API_SQLPREPARE)) return standardExit(SQL_ERROR);
  BaseWideArgument t;
  // take has posted its diagnostic when it fails, so the call ends as SQL_ERROR before the body
  // has touched the statement.
  if (t.take(connection, text, length)) return standardExit(SQL_ERROR);
  // baseNested sets outerEntry around the body, so the body's own bracket does nothing and this
  // entry's pair is the one that counts. The length is t's, in units, not the caller's: four UTF-8
  // bytes holding one emoji go on as 2. t lives until this function returns, so its buffer stays
  // valid throughout the body.
  return standardExit(baseNested(this, [&] { return widePrepare(t.text(), t.length()); }));
}

SQLRETURN BaseStatement::SQLExecDirect(const SQLCHAR* text, SQLINTEGER length) {
  if (standardEntrance(SQL_API_SQLEXECDIRECT)) return standardExit(SQL_ERROR);
  BaseWideArgument t;
  if (t.take(connection, text, length)) return standardExit(SQL_ERROR);
  // The 32-bit length() fits here, as in SQLPrepare; the bodies that take 16-bit lengths get
  // shortLength() instead.
  return standardExit(baseNested(this, [&] { return wideExecDirect(t.text(), t.length()); }));
}

SQLRETURN BaseStatement::SQLSetCursorName(const SQLCHAR* name, SQLSMALLINT length) {
  if (standardEntrance(SQL_API_SQLSETCURSORNAME)) return standardExit(SQL_ERROR);
  BaseWideArgument t;
  if (t.take(connection, name, length)) return standardExit(SQL_ERROR);
  // A terminated name of 40000 ASCII characters makes 40000 units, which shortLength() turns into
  // SQL_NTS so that the count cannot wrap; this leans on the converted text being terminated. A
  // length such as -5 arrives as -5 beside an empty text, for the body to refuse.
  return standardExit(baseNested(this, [&] { return wideSetCursorName(t.text(), t.shortLength()); }));
}

// take returns before it looks at the length when the text is null, so an absent name reaches the
// body as null with length 0, even if the caller passed a stray length beside it.
SQLRETURN BaseStatement::SQLColumns(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                                    SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength,
                                    const SQLCHAR* column, SQLSMALLINT columnLength) {
  if (standardEntrance(SQL_API_SQLCOLUMNS)) return standardExit(SQL_ERROR);
  BaseWideArgument a, b, t, c;
  // The conversions stop at the first one that fails, and the body is then not called. The
  // destructors free what was converted up to that point, so this path needs no cleanup of its
  // own.
  if (a.take(connection, catalog, catalogLength) || b.take(connection, schema, schemaLength) ||
      t.take(connection, table, tableLength) || c.take(connection, column, columnLength))
    return standardExit(SQL_ERROR);
  return standardExit(baseNested(this, [&] {
    // Text and length must come from the same holder. The caller's lengths count bytes and no
    // longer fit after widening: a UTF-8 name of 6 bytes with one two-byte letter is 5 units.
    return wideColumns(a.text(), a.shortLength(), b.text(), b.shortLength(), t.text(), t.shortLength(), c.text(),
                       c.shortLength());
  }));
}

SQLRETURN BaseStatement::SQLColumnPrivileges(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                                             SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength,
                                             const SQLCHAR* column, SQLSMALLINT columnLength) {
  if (standardEntrance(SQL_API_SQLCOLUMNPRIVILEGES)) return standardExit(SQL_ERROR);
  // Each argument needs its own holder, since a BaseWideArgument keeps one buffer and a second
  // take on it would not free the first.
  BaseWideArgument a, b, t, c;
  if (a.take(connection, catalog, catalogLength) || b.take(connection, schema, schemaLength) ||
      t.take(connection, table, tableLength) || c.take(connection, column, columnLength))
    return standardExit(SQL_ERROR);
  return standardExit(baseNested(this, [&] {
    return wideColumnPrivileges(a.text(), a.shortLength(), b.text(), b.shortLength(), t.text(), t.shortLength(),
                                c.text(), c.shortLength());
  }));
}

SQLRETURN BaseStatement::SQLForeignKeys(const SQLCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, const SQLCHAR* pkSchema,
                                        SQLSMALLINT pkSchemaLength, const SQLCHAR* pkTable, SQLSMALLINT pkTableLength,
                                        const SQLCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, const SQLCHAR* fkSchema,
                                        SQLSMALLINT fkSchemaLength, const SQLCHAR* fkTable, SQLSMALLINT fkTableLength) {
  if (standardEntrance(SQL_API_SQLFOREIGNKEYS)) return standardExit(SQL_ERROR);
  // The primary key side comes first, then the foreign key side, in the order the body takes them.
  // The six holders have the same type, so a swapped pair would compile without complaint.
  BaseWideArgument pc, ps, pt, fc, fs, ft;
  if (pc.take(connection, pkCatalog, pkCatalogLength) || ps.take(connection, pkSchema, pkSchemaLength) ||
      pt.take(connection, pkTable, pkTableLength) || fc.take(connection, fkCatalog, fkCatalogLength) ||
      fs.take(connection, fkSchema, fkSchemaLength) || ft.take(connection, fkTable, fkTableLength))
    return standardExit(SQL_ERROR);
  return standardExit(baseNested(this, [&] {
    return wideForeignKeys(pc.text(), pc.shortLength(), ps.text(), ps.shortLength(), pt.text(), pt.shortLength(),
                           fc.text(), fc.shortLength(), fs.text(), fs.shortLength(), ft.text(), ft.shortLength());
  }));
}

SQLRETURN BaseStatement::SQLPrimaryKeys(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                                        SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength) {
  if (standardEntrance(SQL_API_SQLPRIMARYKEYS)) return standardExit(SQL_ERROR);
  BaseWideArgument a, b, t;
  if (a.take(connection, catalog, catalogLength) || b.take(connection, schema, schemaLength) ||
      t.take(connection, table, tableLength))
    return standardExit(SQL_ERROR);
  return standardExit(baseNested(this, [&] {
    return widePrimaryKeys(a.text(), a.shortLength(), b.text(), b.shortLength(), t.text(), t.shortLength());
  }));
}

SQLRETURN BaseStatement::SQLProcedureColumns(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                                             SQLSMALLINT schemaLength, const SQLCHAR* procedure,
                                             SQLSMALLINT procedureLength, const SQLCHAR* column,
                                             SQLSMALLINT columnLength) {
  if (standardEntrance(SQL_API_SQLPROCEDURECOLUMNS)) return standardExit(SQL_ERROR);
  BaseWideArgument a, b, p, c;
  // The 16-bit lengths widen to take's 32-bit parameter with their sign kept, so SQL_NTS is still
  // recognised there and the bytes are counted up to the terminator. When the application's type
  // is UTF-16, that terminator is two zero bytes at an even offset.
  if (a.take(connection, catalog, catalogLength) || b.take(connection, schema, schemaLength) ||
      p.take(connection, procedure, procedureLength) || c.take(connection, column, columnLength))
    return standardExit(SQL_ERROR);
  return standardExit(baseNested(this, [&] {
    return wideProcedureColumns(a.text(), a.shortLength(), b.text(), b.shortLength(), p.text(), p.shortLength(),
                                c.text(), c.shortLength());
  }));
}

SQLRETURN BaseStatement::SQLProcedures(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                                       SQLSMALLINT schemaLength, const SQLCHAR* procedure,
                                       SQLSMALLINT procedureLength) {
  if (standardEntrance(SQL_API_SQLPROCEDURES)) return standardExit(SQL_ERROR);
  BaseWideArgument a, b, p;
  if (a.take(connection, catalog, catalogLength) || b.take(connection, schema, schemaLength) ||
      p.take(connection, procedure, procedureLength))
    return standardExit(SQL_ERROR);
  // The lambda captures by reference and runs before baseNested returns, so the holders it reads
  // are still alive. Storing it for later would leave it with dangling references.
  return standardExit(baseNested(this, [&] {
    return wideProcedures(a.text(), a.shortLength(), b.text(), b.shortLength(), p.text(), p.shortLength());
  }));
}

SQLRETURN BaseStatement::SQLSpecialColumns(SQLUSMALLINT identifier, const SQLCHAR* catalog, SQLSMALLINT catalogLength,
                                           const SQLCHAR* schema, SQLSMALLINT schemaLength, const SQLCHAR* table,
                                           SQLSMALLINT tableLength, SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  if (standardEntrance(SQL_API_SQLSPECIALCOLUMNS)) return standardExit(SQL_ERROR);
  BaseWideArgument a, b, t;
  if (a.take(connection, catalog, catalogLength) || b.take(connection, schema, schemaLength) ||
      t.take(connection, table, tableLength))
    return standardExit(SQL_ERROR);
  return standardExit(baseNested(this, [&] {
    // Just the three names are converted; identifier, scope and nullable are numbers and go on as
    // given, unchecked here.
    return wideSpecialColumns(identifier, a.text(), a.shortLength(), b.text(), b.shortLength(), t.text(),
                              t.shortLength(), scope, nullable);
  }));
}

SQLRETURN BaseStatement::SQLStatistics(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                                       SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength,
                                       SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  if (standardEntrance(SQL_API_SQLSTATISTICS)) return standardExit(SQL_ERROR);
  BaseWideArgument a, b, t;
  if (a.take(connection, catalog, catalogLength) || b.take(connection, schema, schemaLength) ||
      t.take(connection, table, tableLength))
    return standardExit(SQL_ERROR);
  return standardExit(baseNested(this, [&] {
    return wideStatistics(a.text(), a.shortLength(), b.text(), b.shortLength(), t.text(), t.shortLength(), unique,
                          reserved);
  }));
}

SQLRETURN BaseStatement::SQLTablePrivileges(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                                            SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength) {
  if (standardEntrance(SQL_API_SQLTABLEPRIVILEGES)) return standardExit(SQL_ERROR);
  BaseWideArgument a, b, t;
  if (a.take(connection, catalog, catalogLength) || b.take(connection, schema, schemaLength) ||
      t.take(connection, table, tableLength))
    return standardExit(SQL_ERROR);
  // baseNested puts the former outerEntry back rather than clearing it, so the flag leaves the
  // body's call as it was before it.
  return standardExit(baseNested(this, [&] {
    return wideTablePrivileges(a.text(), a.shortLength(), b.text(), b.shortLength(), t.text(), t.shortLength());
  }));
}

SQLRETURN BaseStatement::SQLTables(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                                   SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength,
                                   const SQLCHAR* types, SQLSMALLINT typesLength) {
  if (standardEntrance(SQL_API_SQLTABLES)) return standardExit(SQL_ERROR);
  // types is widened whole, as one text like the names; it is not split here.
  BaseWideArgument a, b, t, y;
  if (a.take(connection, catalog, catalogLength) || b.take(connection, schema, schemaLength) ||
      t.take(connection, table, tableLength) || y.take(connection, types, typesLength))
    return standardExit(SQL_ERROR);
  return standardExit(baseNested(this, [&] {
    return wideTables(a.text(), a.shortLength(), b.text(), b.shortLength(), t.text(), t.shortLength(), y.text(),
                      y.shortLength());
  }));
}

SQLRETURN BaseStatement::SQLDescribeCol(SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT bufferLength,
                                        SQLSMALLINT* nameLength, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                                        SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  if (standardEntrance(SQL_API_SQLDESCRIBECOL)) return standardExit(SQL_ERROR);
  // A negative buffer length goes to the body to judge, with null for the name and its length. The
  // retry below would hide the bad value, because it gives the body a buffer size of its own.
  if (bufferLength < 0)
    return standardExit(baseNested(this, [&] {
      return wideDescribeCol(column, nullptr, bufferLength, nullptr, sqlType, columnSize, digits, nullable);
    }));
  BaseResultBuffer<SQLWCHAR, 256> built;
  uint32_t units = 0;
  // The body first gets 256 units. A name of 300 units reports 300, so the first cut's warning is
  // dropped and a second call gets 301 units, name and terminator. A 255-unit name fits the first
  // round, a 256-unit one does not. The body may therefore write sqlType and the other outputs
  // twice.
  SQLRETURN rc =
      baseWideRetried<256, SQLSMALLINT>(built, &units, 1, 0x7FFF, [&](SQLWCHAR* b, size_t room, SQLSMALLINT* n) {
        return baseNested(this, [&] {
          // Room and reported length count units here, hence the scale of 1; the bound of 0x7FFF
          // keeps room within the SQLSMALLINT it is cast to.
          return wideDescribeCol(column, b, static_cast<SQLSMALLINT>(room), n, sqlType, columnSize, digits, nullable);
        });
      });
  // The caller's buffer comes into play only now, and the cut is decided on the narrowed bytes.
  // With a one-byte terminator, a 12-byte ASCII name in a 10-byte buffer copies 9 bytes, reports
  // 12 and posts 01004. A null name copies nothing but still yields the length.
  return standardExit(baseNarrowReport(connection, rc, built.data, units, name, bufferLength, nameLength));
}

SQLRETURN BaseStatement::SQLColAttribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                                         SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* number) {
  if (standardEntrance(SQL_API_SQLCOLATTRIBUTE)) return standardExit(SQL_ERROR);
  // Answers that are not text need no conversion, so the body writes straight through the caller's
  // pointers; a negative buffer length takes the same way and is left for the body to judge.
  if (!baseTextColumnField(field) || bufferLength < 0)
    return standardExit(
        baseNested(this, [&] { return wideColAttribute(column, field, text, bufferLength, stringLength, number); }));
  BaseResultBuffer<SQLWCHAR, 256> built;
  uint32_t units = 0;
  // 16-bit byte lengths: a longer answer stays cut.
  SQLRETURN rc =
      baseWideRetried<256, SQLSMALLINT>(built, &units, 2, 0x3FFF, [&](SQLWCHAR* b, size_t room, SQLSMALLINT* n) {
        // This body counts bytes, unlike wideDescribeCol, so the room is doubled on the way in and
        // the scale of 2 halves the reported length. A text of 300 units reports 600, and the
        // second call gets 301 units, or 602 bytes. The largest room, 0x3FFF units, makes 32766
        // bytes; one unit more would turn the cast negative.
        return baseNested(
            this, [&] { return wideColAttribute(column, field, b, static_cast<SQLSMALLINT>(room * 2), n, number); });
      });
  return standardExit(baseNarrowReport(connection, rc, built.data, units, text, bufferLength, stringLength));
}

SQLRETURN BaseStatement::SQLGetCursorName(SQLCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength) {
  if (standardEntrance(SQL_API_SQLGETCURSORNAME)) return standardExit(SQL_ERROR);
  if (bufferLength < 0)
    return standardExit(baseNested(this, [&] { return wideGetCursorName(nullptr, bufferLength, nullptr); }));
  BaseResultBuffer<SQLWCHAR, 256> built;
  uint32_t units = 0;
  SQLRETURN rc =
      baseWideRetried<256, SQLSMALLINT>(built, &units, 1, 0x7FFF, [&](SQLWCHAR* b, size_t room, SQLSMALLINT* n) {
        return baseNested(this, [&] { return wideGetCursorName(b, static_cast<SQLSMALLINT>(room), n); });
      });
  // If the body failed, name and nameLength stay untouched and its code is returned. If the
  // narrowing fails, the body's success turns into SQL_ERROR.
  return standardExit(baseNarrowReport(connection, rc, built.data, units, name, bufferLength, nameLength));
}

// No statement attribute the framework answers is text.
SQLRETURN BaseStatement::SQLGetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                        SQLINTEGER* stringLength) {
  if (standardEntrance(SQL_API_SQLGETSTMTATTR)) return standardExit(SQL_ERROR);
  return standardExit(baseNested(this, [&] { return wideGetStmtAttr(attribute, value, bufferLength, stringLength); }));
}

SQLRETURN BaseStatement::SQLSetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  if (standardEntrance(SQL_API_SQLSETSTMTATTR)) return standardExit(SQL_ERROR);
  // For other attributes value can be a number carried in the pointer, so it must not be read as
  // text.
  if (attribute != BASE_ATTR_PERSIST_XML || !value)
    return standardExit(baseNested(this, [&] { return wideSetStmtAttr(attribute, value, stringLength); }));
  // The file name reaches the body as terminated UTF-16.
  BaseWideArgument name;
  if (name.take(connection, static_cast<const SQLCHAR*>(value), stringLength)) return standardExit(SQL_ERROR);
  // A negative length() is left only by a length that take does not interpret, and it is kept so
  // that the body can refuse it. Otherwise SQL_NTS replaces the unit count and the body finds the
  // end by the terminator.
  const SQLINTEGER length = name.length() < 0 ? name.length() : SQL_NTS;
  // The const_cast is needed because attribute values travel as a non-const SQLPOINTER. The buffer
  // is freed when this entry returns, so the pointer is good for the length of the call.
  return standardExit(
      baseNested(this, [&] { return wideSetStmtAttr(attribute, const_cast<SQLWCHAR*>(name.text()), length); }));
}
