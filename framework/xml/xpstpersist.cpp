// The XML record-set writer.
#include "xpstpersist.h"

#include <errno.h>
#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "bosfile.h"
#include "zuerror.h"
#include "zuhex.h"
#include "zumemory.h"
#include "zudatastream.h"
#include "zutmpfile.h"

namespace {

// The record-set vocabulary's own namespace; the schema names are those of
// the 1999 schema draft the layout was made for.
#define XPST_RS "urn:wdbase:xml-recordset"
#define XPST_XSD "http://www.w3.org/1999/XMLSchema"
#define XPST_XSI "http://www.w3.org/1999/XMLSchema-instance"

// Opening of a document that carries its own schema. The text stops inside the quoted
// schemaLocation value, the base name and extension go in next, and the second part begins with
// the closing quote.
const char szSCHEMA_START_TEXT_EMBED1[] =
    "<table xmlns=\"" XPST_XSD "\"\n"
    "       xmlns:xsi=\"" XPST_XSI "\"\n"
    "       xmlns:rs =\"" XPST_RS "\"\n"
    "       targetNamespace=\"" XPST_RS "\"\n"
    "       xsi:schemaLocation=\"" XPST_RS " ";
const char szSCHEMA_START_TEXT_EMBED2[] =
    "\">\n"
    "    <schema elementFormDefault=\"qualified\"\n"
    "            attributeFormDefault=\"qualified\">\n"
    "        <element name=\"table\" type=\"rs:tableType\"/>\n"
    "        <complexType name=\"tableType\">\n"
    "            <element ref=\"schema\"/>\n"
    "            <element name=\"data\" type=\"rs:dataType\"/>\n"
    "        </complexType>\n"
    "        <complexType name=\"dataType\">\n"
    "            <element name=\"record\" minOccurs=\"0\" maxOccurs=\"unbounded\" type=\"rs:recordType\"/>\n"
    "        </complexType>\n"
    "        <complexType name=\"recordType\">\n";
const char szSCHEMA_END_TEXT_EMBED[] =
    "        </complexType>\n"
    "    </schema>\n";
const char szTABLE_START_TEXT_EMBED[] = "    <data>\n";
const char szTABLE_END_TEXT_EMBED[] =
    "    </data>\n"
    "</table>\n";
// These are the pieces for a schema in a file of its own, where the document refers to it by name.
// The document's opening is again split around the file name.
const char szSCHEMA_START_TEXT_EXT[] =
    "<schema targetNamespace=\"" XPST_RS "\"\n"
    "xmlns=\"" XPST_XSD "\"\n"
    "xmlns:rs=\"" XPST_RS "\"\n"
    "elementFormDefault=\"qualified\"\n"
    "attributeFormDefault=\"qualified\">\n"
    "<element name=\"table\" type=\"rs:tableType\"/>\n"
    "<complexType name=\"tableType\">\n"
    "<element name=\"record\" minOccurs=\"0\" maxOccurs=\"unbounded\" type=\"rs:recordType\"/>\n"
    "</complexType>\n"
    "<complexType name=\"recordType\">\n";
const char szSCHEMA_END_TEXT_EXT[] =
    "</complexType>\n"
    "</schema>\n";
const char szTABLE_START_TEXT_EXT1[] =
    "<table xmlns =\"" XPST_RS "\"\n"
    "xmlns:xsi=\"" XPST_XSI "\"\n"
    "xsi:schemaLocation=\"" XPST_RS " ";
const char szTABLE_START_TEXT_EXT2[] = "\">\n";
const char szTABLE_END_TEXT_EXT[] = "</table>\n";

const char XPST_XML_EXT[] = "xml";
const char XPST_SCHEMA_EXT[] = "xsd";
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
const char kBlanks[] = "                                                                ";

const uint32_t kSpoolWindow = 32768;

// Posts the error and appends the column's name to it. It reads desc->name, so callers post before
// reset() frees the descriptions.
ZuError& columnError(uint16_t number, const XML_PERSIST_COL_DESC* desc) {
  ZuError* e = addError(number);
  static const unsigned short kEmpty[1] = {0};
  return *e << (desc && desc->name ? desc->name : kEmpty);
}

bool nameStart(uint32_t c) {
  // The characters that may begin an XML name, without the colon: in a document with namespaces a
  // colon would split the name into prefix and local part, so it gets encoded instead.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool nameChar(uint32_t c) {
  return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Writes one code point as UTF-8 without a terminator and returns the 1 to 4 bytes used; out needs
// room for 4. For example U+20AC gives E2 82 AC. Surrogates must be dealt with before, as
// XPstName::set does.
size_t putUtf8(char* out, uint32_t c) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Characters an attribute value or element text must not hold as they are.
const char* entityOf(unsigned char c) {
  switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
  }
}

// XML 1.0 has no form at all for the other control characters.
bool forbiddenControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// The file name part of path and, inside it, where its extension starts.
void splitName(const char* path, size_t* dirLen, const char** base, size_t* baseLen) {
  // Splits at the last slash and the last dot: "/data/a.b.xml" gives dirLen 6 and a base "a.b.xml"
  // with baseLen 3, that is "a.b". A dot at the very start of the name does not begin an
  // extension, so ".xml" counts whole.
  const char* slash = strrchr(path, '/');
  *dirLen = slash ? static_cast<size_t>(slash - path) + 1 : 0;
  *base = path + *dirLen;
  const char* dot = strrchr(*base, '.');
  *baseLen = dot && dot != *base ? static_cast<size_t>(dot - *base) : strlen(*base);
}

// Attribute-value escaping into a bounded buffer; false when it does not fit.
bool escapeInto(char* out, size_t size, const char* text, size_t length, size_t* written) {
  size_t n = 0;
  for (size_t i = 0; i < length; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A forbidden control character makes the whole text fail, since it cannot be written even as
    // an entity.
    if (forbiddenControl(c)) return false;
    const char* entity = entityOf(c);
    const size_t add = entity ? strlen(entity) : 1;
    // The >= keeps one byte back for the terminator written after the loop.
    if (n + add >= size) return false;
    if (entity) memcpy(out + n, entity, add);
    else out[n] = static_cast<char>(c);
    n += add;
  }
  out[n] = 0;
  *written = n;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- names

XPstName::~XPstName() {
  // data points either at the built-in buffer or at a heap block; only the latter may be deleted.
  if (data != stack) delete[] data;
}

// Turns a column name into an XML element name. Characters not allowed at their place become
// _xHHHH_ in hex: "Order ID" gives "Order_x0020_ID" and "1st" gives "_x0031_st". An empty or null
// name gives "_". It may be called again on the same object, as the earlier buffer is released
// first. On failure length is left at 0.
bool XPstName::set(const unsigned short* name) {
  if (data != stack) delete[] data;
  data = stack;
  size = 0;
  size_t units = 0;
  while (name && name[units]) units++;
  // _xHHHHHH_ is at most 10 bytes per unit.
  const size_t need = units * 10 + 8;
  if (need > sizeof stack) {
    data = new (std::nothrow) char[need];
    if (!data) {
      // Points back at the built-in buffer so that the destructor does not delete a null or stale
      // block as its own.
      data = stack;
      addError(XPST_ERR_MEMORY);
      return false;
    }
  }
  size_t n = 0;
  for (size_t i = 0; i < units; i++) {
    uint32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      // A surrogate pair becomes one code point and uses up two units: D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      i++;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A lone surrogate has no UTF-8 form, so the name is refused rather than altered.
      addError(XPST_ERR_UTF8);
      return false;
    }
    // The test depends on n, the output so far, because digits, '-' and '.' are allowed in a name
    // but not as its first character.
    const bool ok = n == 0 ? nameStart(c) : nameChar(c);
    // "_x" would read as the start of an encoded character.
    const bool escapeLead = c == '_' && i + 1 < units && name[i + 1] == 'x';
    if (ok && !escapeLead) {
      n += putUtf8(data + n, c);
    } else {
      // The limit 11 covers the longest form, nine characters and the terminator. Six digits are
      // used above 0xFFFF; an underscore before 'x' becomes _x005F_, so "a_xb" gives "a_x005F_xb".
      n += static_cast<size_t>(snprintf(data + n, 11, c > 0xFFFF ? "_x%06X_" : "_x%04X_", c));
    }
  }
  if (n == 0) data[n++] = '_';
  data[n] = 0;
  size = n;
  return true;
}

// ---------------------------------------------------------------- output

bool XPstOut::write(const void* bytes, size_t n) {
  // Bytes collect in the buffer and go to the file when it is full and more are waiting. The tail
  // therefore stays in memory until flush(), which endXml() calls before the file is closed.
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  while (n) {
    if (used == sizeof buffer && !flush()) return false;
    size_t step = sizeof buffer - used;
    if (step > n) step = n;
    memcpy(buffer + used, p, step);
    used += step;
    p += step;
    n -= step;
  }
  return true;
}

bool XPstOut::flush() {
  if (!used) return true;
  // On failure used keeps its value, so the bytes still count as unwritten.
  if (bosFileWrite(fd, -1, buffer, static_cast<uint32_t>(used))) return false;
  used = 0;
  return true;
}

// ---------------------------------------------------------------- numbers

size_t convertFloat(unsigned char* out, double value, int isFloat) {
  // Formats a double in its shortest plain or exponent form with up to 7 digits for a REAL and 15
  // for a DOUBLE, and returns the length without the terminator. limit is the longest plain form
  // accepted, 9 or 17 characters; anything longer goes to exponent form.
  const int digits = isFloat ? 7 : 15;
  const int limit = digits + 2;
  char d[40];
  int point = 0, negative = 0;
  if (ecvt_r(value, digits, &point, &negative, d, sizeof d) != 0 || !(d[0] >= '0' && d[0] <= '9')) {
    // Infinities and NaN have no digits.
    const char* t = value != value ? "NaN" : value < 0 ? "-INF" : "INF";
    size_t n = strlen(t);
    memcpy(out, t, n + 1);
    return n;
  }
  const char* first = d;
  // Leading zeros are dropped and the decimal point moves with them, so first always starts at a
  // significant digit and point still counts from there.
  while (*first == '0' || *first == ' ') {
    first++;
    point--;
  }
  size_t count = strlen(first);
  while (count && first[count - 1] == '0') count--;
  char* w = reinterpret_cast<char*>(out);
  // No digit is left once the zeros are stripped: the value is zero.
  if (count == 0) {
    memcpy(w, "0", 2);
    return 1;
  }
  const int n = static_cast<int>(count);
  int fixedLength = negative ? 1 : 0;
  // Length of the plain form by where the point falls. 0.001 has the digit "1" and point -2: 1 + 2
  // + 1 = 4 for ".001". 1.5 has "15" and point 1: 2 + 1 = 3. 1e20 has "1" and point 21: 21, over
  // the limit of 17.
  if (point <= 0) fixedLength += 1 - point + n;
  else if (point >= n) fixedLength += point;
  else fixedLength += n + 1;
  size_t len = 0;
  if (fixedLength <= limit) {
    if (negative) w[len++] = '-';
    for (int i = 0; i < point; i++) w[len++] = i < n ? first[i] : '0';
    // A value below 1 is written without a zero before the point, as in ".5"; the zeros between
    // point and digits number -point.
    if (point < n) {
      w[len++] = '.';
      for (int i = point; i < 0; i++) w[len++] = '0';
      for (int i = point > 0 ? point : 0; i < n; i++) w[len++] = first[i];
    }
    if (len == 0) w[len++] = '0';
    w[len] = 0;
    return len;
  }
  char exponent[8];
  // One digit stands before the point in this form, so the exponent is point - 1: for 1e20 that is
  // 21 - 1, giving "1E20".
  const int elen = snprintf(exponent, sizeof exponent, "%d", point - 1);
  if (negative) w[len++] = '-';
  w[len++] = first[0];
  // Keeps mantissa, 'E' and exponent within 22 characters. With the longest exponent, such as
  // -308, room is 17, which still holds a sign, a point and 15 digits.
  const size_t room = static_cast<size_t>(22 - (elen + 1));
  if (n > 1) {
    w[len++] = '.';
    for (int i = 1; i < n && len < room; i++) w[len++] = first[i];
  }
  w[len++] = 'E';
  memcpy(w + len, exponent, static_cast<size_t>(elen) + 1);
  return len + static_cast<size_t>(elen);
}

int ConvertDataToString(const XML_PERSIST_COL_DESC* desc, const unsigned char* data, int64_t length,
                        const unsigned char** text, size_t* textLength, unsigned char** owned,
                        unsigned char* scratch) {
  *owned = nullptr;
  *text = scratch;
  *textLength = 0;
  // Turns one spooled value into element text and returns 1, or 0 on failure. The result lies in
  // scratch (at least 64 bytes), in data itself, or in a new block returned through owned, which
  // the caller deletes. NULL, length -1, is not accepted here; addColumn deals with it before.
  // Some failures post no error of their own, and appendRowData then posts the column error.
  if (length < 0 || (length > 0 && !data)) return 0;
  const size_t size = static_cast<size_t>(length);
  char* s = reinterpret_cast<char*>(scratch);
  const bool isUnsigned = desc->isUnsigned != 0;
  // A value shorter than its C type is refused before it is read; extra bytes behind it are
  // ignored.
  auto fits = [&](size_t need) { return size >= need; };
  switch (desc->sqlType) {
    case SQL_TINYINT:
      // The same byte reads by the column's sign: 0xFF is "255" unsigned and "-1" signed. The
      // wider integers follow the same rule.
      if (!fits(1)) return 0;
      *textLength = static_cast<size_t>(isUnsigned ? snprintf(s, 32, "%u", data[0])
                                                   : snprintf(s, 32, "%d", static_cast<signed char>(data[0])));
      return 1;
    case SQL_SMALLINT: {
      if (!fits(2)) return 0;
      uint16_t v;
      // Copied rather than cast, as the value buffer is plain bytes and promises no alignment for
      // the type.
      memcpy(&v, data, 2);
      *textLength = static_cast<size_t>(isUnsigned ? snprintf(s, 32, "%u", v)
                                                   : snprintf(s, 32, "%d", static_cast<int16_t>(v)));
      return 1;
    }
    case SQL_INTEGER: {
      if (!fits(4)) return 0;
      uint32_t v;
      memcpy(&v, data, 4);
      *textLength = static_cast<size_t>(isUnsigned ? snprintf(s, 32, "%u", v)
                                                   : snprintf(s, 32, "%d", static_cast<int32_t>(v)));
      return 1;
    }
    case SQL_BIGINT: {
      if (!fits(8)) return 0;
      uint64_t v;
      memcpy(&v, data, 8);
      *textLength = static_cast<size_t>(isUnsigned ? snprintf(s, 32, "%llu", static_cast<unsigned long long>(v))
                                                   : snprintf(s, 32, "%lld", static_cast<long long>(v)));
      return 1;
    }
    case SQL_BIT:
      if (!fits(1)) return 0;
      *textLength = data[0] ? 4 : 5;
      memcpy(s, data[0] ? "true" : "false", *textLength + 1);
      return 1;
    case SQL_REAL: {
      if (!fits(4)) return 0;
      float v;
      memcpy(&v, data, 4);
      *textLength = convertFloat(scratch, v, 1);
      return 1;
    }
    case SQL_FLOAT:
    case SQL_DOUBLE: {
      if (!fits(8)) return 0;
      double v;
      memcpy(&v, data, 8);
      *textLength = convertFloat(scratch, v, 0);
      return 1;
    }
    case SQL_TYPE_DATE: {
      if (!fits(sizeof(SQL_DATE_STRUCT))) return 0;
      SQL_DATE_STRUCT v;
      memcpy(&v, data, sizeof v);
      *textLength = static_cast<size_t>(snprintf(s, 64, "%04d-%02d-%02d", v.year, v.month, v.day));
      return 1;
    }
    case SQL_TYPE_TIME: {
      if (!fits(sizeof(SQL_TIME_STRUCT))) return 0;
      SQL_TIME_STRUCT v;
      memcpy(&v, data, sizeof v);
      *textLength = static_cast<size_t>(snprintf(s, 64, "%02d:%02d:%02d", v.hour, v.minute, v.second));
      return 1;
    }
    case SQL_TYPE_TIMESTAMP: {
      if (!fits(sizeof(SQL_TIMESTAMP_STRUCT))) return 0;
      SQL_TIMESTAMP_STRUCT v;
      memcpy(&v, data, sizeof v);
      *textLength = static_cast<size_t>(snprintf(s, 64, "%04d-%02d-%02dT%02d:%02d:%02d", v.year, v.month, v.day,
                                                 v.hour, v.minute, v.second));
      return 1;
    }
    case SQL_CHAR:
    case SQL_WCHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
      size_t specials = 0;
      // The first pass refuses characters XML cannot hold and counts those needing an entity, so
      // that text without any can be passed on without a copy.
      for (size_t i = 0; i < size; i++) {
        if (forbiddenControl(data[i])) return 0;
        if (entityOf(data[i])) specials++;
      }
      size_t pad = 0;
      // Fixed-length columns are filled with blanks up to their declared length: "ab" in a CHAR(5)
      // gets pad 3 and comes out as "ab" and three blanks.
      if ((desc->sqlType == SQL_CHAR || desc->sqlType == SQL_WCHAR) && desc->length > 0 &&
          size < static_cast<size_t>(desc->length))
        pad = static_cast<size_t>(desc->length) - size;
      // The common case: text points straight into the caller's data, so it stays valid only as
      // long as that buffer does.
      if (!specials && !pad) {
        *text = data;
        *textLength = size;
        return 1;
      }
      // The longest entity has 6 bytes, so 6 per special character is enough; the special itself
      // is already counted in size.
      unsigned char* b = new (std::nothrow) unsigned char[size + pad + 6 * specials + 1];
      if (!b) {
        addError(XPST_ERR_MEMORY);
        return 0;
      }
      size_t n = 0;
      for (size_t i = 0; i < size; i++) {
        if (const char* e = entityOf(data[i])) {
          const size_t el = strlen(e);
          memcpy(b + n, e, el);
          n += el;
        } else {
          b[n++] = data[i];
        }
      }
      memset(b + n, ' ', pad);
      n += pad;
      *owned = b;
      *text = b;
      *textLength = n;
      return 1;
    }
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: {
      // Two hex digits per byte. A fixed BINARY is filled with zero digits to its declared length:
      // the bytes 12 34 in a BINARY(4) give digits = 8 and the text "12340000".
      size_t digits = 2 * size;
      if (desc->sqlType == SQL_BINARY && desc->length > 0 && digits < 2 * static_cast<size_t>(desc->length))
        digits = 2 * static_cast<size_t>(desc->length);
      if (size > 0x7FFFFFFF) return 0;
      unsigned char* b = new (std::nothrow) unsigned char[digits + 1];
      if (!b) {
        addError(XPST_ERR_MEMORY);
        return 0;
      }
      hexifyHuge(b, data, static_cast<ZUSIZE_T>(size));
      memset(b + 2 * size, '0', digits - 2 * size);
      *owned = b;
      *text = b;
      *textLength = digits;
      return 1;
    }
    default:
      addError(XPST_ERR_SQL_TYPE);
      return 0;
  }
}

