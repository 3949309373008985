// The cursor calls of the combined family: parse, bind, execute and the
// first fetch in one round trip, the fetch, the rows of a reply with their
// bit vectors, and close (through the session's cursor cache) and cancel.
#include <cstring>

#include "ttcserver.h"
#include "ttcstmt.h"
#include "zudatastream.h"
#include "zuerror.h"
#include "zumemory.h"

namespace {

const unsigned char ClosePacketStart[] = {0x00, 0x00, 0x03, 0x08, 0x00};
const unsigned char CancelPacketStart[] = {0x00, 0x00, 0x03, 0x14, 0x00};
const unsigned char OALL8PacketStart[] = {0x00, 0x00, 0x03, 0x5E, 0x00};
const unsigned char OALL8InVector1[] = {0x01, 0x01, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x04, 0x7F, 0xFF, 0xFF, 0xFF};
const unsigned char OALL8InVector2[] = {0x01, 0x01, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x02, 0x7F, 0xF8};
// Sent in part: 7 bytes to a server of version 90000 or later and 5 to an older one, so the
// array's size is not its length on the wire.
const unsigned char OALL8InVector3[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const unsigned char OALL8InVector4[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
const unsigned char OALL8InVector5[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// For a fetch outside PL/SQL. All 24 bytes go to a server of version 90000 or later and the first
// 22 to an older one; OALL8Fetch2 is trimmed in the same way, to 22 or 20.
const unsigned char OALL8Fetch1[] = {0x00, 0x00, 0x01, 0x01, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x04, 0x7F, 0xFF,
                                     0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const unsigned char OALL8Fetch2[] = {0x00, 0x00, 0x01, 0x01, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x02, 0x7F,
                                     0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// These bits are OR-ed into the one option word that opens a request. The first execute of a
// statement that is not PL/SQL, without binds, commit or fetch, sends 0x0001 | 0x0020 | 0x8000 =
// 0x8021; a plain fetch sends 0x8040.
const uint32_t kOptParse = 0x0001;
const uint32_t kOptBind = 0x0008;
const uint32_t kOptExecute = 0x0020;
const uint32_t kOptFetch = 0x0040;
const uint32_t kOptCommit = 0x0100;
const uint32_t kOptFetchOption = 0x0200;
const uint32_t kOptPlsqlBinds = 0x0400;
const uint32_t kOptNotPlsql = 0x8000;

// The message codes a call's reply is read up to: the packet type, then
// the messages in order.
constexpr uint32_t mode(uint8_t a, uint8_t b = 0, uint8_t c = 0) {
  // The first message code lands in bits 8 to 15, the second in bits 16 to 23 and the third in
  // bits 24 to 31. An argument left out stays 0 and adds nothing to the mask.
  return tns::kData | uint32_t(a) << 8 | uint32_t(b) << 16 | uint32_t(c) << 24;
}

const uint8_t kBitVector = 21;

// Used for two decisions in the reply path: whether a value may be cut, and whether a repeated
// value is copied through copyLongValue. Adding a type here changes both.
bool isLongType(unsigned char t) { return t == 8 || t == 24 || t == 94 || t == 95; }

// A value cut to its room that no value of its type can be: anything but
// text or RAW (a cut NUMBER or date is no value), or text longer than its
// column's described length. LONG and LOB data, and the driver's own
// shorter defines of undescribed queries, may be cut.
bool cutPastItsType(unsigned char type, const TTCDesc* described, uint32_t room, uint32_t whole) {
  if (isLongType(type) || (type >= 112 && type <= 114)) return false;
  // From here on only the five text and RAW types are left; everything else that was cut is
  // refused without looking at lengths.
  if (type != 1 && type != 96 && type != 9 && type != 97 && type != 23) return true;
  // Without a described length there is nothing to hold the value against, so the cut is accepted.
  if (!described || described->maxLength <= 0) return false;
  const uint32_t declared = static_cast<uint32_t>(described->maxLength);
  // The value is measured against the larger of declared length and room. With 100 declared and a
  // room of 40, a whole length of 90 is an ordinary cut, while 120 could not have come from that
  // column.
  return whole > (declared > room ? declared : room);
}

// A template after the data flags that startPacket has written.
int16_t writeTemplate(TTCNetWriteBuffer& w, const unsigned char* t, uint32_t n) { return w.writeBytes(t + 2, n - 2); }

}  // namespace

// Sends the close on whichever buffer the caller passes and waits for the status message. An id
// below 1 means no cursor was opened, so it succeeds without a round trip.
int16_t ttcCloseCursor(TTCServer* server, TTCBuffer* buffer, int16_t cursorId) {
  if (cursorId < 1) return TTC_OK;
  TTCNetWriteBuffer& w = buffer->writeBuffer;
  w.startPacket(tns::kData);
  writeTemplate(w, ClosePacketStart, sizeof ClosePacketStart);
  w.writeSB4(cursorId);
  // The writes above go unchecked one by one; the buffer's status is tested once here, before
  // anything is sent.
  if (w.status) return buffer->processTTCError(server, w.status, 0);
  return buffer->callBuffer(mode(ttc::kStatus), nullptr, nullptr, nullptr, server);
}

// ---------------------------------------------------------------- requests

int16_t TTCStmt::writeMetadata(const TTCIxd* item, unsigned char type, uint32_t length) {
  // Type and length come as arguments because the callers replace them for some types, while the
  // item keeps what the application bound or defined. The order of the fields is the wire order,
  // so none can be moved or dropped.
  TTCNetWriteBuffer& w = writeBuffer;
  w.insertByte(type);
  w.insertByte(item->itemFlags);
  w.insertByte(item->precision);
  w.insertByte(static_cast<unsigned char>(item->scale));
  w.writeSB4(static_cast<int32_t>(length));
  w.writeSB4(static_cast<int32_t>(item->maxArrayLength));
  w.writeSB4(static_cast<int32_t>(item->flags2));
  w.insertByte(0);
  w.writeSB4(item->version);
  w.writeSB4(item->charSetId);
  w.insertByte(item->charSetForm);
  // A server of version 90000 or later expects one more field per item; sending it to an older one
  // would shift all metadata that follows.
  if (server->serverVersion >= 90000) w.writeSB4(0);
  return w.status;
}

// Describes the binds to the server, one writeMetadata record per bind in bind order. Local copies
// of type and length are adjusted, so the binds themselves stay as they were and writeOneBind
// still converts from the original type.
int16_t TTCStmt::writeBindMetadata() {
  for (uint32_t i = 0; i < bindCount; i++) {
    const TTCBind* b = bindAt(i);
    if (!b) return record(TTC_FAILED, TTC_MSG_CODE_2);
    unsigned char type = b->dataType;
    uint32_t length = b->maxLength;
    if (type == 3 || type == 4) {
      // Native numbers travel as NUMBER.
      type = 6;
      length = 22;
    } else if (type == 97 && length >= 4000) {
      // A length of exactly 4000 already switches the type; 3999 still goes out as 97.
      type = 1;
    } else if (type == 1) {
      // The announced length is raised to fit the first row's value: a maximum of 10 with a first
      // row of 25 is announced as 25. Without per-row lengths the buffer length stands in for the
      // row's length.
      uint32_t current = b->rowLengths ? b->rowLengths[0] : static_cast<uint32_t>(b->bufferLength);
      if (current > length) length = current;
    }
    int16_t rc = writeMetadata(b, type, length);
    if (rc) return wrote(rc);
  }
  return TTC_OK;
}

// Writes one value of one row. A bind without a buffer and a row whose indicator is -1 both travel
// as a single zero byte, and neither reads the buffer.
int16_t TTCStmt::writeOneBind(const TTCBind* b, uint32_t row) {
  if (!b->buffer || (b->indicators && b->indicators[row] == -1)) return wrote(writeBuffer.insertByte(0));
  uint32_t length = b->rowLengths ? b->rowLengths[row] : static_cast<uint32_t>(b->bufferLength);
  // The row is widened to size_t before the multiplication, so a large array cannot wrap the
  // offset in 32 bits.
  const unsigned char* value = static_cast<const unsigned char*>(b->buffer) + static_cast<size_t>(row) * b->stride();
  return setDataToBuffer(b->dataType, b->charSetForm, value, static_cast<int32_t>(length));
}

// Writes the bind values row by row, each row opened by its own row data code. Within a row the
// values go in two passes, the short ones in bind order and then the long ones in bind order. kind
// decides what stands in for a bind that sends no value.
int16_t TTCStmt::writeBindData(uint32_t rows, StmtCursorType kind) {
  TTCNetWriteBuffer& w = writeBuffer;
  for (uint32_t r = 0; r < rows; r++) {
    int16_t rc = w.insertByte(ttc::kRowData);
    if (rc) return wrote(rc);
    // Values over the inline limit go after the others of the row.
    int64_t first = -1, last = -1;
    for (uint32_t i = 0; i < bindCount; i++) {
      const TTCBind* b = bindAt(i);
      if (!b) return record(TTC_FAILED, TTC_MSG_NO_BIND_ITEM);
      // A direction up to 16 lacks the 0x20 bit that marks input, so there is no value to send.
      // The combined call still needs a zero byte in its place, while the older calls leave the
      // bind out altogether.
      if (b->direction <= 16) {
        if (kind == kCursorOall8 && (rc = w.insertByte(0)) != 0) return wrote(rc);
        continue;
      }
      // The limit depends on the character set form, and it is the bind's maximum length that is
      // compared, not the length of this row's value. A bind therefore falls into the same pass
      // for all rows.
      if (b->maxLength > static_cast<uint32_t>(b->charSetForm == 2 ? server->ncharInlineMax : server->charInlineMax)) {
        if (first < 0) first = i;
        last = i;
        continue;
      }
      if ((rc = writeOneBind(b, r)) != 0) return rc;
    }
    // Visits just the span between the first and the last postponed bind. With five binds of which
    // 1 and 3 are over the limit, the first pass writes 0, 2 and 4, and this one runs from 1 to 3
    // and skips 2. When nothing was postponed, first is still -1 and the loop does not start.
    for (int64_t i = first; first >= 0 && i <= last; i++) {
      const TTCBind* b = bindAt(static_cast<uint32_t>(i));
      // Must stay the exact opposite of the tests in the first pass, or a value would be sent
      // twice or not at all. The bind pointer needs no null test because the first pass has
      // already been through it.
      if (b->direction <= 16 ||
          b->maxLength <= static_cast<uint32_t>(b->charSetForm == 2 ? server->ncharInlineMax : server->charInlineMax))
        continue;
      if ((rc = writeOneBind(b, r)) != 0) return rc;
    }
  }
  return TTC_OK;
}

// Converts the UTF-16 statement text unless a converted copy already exists. Having no text at all
// also returns TTC_OK, which is why the callers test cursorText afterwards.
int16_t TTCStmt::convertText() {
  if (cursorText || !sqlTextW) return TTC_OK;
  return convertText(sqlTextW, sqlLengthW);
}

// Runs the statement in one round trip, with parse, bind metadata, bind values and first fetch
// added as needed. State 0 means the text must be parsed; success leaves state 32, which the fetch
// calls require. fetchRows is both input and output: it carries the wanted row count in and is set
// to 0 when the fetch could not be combined. A return of 100 means no rows.
int16_t TTCStmt::stmtExecuteOall8(uint32_t rows, uint32_t commit, int isQuery, uint32_t* fetchRows) {
  const bool parse = state == 0;
  rowsDecoded = 0;
  if (parse) {
    int16_t rc = convertText();
    if (rc) return rc;
    if (!cursorText) return record(TTC_INVALID, TTC_MSG_NO_TEXT);
    // A new parse makes the server forget the bind metadata of the previous text, so it has to be
    // sent again.
    flags &= static_cast<uint8_t>(~bindsSent);
  }
  if (commit != 0 && commit != 32) return record(TTC_INVALID, TTC_MSG_BAD_OPTION);
  uint32_t options = kOptExecute | (parse ? kOptParse : 0) | (commit == 32 ? kOptCommit : 0);
  // The combined fetch needs a caller that asks for it, a server that has the optimization, and at
  // least one define to receive the rows.
  const bool fetching = fetchRows && server->wireOptimizations[2] && defineCount >= 1;
  if (fetching)
    options |= kOptFetch;
  else if (fetchRows)
    *fetchRows = 0;
  // Read after *fetchRows may have been cleared just above. It goes to the server as the row count
  // and is also the limit readRow holds the reply to.
  rowsRequested = fetchRows ? *fetchRows : rows;
  // An execute that may fetch sends one row of bind values; otherwise rows is the number of bind
  // rows, with 0 taken as 1.
  uint32_t bindRows = fetchRows ? 1 : (rows ? rows : 1);
  const bool isPlsql = flags & plsql;
  if (bindCount) {
    if (!(flags & bindsSent)) options |= kOptBind;
    if (isPlsql) options |= kOptPlsqlBinds;
  }
  if (!isPlsql) options |= kOptNotPlsql;
  if (!cursorId && server->cursorCache.getCount()) {
    // A cursor another statement closed is reused.
    ZUSIZE_T n = server->cursorCache.getCount() - 1;
    cursorId = static_cast<int16_t>(server->cursorCache.valueAt(n));
    server->cursorCache.count = n;
  }

  TTCNetWriteBuffer& w = writeBuffer;
  w.startPacket(tns::kData);
  writeTemplate(w, OALL8PacketStart, sizeof OALL8PacketStart);
  w.writeUB4(options);
  w.writeSB4(cursorId);
  // This flag, the length after it and the text further down all hang on the same parse condition.
  // They must agree, or the server would read the text at the wrong place.
  w.insertByte(parse ? 1 : 0);
  w.writeSB4(parse ? static_cast<int32_t>(sqlLength) : 0);
  if (options & kOptNotPlsql)
    w.writeBytes(OALL8InVector1, sizeof OALL8InVector1);
  else
    w.writeBytes(OALL8InVector2, sizeof OALL8InVector2);
  // Announces how many metadata records follow. It uses the same flag as the test before
  // writeBindMetadata, so bindsSent must not change between the two.
  w.writeSB4Ptr((flags & bindsSent) ? 0 : static_cast<int32_t>(bindCount));
  w.writeBytes(OALL8InVector3, server->serverVersion >= 90000 ? 7 : 5);
  if (parse) {
    w.writeString(cursorText, static_cast<int32_t>(sqlLength), (server->conversionFlags & 2) ? 1 : 0);
    w.writeSB4(1);
  } else {
    w.insertByte(0);
  }
  w.writeSB4(static_cast<int32_t>(rowsRequested));
  if (isQuery)
    w.writeBytes(OALL8InVector4, sizeof OALL8InVector4);
  else
    w.writeBytes(OALL8InVector5, sizeof OALL8InVector5);
  if (w.status) return wrote(w.status);
  int16_t rc = 0;
  if (bindCount && !(flags & bindsSent)) {
    if ((rc = writeBindMetadata()) != 0) return rc;
    // Set after the metadata has been written, since the header above relied on the old value.
    // Without this optimization the flag stays clear and the metadata goes with each execute.
    if (server->wireOptimizations[3]) flags |= bindsSent;
  }
  if (bindCount && (rc = writeBindData(bindRows, kCursorOall8)) != 0) return rc;

  cursorType = kCursorOall8;
  TTCNetReadBuffer& r = readBuffer;
  unsigned char code = 0;
  // First reply form: no rows and no out binds to decode. For a statement that is no query
  // callBuffer reads through to the final status by itself; for a query it stops at the describe
  // message, and the rest is taken apart below.
  if (!fetching && !(isPlsql && bindCount)) {
    noDataIsError = 1;
    rc = callBuffer(isQuery ? mode(ttc::kDescribe) : mode(ttc::kParameters, ttc::kError), &rowsProcessed,
                    &lastRowid, &cursorId, server);
    noDataIsError = 0;
    if (rc) return rc;
    if (!isQuery) {
      state = 32;
      return TTC_OK;
    }
    code = replyCode;
    // readDescribeMessage moves code on to the message after the describe, so the test for the
    // parameters works with or without one.
    if (code == ttc::kDescribe && (rc = readDescribeMessage(&code)) != 0) return rc;
    if (code != ttc::kParameters) return record(TTC_PROTOCOL);
    if ((rc = processRPAPacket(&cursorId)) != 0 || (rc = skipKeyValueList()) != 0 || (rc = r.getByte(&code)) != 0)
      return readFailed(rc);
    if (code != ttc::kError) return record(TTC_PROTOCOL);
    rc = processTTIOError(server, &rowsProcessed, &lastRowid, nullptr);
    // The end of the rows is passed on to the caller as 100, yet the statement counts as executed
    // and no cancel will be needed for it.
    if (rc == 100) flags &= static_cast<uint8_t>(~rowsPending);
    if (rc && rc != 100) return rc;
    state = 32;
    return rc;
  }

  // Second reply form: reading stops at the message from which rows or out binds are decoded,
  // which differs for queries, PL/SQL and combined fetches.
  uint32_t m;
  if (!fetching)
    m = isQuery ? mode(ttc::kDescribe, ttc::kIoVector) : mode(ttc::kIoVector);
  else
    m = isQuery ? mode(ttc::kDescribe) : mode(ttc::kRowHeader);
  // A block that raises no data found fails like any statement.
  noDataIsError = isPlsql && !fetching ? 1 : 0;
  rc = callBuffer(m, nullptr, nullptr, &cursorId, server);
  noDataIsError = 0;
  if (fetching && rc == 100) {
    // No rows at all: the execute succeeded.
    state = 32;
    rowsProcessed = 0;
    flags |= rowsPending;
    return TTC_OK;
  }
  if (fetching) flags |= rowsPending;
  if (rc) return rc;
  code = replyCode;
  if (isPlsql) {
    if ((rc = readExecuteRowHeader(fetching)) != 0) return rc;
    // The server tells the direction of each bind. It is stored in the bind because readRow looks
    // at the 0x10 bit to decide which binds take a value from the reply. While fetching no
    // directions are read.
    for (uint32_t i = 0; !fetching && i < bindCount; i++)
      if ((rc = r.getByte(&bindAt(i)->direction)) != 0) return readFailed(rc);
    if ((rc = r.getByte(&code)) != 0) return readFailed(rc);
  } else if (code == ttc::kDescribe && (rc = readDescribeMessage(&code)) != 0) {
    return rc;
  }
  // Rows go to the defines when fetching and to the out binds otherwise. Afterwards code holds the
  // message that ended them.
  rc = oall8Results(fetching ? 1 : 0, &code);
  if (rc && rc != 100) return rc;
  // The cursor id is taken from the status only when the reply has not already supplied one.
  rc = finishReply(code, fetching, cursorId ? nullptr : &cursorId);
  // A failure goes back to state 0, so the next execute sends the text and parses again.
  state = rc ? 0 : 32;
  return rc;
}

// The status that ends an execute's reply: the end of the rows is no
// failure while fetching.
int16_t TTCStmt::finishReply(unsigned char code, bool fetching, int16_t* cursor) {
  // The row loops stop at the first code they do not handle. Anything but the status message here
  // means the reply is out of step.
  if (code != ttc::kError) return record(TTC_PROTOCOL);
  noDataIsError = fetching ? 0 : 1;
  int16_t rc = processTTIOError(server, &rowsProcessed, &lastRowid, cursor);
  noDataIsError = 0;
  // An execute starts counting at zero, so the server's whole row count must be covered by the
  // rows just decoded.
  if (fetching && checkRowCount(0)) return TTC_PROTOCOL;
  if (rc == 100) {
    flags &= static_cast<uint8_t>(~rowsPending);
    // Running out of rows in the first batch still makes the execute a success. The cleared
    // rowsPending flag above is what records the end.
    if (fetching) rc = 0;
  }
  return rc;
}

// Compares the growth of the server's row count with the rows really decoded. With 100 before and
// 150 now, 50 decoded rows pass and 49 fail. The first comparison also keeps the unsigned
// subtraction from wrapping when the count did not grow.
int16_t TTCStmt::checkRowCount(uint32_t before) {
  if (rowsProcessed <= before || rowsProcessed - before <= rowsDecoded) return TTC_OK;
  return record(TTC_PROTOCOL);
}

// The tests shared by both fetch calls, made before anything is written. A fetch needs an executed
// statement, a cursor id, an option of 0 or 2 and at least one define.
int16_t TTCStmt::fetchPreconditions(uint32_t option) {
  if (state != 32) {
    addTTCError(server, static_cast<int16_t>(TTC_MSG_NOT_EXECUTED), 0)->setMessageId(TTC_MSG_NOT_EXECUTED);
    return TTC_FAILED;
  }
  if (!server || !cursorId) return record(TTC_INVALID, TTC_MSG_CODE_2);
  if (option != 0 && option != 2) return record(TTC_INVALID, TTC_MSG_BAD_OPTION);
  if (defineCount < 1) {
    record(TTC_FAILED, TTC_MSG_NO_DEFINES);
    return TTC_FAILED;
  }
  return TTC_OK;
}

// Fetches the next batch into the defines. It returns 0 when more rows may follow and 100 when the
// server has reported the end, which can come together with a last, partly filled batch.
int16_t TTCStmt::stmtFetchOall8(uint32_t rows, uint32_t option) {
  int16_t bad = fetchPreconditions(option);
  if (bad) return bad;
  // rowsProcessed is a running total for the cursor and is overwritten by the status message, so
  // the old value is kept for checkRowCount.
  const uint32_t before = rowsProcessed;
  rowsDecoded = 0;
  uint32_t options = kOptFetch | (option == 2 ? kOptFetchOption : 0);
  const bool isPlsql = flags & plsql;
  // PL/SQL is fetched one row at a time whatever the caller asks for; otherwise 0 rows is taken as
  // 1.
  uint32_t count = 1;
  if (!isPlsql) {
    options |= kOptNotPlsql;
    count = rows ? rows : 1;
  }
  const bool v9 = server->serverVersion >= 90000;
  TTCNetWriteBuffer& w = writeBuffer;
  w.startPacket(tns::kData);
  writeTemplate(w, OALL8PacketStart, sizeof OALL8PacketStart);
  w.writeUB4(options);
  w.writeSB4(cursorId);
  if (isPlsql)
    w.writeBytes(OALL8Fetch2, v9 ? 22 : 20);
  else
    w.writeBytes(OALL8Fetch1, v9 ? 24 : 22);
  w.writeSB4(static_cast<int32_t>(count));
  rowsRequested = count;
  w.writeBytes(OALL8InVector4, sizeof OALL8InVector4);
  if (w.status) return wrote(w.status);
  cursorType = kCursorOall8;
  int16_t rc = callBuffer(mode(ttc::kRowHeader), nullptr, nullptr, &cursorId, server);
  if (rc == 100) {
    flags &= static_cast<uint8_t>(~rowsPending);
    return rc;
  }
  if (rc) return rc;
  unsigned char code = replyCode;
  rc = oall8Results(1, &code);
  if (rc && rc != 100) return rc;
  if (code != ttc::kError) return record(TTC_PROTOCOL);
  rc = processTTIOError(server, &rowsProcessed, &lastRowid, nullptr);
  // Tested before rc is acted on, so a count that the decoded rows do not cover fails the fetch
  // even when the server reports the end of the data.
  if (checkRowCount(before)) return TTC_PROTOCOL;
  // Rows left on the server need a cancel to abandon them, whichever call
  // fetched first.
  if (rc == 100)
    flags &= static_cast<uint8_t>(~rowsPending);
  else if (!rc)
    flags |= rowsPending;
  return rc;
}

// ---------------------------------------------------------------- replies

// The row header of an execute reply: its count must be the bind count
// when nothing is fetched.
int16_t TTCStmt::readExecuteRowHeader(bool fetching) {
  TTCNetReadBuffer& r = readBuffer;
  uint16_t a = 0, b = 0, zero = 0;
  int16_t rc = 0;
  if ((rc = r.skipBytes(1)) || (rc = r.readUB2(&a)) || (rc = r.readUB2(&b)) || (rc = r.skipUB2()) ||
      (rc = r.readUB2(&zero)))
    return readFailed(rc);
  // The count arrives as a low part and a number of 256s: 300 binds come as 44 and 1, and 44 + 256
  // * 1 = 300. While fetching the count is not compared with the binds.
  if (zero || (!fetching && static_cast<uint16_t>(a + 256 * b) != bindCount)) return record(TTC_PROTOCOL);
  if ((rc = r.skipUB2()) || (rc = r.skipUB2())) return readFailed(rc);
  return TTC_OK;
}

// Reads a bit vector of the given size and points *vector at it. Up to 32 bytes, enough for 256
// items, fit in the caller's stack buffer; 257 items need 33 bytes and go to the heap. The caller
// owns the heap block and frees it.
int16_t TTCStmt::processSCV(uint32_t bytes, uint32_t* stackBuffer, unsigned char** vector, uint32_t** heapVector,
                            int fromRowHeader) {
  if (bytes <= 32) {
    *vector = reinterpret_cast<unsigned char*>(stackBuffer);
  } else {
    // Allocated once and reused for later vectors of the same reply, which works because the size
    // stays the same throughout. It is rounded up to whole 32-bit words, 33 bytes becoming 36.
    if (!*heapVector) {
      *heapVector = static_cast<uint32_t*>(ramMalloc((bytes + 3) & ~3u));
      if (!*heapVector) return static_cast<int16_t>(TTC_MSG_NO_MEMORY);
    }
    *vector = reinterpret_cast<unsigned char*>(*heapVector);
  }
  TTCNetReadBuffer& r = readBuffer;
  // The same bits follow a one-byte field inside a row header and a UB2 field in a message of
  // their own.
  int16_t rc = fromRowHeader ? r.skipBytes(1) : r.skipUB2();
  if (!rc) rc = r.readBytes(*vector, bytes);
  return rc ? readFailed(rc) : static_cast<int16_t>(TTC_OK);
}

// For long values kept in memory the row slot holds a pointer to a memory source, not the data.
// Copying the slot's bytes would leave two rows sharing one source, so the contents are copied
// from one to the other instead.
int16_t TTCStmt::copyLongValue(TTCDefine* d, uint32_t from, uint32_t to) {
  ZuMultiMemorySource* src = nullptr;
  ZuMultiMemorySource* dst = nullptr;
  auto* base = static_cast<unsigned char*>(d->buffer);
  // The pointers are copied out with memcpy because a slot lies at a multiple of the stride, which
  // need not be aligned for a pointer.
  memcpy(&src, base + static_cast<size_t>(from) * d->stride(), sizeof src);
  memcpy(&dst, base + static_cast<size_t>(to) * d->stride(), sizeof dst);
  // With either source missing there is nothing to copy, and copying a source onto itself would
  // read and append to the same data.
  if (!src || !dst || src == dst) return TTC_OK;
  dst->init();
  src->reset();
  for (;;) {
    const void* p = nullptr;
    ZUSIZE_T n = 0;
    int more = 0;
    if (src->getData(&p, &n, &more) || (n && dst->append(p, n))) {
      ZuError cause(ZU_MEMORY_ERROR);
      return blkFileError(this, &cause);
    }
    // An empty chunk also ends the loop, so a source that keeps promising more without delivering
    // cannot hold it forever.
    if (!more || !n) break;
  }
  return TTC_OK;
}

// Decodes one row into the defines or the out binds. An item whose vector bit is clear has no
// bytes in the reply and takes over the value of the row before. Items must be handled in order,
// because each processFetch leaves the reader at the start of the next value.
int16_t TTCStmt::readRow(int toDefines, uint32_t row, const unsigned char* vector) {
  TTCNetReadBuffer& r = readBuffer;
  const uint32_t items = toDefines ? defineCount : bindCount;
  // Rows beyond what the buffers were sized for are a protocol fault.
  const uint32_t limit = toDefines ? rowsRequested : (arraySize > 1 ? arraySize : 1);
  // Rows count from 0, so with a limit of 10 the rows 0 to 9 pass and 10 is refused before any
  // buffer is touched.
  if (row >= limit) return record(TTC_PROTOCOL);
  const bool newer = server->serverVersion >= 92000;
  for (uint32_t k = 0; k < items; k++) {
    // Bits run from the lowest upwards in each byte: item 10 is bit 2 of byte 1. Without a vector
    // all items are present.
    const bool present = !vector || ((vector[k / 8] >> (k % 8)) & 1);
    int16_t rc = 0;
    if (!toDefines) {
      TTCBind* b = bindAt(k);
      // A bind without the output bit has nothing in the row, so the reader must not move for it.
      if (!b || !(b->direction & 0x10)) continue;
      unsigned char* base = static_cast<unsigned char*>(b->buffer);
      if (present) {
        rc = processFetch(b->dataType, base ? base + static_cast<size_t>(row) * b->maxLength : nullptr, b->maxLength,
                          b->lengths ? &b->lengths[row] : nullptr, b->indicators ? &b->indicators[row] : nullptr);
        if (rc) return rc;
      } else if (row > 0) {
        int16_t ind = b->indicators ? b->indicators[row - 1] : 0;
        if (b->indicators) b->indicators[row] = ind;
        if (b->lengths) b->lengths[row] = b->lengths[row - 1];
        // A null has no bytes to repeat; its indicator has been carried over already.
        if (ind != -1 && base) {
          uint32_t n = b->lengths ? b->lengths[row - 1] : b->maxLength;
          // The recorded length may exceed the slot, so the copy is held to the slot's size.
          if (n > b->maxLength) n = b->maxLength;
          memcpy(base + static_cast<size_t>(row) * b->maxLength, base + static_cast<size_t>(row - 1) * b->maxLength, n);
        }
      }
      continue;
    }
    TTCDefine* d = defineAt(k);
    if (!d) return record(TTC_PROTOCOL);
    // A define without room gets no data in the combined call. Servers before 92000 still send an
    // indicator and a length for it, which must be read to stay in step; from newer ones nothing
    // is read and the row is marked null.
    if (d->maxLength < 1 && cursorType == kCursorOall8) {
      if (!newer && present) {
        int16_t scratch = 0;
        // The indicator is read into a scratch variable when the caller supplied no array, because
        // the bytes have to be consumed either way.
        if ((rc = r.readSB2(d->indicators ? &d->indicators[row] : &scratch)) || (rc = r.skipSB4()))
          return readFailed(rc);
      } else if (d->indicators) {
        d->indicators[row] = -1;
      }
      continue;
    }
    const uint32_t stride = d->stride();
    unsigned char* base = static_cast<unsigned char*>(d->buffer);
    if (present) {
      // One row's value never runs into the next row's slot.
      uint32_t room = static_cast<uint32_t>(d->bufferLength > 0 ? d->bufferLength : 0);
      // A buffer of 4000 bytes with a stride of 40 gives each value a room of 40. A negative
      // buffer length has become 0 above.
      if (room > stride) room = stride;
      bool cut = false;
      uint32_t whole = 0;
      rc = processFetch(d->dataType, base ? base + static_cast<size_t>(row) * stride : nullptr, room,
                        d->lengths ? &d->lengths[row] : nullptr, d->indicators ? &d->indicators[row] : nullptr,
                        &whole, &cut);
      if (rc) return rc;
      if (cut) {
        // The description is looked up by the define's position and may be missing, in which case
        // cutPastItsType has no declared length to compare with.
        const TTCDesc* described =
            descriptions && k < descriptions->getCount() ? static_cast<const TTCDesc*>(descriptions->at(k)) : nullptr;
        if (cutPastItsType(d->dataType, described, room, whole)) return record(TTC_PROTOCOL);
      }
      // The caller's return codes mark each value cut to its room.
      if (d->returnCodes) d->returnCodes[row] = cut ? kTTCValueCut : 0;
      continue;
    }
    // Unchanged from the row before, which for the first row of a fetch is
    // the previous batch's last one in the last slot.
    uint32_t prev = row ? row - 1 : rowsRequested - 1;
    // With a batch of one row the previous value already sits in this very slot, so there is
    // nothing to copy.
    if (prev == row) continue;
    int16_t ind = d->indicators ? d->indicators[prev] : 0;
    if (d->indicators) d->indicators[row] = ind;
    if (d->lengths) d->lengths[row] = d->lengths[prev];
    if (d->returnCodes) d->returnCodes[row] = d->returnCodes[prev];
    if (ind == -1 || !base) continue;
    if ((flags & longsInMemory) && isLongType(d->dataType)) {
      if ((rc = copyLongValue(d, prev, row)) != 0) return rc;
      continue;
    }
    // The recorded length leaves out the prefix stored in front of the data, so it is added: a
    // length of 10 with a prefix of 2 copies 12 bytes. The result is then held to the stride so
    // the copy stays in its slot.
    uint32_t n = d->lengths ? d->lengths[prev] + ttcPrefixLength(d->dataType) : d->maxLength;
    if (n > stride) n = stride;
    memcpy(base + static_cast<size_t>(row) * stride, base + static_cast<size_t>(prev) * stride, n);
  }
  return TTC_OK;
}

// Walks through the reply message by message, each branch reading its message and then the code of
// the next. It ends after the parameters or at a code it does not handle, and leaves that code in
// *messageCode for the caller to judge.
int16_t TTCStmt::oall8Results(int toDefines, unsigned char* messageCode) {
  TTCNetReadBuffer& r = readBuffer;
  const uint32_t items = toDefines ? defineCount : bindCount;
  // One bit per item rounded up to whole bytes: 8 items need 1 byte, 9 need 2.
  const uint32_t vectorBytes = (items + 7) / 8;
  uint32_t stackVector[8];
  uint32_t* heapVector = nullptr;
  unsigned char* vector = nullptr;
  // Starts below zero because the row number is raised before the row is decoded, which makes the
  // first row 0.
  int64_t row = -1;
  int16_t rc = 0;
  if (toDefines) rowsDecoded = 0;
  if (!toDefines) cursorType = kCursorOutBinds;
  unsigned char& code = *messageCode;
  // A failure sets rc and leaves through the loop condition instead of returning, so the heap
  // vector is freed and cursorType restored on all paths.
  for (bool more = true; more && !rc;) {
    switch (code) {
      case ttc::kRowHeader: {
        uint16_t a = 0, b = 0, zero = 0, v = 0, c = 0;
        if ((rc = r.skipBytes(1)) || (rc = r.readUB2(&a)) || (rc = r.readUB2(&b)) || (rc = r.skipUB2()) ||
            (rc = r.readUB2(&zero))) {
          rc = readFailed(rc);
          break;
        }
        uint16_t count = static_cast<uint16_t>(a + 256 * b);
        if (zero || (!toDefines && count != bindCount)) {
          rc = record(TTC_PROTOCOL);
          break;
        }
        if ((rc = r.readUB2(&v)) != 0) {
          rc = readFailed(rc);
          break;
        }
        // A non-zero field means the bit vector for the next row is part of the header itself.
        if (v && (rc = processSCV(vectorBytes, stackVector, &vector, &heapVector, 1)) != 0) break;
        if ((rc = r.readUB2(&c)) || (c && (rc = r.skipCLR())) || (rc = r.getByte(&code))) rc = readFailed(rc);
        break;
      }
      case kBitVector:
        if ((rc = processSCV(vectorBytes, stackVector, &vector, &heapVector, 0)) != 0) break;
        if ((rc = r.getByte(&code)) != 0) rc = readFailed(rc);
        break;
      case ttc::kRowData:
        row++;
        if ((rc = readRow(toDefines, static_cast<uint32_t>(row), vector)) != 0) break;
        // Raised once the whole row has been decoded, so a row that failed halfway is not counted
        // in checkRowCount.
        if (toDefines) rowsDecoded = static_cast<uint32_t>(row) + 1;
        // A vector holds for one row. Without this reset a following row that brings no vector
        // would be decoded with the old bits and lose its place in the reply.
        vector = nullptr;
        if ((rc = r.getByte(&code)) != 0) rc = readFailed(rc);
        break;
      case ttc::kParameters:
        // The cursor id is picked up here, which is how a statement that was sent with id 0 learns
        // its cursor.
        if ((rc = processRPAPacket(&cursorId)) || (rc = skipKeyValueList()) || (rc = r.getByte(&code)))
          rc = readFailed(rc);
        more = false;
        break;
      default:
        more = false;
        break;
    }
  }
  ramFree(heapVector);
  cursorType = kCursorOall8;
  return rc;
}

// ---------------------------------------------------------------- close, cancel

int16_t TTCStmt::oClose() {
  int16_t result = TTC_OK;
  // A lost session's cursors end with it: nothing is sent.
  if (server && server->connected && !server->lost() && cursorId >= 1) {
    // The cursor normally stays open on the server and its id is kept for the next statement,
    // which saves a round trip. It is really closed when the cache has reached its limit or the id
    // could not be added.
    ZuArrayS32& cache = server->cursorCache;
    if (cache.getCount() >= server->cachedCursorLimit || cache.addValue(cursorId))
      result = ttcCloseCursor(server, this, cursorId);
  }
  // From here the statement is reset whatever the close returned, so a failed close is reported
  // but leaves no stale cursor id behind.
  cursorType = kCursorNone;
  cursorId = 0;
  rowsProcessed = 0;
  columnCount = 0xFFFFFFFFu;
  // State 0 makes the next execute parse its text.
  state = 0;
  flags &= static_cast<uint8_t>(~(plsql | rowsPending));
  clearItems();
  releaseDescriptions();
  return result;
}

// Abandons rows still waiting on the server. Without pending rows, without an executed statement
// or without a live session it returns TTC_OK and sends nothing.
int16_t TTCStmt::oCancel() {
  if (!server->connected || server->lost() || !(flags & rowsPending) || state != 32) return TTC_OK;
  TTCNetWriteBuffer& w = writeBuffer;
  w.startPacket(tns::kData);
  writeTemplate(w, CancelPacketStart, sizeof CancelPacketStart);
  w.writeSB4(cursorId);
  if (w.status) return wrote(w.status);
  int16_t rc = callBuffer(mode(ttc::kStatus), nullptr, nullptr, nullptr, server);
  if (!rc) {
    rowsProcessed = 0;
    // State 1 refuses further fetches but is not 0, so the statement can be executed again without
    // another parse. If the call fails, state and flag stay as they were.
    state = 1;
    flags &= static_cast<uint8_t>(~rowsPending);
  }
  return rc;
}

// ---------------------------------------------------------------- older calls

namespace {
const unsigned char OpenPacketStart[] = {0x00, 0x00, 0x03, 0x02, 0x00, 0x01, 0x00};
const unsigned char ExecFetchPacketStart[] = {0x00, 0x00, 0x03, 0x47, 0x00};
const unsigned char ExecPacketMiddle[] = {0x01, 0x01, 0x07, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00};
const unsigned char InVectorUB4[] = {0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
const unsigned char FetchPacketMiddle[] = {0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x07, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00};
const unsigned char MinimalFetchPacketStart[] = {0x00, 0x00, 0x03, 0x05, 0x00};
const uint32_t kOptDefine = 0x0010;

// Counts of 0 and 1 share the fixed vector; a larger count is written out as a UB4 between the
// leading bytes and the fill.
int16_t writeRowCountVector(TTCNetWriteBuffer& w, uint32_t n) {
  if (n <= 1) return w.writeBytes(InVectorUB4, sizeof InVectorUB4);
  w.insertByte(1);
  w.insertByte(1);
  w.writeUB4(n);
  return w.fillU8(0, 5);
}
}  // namespace

// Gets the cursor id that the older calls need before they can execute. An id from the session's
// cache is used without a round trip; otherwise the server is asked for a new one.
int16_t TTCStmt::oOpen() {
  ZuArrayS32& cache = server->cursorCache;
  if (cache.getCount()) {
    cursorId = static_cast<int16_t>(cache.valueAt(cache.getCount() - 1));
    cache.count--;
    return TTC_OK;
  }
  TTCNetWriteBuffer& w = writeBuffer;
  w.startPacket(tns::kData);
  writeTemplate(w, OpenPacketStart, sizeof OpenPacketStart);
  if (w.status) return wrote(w.status);
  int16_t rc = callBuffer(mode(ttc::kParameters), nullptr, nullptr, nullptr, server);
  if (rc) return rc;
  unsigned char code = 0;
  if ((rc = readBuffer.readSB2(&cursorId)) != 0 || (rc = readBuffer.getByte(&code)) != 0) return readFailed(rc);
  if (code != ttc::kStatus) {
    // The id just read came from a reply that is out of step, so it is dropped; the next execute
    // then opens a cursor afresh.
    cursorId = 0;
    return record(TTC_PROTOCOL);
  }
  return TTC_OK;
}

// The counterpart of writeBindMetadata for the defines. It too changes local copies only, so the
// define keeps the type the caller asked for.
int16_t TTCStmt::writeDefineMetadata() {
  for (uint32_t i = 0; i < defineCount; i++) {
    const TTCDefine* d = defineAt(i);
    if (!d) return record(TTC_FAILED, TTC_MSG_NO_DEFINE_ITEM);
    unsigned char type = d->dataType;
    uint32_t length = d->maxLength;
    if (type == 3 || type == 4) {
      type = 6;
      length = 22;
    } else if (type == 181) {
      if (server->serverVersion < 92000)
        length = 13;
      else if (!(server->connData && server->connData->fetchTswtzAsTimestamp))
        type = 1;
    }
    int16_t rc = writeMetadata(d, type, length);
    if (rc) return wrote(rc);
  }
  return TTC_OK;
}

// The rows of an older reply from *code on: each 7 one row into the defines
// (or out binds), 6 between them.
int16_t TTCStmt::readOlderRows(bool toDefines, unsigned char* code) {
  TTCNetReadBuffer& r = readBuffer;
  const uint32_t limit = toDefines ? (rowsRequested ? rowsRequested : 1) : (arraySize > 1 ? arraySize : 1);
  const bool tzAsText = server->serverVersion >= 92000 && !(server->connData && server->connData->fetchTswtzAsTimestamp);
  int16_t rc = 0;
  if (toDefines) rowsDecoded = 0;
  // A row header is consumed in the same pass as the row data that follows it, so headers do not
  // use up row numbers.
  for (uint32_t row = 0;; row++) {
    if (*code == ttc::kRowHeader) {
      if ((rc = r.skipBytes(1)) || (rc = r.skipUB2()) || (rc = r.skipUB2()) || (rc = r.skipUB2())) return readFailed(rc);
      uint16_t zero = 0;
      if ((rc = r.readUB2(&zero))) return readFailed(rc);
      if (zero) return record(TTC_PROTOCOL);
      if ((rc = r.skipUB2()) || (rc = r.skipUB2()) || (rc = r.getByte(code))) return readFailed(rc);
    }
    // The normal way out: the first code that is neither header nor row data stays in *code for
    // the caller.
    if (*code != ttc::kRowData) return TTC_OK;
    if (row >= limit) return record(TTC_PROTOCOL);
    const uint32_t items = toDefines ? defineCount : bindCount;
    for (uint32_t k = 0; k < items; k++) {
      if (toDefines) {
        TTCDefine* d = defineAt(k);
        unsigned char type = d->dataType == 181 && tzAsText ? 1 : d->dataType;
        uint32_t stride = d->stride();
        uint32_t room = static_cast<uint32_t>(d->bufferLength > 0 ? d->bufferLength : 0);
        if (room > stride) room = stride;
        auto* base = static_cast<unsigned char*>(d->buffer);
        rc = processFetch(type, base ? base + static_cast<size_t>(row) * stride : nullptr, room,
                          d->lengths ? &d->lengths[row] : nullptr, d->indicators ? &d->indicators[row] : nullptr);
      } else {
        TTCBind* b = bindAt(k);
        if (!(b->direction & 0x10)) continue;
        auto* base = static_cast<unsigned char*>(b->buffer);
        rc = processFetch(b->dataType, base ? base + static_cast<size_t>(row) * b->maxLength : nullptr, b->maxLength,
                          b->lengths ? &b->lengths[row] : nullptr, b->indicators ? &b->indicators[row] : nullptr);
      }
      if (rc) return rc;
    }
    // Updated per finished row, so the later comparison with the server's count sees complete rows
    // only.
    if (toDefines) rowsDecoded = row + 1;
    if ((rc = r.getByte(code)) != 0) return readFailed(rc);
  }
}

// The end of an older reply: return parameters, then the status.
int16_t TTCStmt::finishOlderReply(unsigned char code, bool fetching) {
  int16_t rc = 0;
  if (code == ttc::kParameters) {
    // No cursor id is collected from the parameters, because oOpen has supplied it before the
    // execute.
    if ((rc = processRPAPacket(nullptr)) || (rc = readBuffer.getByte(&code))) return readFailed(rc);
  }
  return finishReply(code, fetching, nullptr);
}

// The execute of the older calls. execMode 16 parses only, 32 adds a commit and 0 does neither.
// Metadata that the server already keeps is left out, and PL/SQL bind values wait for a second
// packet.
int16_t TTCStmt::stmtExecute(uint32_t rows, uint32_t execMode, uint32_t* fetchRows) {
  const bool parse = state == 0;
  rowsDecoded = 0;
  if (execMode != 0 && execMode != 16 && execMode != 32) return record(TTC_INVALID, TTC_MSG_BAD_OPTION);
  if (parse) {
    int16_t rc = convertText();
    if (rc) return rc;
    if (!cursorText) return record(TTC_INVALID, TTC_MSG_NO_TEXT);
  }
  // Unlike the combined call, this request must name an existing cursor, so one is opened or taken
  // from the cache first.
  if (!cursorId) {
    int16_t rc = oOpen();
    if (rc) return rc;
    cursorType = kCursorOpened;
  }
  const bool parseOnly = execMode == 16;
  // After a parse on its own the next execute has to describe its binds again.
  if (parseOnly) flags &= static_cast<uint8_t>(~bindsSent);
  uint32_t options = (parse ? kOptParse : 0) | (parseOnly ? 0 : kOptExecute) | (execMode == 32 ? kOptCommit : 0);
  bool fetching = false, sendDefines = false;
  if (server->wireOptimizations[2] && fetchRows) {
    if (!defineCount) {
      *fetchRows = 0;
    } else {
      fetching = true;
      options |= kOptFetch;
      if (!(flags & definesSent)) {
        options |= kOptDefine;
        sendDefines = true;
      }
    }
  }
  const bool isPlsql = flags & plsql;
  const bool bindsGo = bindCount && !parseOnly;
  if (bindsGo) {
    if (!(flags & bindsSent)) options |= kOptBind;
    if (isPlsql) options |= kOptPlsqlBinds;
  }
  if (!isPlsql) options |= kOptNotPlsql;
  uint32_t bindRows = rows ? rows : 1;
  uint32_t n = fetchRows ? *fetchRows : rows;
  // At least 1, since it limits the rows of the reply; the count sent further down is n itself.
  rowsRequested = n ? n : 1;

  TTCNetWriteBuffer& w = writeBuffer;
  w.startPacket(tns::kData);
  writeTemplate(w, ExecFetchPacketStart, sizeof ExecFetchPacketStart);
  w.writeUB4(options);
  w.writeSB4(cursorId);
  w.writeSB4Ptr(parse ? static_cast<int32_t>(sqlLength) : 0);
  w.writeSB4Ptr(0);
  if (sendDefines) {
    // The last two bytes of the template are held back, because the define count is written in
    // their place.
    w.writeBytes(ExecPacketMiddle, 7);
    w.writeSB4Ptr(static_cast<int32_t>(defineCount));
  } else {
    w.writeBytes(ExecPacketMiddle, sizeof ExecPacketMiddle);
  }
  // Taken before writeBindMetadata can set bindsSent, so the announced count matches the records
  // that follow.
  w.writeSB4Ptr(bindsGo && !(flags & bindsSent) ? static_cast<int32_t>(bindCount) : 0);
  if (parse) w.writeBytes(cursorText, sqlLength);
  writeRowCountVector(w, n);
  if (w.status) return wrote(w.status);
  int16_t rc = 0;
  if (sendDefines) {
    if ((rc = writeDefineMetadata()) != 0) return rc;
    if (server->wireOptimizations[0]) flags |= definesSent;
  }
  if (bindsGo && !(flags & bindsSent)) {
    if ((rc = writeBindMetadata()) != 0) return rc;
    if (server->wireOptimizations[3]) flags |= bindsSent;
  }
  // For PL/SQL the values are held back here: the server first answers with the direction of each
  // bind, and only then is it known which ones to send.
  if (bindsGo && !isPlsql && (rc = writeBindData(bindRows, kCursorOlder)) != 0) return rc;

  cursorType = kCursorOlder;
  if (!fetching && (!isPlsql || !bindsGo)) {
    noDataIsError = 1;
    rc = callBuffer(mode(ttc::kParameters, ttc::kError), &rowsProcessed, &lastRowid, nullptr, server);
    noDataIsError = 0;
    if (rc) return rc;
    // After a parse alone the state is 1, so a fetch is refused but the next execute need not
    // parse again.
    state = parseOnly ? 1 : 32;
    return TTC_OK;
  }
  rc = callBuffer(fetching ? mode(ttc::kRowHeader) : mode(ttc::kIoVector), nullptr, nullptr, nullptr, server);
  if (fetching && rc == 100) {
    state = 32;
    rowsProcessed = 0;
    flags |= rowsPending;
    return TTC_OK;
  }
  if (fetching) flags |= rowsPending;
  if (rc) return rc;
  TTCNetReadBuffer& r = readBuffer;
  if ((rc = readExecuteRowHeader(fetching)) != 0) return rc;
  unsigned char code = 0;
  bool toDefines = fetching;
  if (isPlsql && bindsGo) {
    bool anyIn = false, anyOut = false;
    for (uint32_t i = 0; i < bindCount; i++) {
      if ((rc = r.getByte(&bindAt(i)->direction)) != 0) return readFailed(rc);
      // The two bits are independent: a direction of 0x30 is both input and output and sets both
      // flags.
      anyIn |= (bindAt(i)->direction & 0x20) != 0;
      anyOut |= (bindAt(i)->direction & 0x10) != 0;
    }
    // The second half of the exchange: the input values go out in a packet of their own. If there
    // are outputs too, the new reply starts with their row data; if not, it holds just parameters
    // and status and the call is finished.
    if (anyIn) {
      w.startPacket(tns::kData);
      if ((rc = writeBindData(bindRows, kCursorOlder)) != 0) return rc;
      if (anyOut) {
        noDataIsError = 1;
        rc = callBuffer(mode(ttc::kRowData), nullptr, nullptr, nullptr, server);
        noDataIsError = 0;
        if (rc) return rc;
        code = replyCode;
        toDefines = false;
      } else {
        rc = callBuffer(mode(ttc::kParameters, ttc::kError), &rowsProcessed, &lastRowid, nullptr, server);
        if (rc) return rc;
        state = 32;
        return TTC_OK;
      }
    } else if ((rc = r.getByte(&code)) != 0) {
      return readFailed(rc);
    }
  } else if ((rc = r.getByte(&code)) != 0) {
    return readFailed(rc);
  }
  if ((rc = readOlderRows(toDefines, &code)) != 0) return rc;
  rc = finishOlderReply(code, fetching);
  state = rc ? 0 : 32;
  return rc;
}

// The fetch of the older calls, with the same results as stmtFetchOall8. The defines are sent
// along until the server is known to keep them.
int16_t TTCStmt::stmtFetch(uint32_t rows, uint32_t option) {
  int16_t bad = fetchPreconditions(option);
  if (bad) return bad;
  const uint32_t before = rowsProcessed;
  rowsDecoded = 0;
  const bool isPlsql = flags & plsql;
  uint32_t count = isPlsql ? 1 : (rows ? rows : 1);
  rowsRequested = count;
  TTCNetWriteBuffer& w = writeBuffer;
  w.startPacket(tns::kData);
  int16_t rc = 0;
  // Once the server keeps the defines, a request of just cursor id and row count is enough.
  if (server->wireOptimizations[1] && (flags & definesSent)) {
    writeTemplate(w, MinimalFetchPacketStart, sizeof MinimalFetchPacketStart);
    w.writeSB4(cursorId);
    w.writeUB4(count);
    if (w.status) return wrote(w.status);
  } else {
    const bool sendDefines = !(flags & definesSent);
    uint32_t options = kOptFetch | (sendDefines ? kOptDefine : 0) | (option == 2 ? kOptFetchOption : 0) |
                       (isPlsql ? 0 : kOptNotPlsql);
    writeTemplate(w, ExecFetchPacketStart, sizeof ExecFetchPacketStart);
    w.writeUB4(options);
    w.writeSB4(cursorId);
    if (sendDefines) {
      // Sends 11 of the template's 13 bytes; the define count replaces the last two.
      w.writeBytes(FetchPacketMiddle, 11);
      w.writeSB4Ptr(static_cast<int32_t>(defineCount));
    } else {
      w.writeBytes(FetchPacketMiddle, sizeof FetchPacketMiddle);
    }
    w.writeSB4Ptr(0);
    writeRowCountVector(w, count);
    if (w.status) return wrote(w.status);
    if (sendDefines) {
      if ((rc = writeDefineMetadata()) != 0) return rc;
      // Set after the metadata is written and only if the server keeps it; otherwise each fetch
      // describes its defines again.
      if (server->wireOptimizations[0]) flags |= definesSent;
    }
  }
  cursorType = kCursorOlder;
  rc = callBuffer(mode(ttc::kRowHeader), nullptr, nullptr, nullptr, server);
  if (rc == 100) {
    flags &= static_cast<uint8_t>(~rowsPending);
    return rc;
  }
  if (rc) return rc;
  TTCNetReadBuffer& r = readBuffer;
  uint16_t zero = 0, c = 0;
  if ((rc = r.skipBytes(1)) || (rc = r.skipUB2()) || (rc = r.skipUB2()) || (rc = r.skipUB2()) ||
      (rc = r.readUB2(&zero)))
    return readFailed(rc);
  if (zero) return record(TTC_PROTOCOL);
  unsigned char code = 0;
  // A non-zero length announces one more value in the header, which must be skipped to reach the
  // code of the first row.
  if ((rc = r.skipUB2()) || (rc = r.readUB2(&c)) || (c && (rc = r.skipCLR())) || (rc = r.getByte(&code)))
    return readFailed(rc);
  if ((rc = readOlderRows(true, &code)) != 0) return rc;
  // The parameters message is optional before the status, so it is consumed when present.
  if (code == ttc::kParameters) {
    if ((rc = processRPAPacket(nullptr)) || (rc = r.getByte(&code))) return readFailed(rc);
  }
  if (code != ttc::kError) return record(TTC_PROTOCOL);
  rc = processTTIOError(server, &rowsProcessed, &lastRowid, nullptr);
  if (checkRowCount(before)) return TTC_PROTOCOL;
  // Rows left on the server need a cancel to abandon them, whichever call
  // fetched first.
  if (rc == 100)
    flags &= static_cast<uint8_t>(~rowsPending);
  else if (!rc)
    flags |= rowsPending;
  return rc;
}
