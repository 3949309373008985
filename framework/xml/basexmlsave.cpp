// A statement's open result saved as an XML record set through the writer's
// C interface.
#include <sqlext.h>
#include <string.h>
#include <unicode/ustring.h>

#include <new>

#include "basedesc.h"
#include "baseerr.h"
#include "basestmt.h"
#include "basestr.h"
#include "xpst.h"
#include "zuerror.h"
#include "zuleadbyte.h"

namespace {

const int32_t kUtf8 = 106;
const SQLULEN kAfterLast = 0xFFFFFFFFu;

// The writer's calls post on a list of their own (each call clears it
// first); what a failing call posted moves to the statement's list.
class XPstCall {
 public:
  XPstCall() : own(nullptr, 1) {}
  template <class F>
  int operator()(F&& call) {
    ZuErrorKeeper::setErrorList(&own);
    const int rc = call();
    ZuErrorKeeper::giveUpErrorList();
    if (rc) forward();
    own.clear();
    return rc;
  }

 private:
  void forward() {
    if (own.isMemoryPending()) addOdbcError(BASE_ERR_MEMORY);
    for (ZUSIZE_T i = 0; i < own.getCount(); i++) {
      ZuError* e = own.errorAt(i);
      addError(e->number, e->getErrorTextW());
    }
    if (!own.getCount() && !own.isMemoryPending()) addOdbcError(BASE_ERR_GENERAL);
  }
  ZuErrorList own;
};

unsigned short* copyName(const BaseRecord::Unit* name) {
#if WD_BASE_UTF16
  size_t n = 0;
  while (name && name[n]) n++;
  unsigned short* out = new (std::nothrow) unsigned short[n + 1];
  if (!out) return nullptr;
  if (n) memcpy(out, name, n * 2);
  out[n] = 0;
  return out;
#else
  const char* text = name ? reinterpret_cast<const char*>(name) : "";
  int32_t units = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(nullptr, 0, &units, text, -1, &status);
  unsigned short* out = new (std::nothrow) unsigned short[static_cast<size_t>(units) + 1];
  if (!out) return nullptr;
  status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(out), units + 1, nullptr, text, -1, &status);
  if (U_FAILURE(status)) out[0] = 0;
  out[units] = 0;
  return out;
#endif
}

}  // namespace

int GetColumnInfo(XML_PERSIST_COL_DESC** out, unsigned short count, BaseIRD* ird) {
  *out = nullptr;
  XML_PERSIST_COL_DESC* d = new (std::nothrow) XML_PERSIST_COL_DESC[count ? count : 1]();
  if (!d) return 1;
  for (unsigned short i = 0; i < count; i++) {
    const BaseIRDRecord* r = static_cast<const BaseIRDRecord*>(ird->record(static_cast<uint16_t>(i + 1)));
    d[i].name = copyName(r ? r->name : nullptr);
    if (!d[i].name) {
      FreeColumnDesc(d, count);
      return 1;
    }
    if (!r) continue;
    const bool decimal = r->type == SQL_NUMERIC || r->type == SQL_DECIMAL;
    d[i].sqlType = r->type;
    d[i].length = decimal ? 0 : static_cast<int32_t>(r->length);
    d[i].precision = decimal ? r->precision : 0;
    d[i].scale = decimal ? r->scale : 0;
    d[i].nullable = r->nullable;
    d[i].isUnsigned = (r->flags & BaseRecord::FlagUnsigned) ? 1 : 0;
  }
  *out = d;
  return 0;
}

