// The SQL Server driver's row formats: a response with ROW tokens under a
// COLMETADATA (7.0) or COLNAME and COLFMT (4.2) read as after an execution,
// each row fetched and its columns read by SQLGetData in C types and
// pieces of sizes taken from the input, over network operations that hand
// out the response in pieces.
//
// Input: an options byte (0x01 TDS 4.2; 0x02 packet size 512, else 4096;
// 0x04 skip the odd columns; 0x08 server cursor), a piece size byte (1 to
// 256 bytes a read), eight bytes of buffer sizes and eight of C types used
// in turn, then the response bytes as they come from the server, packet
// headers included. With 0x08 the bytes are two responses: a cursor
// open's (column description, the handle and the other outputs, return
// status) and a rowset fetch's (rows ending in the row-status column); the
// rowset size is the first buffer-size byte (1 to 16 rows). With 0x08 and
// 0x10 the cursor's text, ntext and image columns come as text pointers
// (a 1-byte length and the pointer), as after sp_cursoroption.
//
// Server cursors also check: the output slot never passes 5, an open
// cursor has a handle, the rowset holds no more rows than asked for, and
// every row status is one of the seven ODBC values.
//
// Checks:
// - every fetch gives 0, 1, 100 or -1 and every SQLGetData 0, 1, 100 or -1,
//   and a column is asked for again only while it answers 1;
// - the read state stays within the packet;
// - a text value read whole is terminated where its reported length says,
//   inside its buffer, and no value is written beyond its buffer (the
//   buffers are heap blocks of their exact size);
// - the retrieval state stays within the row: the next column within the
//   described ones, no bytes owed after a column is done.
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "tdscolumns.h"
#include "tdscursor.h"
#include "tdsdesc.h"
#include "tdsdiag.h"
#include "tdsexec.h"
#include "tdsfakenet.h"
#include "tdsfuzzhandles.h"
#include "tdsgetdata.h"
#include "tdspacket.h"
#include "tdssocket.h"
#include "tdstoken.h"