// ---------------------------------------------------------------- spools

XPstTempData::~XPstTempData() { destroyTempFiles(); }

void XPstTempData::destroyTempFiles() {
  // Spools passed in by a caller stay the caller's; only those created by initialize() are
  // deleted. The pointers are nulled in both cases, so a second call does nothing.
  if (ownsSpools) {
    delete dataSpool;
    delete offsetsSpool;
    delete lengthsSpool;
  }
  dataSpool = offsetsSpool = lengthsSpool = nullptr;
  ownsSpools = 0;
}

int XPstTempData::initialize(ZuTmpFile* data, ZuTmpFile* offsets, ZuTmpFile* lengths, uint32_t dSize,
                             uint32_t oSize, uint32_t lSize) {
  // Works in two ways. With all three spools given it borrows them for reading, and the sizes tell
  // where the entries end. With none given it creates empty spools of its own for writing. A
  // mixture is refused. Whatever the object held before is released first, so it can be set up
  // again.
  destroyTempFiles();
  dataPos = lengthsPos = offsetsPos = 0;
  if (data || offsets || lengths) {
    if (!data || !offsets || !lengths) return 0;
    dataSpool = data;
    offsetsSpool = offsets;
    lengthsSpool = lengths;
    dataSize = dSize;
    offsetsSize = oSize;
    lengthsSize = lSize;
    readMode = 1;
    return 1;
  }
  dataSize = offsetsSize = lengthsSize = 0;
  readMode = 0;
  dataSpool = new ZuTmpFile(kSpoolWindow, 1);
  offsetsSpool = new ZuTmpFile(kSpoolWindow, 1);
  lengthsSpool = new ZuTmpFile(kSpoolWindow, 1);
  ownsSpools = 1;
  if (!dataSpool || !offsetsSpool || !lengthsSpool) {
    destroyTempFiles();
    addError(XPST_ERR_MEMORY);
    return 0;
  }
  return 1;
}

