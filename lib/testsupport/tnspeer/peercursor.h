// The peer's side of the cursor calls: its own decoder of the combined
// execute/fetch call and of close and cancel, the reply messages that carry
// rows (row header, bit vector, row data), and a record of the cursor ids
// it handed out and saw closed.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tnspeer.h"

namespace tnspeer {

// The server versions the cursor tests run against.
const uint32_t kCursorProfiles[3] = {81700, 92040, 102010};

// One bind or define metadata record.
struct ItemMeta {
  uint8_t type = 0, flags = 0, precision = 0, scale = 0, form = 0;
  int32_t maxLength = 0, maxArray = 0, flags2 = 0, version = 0, charSetId = 0;
};

// The fields of a combined execute/fetch call (function 0x5E).
struct Oall8Call {
  uint32_t options = 0;
  int32_t cursor = 0;
  bool parse = false;
  int32_t sqlLength = 0;
  bool plsqlVector = false;  // the PL/SQL vector in place of the other
  bool hasBindCount = false;
  int32_t bindCount = 0;
  Bytes sql;
  int32_t rows = 0;
  bool queryTail = false;
  std::vector<ItemMeta> binds;
  Bytes bindRows;  // everything after the metadata, row data messages included
  bool fetch = false;  // the fetch form
};
// The string form a client declared in its data-type request (flags bit 1:
// strings, the SQL text among them, travel as VCS). A step reads it when it
// is served; one that follows another reads that one's.
struct WireForm {
  std::atomic<bool> vcsStrings{false};
  std::shared_ptr<const WireForm> leader;
  bool vcs() const { return leader ? leader->vcs() : vcsStrings.load(); }
};

// An execute (fetch = false) or a fetch; version decides the vectors'
// lengths and the metadata's trailing SB4; chunkedText: the SQL text as a
// chunked value. false with the reason when the bytes are not such a call.
bool decodeOall8(const Bytes& payload, uint32_t version, bool chunkedText, Oall8Call* out, std::string* why);
// The older calls: open (0x02, no fields), execute or fetch (0x47: options,
// cursor id), minimal fetch (0x05: cursor id, rows in *options). false when
// the bytes are not one of them.
bool decodeOlderCall(const Bytes& payload, uint8_t* function, uint32_t* options, int32_t* cursor);
// The older execute or fetch (0x47) whole: the option word (0x20 set for
// an execute), the cursor, the text when parsing, the row count, the
// define metadata (option 0x10) and the bind metadata (0x08), then the
// bind rows as they travel.
struct OlderCall {
  uint32_t options = 0;
  int32_t cursor = 0;
  bool parse = false;
  int32_t sqlLength = 0;
  int32_t defineCount = 0;
  int32_t bindCount = 0;
  Bytes sql;
  uint32_t rows = 0;
  std::vector<ItemMeta> defines;
  std::vector<ItemMeta> binds;
  Bytes bindRows;
};
bool decodeOlderExecute(const Bytes& payload, uint32_t version, bool chunkedText, OlderCall* out, std::string* why);
// The bind values of the row data messages (7) at the start of bindRows,
// binds values a row, each as it travels: a length byte and the bytes,
// 0 for NULL (an empty entry), 0xFE for chunks ended by a zero length.
// false with the reason when the bytes do not split so.
bool decodeBindRows(const Bytes& rows, size_t binds, std::vector<std::vector<Bytes>>* out, std::string* why);
// Close (0x08) and cancel (0x14): the cursor id.
bool decodeCursorCall(const Bytes& payload, uint8_t function, int32_t* cursor);

// 6: a row header; with a vector, the bit vector of the next row in it.
Bytes rowHeader(uint16_t count, const Bytes& vector = Bytes());
// 21: a bit vector of the next row (bit k of byte j: item 8j + k present).
Bytes bitVector(const Bytes& vector, uint16_t columns = 0);
// 7: row data, the values as given.
Bytes rowData(const Bytes& values);
// A status message (4) of row count and return code, 1403 for the end of
// the rows, with the cursor id; version10 by the version.
Bytes cursorStatus(uint32_t version, uint32_t rows, uint16_t returnCode, int16_t cursor = 0);

// The server's answer to a call on a cursor it never opened or already
// closed: ORA-01001.
Bytes invalidCursor(uint32_t version);

// One select-list column of describe information.
struct ColumnInfo {
  uint8_t type = 1;
  int32_t maxLength = 0;
  std::string name;
  int16_t scale = 0;
  uint8_t precision = 0;
  int16_t charSetId = 31;
  uint8_t form = 1;
  uint8_t nullable = 1;
  int32_t charLength = -1;  // in characters; -1: maxLength
};
// The describe information of the columns: a describe call's reply body
// (inExecute false), or the body of message 16 in an execute reply.
Bytes describeInfo(uint32_t version, const std::vector<ColumnInfo>& columns, bool inExecute);
// Message 16 of an execute reply.
Bytes describeMessage(uint32_t version, const std::vector<ColumnInfo>& columns);
// A REF CURSOR value: its describe information and cursor id, then the
// value's indicator.
Bytes refCursorValue(uint32_t version, const std::vector<ColumnInfo>& columns, int16_t cursor);
// The describe call (0x62) by text: the text, or empty when not so.
bool decodeDescribe(const Bytes& payload, Bytes* text, int32_t* cursor);

// The cursor ids a peer script hands out, and those it saw closed.
struct CursorBook {
  int16_t next = 1;
  std::set<int16_t> open;
  std::vector<int16_t> closed;
  int16_t handOut() {
    open.insert(next);
    return next++;
  }
  void close(int16_t id) {
    open.erase(id);
    closed.push_back(id);
  }
};

}  // namespace tnspeer