namespace {

using tdsfake::stream;

struct Handles : fuzz::TdsHandles {
  Handles() : fuzz::TdsHandles(true) {
    tdsw::ConnectionRecord* c = connection();
    tdsfake::attach(c);
    UErrorCode status = U_ZERO_ERROR;
    c->numericConverter = ucnv_open("ISO-8859-1", &status);
    if (U_FAILURE(status)) fuzz::fail(__FILE__, __LINE__, "opening the converters");
    c->clientCodePage = 65001;
    c->serverCodePage = c->serverCharsetCodePage = 1252;
  }
};

const SQLSMALLINT kTypes[] = {SQL_C_CHAR,   SQL_C_WCHAR,  SQL_C_BINARY,         SQL_C_SLONG, SQL_C_DOUBLE,
                              SQL_C_NUMERIC, SQL_C_DEFAULT, SQL_C_TYPE_TIMESTAMP, SQL_C_GUID,  SQL_C_SBIGINT,
                              SQL_C_INTERVAL_DAY_TO_SECOND, SQL_ARD_TYPE};

void checkState(tdsw::ConnectionRecord* c, tdsw::StatementRecord* s) {
  FUZZ_CHECK(c->inputPosition <= c->inputAvailable,
             std::to_string(c->inputPosition) + " of " + std::to_string(c->inputAvailable));
  FUZZ_CHECK(c->inputAvailable == 0 || c->inputAvailable + 8u == c->inputPacketLength, "data beyond the length");
  FUZZ_CHECK(s->nextColumn <= s->describedColumns + 1u, "next column " + std::to_string(s->nextColumn));
  FUZZ_CHECK(s->colBytesLeft >= 0 && s->colPadLeft >= 0, "negative bytes owed");
}

// A cursor open's answer, then a rowset fetched from the second response.
// The packets of the first message (up to the one that ends it), and the rest.
size_t firstMessage(const std::string& data) {
  size_t at = 0;
  while (at + 8 <= data.size()) {
    const size_t length = (static_cast<uint8_t>(data[at + 2]) << 8) | static_cast<uint8_t>(data[at + 3]);
    const bool last = static_cast<uint8_t>(data[at + 1]) & 1;
    if (length < 8) return data.size();
    at += length;
    if (last) return at < data.size() ? at : data.size();
  }
  return data.size();
}

void serverCursor(tdsw::ConnectionRecord* c, tdsw::StatementRecord* s, uint8_t rowsetByte, const std::string& second,
                  size_t piece, bool pointers) {
  tdsw::BeginCursorOpenReply(s);
  s->stateBits |= tdsw::kStCursorRequested;
  int16_t rc = tdsw::ProcessTDSStream(s, tdsw::kStreamNewResponse, 0);
  FUZZ_CHECK(rc == 0 || rc == 1 || rc == -1, "open result " + std::to_string(rc));
  FUZZ_CHECK(s->cursorOutputIndex <= 5, "output slot " + std::to_string(s->cursorOutputIndex));
  if (s->stateBits & tdsw::kStCursorIsOpen) FUZZ_CHECK(s->cursorHandle != 0, "an open cursor without a handle");
  if (rc == -1 || !(s->stateBits & tdsw::kStCursorIsOpen) || s->describedColumns == 0) return;
  for (unsigned n = 1; pointers && n <= s->describedColumns; ++n) {
    tdsw::ColumnRecord* r = tdsw::ColumnAt(s, n);
    if (r && (r->serverType == 0x22 || r->serverType == 0x23 || r->serverType == 0x63))
      r->formatFlags |= tdsw::kColTextPointer;
  }
  // The second response is sent only after the fetch request.
  const uint32_t bits = s->stateBits;
  const uint16_t described = s->describedColumns;
  tdsfake::play(second, piece);
  tdsfake::awaitResponse(c, s);
  s->stateBits = bits;
  s->describedColumns = described;
  s->cursorOutputIndex = 2;
  rc = tdsw::ProcessTDSStream(s, tdsw::kStreamNewResponse, 0);
  FUZZ_CHECK(rc == 0 || rc == 1 || rc == -1, "fetch result " + std::to_string(rc));
  if (rc == -1) return;
  const uint32_t rows = rowsetByte % 16 + 1u;
  s->rowsetSizeInUse = rows;
  s->resultKind = 1;
  SQLUSMALLINT status[16];
  for (SQLUSMALLINT& v : status) v = 0xEEEE;
  SQLULEN fetched = 0;
  int16_t f = tdsw::FetchRows(s, 0, &fetched, status, 1, tdsw::kFnFetchScroll);
  FUZZ_CHECK(f == 0 || f == 1 || f == 100 || f == -1, "rowset result " + std::to_string(f));
  FUZZ_CHECK(fetched <= rows, "rows fetched " + std::to_string(fetched));
  for (uint32_t i = 0; i < rows && f != -1; ++i)
    FUZZ_CHECK(status[i] <= SQL_ROW_SUCCESS_WITH_INFO || (f == 100 && status[i] == 0xEEEE),
               "row status " + std::to_string(status[i]));
  checkState(c, s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Handles handles;
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint8_t options = in.byte();
  const size_t piece = in.byte() + 1u;
  uint8_t sizes[8], types[8];
  for (uint8_t& b : sizes) b = in.byte();
  for (uint8_t& b : types) b = in.byte();
  tdsfake::play(in.rest(), piece);

  tdsw::ConnectionRecord* c = handles.connection();
  tdsw::StatementRecord* s = static_cast<tdsw::StatementRecord*>(handles.stmt);
  tdsw::FreeErrors(s);
  tdsw::FreeErrors(c);
  c->tdsVersion = (options & 0x01) ? 0x42 : 0x70;
  c->packetSize = (options & 0x02) ? 512 : 4096;
  // SQL_ARD_TYPE reads the ARD record of its column: numeric records with
  // the input's precision and scale, interval records with its leading and
  // seconds precisions; columns beyond them have no record.
  for (SQLSMALLINT n = 1; n <= 6; ++n) {
    const bool numeric = (types[n - 1] & 0x80) == 0;
    auto set = [&](SQLSMALLINT field, SQLLEN value) {
      tdsw::SQLSetDescFieldWide(s->ard, n, field, reinterpret_cast<SQLPOINTER>(value), 0);
    };
    set(SQL_DESC_CONCISE_TYPE, numeric ? SQL_C_NUMERIC : SQL_C_INTERVAL_DAY_TO_SECOND);
    set(numeric ? SQL_DESC_PRECISION : SQL_DESC_DATETIME_INTERVAL_PRECISION, sizes[n - 1] % 40);
    set(numeric ? SQL_DESC_SCALE : SQL_DESC_PRECISION, sizes[n % 8] % 12);
  }
  tdsw::FreeErrors(s);
  tdsfake::awaitResponse(c, s);

  if (options & 0x08) {
    const size_t split = firstMessage(tdsfake::stream.data);
    const std::string second = tdsfake::stream.data.substr(split);
    tdsfake::stream.data.resize(split);
    serverCursor(c, s, sizes[0], second, piece, options & 0x10);
    tdsw::DiscardResults(s);
    tdsfake::forgetResponse(c, s);
    return 0;
  }
  int16_t rc = tdsw::ProcessTDSStream(s, tdsw::kStreamNewResponse, 0);
  FUZZ_CHECK(rc == 0 || rc == 1 || rc == -1, "execution result " + std::to_string(rc));
  unsigned turn = 0;
  for (int rows = 0; rc != -1 && s->resultKind == 1 && rows < 256; ++rows) {
    int16_t f = tdsw::FetchNextRow(s, 0);
    FUZZ_CHECK(f == 0 || f == 1 || f == 100 || f == -1, "fetch result " + std::to_string(f));
    checkState(c, s);
    if (f != 0 && f != 1) break;
    unsigned visible = s->visibleColumns;
    for (unsigned col = 1; col <= visible; ++col) {
      if ((options & 0x04) && (col & 1)) continue;
      SQLSMALLINT type = kTypes[types[turn % 8] % (sizeof kTypes / sizeof kTypes[0])];
      SQLLEN length = sizes[turn % 8];
      ++turn;
      // Fixed-size targets take their whole size whatever the length says.
      size_t fixed = type == SQL_C_CHAR || type == SQL_C_WCHAR || type == SQL_C_BINARY ? 0 : 64;
      for (int piece = 0; piece < 4096; ++piece) {
        std::vector<unsigned char> buffer(length > static_cast<SQLLEN>(fixed) ? static_cast<size_t>(length)
                                                                              : (fixed ? fixed : 1));
        SQLLEN ind = -12345;
        short g = tdsw::SQLGetData(s, static_cast<SQLUSMALLINT>(col), type, length || fixed ? buffer.data() : nullptr, length,
                                   &ind);
        FUZZ_CHECK(g == SQL_SUCCESS || g == SQL_SUCCESS_WITH_INFO || g == SQL_NO_DATA || g == SQL_ERROR,
                   "get data result " + std::to_string(g));
        checkState(c, s);
        if (g == SQL_SUCCESS && type == SQL_C_CHAR && ind >= 0 && ind < length)
          FUZZ_CHECK(buffer[static_cast<size_t>(ind)] == 0 || ind == 0, "text not terminated at its length");
        if (g != SQL_SUCCESS_WITH_INFO) break;
        if (s->colBytesLeft == 0 && s->colPadLeft == 0 && !(s->stateBits & tdsw::kStColumnUnread) &&
            !s->xlatCarryLeft)
          break;
        if (length == 0) length = 1;
      }
      if (c->busyOwner != s) break;
    }
    if (c->busyOwner != s) break;
  }
  tdsw::DiscardResults(s);
  tdsfake::forgetResponse(c, s);
  return 0;
}