int XPstTempData::setNextColumnData(const void* value, int64_t length) {
  // Once reading has begun nothing more can be added, because both directions share the same
  // positions.
  if (readMode || !dataSpool) return 0;
  if (length < -1 || length > 0x7FFFFFFF || (length > 0 && !value)) {
    addError(XPST_ERR_ARGUMENT);
    return 0;
  }
  const uint32_t bytes = length > 0 ? static_cast<uint32_t>(length) : 0;
  // The spools address 32 bits: a sum past them fails instead of wrapping.
  if (uint64_t(dataPos) + bytes > 0xFFFFFFFFu || uint64_t(offsetsPos) + 4 > 0xFFFFFFFFu ||
      uint64_t(lengthsPos) + 4 > 0xFFFFFFFFu) {
    addError(ZU_ERR_STORE_FULL);
    return 0;
  }
  // Each value takes one 4-byte entry in the offsets spool, one in the lengths spool, and its
  // bytes in the data spool. Values of 5 bytes, NULL and 3 bytes store offsets 0, 5, 5 and lengths
  // 5, -1, 3, and leave dataPos at 8. NULL and empty add no bytes but differ by length, -1 against
  // 0.
  const uint32_t offset = dataPos;
  const int32_t stored = static_cast<int32_t>(length);
  if (offsetsSpool->tmpWrite(offsetsPos, &offset, 4) || lengthsSpool->tmpWrite(lengthsPos, &stored, 4)) return 0;
  if (bytes && dataSpool->writeHuge(dataPos, value, bytes)) return 0;
  // The positions move on only after all writes succeeded, so a failed call leaves the sizes at
  // the last complete value.
  offsetsPos += 4;
  lengthsPos += 4;
  dataPos += bytes;
  offsetsSize = offsetsPos;
  lengthsSize = lengthsPos;
  dataSize = dataPos;
  return 1;
}

