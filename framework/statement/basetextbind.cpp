// Literal parameters for drivers that send no parameters of their own: each
// call replaces the next marker of the saved scan with the value's text.
// Every value that lands in the text is either quoted with its quotes
// doubled, a number, or a canonical literal the conversion produced, so a
// value can never change the statement's shape.
#include <cstring>

#include "basecvtc.h"
#include "basedesc.h"
#include "baseescape.h"
#include "basesql.h"
#include "basestmt.h"
#include "zumemory.h"
#include "zustringshape.h"

namespace {

const long kUtf16Le = 1014;
const unsigned long kWorkBytes = 1024;
const long kLongValue = 512;

// The replace-string over the derived text; the statement keeps it as its
// execution object until the row's parameters are all bound.
class TextBinding : public ZuReplaceStringW {
 public:
  explicit TextBinding(BaseStatement* s) : statement(s) {}
#if !WD_BASE_UTF16
  // The 8-bit build reads the derived text in the connection's code page.
  ~TextBinding() override {
    if (!target) return;
    zuReplaceFinish(*this);
    target = nullptr;
    BaseConnection* c = statement->connection;
    unsigned char* bytes = nullptr;
    uint32_t count = 0;
    if (c->convertFromUTF16(work.data, static_cast<int64_t>(work.length), &bytes, &count)) return;
    const zuCPType cp = c->appUnicodeType == 2 ? zuCPUTF16 : c->appUnicodeType == 3 ? zuCPUTF8 : zuCPLocale;
    statement->derivedText.unInitialize();
    statement->derivedText.initializeTakeBuffer(bytes, count + 1, cp, count);
  }
#endif
  int start(const unsigned short* text, ZUSIZE_T n) {
#if WD_BASE_UTF16
    ZuStringW* t = &statement->derivedText;
#else
    ZuStringW* t = &work;
#endif
    if (t->initialize(text, n)) return 1;
    initialize(t->data, t->length);
    target = t;
    original = n;
    return 0;
  }
  // Units of the saved text already written or stepped over.
  ZUSIZE_T consumed() const { return original - length; }

  BaseStatement* statement;
  ZUSIZE_T original = 0;
#if !WD_BASE_UTF16
  ZuStringW work;
#endif
};

enum Insertion { InsertQuoted, InsertNumber, InsertFloat, InsertEscape, InsertNone };

Insertion insertionOf(SQLSMALLINT sqlType, bool graphicAsChar, EscapeType* kind) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return InsertQuoted;
    case BASE_SQL_GRAPHIC:
    case BASE_SQL_VARGRAPHIC:
    case BASE_SQL_LONGVARGRAPHIC:
      return graphicAsChar ? InsertQuoted : InsertNone;
    case SQL_TINYINT:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return InsertNumber;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return InsertFloat;
    case SQL_BIT:
      *kind = BASE_ESC_L;
      return InsertEscape;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      *kind = BASE_ESC_BINARY;
      return InsertEscape;
    case SQL_TYPE_DATE:
      *kind = BASE_ESC_DATE;
      return InsertEscape;
    case SQL_TYPE_TIME:
      *kind = BASE_ESC_TIME;
      return InsertEscape;
    case SQL_TYPE_TIMESTAMP:
      *kind = BASE_ESC_TIMESTAMP;
      return InsertEscape;
    default:
      return InsertNone;
  }
}

bool hasExponent(const unsigned short* t, ZUSIZE_T n) {
  for (ZUSIZE_T i = 0; i < n; i++)
    if (t[i] == 'E' || t[i] == 'e') return true;
  return false;
}

// Units from possibly unaligned UTF-16LE bytes.
void unitsOf(const void* bytes, ZUSIZE_T n, unsigned short* out) {
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  for (ZUSIZE_T i = 0; i < n; i++) out[i] = static_cast<unsigned short>(b[2 * i] | (b[2 * i + 1] << 8));
}

}  // namespace

