/*
 * Decodes the client's cursor calls and encodes the peer's replies to them. The decoders walk the
 * payload once with a Reader, in wire order, and check the constant byte vectors between the
 * fields strictly, so a client that deviates is reported with the name of the field that failed.
 * The execute decoders leave the bytes after the metadata undivided in bindRows, which
 * decodeBindRows() splits once the number of binds is known. On the reply side small builders
 * return message pieces that the caller joins.
 */
#include "peercursor.h"

namespace tnspeer {

namespace {
// Returns false in every case, so that a decoder can report and leave in one statement; why may be
// null.
bool fail(std::string* why, const char* what) {
  if (why) *why = what;
  return false;
}
bool fixed(Reader& r, const Bytes& expected, std::string* why, const char* what) {
  Bytes got;
  if (!r.bytes(expected.size(), &got) || got != expected) return fail(why, what);
  return true;
}
const char* kVector1 = "01 01 0D 00 00 00 00 04 7F FF FF FF";
const char* kVector2 = "01 01 0D 00 00 00 00 02 7F F8";
const char* kVector4 = "00 00 00 00 00 01 01 00 00 00 00 00";
const char* kVector5 = "00 00 00 00 00 00 00 00 00 00 00";
// A pointer-prefixed SB4: a byte 1 or 0 (non-zero or zero), then the SB4.
bool pointerSb4(Reader& r, int32_t* v) {
  uint8_t present = 0;
  if (!r.byte(&present) || present > 1 || !r.sb(v, 4)) return false;
  // The prefix must agree with the value: a 1 followed by zero, or a 0 followed by a non-zero
  // number, is rejected.
  return (present != 0) == (*v != 0);
}
// count metadata records of binds or defines.
bool readMeta(Reader& r, uint32_t version, int32_t count, std::vector<ItemMeta>* out, std::string* why) {
  for (int32_t i = 0; i < count; i++) {
    ItemMeta m;
    uint8_t zero = 1;
    if (!r.byte(&m.type) || !r.byte(&m.flags) || !r.byte(&m.precision) || !r.byte(&m.scale) ||
        !r.sb(&m.maxLength, 4) || !r.sb(&m.maxArray, 4) || !r.sb(&m.flags2, 4) || !r.byte(&zero) || zero ||
        !r.sb(&m.version, 4) || !r.sb(&m.charSetId, 4) || !r.byte(&m.form))
      return fail(why, "metadata record");
    // From version 9 on each record ends with one more number, which must be zero. Reading it for
    // an older version would eat the start of the next record.
    if (version >= 90000) {
      int32_t z = 1;
      if (!r.sb(&z, 4) || z) return fail(why, "metadata trailing SB4");
    }
    out->push_back(m);
  }
  return true;
}
}  // namespace

bool decodeOall8(const Bytes& p, uint32_t version, bool chunkedText, Oall8Call* out, std::string* why) {
  *out = Oall8Call();
  Reader r(p);
  uint8_t b = 0;
  if (!fixed(r, hex("03 5E 00"), why, "not a 0x5E call")) return false;
  uint32_t options = 0;
  int32_t v = 0;
  if (!r.ub(&options, 4) || !r.sb(&v, 4)) return fail(why, "options or cursor");
  out->options = options;
  out->cursor = v;
  // Bit 0x20 marks an execute. Without it the call is a plain fetch with a shorter layout, which
  // is decoded completely in the branch below.
  out->fetch = !(options & 0x20);
  if (out->fetch) {
    // The fetch vector, its length by the version and the PL/SQL bit.
    bool plsql = !(options & 0x8000);
    // full is built for version 9 and later, 22 bytes with kVector2 or 24 with kVector1. Older
    // versions have two zero bytes fewer at the end, so cutting it to 20 or 22 gives their form.
    size_t n = plsql ? (version >= 90000 ? 22 : 20) : (version >= 90000 ? 24 : 22);
    Bytes full = plsql ? hex("00 00") + hex(kVector2) + Bytes(10, '\0') : hex("00 00") + hex(kVector1) + Bytes(10, '\0');
    if (!fixed(r, full.substr(0, n), why, "fetch vector")) return false;
    if (!r.sb(&out->rows, 4)) return fail(why, "fetch rows");
    if (!fixed(r, hex(kVector4), why, "fetch tail")) return false;
    out->queryTail = true;
    if (!r.done()) return fail(why, "bytes after the fetch");
    return true;
  }
  if (!r.byte(&b)) return fail(why, "parse byte");
  out->parse = b == 1;
  if (!r.sb(&out->sqlLength, 4)) return fail(why, "SQL length");
  out->plsqlVector = !(options & 0x8000);
  if (!fixed(r, hex(out->plsqlVector ? kVector2 : kVector1), why, "first vector")) return false;
  if (!r.byte(&b)) return fail(why, "bind count pointer");
  out->hasBindCount = b != 0;
  if (!r.sb(&out->bindCount, 4)) return fail(why, "bind count");
  if (!fixed(r, Bytes(version >= 90000 ? 7 : 5, '\0'), why, "third vector")) return false;
  if (out->parse) {
    // The text is either a VCS or exactly sqlLength raw bytes. In the chunked case the announced
    // length is not compared with the text, and the caller can check it through out->sqlLength.
    if (chunkedText) {
      if (!r.vcs(&out->sql)) return fail(why, "SQL text");
    } else if (!r.bytes(static_cast<size_t>(out->sqlLength), &out->sql)) {
      return fail(why, "SQL text");
    }
    int32_t one = 0;
    if (!r.sb(&one, 4) || one != 1) return fail(why, "SB4 1 after the text");
  } else if (!r.byte(&b) || b != 0) {
    return fail(why, "no-text byte");
  }
  if (!r.sb(&out->rows, 4)) return fail(why, "rows");
  Bytes tail;
  // The two tails differ in length, 12 and 11 bytes, and first in value at the sixth byte, so the
  // longer one is tried by comparison without moving the reader. Near the end of the payload the
  // comparison covers fewer bytes and simply fails.
  if (p.compare(r.at(), 12, hex(kVector4)) == 0) {
    out->queryTail = true;
    r.bytes(12, &tail);
  } else if (!fixed(r, hex(kVector5), why, "tail")) {
    return false;
  }
  // Metadata is present only when option bit 0x08 is set; a bind count without that bit leaves
  // out->binds empty, and what follows still lands in bindRows.
  if ((options & 0x08) && out->bindCount > 0 && !readMeta(r, version, out->bindCount, &out->binds, why)) return false;
  r.bytes(p.size() - r.at(), &out->bindRows);
  return true;
}

bool decodeOlderExecute(const Bytes& p, uint32_t version, bool chunkedText, OlderCall* out, std::string* why) {
  *out = OlderCall();
  Reader r(p);
  if (!fixed(r, hex("03 47 00"), why, "not a 0x47 call")) return false;
  int32_t zero = 1;
  if (!r.ub(&out->options, 4) || !r.sb(&out->cursor, 4)) return fail(why, "options or cursor");
  // Two prefixed numbers follow each other here: the text length, and one that must be zero.
  if (!pointerSb4(r, &out->sqlLength) || !pointerSb4(r, &zero) || zero)
    return fail(why, "SQL length");
  if (!fixed(r, hex("01 01 07 01 01 02 00"), why, "middle vector")) return false;
  if (!pointerSb4(r, &out->defineCount) || !pointerSb4(r, &out->bindCount)) return fail(why, "item counts");
  // Here the parse flag is option bit 0x01, not a byte of its own as in decodeOall8(), and neither
  // a number after the text nor a no-text byte exists.
  out->parse = (out->options & 0x01) != 0;
  if (out->parse) {
    if (out->sqlLength <= 0) return fail(why, "parse without text");
    if (chunkedText) {
      if (!r.vcs(&out->sql)) return fail(why, "SQL text");
    } else if (!r.bytes(static_cast<size_t>(out->sqlLength), &out->sql)) {
      return fail(why, "SQL text");
    }
  }
  uint32_t rows = 0;
  if (!fixed(r, hex("01 01"), why, "row-count vector") || !r.ub(&rows, 4) ||
      !fixed(r, Bytes(5, '\0'), why, "row-count vector"))
    return false;
  out->rows = rows;
  // Defines come before binds on the wire, each with its own option bit, so the order of these two
  // reads matters.
  if ((out->options & 0x10) && out->defineCount > 0 &&
      !readMeta(r, version, out->defineCount, &out->defines, why))
    return false;
  if ((out->options & 0x08) && out->bindCount > 0 && !readMeta(r, version, out->bindCount, &out->binds, why))
    return false;
  r.bytes(p.size() - r.at(), &out->bindRows);
  return true;
}

bool decodeOlderCall(const Bytes& p, uint8_t* function, uint32_t* options, int32_t* cursor) {
  Reader r(p);
  uint8_t a = 0, s = 1;
  *options = 0;
  *cursor = 0;
  if (!r.byte(&a) || a != 3 || !r.byte(function) || !r.byte(&s) || s != 0) return false;
  switch (*function) {
    case 0x02: {
      Bytes args;
      return r.bytes(2, &args) && args == hex("01 00") && r.done();
    }
    // Only the start of an execute is read, without asking for the end of the payload;
    // decodeOlderExecute() decodes the rest.
    case 0x47:
      return r.ub(options, 4) && r.sb(cursor, 4);
    // This call has the cursor before the options, the reverse of 0x47.
    case 0x05:
      return r.sb(cursor, 4) && r.ub(options, 4) && r.done();
    default:
      return false;
  }
}

bool decodeCursorCall(const Bytes& p, uint8_t function, int32_t* cursor) {
  Reader r(p);
  uint8_t a = 0, f = 0, s = 1;
  return r.byte(&a) && a == 3 && r.byte(&f) && f == function && r.byte(&s) && s == 0 && r.sb(cursor, 4) && r.done();
}

Bytes rowHeader(uint16_t count, const Bytes& vector) {
  // The count is sent as two numbers, low byte first: 300 is 0x012C and goes out as 44 and then 1.
  Bytes b = u8(6) + u8(0) + ub2(count & 0xFF) + ub2(count >> 8) + ub2(0) + ub2(0);
  b += ub2(static_cast<uint16_t>(vector.size()));
  if (!vector.empty()) b += u8(0) + vector;
  return b + ub2(0);
}

Bytes bitVector(const Bytes& vector, uint16_t columns) { return u8(21) + ub2(columns) + vector; }

Bytes rowData(const Bytes& values) { return u8(7) + values; }

// Reads rows for as long as the next byte is 7, so empty input gives no rows and any other byte
// ends the loop with success. With two binds, 07 02 C1 02 00 gives one row holding C1 02 and an
// empty value.
bool decodeBindRows(const Bytes& rows, size_t binds, std::vector<std::vector<Bytes>>* out, std::string* why) {
  out->clear();
  size_t at = 0;
  auto byte = [&](uint8_t* b) {
    if (at >= rows.size()) return false;
    *b = static_cast<uint8_t>(rows[at++]);
    return true;
  };
  auto take = [&](size_t n, Bytes* into) {
    // Comparing with the bytes that remain avoids adding to at, and at never passes the end, so
    // the subtraction cannot wrap.
    if (rows.size() - at < n) return false;
    into->append(rows, at, n);
    at += n;
    return true;
  };
  while (at < rows.size() && static_cast<uint8_t>(rows[at]) == 7) {
    at++;
    std::vector<Bytes> row;
    for (size_t i = 0; i < binds; i++) {
      uint8_t n = 0;
      Bytes value;
      if (!byte(&n)) return fail(why, "bind value length");
      // A length byte of 0xFE announces chunks, each with its own length, up to a zero length: FE
      // 03 41 42 43 01 44 00 gives the four bytes 41 42 43 44.
      if (n == 0xFE) {
        for (;;) {
          uint8_t piece = 0;
          if (!byte(&piece)) return fail(why, "bind value chunk length");
          if (!piece) break;
          if (!take(piece, &value)) return fail(why, "bind value chunk");
        }
      } else if (!take(n, &value)) {
        return fail(why, "bind value");
      }
      row.push_back(value);
    }
    out->push_back(row);
  }
  return true;
}

Bytes cursorStatus(uint32_t version, uint32_t rows, uint16_t returnCode, int16_t cursor) {
  Status s;
  s.rowCount = rows;
  s.returnCode = returnCode;
  s.cursorId = cursor;
  s.version10 = version > 99999;
  // Only the end of data gets a text here; for other non-zero codes the text stays as Status sets
  // it.
  if (returnCode == 1403) s.text = "ORA-01403: no data found";
  return errorMessage(s);
}

Bytes invalidCursor(uint32_t version) { return serverError(1001, "ORA-01001: invalid cursor", version > 99999); }

// Writes the column list in two forms. With inExecute it gains a zero byte after the count and a
// trailer after the last column; the reply to a describe call goes without both.
Bytes describeInfo(uint32_t version, const std::vector<ColumnInfo>& columns, bool inExecute) {
  Bytes b = ub2(static_cast<uint16_t>(columns.size()));
  if (inExecute) b += u8(0);
  for (const ColumnInfo& c : columns) {
    b += u8(c.type) + u8(0) + u8(c.precision) + sb2(c.scale) + sb4(c.maxLength) + sb4(0) + sb4(0) + ub4(0);
    b += sb2(0) + sb2(c.charSetId) + u8(c.form);
    // A negative charLength means not set, and maxLength is sent in its place.
    if (version >= 90000) b += sb4(c.charLength >= 0 ? c.charLength : c.maxLength);
    // The name length is sent twice, as a byte and as a number, and the name itself follows only
    // when it is not empty.
    b += u8(c.nullable) + u8(static_cast<unsigned>(c.name.size())) + ub4(static_cast<uint32_t>(c.name.size()));
    if (!c.name.empty()) b += vcs(c.name);
    b += ub4(0) + ub4(0);
    if (version >= 100000) b += sb4(0);
  }
  if (inExecute) {
    b += ub4(0);
    if (version >= 100000) b += sb4(0) + sb4(0);
  }
  return b;
}

Bytes describeMessage(uint32_t version, const std::vector<ColumnInfo>& columns) {
  return u8(16) + u8(0) + sb4(0) + describeInfo(version, columns, true);
}

Bytes refCursorValue(uint32_t version, const std::vector<ColumnInfo>& columns, int16_t cursor) {
  return u8(1) + ub2(0) + describeInfo(version, columns, true) + sb2(cursor) + sb2(0);
}

bool decodeDescribe(const Bytes& p, Bytes* text, int32_t* cursor) {
  Reader r(p);
  Bytes head;
  if (!r.bytes(4, &head) || head != hex("03 62 00 07")) return false;
  *cursor = 0;
  text->clear();
  uint8_t a = 0, b = 0;
  if (!r.byte(&a) || !r.byte(&b)) return false;
  // The bytes 00 01 mark a describe by text; the cursor then stays 0.
  if (a == 0 && b == 1) {
    int32_t n = 0;
    Bytes mid;
    if (!r.sb(&n, 4) || !r.bytes(4, &mid) || mid != hex("01 02 01 01") || !r.bytes(static_cast<size_t>(n), text))
      return false;
    return r.done();
  }
  // The two bytes just read already belong to the cursor number, so a second reader starts again
  // behind the four-byte head. The text stays empty in this form.
  Reader again(p, 4);
  Bytes tail;
  return again.sb(cursor, 4) && again.bytes(6, &tail) && tail == hex("00 00 01 02 01 01") && again.done();
}

}  // namespace tnspeer