int XPstTempData::getNextColumnData(unsigned char** value, int64_t* length) {
  *value = nullptr;
  *length = 0;
  if (!dataSpool) return 0;
  // The first read after writing goes back to the start and ends the writing phase; values come
  // out in the order they went in.
  if (!readMode) {
    readMode = 1;
    dataPos = offsetsPos = lengthsPos = 0;
  }
  // The end of the entries returns 0 without posting an error; the callers post
  // XPST_ERR_READ_VALUE.
  if (uint64_t(offsetsPos) + 4 > offsetsSize || uint64_t(lengthsPos) + 4 > lengthsSize) return 0;
  uint32_t offset = 0;
  int32_t stored = 0;
  if (offsetsSpool->tmpRead(offsetsPos, &offset, 4) || lengthsSpool->tmpRead(lengthsPos, &stored, 4)) return 0;
  // Entries read back from a loaded file are checked like any input.
  if (stored < -1 || (stored > 0 && uint64_t(offset) + uint32_t(stored) > dataSize)) return 0;
  // NULL and empty values succeed with *value null, and only the length tells them apart. Any
  // other value gets a new buffer that passes to the caller, who frees it with delete[].
  if (stored > 0) {
    unsigned char* b = new (std::nothrow) unsigned char[static_cast<size_t>(stored)];
    if (!b) {
      addError(XPST_ERR_MEMORY);
      return 0;
    }
    if (dataSpool->readHuge(offset, b, static_cast<uint32_t>(stored))) {
      delete[] b;
      return 0;
    }
    *value = b;
  }
  offsetsPos += 4;
  lengthsPos += 4;
  *length = stored;
  return 1;
}

namespace {
const uint32_t kChunk = 65536;

int copyToFile(ZuTmpFile* spool, uint32_t size, const char* name) {
  if (!size || !name) return 0;
  // The file is readable and writable by its owner alone, an existing one is cut to nothing, and a
  // symbolic link as the last part of the name makes the open fail.
  int fd = bosMoveAboveStd(open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd < 0) {
    bosMapError(errno, name);
    return 0;
  }
  unsigned char* chunk = new (std::nothrow) unsigned char[kChunk];
  int ok = chunk != nullptr;
  for (uint32_t at = 0; ok && at < size;) {
    // Copies in steps of at most kChunk, so memory use does not grow with the spool: 150000 bytes
    // go as 65536, 65536 and 18928.
    const uint32_t n = size - at < kChunk ? size - at : kChunk;
    ok = !spool->tmpRead(at, chunk, n) && !bosFileWrite(fd, -1, chunk, n);
    at += n;
  }
  delete[] chunk;
  ::close(fd);
  return ok;
}

int copyFromFile(ZuTmpFile* spool, const char* name, uint32_t* size) {
  char path[BOS_NAME_SIZE];
  if (!name || strlen(name) >= sizeof path) return 0;
  memcpy(path, name, strlen(name) + 1);
  int fd = -1;
  if (bosFileOpen(path, 0, &fd)) return 0;
  unsigned char* chunk = new (std::nothrow) unsigned char[kChunk];
  int ok = chunk != nullptr;
  uint64_t at = 0;
  for (;;) {
    if (!ok) break;
    uint32_t got = 0;
    if (bosFileRead(fd, -1, chunk, kChunk, &got)) ok = 0;
    // A read of zero bytes is the end of the file; an empty file therefore succeeds with size 0.
    if (!ok || got == 0) break;
    // Positions in a spool have 32 bits, so a longer file is refused before the write offset could
    // wrap.
    if (at + got > 0xFFFFFFFFu) {
      addError(ZU_ERR_STORE_FULL);
      ok = 0;
      break;
    }
    ok = !spool->writeHuge(static_cast<uint32_t>(at), chunk, got);
    at += got;
  }
  delete[] chunk;
  bosFileClose(fd);
  *size = static_cast<uint32_t>(at);
  return ok;
}
}  // namespace