int BaseStatement::textualBindParam(uint16_t param, const void* value, SQLLEN length) {
  BaseConnection* c = connection;
  BaseIPDRecord* p = param ? getParam(param) : nullptr;
  TextBinding* r = dynamic_cast<TextBinding*>(executionObject);
  if (!p || !sqlText || param > sqlText->markerOffsets.getCount() || (param > 1 && !r)) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  const bool graphicAsChar = c->hasCap(capGraphicAsChar);
  EscapeType kind = BASE_ESC_TIME;
  const Insertion how = insertionOf(p->type, graphicAsChar, &kind);
  // Inserting nothing would take the marker away and reshape the statement.
  if (how == InsertNone && length != SQL_NULL_DATA) {
    addOdbcError(BASE_ERR_RESTRICTED_TYPE);
    return 1;
  }
  if (param == 1) {
    delete executionObject;
    executionObject = nullptr;
    derivedText.unInitialize();
    r = new TextBinding(this);
    if (!r) {
      ramAddMemoryError();
      return 1;
    }
    if (r->start(sqlText->data, sqlText->length)) {
      delete r;
      return 1;
    }
    executionObject = r;
  }
  const ZUSIZE_T marker = sqlText->markerOffsets.valueAt(static_cast<ZUSIZE_T>(param - 1));
  const ZUSIZE_T done = r->consumed();
  if (marker < done || marker - done >= r->length) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  if (marker > done && (baseReserve(r, marker - done) || r->concat(r->data, marker - done))) return 1;
  r->advance(marker - done + 1);

  if (length == SQL_NULL_DATA) {
    static const unsigned short kNull[] = {'N', 'U', 'L', 'L'};
    return r->concat(kNull, 4);
  }

  const int16_t cType = p->getCType();
  const BaseCvtSettings cfg = baseCvtSettings(this);
  if (length == SQL_NTS) {
    if (cType == SQL_C_WCHAR) {
      const unsigned char* b = static_cast<const unsigned char*>(value);
      SQLLEN n = 0;
      while (b[2 * n] || b[2 * n + 1]) n++;
      length = n * 2;
    } else {
      length = static_cast<SQLLEN>(strlen(static_cast<const char*>(value)));
    }
  }

  unsigned char stackBuffer[kWorkBytes];
  unsigned char* work = stackBuffer;
  unsigned long workBytes = kWorkBytes;
  ZUSIZE_T units = 0;
  if (how == InsertQuoted && cType == SQL_C_WCHAR && cfg.wcharCodePage == kUtf16Le) {
    // Already the text's own form: only the parameter's length applies.
    units = static_cast<ZUSIZE_T>(length / 2);
    if (p->length > 0 && units > static_cast<ZUSIZE_T>(p->length)) {
      if (!cfg.odbc2) {
        addOdbcError(BASE_ERR_STRING_TRUNCATED);
        return 1;
      }
      addOdbcWarning(BASE_WARN_TRUNCATED);
      units = static_cast<ZUSIZE_T>(p->length);
    }
    if (units * 2 > workBytes) workBytes = static_cast<unsigned long>(units * 2);
  } else if ((cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY) && length > kLongValue) {
    // Hexadecimal text of binary data takes four bytes per byte.
    workBytes = static_cast<unsigned long>(length) * 4 + 4;
  }
  if (workBytes > kWorkBytes) {
    work = static_cast<unsigned char*>(ramMalloc(workBytes));
    if (!work) {
      ramAddMemoryError();
      return 1;
    }
  }
  struct Release {
    unsigned char* block;
    unsigned char* own;
    ~Release() {
      if (block != own) ramFree(block);
    }
  } release{work, stackBuffer};

  if (units) {
    unitsOf(value, units, reinterpret_cast<unsigned short*>(work));
  } else if (!(how == InsertQuoted && cType == SQL_C_WCHAR && cfg.wcharCodePage == kUtf16Le)) {
    // Dates and times given as text go through here too: only the
    // canonical literal of a valid value reaches the statement.
    const int32_t savedCodePage = p->codePage;
    const uint8_t savedFlags = c->driverFlags;
    p->codePage = kUtf16Le;
    c->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    const unsigned long size = static_cast<unsigned long>(
        baseSqlTypeIn(VELTR_SqlCharacterOrBinary, p->type) ? p->length : static_cast<SQLLEN>(p->precision));
    long written = 0;
    const int failed = convertCToInternal(this, cfg, cType, size, p->scale,
                                          (p->flags & BaseRecord::FlagUnsigned) ? 1 : 0, value,
                                          static_cast<long>(length), p->type, IT_CHAR, p->codePage, work, &written,
                                          workBytes, static_cast<uint16_t>(p->paramNumber > 0 ? p->paramNumber : 0));
    p->codePage = savedCodePage;
    c->driverFlags = savedFlags;
    if (failed) return 1;
    units = static_cast<ZUSIZE_T>(written / 2);
  }
  unsigned short* text = reinterpret_cast<unsigned short*>(work);

  static const unsigned short kBlank = ' ';
  switch (how) {
    case InsertQuoted: {
      const unsigned short quote = c->quoteChars[0] ? c->quoteChars[0] : 0x27;
      return baseReserve(r, units * 2 + 2) || r->addQuotedChars(text, units, quote);
    }
    case InsertFloat:
      if (units > 9 && !hasExponent(text, units)) {
        if (units + 2 > workBytes / 2) return 1;
        text[units++] = 'E';
        text[units++] = '0';
      }
      // fallthrough
    case InsertNumber:
      return baseReserve(r, units + 2) || r->concat(&kBlank, 1) || r->concat(text, units) || r->concat(&kBlank, 1);
    case InsertEscape: {
      // The literal becomes the unread text right before the rest, where
      // the connection's hook reads its argument.
      if (baseReserve(r, units * 2 + 64) || r->concat(text, units)) return 1;
      const ZUSIZE_T mark = r->writePos - units;
      baseGiveBack(r, mark);
      const ZUSIZE_T after = r->length - units;
      if (c->expandNativeEscapeW(r, units, kind, BASE_FN_NONE)) return 1;
      if (r->length > after) r->advance(r->length - after);
      return 0;
    }
    default:
      return 0;
  }
}
