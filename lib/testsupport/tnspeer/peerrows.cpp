/*
 * Builds the steps that serve a query: an execute with or without rows, then fetches. Each step
 * pairs a check of the client's call with a reply made by nextBatch or from the column
 * description. Batches are drawn while the steps are built, so steps must be built in the order
 * they are served. The wire form is consulted when a request arrives, so it may be filled in after
 * building.
 */
#include "peerrows.h"

#include <utility>

namespace tnspeer {

Bytes rowValues(const std::vector<Value>& row) {
  Bytes values;
  for (const Value& v : row) values += v ? vcs(*v) : u8(0);
  return values;
}

Bytes rowValues(const std::vector<Value>& row, const std::vector<ColumnInfo>& columns, uint32_t version) {
  Bytes values;
  for (size_t i = 0; i < row.size(); i++) {
    const Value& v = row[i];
    // A value beyond the described columns is treated as type 1 and written plainly.
    const uint8_t type = i < columns.size() ? columns[i].type : 1;
    // A LOB column's value: a present flag, then its locator.
    if (type >= 112 && type <= 114) {
      values += v ? sb2(1) + vcs(*v) : sb2(0);
      continue;
    }
    values += v ? vcs(*v) : u8(0);
    // From 9.2 on a LONG value is followed by an SB2 and its length as SB4.
    if ((type == 8 || type == 24) && v && !v->empty() && version >= 92000)
      values += sb2(0) + sb4(static_cast<int32_t>(v->size()));
  }
  return values;
}

PeerRows::PeerRows(uint32_t version, std::vector<ColumnInfo> columns, std::vector<std::vector<Value>> rows,
                   uint32_t batch)
    : version_(version), batch_(batch), columns_(std::move(columns)), rows_(std::move(rows)) {}

namespace {
Peer::Expect oall8(const std::string& sql, bool fetch, uint32_t version, int32_t rows,
                   std::shared_ptr<const WireForm> form) {
  Peer::Expect e = Peer::call(0x5E);
  // An empty string accepts the call and any other is the reason against it. A negative rows skips
  // the row count check, as describedExecute does.
  e.match = [sql, fetch, version, rows, form](const Bytes& p) -> std::string {
    Oall8Call c;
    std::string why;
    if (!decodeOall8(p, version, form->vcs(), &c, &why)) return "not a combined call: " + why;
    if (c.fetch != fetch) return fetch ? "an execute, not a fetch" : "a fetch, not an execute";
    if (!fetch && c.sql != sql) return "text " + c.sql;
    if (rows >= 0 && c.rows != rows) return "rows asked " + std::to_string(c.rows);
    return "";
  };
  return e;
}
}  // namespace

// A batch_ of 0 sends the remaining rows at once. Four rows in batches of two give 2, 2 and then
// an empty batch with 1403; five give 2, 2 and 1 with 1403. The status carries the running total,
// not the batch's count.
Bytes PeerRows::nextBatch() {
  Bytes reply;
  size_t n = 0;
  while ((!batch_ || n < batch_) && next_ < rows_.size()) {
    if (!n) reply += rowHeader(1);
    reply += rowData(rowValues(rows_[next_++], columns_, version_));
    n++;
  }
  // A full batch leaves the end open: the next call finds it.
  const bool end = !batch_ || n < batch_;
  return reply + cursorStatus(version_, static_cast<uint32_t>(next_), end ? 1403 : 0, cursor_);
}

// Sends no rows and leaves next_ alone, so the first fetch starts at the first row.
Peer::Step PeerRows::describedExecute(const std::string& sql) {
  opened_ = true;
  Bytes reply = describeMessage(version_, columns_) + returnParameters({0, 0, cursor_}) + keyValueList({}) +
                cursorStatus(version_, 0, 0, cursor_);
  return Peer::step(oall8(sql, false, version_, -1, form_), dataPackets(reply, 2048));
}

Peer::Step PeerRows::executeWithRows(const std::string& sql) {
  opened_ = true;
  return Peer::step(oall8(sql, false, version_, asked(), form_), dataPackets(nextBatch(), 2048));
}

Peer::Step PeerRows::fetch() {
  // A fetch names its cursor: one the execute did not hand out gets the
  // server's error, not rows.
  Peer::Step s = Peer::step(oall8("", true, version_, asked(), form_), Bytes());
  // The answer captures copies instead of this, so it does not depend on the PeerRows object
  // staying alive.
  const uint32_t version = version_;
  const int16_t cursor = cursor_;
  std::shared_ptr<const WireForm> form = form_;
  const Bytes batch = dataPackets(nextBatch(), 2048);
  // The cursor is checked only if an execute step was built before this fetch.
  const bool check = opened_;
  s.answer = [batch, version, cursor, form, check](const Bytes& request) {
    Oall8Call c;
    std::string why;
    if (check && decodeOall8(request, version, form->vcs(), &c, &why) && c.cursor != cursor)
      return dataPacket(invalidCursor(version));
    return batch;
  };
  return s;
}

}  // namespace tnspeer