int XPstTempData::load(const char* dataFile, const char* offsetsFile, const char* lengthsFile) {
  if (!initialize(nullptr, nullptr, nullptr, 0, 0, 0)) return 0;
  uint32_t d = 0, o = 0, l = 0;
  if (!copyFromFile(dataSpool, dataFile, &d) || !copyFromFile(offsetsSpool, offsetsFile, &o) ||
      !copyFromFile(lengthsSpool, lengthsFile, &l))
    return 0;
  // Sizes are set once all three files are in. After a failed load they are still 0 from
  // initialize(), and getNextColumnData() finds no entries.
  dataSize = d;
  offsetsSize = o;
  lengthsSize = l;
  readMode = 1;
  dataPos = offsetsPos = lengthsPos = 0;
  return 1;
}

int XPstTempData::save(const char* dataFile, const char* offsetsFile, const char* lengthsFile) {
  if (!dataSpool) return 0;
  // Stops at the first file that fails, and copies by position without touching the read or write
  // state of this object.
  return copyToFile(dataSpool, dataSize, dataFile) && copyToFile(offsetsSpool, offsetsSize, offsetsFile) &&
         copyToFile(lengthsSpool, lengthsSize, lengthsFile);
}

// ---------------------------------------------------------------- writer

XPstPersist::~XPstPersist() { reset(); }

void XPstPersist::reset() {
  // Returns the writer to state 0 from any point, also half-way through a failed step. The
  // descriptions are freed while columnCount still tells how many names there are, and the files
  // are closed before they are removed. After a successful close() the temporary names are empty,
  // so nothing is unlinked.
  FreeColumnDesc(columns, columnCount);
  columns = nullptr;
  delete[] names;
  names = nullptr;
  columnCount = 0;
  closeTempFiles();
  deleteTempFiles();
  target[0] = 0;
  mode = 0;
  state = 0;
}

// Output sits under temporary names until close() renames it, so cancelling leaves the target as
// it was.
void XPstPersist::cancel() { reset(); }

int XPstPersist::initialize(const unsigned short* fileName, unsigned long m) {
  if (!fileName || !*fileName) {
    addError(XPST_ERR_ARGUMENT);
    return 1;
  }
  // state gives the order of calls: 0 before initialize(), 1 after it, 2 after describeColumns(),
  // and 0 again after close(), cancel() or a failed step. A call in the wrong state returns 2 and
  // leaves the writer as it is.
  if (state != 0) {
    addError(XPST_ERR_INITIALIZED);
    return 2;
  }
  if (zuGetUTF8StrFromUTF16Str(fileName, target, sizeof target) <= 0) {
    target[0] = 0;
    addError(XPST_ERR_ARGUMENT);
    return 1;
  }
  mode = static_cast<int>(m);
  // createTempFiles() posts its own error and resets the writer on each failure.
  if (!createTempFiles()) return 1;
  state = 1;
  return 0;
}

int XPstPersist::createTempFiles() {
  size_t dirLen, baseLen;
  const char* base;
  // The temporary files are created in the target's own directory, because a rename replaces a
  // file in one step only within one file system.
  splitName(target, &dirLen, &base, &baseLen);
  char dir[BOS_NAME_SIZE];
  memcpy(dir, target, dirLen);
  dir[dirLen] = 0;
  document = new (std::nothrow) XPstOut;
  if (!document) {
    addError(XPST_ERR_MEMORY);
    reset();
    return 0;
  }
  if (int err = bosCreateUniqueFile(dir, "xps", ".xml", tempDocument, sizeof tempDocument, &document->fd)) {
    // Without a created file the name must be empty, or reset() would try to unlink it.
    tempDocument[0] = 0;
    bosMapError(err, target);
    addError(XPST_ERR_CREATE_DOCUMENT);
    reset();
    return 0;
  }
  if (mode != 2) {
    // Outside mode 2 both pointers name the same output, so the schema text lands in the document
    // itself. Code that closes, flushes or deletes must compare the two to avoid doing it twice.
    schema = document;
    return 1;
  }
  schema = new (std::nothrow) XPstOut;
  if (!schema) {
    addError(XPST_ERR_MEMORY);
    reset();
    return 0;
  }
  if (int err = bosCreateUniqueFile(dir, "xps", ".xsd", tempSchema, sizeof tempSchema, &schema->fd)) {
    tempSchema[0] = 0;
    bosMapError(err, target);
    addError(XPST_ERR_CREATE_SCHEMA);
    reset();
    return 0;
  }
  return 1;
}

void XPstPersist::closeTempFiles() {
  // The comparison needs document still in place, so a separate schema goes first and the document
  // last.
  if (schema && schema != document) {
    if (schema->fd > 0) ::close(schema->fd);
    delete schema;
  }
  schema = nullptr;
  if (document) {
    if (document->fd > 0) ::close(document->fd);
    delete document;
  }
  document = nullptr;
}

void XPstPersist::deleteTempFiles() {
  if (tempDocument[0]) unlink(tempDocument);
  if (tempSchema[0]) unlink(tempSchema);
  tempDocument[0] = tempSchema[0] = 0;
}

// describeColumns() calls this for the document alone; a separate schema file starts directly with
// its schema element. The - 1 leaves out the string's terminator.
int XPstPersist::startXml(XPstOut* file) { return file->write(kDeclaration, sizeof kDeclaration - 1); }

// Pushes out the bytes that write() left in the buffer; without it the end of the file would be
// lost.
int XPstPersist::endXml(XPstOut* file) { return file->flush(); }

