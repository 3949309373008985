// The peer's side of a query's rows: an execute answered with the select
// list's description (or with a first batch), and fetch calls answered
// from a table of rows in batches of a fixed size (the calls must ask for
// it; 0: one batch of every row, whatever the call asks), with the
// cumulative row count a server reports and the end of the rows in a batch
// that is not full or holds nothing.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peercursor.h"
#include "peerdescribe.h"
#include "tnspeer.h"

namespace tnspeer {

class PeerRows {
 public:
  PeerRows(uint32_t version, std::vector<ColumnInfo> columns, std::vector<std::vector<Value>> rows, uint32_t batch);

  // The combined execute of exactly sql without a fetch: the description
  // and no rows.
  Peer::Step describedExecute(const std::string& sql);
  // The combined execute with its first fetch: the first batch.
  Peer::Step executeWithRows(const std::string& sql);
  // One fetch call: the next batch; after this object's execute, a fetch
  // of another cursor id gets ORA-01001 instead.
  Peer::Step fetch();
  // Texts in the string form another step learnt (call before serving).
  void follow(std::shared_ptr<const WireForm> form) { form_->leader = std::move(form); }
  // Rows handed out so far.
  size_t sent() const { return next_; }

 private:
  Bytes nextBatch();
  // The row count a call must ask for; -1 for any.
  int32_t asked() const { return batch_ ? static_cast<int32_t>(batch_) : -1; }
  uint32_t version_;
  int16_t cursor_ = 1;
  // The rows' own execute handed out the cursor: its fetches must name it
  // (a cursor another step opened, a REF CURSOR, is that step's to know).
  bool opened_ = false;
  uint32_t batch_;
  size_t next_ = 0;
  std::vector<ColumnInfo> columns_;
  std::vector<std::vector<Value>> rows_;
  std::shared_ptr<WireForm> form_ = std::make_shared<WireForm>();
};

// Each value as a row data message carries it.
Bytes rowValues(const std::vector<Value>& row);
// The same with LOB columns (types 112-114) carrying their locators and
// LONG ones their trailer, as a server of that version sends them.
Bytes rowValues(const std::vector<Value>& row, const std::vector<ColumnInfo>& columns, uint32_t version);

}  // namespace tnspeer
