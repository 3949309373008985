// A cursor's select list set as an execute reply would leave it, for tests
// of column description and definition.
#pragma once
#include <cstdint>
#include <vector>

#include "ttcstmt.h"
#include "zuarray.h"

struct Or8TestColumn {
  uint8_t type;
  int32_t maxLength;
  uint16_t charSetId = 31;
};

inline void setDescriptions(TTCStmt* c, const std::vector<Or8TestColumn>& columns) {
  auto* list = new ZuArray;
  list->flags |= ZuArray::OwnsElements | ZuArray::OwnsData;
  for (const Or8TestColumn& col : columns) {
    auto* d = new TTCDesc(c);
    d->dataType = col.type;
    d->maxLength = static_cast<uint32_t>(col.maxLength);
    d->charSetId = col.charSetId;
    d->charSetForm = 1;
    d->nullable = 1;
    list->add(d);
  }
  delete c->descriptions;
  c->descriptions = list;
  c->columnCount = static_cast<uint32_t>(columns.size());
}