// Takes private copies of the descriptions, derives the element names, and writes everything that
// comes before the first record. The caller may free descs afterwards. Each failure past the state
// check resets the writer, so it cannot be continued.
int XPstPersist::describeColumns(XML_PERSIST_COL_DESC* descs, unsigned long count) {
  if (state != 1) {
    addError(XPST_ERR_DESCRIBE_STATE);
    return 2;
  }
  if (!descs || count == 0 || count > 0xFFFF) {
    addError(XPST_ERR_ARGUMENT);
    reset();
    return 1;
  }
  columns = new (std::nothrow) XML_PERSIST_COL_DESC[count]();
  names = new (std::nothrow) XPstName[count];
  if (!columns || !names) {
    addError(XPST_ERR_MEMORY);
    reset();
    return 1;
  }
  // Set before the loop so that reset() frees the names copied so far; the entries are zeroed, so
  // those not yet reached hold null.
  columnCount = static_cast<uint32_t>(count);
  for (unsigned long i = 0; i < count; i++) {
    columns[i] = descs[i];
    // The struct copy also took over the caller's name pointer. It is cleared at once, or reset()
    // after a failed allocation would free a name that belongs to the caller.
    columns[i].name = nullptr;
    size_t units = 0;
    while (descs[i].name && descs[i].name[units]) units++;
    columns[i].name = new (std::nothrow) unsigned short[units + 1];
    if (!columns[i].name) {
      addError(XPST_ERR_MEMORY);
      reset();
      return 1;
    }
    if (units) memcpy(columns[i].name, descs[i].name, units * 2);
    columns[i].name[units] = 0;
    if (!names[i].set(columns[i].name)) {
      // Posted before reset(), which frees the name the message takes.
      columnError(XPST_ERR_SCHEMA_COLUMN, &columns[i]);
      reset();
      return 1;
    }
  }
  if (!startXml(document)) {
    addError(XPST_ERR_DECLARATION);
    reset();
    return 1;
  }
  if (!startSchema()) {
    addError(XPST_ERR_SCHEMA_START);
    reset();
    return 1;
  }
  for (uint32_t i = 0; i < columnCount; i++) {
    if (!addSchemaColumn(&columns[i])) {
      columnError(XPST_ERR_SCHEMA_COLUMN, &columns[i]);
      reset();
      return 1;
    }
  }
  if (!endSchema()) {
    addError(XPST_ERR_SCHEMA_END);
    reset();
    return 1;
  }
  if (!startTable()) {
    addError(XPST_ERR_TABLE_START);
    reset();
    return 1;
  }
  // From here rows may be appended, in as many calls as needed, since appendRowData() leaves the
  // state at 2.
  state = 2;
  return 0;
}

int XPstPersist::appendRowData(ZuTmpFile& data, ZuTmpFile& offsets, ZuTmpFile& lengths, unsigned long rowCount,
                               uint32_t dataSize, uint32_t offsetsSize, uint32_t lengthsSize) {
  if (state != 2) {
    addError(XPST_ERR_STATE);
    return 2;
  }
  // The reader borrows the three spools, so its destructor leaves them to their owner. It starts
  // at their first entry on each call.
  XPstTempData reader;
  reader.initialize(&data, &offsets, &lengths, dataSize, offsetsSize, lengthsSize);
  // Values are stored row by row: 3 rows of 2 columns take 6 entries, and the third entry is the
  // first column of the second row. rowCount times columnCount entries must be there, or the save
  // fails with XPST_ERR_READ_VALUE.
  for (unsigned long row = 0; row < rowCount; row++) {
    if (!startRow()) {
      addError(XPST_ERR_ROW_START);
      reset();
      return 1;
    }
    for (uint32_t c = 0; c < columnCount; c++) {
      unsigned char* value = nullptr;
      int64_t length = 0;
      if (!reader.getNextColumnData(&value, &length)) {
        addError(XPST_ERR_READ_VALUE);
        reset();
        return 1;
      }
      const int ok = addColumn(&columns[c], value, length);
      // The value buffer came from the reader's array new and is null for NULL and empty values,
      // which delete[] accepts.
      delete[] value;
      if (!ok) {
        columnError(XPST_ERR_COLUMN_VALUE, &columns[c]);
        reset();
        return 1;
      }
    }
    if (!endRow()) {
      addError(XPST_ERR_ROW_END);
      reset();
      return 1;
    }
  }
  return 0;
}

int XPstPersist::close() {
  if (state != 2) {
    addError(XPST_ERR_STATE);
    return 2;
  }
  // Finishes in a fixed order: closing tags, flush and fsync of each file, close, then the
  // renames. A failure before the first rename removes the temporary files and leaves the target
  // untouched.
  if (!endTable()) {
    addError(XPST_ERR_TABLE_END);
    reset();
    return 1;
  }
  // Complete and on disk before either takes its final name.
  bool written = endXml(document) && fsync(document->fd) == 0;
  if (written && schema != document) written = endXml(schema) && fsync(schema->fd) == 0;
  if (!written) {
    if (errno) bosMapError(errno, target);
    addError(XPST_ERR_TABLE_END);
    reset();
    return 1;
  }
  closeTempFiles();
  // The old target stays until the new document takes its place in one step.
  if (int err = bosReplaceByRename(tempDocument, target)) {
    bosMapError(err, target);
    addError(XPST_ERR_RENAME_DOCUMENT);
    reset();
    return 1;
  }
  // The temporary name is gone after the rename; clearing it keeps reset() from unlinking anything
  // under it.
  tempDocument[0] = 0;
  if (mode == 2) {
    size_t dirLen, baseLen;
    const char* base;
    splitName(target, &dirLen, &base, &baseLen);
    char final[BOS_NAME_SIZE];
    // sizeof XPST_SCHEMA_EXT counts the terminator too, so the sum is directory, base name, dot,
    // "xsd" and the final zero.
    if (dirLen + baseLen + 1 + sizeof XPST_SCHEMA_EXT > sizeof final) {
      addError(XPST_ERR_RENAME_SCHEMA);
      reset();
      return 1;
    }
    memcpy(final, target, dirLen + baseLen);
    // The schema is named after the document: "/data/out.xml" gives "/data/out.xsd". This must
    // match the name that initialize() put into the document's schemaLocation.
    final[dirLen + baseLen] = '.';
    memcpy(final + dirLen + baseLen + 1, XPST_SCHEMA_EXT, sizeof XPST_SCHEMA_EXT);
    if (int err = bosReplaceByRename(tempSchema, final)) {
      bosMapError(err, final);
      addError(XPST_ERR_RENAME_SCHEMA);
      reset();
      return 1;
    }
    tempSchema[0] = 0;
  }
  reset();
  return 0;
}

int XPstPersist::startTag(XPstOut* file, const char* tag, size_t tagLength, unsigned long indent,
                          const XPstNamedValue* attributes, unsigned long count, int newline, int selfClosing) {
  // Built whole, then written in one piece.
  char text[512];
  size_t n = 0;
  // Leaves room for '<', '/', '>' and the newline around the indent and the name.
  bool ok = indent + tagLength + 4 < sizeof text;
  if (ok) {
    for (unsigned long i = 0; i < indent; i++) text[n++] = ' ';
    text[n++] = '<';
    memcpy(text + n, tag, tagLength);
    n += tagLength;
  }
  for (unsigned long i = 0; ok && i < count; i++) {
    const size_t nameLength = strlen(attributes[i].name);
    ok = n + nameLength + 3 < sizeof text;
    if (!ok) break;
    text[n++] = ' ';
    memcpy(text + n, attributes[i].name, nameLength);
    n += nameLength;
    text[n++] = '=';
    text[n++] = '"';
    size_t w = 0;
    // Attribute values are escaped here, so callers pass them raw. A value that does not fit or
    // holds a forbidden control character clears ok.
    ok = escapeInto(text + n, sizeof text - n, attributes[i].value, strlen(attributes[i].value), &w);
    n += w;
    ok = ok && n + 1 < sizeof text;
    if (ok) text[n++] = '"';
  }
  if (ok && n + 3 < sizeof text) {
    if (selfClosing) text[n++] = '/';
    text[n++] = '>';
    if (newline) text[n++] = '\n';
  } else {
    ok = false;
  }
  // A name longer than the text buffer goes out in pieces.
  if (!ok) {
    char* big = new (std::nothrow) char[indent + tagLength + 8];
    // Only a tag without attributes gets this second try, in a heap buffer sized for its name. A
    // tag with attributes that failed above ends with XPST_ERR_START_TAG.
    if (!big || count) {
      delete[] big;
      addError(XPST_ERR_START_TAG);
      return 0;
    }
    size_t m = 0;
    memset(big, ' ', indent);
    m = indent;
    big[m++] = '<';
    memcpy(big + m, tag, tagLength);
    m += tagLength;
    if (selfClosing) big[m++] = '/';
    big[m++] = '>';
    if (newline) big[m++] = '\n';
    const bool wrote = file->write(big, m);
    delete[] big;
    if (!wrote) addError(XPST_ERR_START_TAG);
    return wrote;
  }
  if (!file->write(text, n)) {
    addError(XPST_ERR_START_TAG);
    return 0;
  }
  return 1;
}

