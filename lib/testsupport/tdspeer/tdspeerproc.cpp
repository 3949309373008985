// Positioned operations that fail for chosen rows: the error, the
// procedure's own DONE with the error bit, the status and DONEPROC.
#include <algorithm>

#include "tdspeer.h"

namespace tdspeer {

namespace {

const int32_t kOpChanges = 0x1 | 0x2 | 0x4;  // update, delete, insert
const int32_t kOpPlaceholder = 0x10000;

int32_t le32Value(const RpcParam& p) {
  uint32_t v = 0;
  for (size_t i = 0; i < p.value.size() && i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(p.value[i])) << (8 * i);
  return static_cast<int32_t>(v);
}

}  // namespace

bool Peer::positionedFailure(const RpcCall& call, uint8_t version, bool more, Bytes* out) {
  if (call.procedure != "sp_cursor" || options_.positionedFailRows.empty() || call.params.size() < 3) return false;
  const int32_t operation = le32Value(call.params[1]);
  const int32_t row = le32Value(call.params[2]);
  if (operation == kOpPlaceholder || !(operation & kOpChanges) || row < 1) return false;
  const std::vector<unsigned>& rows = options_.positionedFailRows;
  if (std::find(rows.begin(), rows.end(), static_cast<unsigned>(row)) == rows.end()) return false;
  *out = error(547, 0, 16, "The row " + std::to_string(row) + " could not be changed.", version) +
         doneInProc(kDoneError | kDoneMore) + returnStatus(1) + doneProc(more ? kDoneMore : 0);
  return true;
}

}  // namespace tdspeer