int BaseStatement::persistAsXML(void* fileName, SQLINTEGER length) {
  // A private copy of the name; ODBC counts the lengths of W attributes in
  // bytes, so the copy never reads past the application's text.
  size_t units = 0;
  const unsigned short* name = static_cast<const unsigned short*>(fileName);
  if (name) {
    const size_t limit = length >= 0 ? static_cast<size_t>(length) / 2 : SIZE_MAX;
    while (units < limit && name[units]) units++;
  }
  unsigned short* copy = new (std::nothrow) unsigned short[units + 1];
  if (!copy) {
    addOdbcError(BASE_ERR_MEMORY);
    return 1;
  }
  if (units) memcpy(copy, name, units * 2);
  copy[units] = 0;

  XPstCall xpst;
  void* writer = nullptr;
  const unsigned long mode = static_cast<unsigned long>(static_cast<uint32_t>(xmlPersistMode));
  int failed = xpst([&] { return XPstCreate(name ? copy : nullptr, mode, &writer); });
  delete[] copy;
  if (failed) return 1;

  const uint16_t columns = static_cast<uint16_t>(resultColumns - hiddenColumns);
  XML_PERSIST_COL_DESC* descs = nullptr;
  void* spool = nullptr;
  unsigned char* buffer = nullptr;
  // Where the application's cursor is, to put it back afterwards.
  const SQLULEN position = (stmtFlags & RowNumberValid) && currentRow != kAfterLast ? currentRow + rowInRowset : 0;
  // A value the application reads in pieces continues after the save.
  BaseGetDataPosition kept(this);
  if (GetColumnInfo(&descs, columns, ird)) {
    addOdbcError(BASE_ERR_MEMORY);
    failed = 1;
  }
  if (!failed) failed = xpst([&] { return XPstDescribeColumns(writer, descs, columns); });
  if (!failed) failed = xpst([&] { return XPstTmpDataCreate(&spool); });
  // One value buffer for the whole result: the longest value the static
  // cache keeps, as UTF-8 (the key's own floor where no key was read).
  const uint32_t longest = connection->staticCursorLongColBuffLen < 80 ? 80 : connection->staticCursorLongColBuffLen;
  const SQLLEN size = static_cast<SQLLEN>(longest) * 3 + 1;
  if (!failed) {
    buffer = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
    if (!buffer) {
      addOdbcError(BASE_ERR_MEMORY);
      failed = 1;
    }
  }
  unsigned long rows = 0;
  uint16_t noData = 0;
  SQLULEN fetched = 0;
  if (!failed) failed = baseFetch(SQL_FETCH_FIRST, 1, 1, FetchOpExtended, &fetched, &noData);
  while (!failed && !noData) {
    rows++;
    for (uint16_t c = 1; !failed && c <= columns; c++) {
      int16_t cType = convertSQLToXMLCType(descs[c - 1].sqlType, static_cast<unsigned long>(descs[c - 1].isUnsigned));
      // Text of any column arrives as UTF-8 through this statement's own
      // wide code page, whatever the application's 8-bit one can hold.
      const bool text = cType == SQL_C_CHAR;
      if (text) cType = SQL_C_WCHAR;
      if (cType == 0) cType = SQL_C_CHAR;
      resetGetDataState();
      getDataColumn = c;
      SQLLEN indicator = 0;
      BaseOutString out(buffer, size, &indicator, nullptr, static_cast<zuCPType>(3));
      const int32_t savedWide = readWideCodePage;
      readWideCodePage = kUtf8;
      failed = baseGetData(c, cType, &out, 0, 1);
      readWideCodePage = savedWide;
      if (failed) break;
      long bytes;
      if (indicator == SQL_NULL_DATA) {
        bytes = -1;
      } else if (text) {
        // A cut value ends on a whole character, before the terminator
        // (the cut may have kept fewer bytes than the buffer holds).
        const bool cut = indicator == SQL_NO_TOTAL || indicator >= size;
        const size_t held = cut ? strnlen(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size - 1))
                                : static_cast<size_t>(indicator);
        bytes = static_cast<long>(getCountOfUTF8Bytes(buffer, static_cast<ZUSIZE_T>(held)));
      } else {
        bytes = indicator == SQL_NO_TOTAL || indicator > size ? static_cast<long>(size) : static_cast<long>(indicator);
      }
      failed = xpst([&] { return XPstTmpDataSetNextData(spool, bytes < 0 ? nullptr : buffer, bytes); });
    }
    if (!failed) failed = baseFetch(SQL_FETCH_NEXT, 0, 1, FetchOpExtended, &fetched, &noData);
  }
  resetGetDataState();
  if (!failed) {
    errorList.cursorRowCount = static_cast<SQLLEN>(rows);
    failed = xpst([&] { return XPstAppendRowData(writer, spool, rows); });
  }
  if (!failed) {
    failed = xpst([&] { return XPstClose(writer); });
    writer = nullptr;
  }
  if (writer) xpst([&] { return XPstCancel(writer); });
  if (spool) xpst([&] { return XPstTmpDataDestroy(spool); });
  FreeColumnDesc(descs, columns);
  delete[] buffer;
  if (baseFetch(SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(position), 1, FetchOpExtended, &fetched, &noData)) failed = 1;
  return failed ? 1 : 0;
}