int XPstPersist::startTag(XPstOut* file, const char* tag, unsigned long indent, const XPstNamedValue* attributes,
                          unsigned long count, int newline, int selfClosing) {
  return startTag(file, tag, strlen(tag), indent, attributes, count, newline, selfClosing);
}

int XPstPersist::endTag(XPstOut* file, const char* tag, size_t tagLength, unsigned long indent, int newline) {
  char text[128];
  bool ok;
  // Short tags are built in one buffer. Longer ones are written in parts, the indent in runs no
  // longer than kBlanks, so a name of any length needs no allocation.
  if (indent + tagLength + 4 < sizeof text) {
    size_t n = 0;
    for (unsigned long i = 0; i < indent; i++) text[n++] = ' ';
    text[n++] = '<';
    text[n++] = '/';
    memcpy(text + n, tag, tagLength);
    n += tagLength;
    text[n++] = '>';
    if (newline) text[n++] = '\n';
    ok = file->write(text, n);
  } else {
    ok = true;
    for (unsigned long left = indent; ok && left;) {
      const unsigned long step = left < sizeof kBlanks - 1 ? left : sizeof kBlanks - 1;
      ok = file->write(kBlanks, step);
      left -= step;
    }
    ok = ok && file->write("</", 2) && file->write(tag, tagLength) && file->write(">", 1) &&
         (!newline || file->write("\n", 1));
  }
  if (!ok) addError(XPST_ERR_END_TAG);
  return ok;
}

int XPstPersist::setTagData(XPstOut* file, const char* text, size_t length) {
  // A length of 0 means that text is zero-terminated and is measured here. The text is written as
  // it stands, without escaping, which suits the fixed layout pieces passed in.
  if (!file->write(text, length ? length : strlen(text))) {
    addError(XPST_ERR_TAG_DATA);
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------- layout

XPstCorvanePersist::~XPstCorvanePersist() { delete[] builtOpening; }

int XPstCorvanePersist::initialize(const unsigned short* fileName, unsigned long m) {
  // Checked before the base class creates any file. After the base call has succeeded, each later
  // failure must reset() to remove the temporary files.
  if (m != 1 && m != 2) {
    addError(XPST_ERR_MODE);
    return 1;
  }
  if (fileName && m == 2) {
    // The schema file would take the document's own name.
    size_t n = 0;
    while (fileName[n]) n++;
    static const unsigned short kXsd[] = {'.', 'x', 's', 'd'};
    if (n >= 4 && !memcmp(fileName + n - 4, kXsd, sizeof kXsd)) {
      addError(XPST_ERR_ARGUMENT);
      return 1;
    }
  }
  // Passes on 2 when the writer was already initialized, and leaves that writer's state and files
  // alone.
  const int rc = XPstPersist::initialize(fileName, m);
  if (rc) return rc;
  size_t dirLen, baseLen;
  const char* base;
  splitName(target, &dirLen, &base, &baseLen);
  // The base name sits inside an attribute value.
  char escaped[BOS_NAME_SIZE * 6];
  size_t escapedLength = 0;
  // A name such as "a&b.xml" must appear as "a&amp;b" inside the quoted schemaLocation. A control
  // character in the name fails the call, as it has no escaped form.
  if (!escapeInto(escaped, sizeof escaped, base, baseLen, &escapedLength)) {
    addError(XPST_ERR_ARGUMENT);
    reset();
    return 1;
  }
  // The opening that holds the file name belongs to the document in both modes. In mode 1 it also
  // begins the embedded schema and names the document itself; in mode 2 it opens the table element
  // and names the .xsd file.
  const char* head = m == 1 ? szSCHEMA_START_TEXT_EMBED1 : szTABLE_START_TEXT_EXT1;
  const char* tail = m == 1 ? szSCHEMA_START_TEXT_EMBED2 : szTABLE_START_TEXT_EXT2;
  const char* ext = m == 1 ? XPST_XML_EXT : XPST_SCHEMA_EXT;
  // Head, escaped name, dot, extension, tail and terminator: exactly what the format below writes.
  const size_t size = strlen(head) + escapedLength + 1 + strlen(ext) + strlen(tail) + 1;
  delete[] builtOpening;
  builtOpening = new (std::nothrow) char[size];
  if (!builtOpening) {
    addError(XPST_ERR_MEMORY);
    reset();
    return 1;
  }
  snprintf(builtOpening, size, "%s%.*s.%s%s", head, static_cast<int>(escapedLength), escaped, ext, tail);
  // Mode 1 sends the built opening out as schemaStart, mode 2 as tableStart. The indents follow
  // the fixed text: records lie inside the data element in mode 1 and directly inside the table
  // element in mode 2.
  if (m == 1) {
    schemaStart = builtOpening;
    schemaEnd = szSCHEMA_END_TEXT_EMBED;
    tableStart = szTABLE_START_TEXT_EMBED;
    tableEnd = szTABLE_END_TEXT_EMBED;
    declarationIndent = 12;
    recordIndent = 8;
    columnIndent = 12;
  } else {
    schemaStart = szSCHEMA_START_TEXT_EXT;
    schemaEnd = szSCHEMA_END_TEXT_EXT;
    tableStart = builtOpening;
    tableEnd = szTABLE_END_TEXT_EXT;
    declarationIndent = 8;
    recordIndent = 4;
    columnIndent = 8;
  }
  return 0;
}

// schema and document are one output in mode 1 and two in mode 2, so these calls write either
// layout without asking for the mode.
int XPstCorvanePersist::startSchema() { return setTagData(schema, schemaStart, 0); }
int XPstCorvanePersist::endSchema() { return setTagData(schema, schemaEnd, 0); }
int XPstCorvanePersist::startTable() { return setTagData(document, tableStart, 0); }
int XPstCorvanePersist::endTable() { return setTagData(document, tableEnd, 0); }
int XPstCorvanePersist::startRow() { return startTag(document, "record", 6, recordIndent, nullptr, 0, 1, 0); }
int XPstCorvanePersist::endRow() { return endTag(document, "record", 6, recordIndent, 1); }

// Declares a column whose type needs limits. A VARCHAR(20) called NAME gives an element with
// name="NAME" around a simpleType with base="string", which holds a maxLength tag with value="20".
// Each facet's name becomes the tag and its value the tag's value attribute.
int XPstCorvanePersist::nestedDeclaration(XPstOut* file, const char* name, const char* minOccurs,
                                          const char* base, const XPstNamedValue* facets,
                                          unsigned long facetCount) {
  const XPstNamedValue element[] = {{"name", name}, {"minOccurs", minOccurs}};
  const XPstNamedValue simple[] = {{"base", base}};
  if (!startTag(file, "element", declarationIndent, element, 2, 1, 0)) return 0;
  if (!startTag(file, "simpleType", declarationIndent + 4, simple, 1, 1, 0)) return 0;
  for (unsigned long i = 0; i < facetCount; i++) {
    const XPstNamedValue value[] = {{"value", facets[i].value}};
    if (!startTag(file, facets[i].name, declarationIndent + 8, value, 1, 1, 1)) return 0;
  }
  return endTag(file, "simpleType", 10, declarationIndent + 4, 1) &&
         endTag(file, "element", 7, declarationIndent, 1);
}

int XPstCorvanePersist::addSchemaColumn(XML_PERSIST_COL_DESC* desc) {
  // The element name is found by position, so desc must point into this writer's own columns array
  // and not at the caller's descriptions.
  const XPstName& name = names[desc - columns];
  // A nullable column may be missing from a record, because addColumn() writes no element for
  // NULL; hence minOccurs 0.
  const char* minOccurs = desc->nullable == SQL_NO_NULLS ? "1" : "0";
  const bool u = desc->isUnsigned != 0;
  const char* simple = nullptr;
  switch (desc->sqlType) {
    case SQL_BIT: simple = "boolean"; break;
    case SQL_TINYINT: simple = u ? "unsignedByte" : "byte"; break;
    case SQL_SMALLINT: simple = u ? "unsignedShort" : "short"; break;
    case SQL_INTEGER: simple = u ? "unsignedInt" : "int"; break;
    case SQL_BIGINT: simple = u ? "unsignedLong" : "long"; break;
    case SQL_REAL: simple = "float"; break;
    case SQL_FLOAT:
    case SQL_DOUBLE: simple = "double"; break;
    case SQL_TYPE_DATE: simple = "date"; break;
    case SQL_TYPE_TIME: simple = "time"; break;
    case SQL_TYPE_TIMESTAMP: simple = "timeInstant"; break;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR: simple = "string"; break;
    default: break;
  }
  int ok;
  // Types without limits need one self-closing element; the others go through nestedDeclaration().
  if (simple) {
    const XPstNamedValue a[] = {{"name", name.text()}, {"minOccurs", minOccurs}, {"type", simple}};
    ok = startTag(schema, "element", declarationIndent, a, 3, 1, 1);
  } else {
    char length[16], precision[16], scale[16];
    snprintf(length, sizeof length, "%d", desc->length);
    snprintf(precision, sizeof precision, "%d", desc->precision);
    snprintf(scale, sizeof scale, "%d", desc->scale);
    switch (desc->sqlType) {
      case SQL_CHAR:
      case SQL_WCHAR:
      case SQL_VARCHAR:
      case SQL_WVARCHAR: {
        // CHAR and WCHAR declare an exact length, which is why ConvertDataToString() fills their
        // values up with blanks; the VARCHAR types declare a maximum.
        const bool fixed = desc->sqlType == SQL_CHAR || desc->sqlType == SQL_WCHAR;
        const XPstNamedValue f[] = {{fixed ? "length" : "maxLength", length}};
        ok = nestedDeclaration(schema, name.text(), minOccurs, "string", f, 1);
        break;
      }
      case SQL_NUMERIC:
      case SQL_DECIMAL: {
        const XPstNamedValue f[] = {{"precision", precision}, {"scale", scale}};
        ok = nestedDeclaration(schema, name.text(), minOccurs, "decimal", f, 2);
        break;
      }
      case SQL_BINARY:
      case SQL_VARBINARY: {
        // The hex encoding declared here is the form ConvertDataToString() writes for binary
        // values.
        const XPstNamedValue f[] = {{"encoding", "hex"},
                                    {desc->sqlType == SQL_BINARY ? "length" : "maxLength", length}};
        ok = nestedDeclaration(schema, name.text(), minOccurs, "binary", f, 2);
        break;
      }
      case SQL_LONGVARBINARY: {
        const XPstNamedValue f[] = {{"encoding", "hex"}};
        ok = nestedDeclaration(schema, name.text(), minOccurs, "binary", f, 1);
        break;
      }
      default:
        addError(XPST_ERR_SQL_TYPE);
        return 0;
    }
  }
  if (!ok) columnError(XPST_ERR_COLUMN_DECL, desc);
  return ok;
}

int XPstCorvanePersist::addColumn(XML_PERSIST_COL_DESC* desc, const unsigned char* data, int64_t length) {
  if (length == -1) {
    // NULL is shown by leaving the element out, while an empty value gives an element without
    // text, so the two stay distinct. A NULL in a column declared without nulls fails, since the
    // schema demands the element.
    if (desc->nullable != SQL_NO_NULLS) return 1;
    columnError(XPST_ERR_NOT_NULLABLE, desc);
    return 0;
  }
  const XPstName& name = names[desc - columns];
  unsigned char scratch[64];
  const unsigned char* text = nullptr;
  size_t textLength = 0;
  unsigned char* owned = nullptr;
  if (!ConvertDataToString(desc, data, length, &text, &textLength, &owned, scratch)) return 0;
  int ok = 1;
  // No newline follows the start tag and the end tag gets indent 0, because blanks or line breaks
  // between them would become part of the value.
  if (!startTag(document, name.text(), name.length(), columnIndent, nullptr, 0, 0, 0)) {
    columnError(XPST_ERR_COLUMN_START, desc);
    ok = 0;
  } else if (textLength && !document->write(text, textLength)) {
    columnError(XPST_ERR_COLUMN_TEXT, desc);
    ok = 0;
  } else if (!endTag(document, name.text(), name.length(), 0, 1)) {
    columnError(XPST_ERR_COLUMN_END, desc);
    ok = 0;
  }
  // Runs on success and on each write failure; owned is null when the text lies in scratch or in
  // data.
  delete[] owned;
  return ok;
}
