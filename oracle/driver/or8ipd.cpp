/*
 * Keeps the bind state of Oracle parameters: each record's indicators, lengths and return codes
 * lie in one heap block or, for a single row, in words inside the record. Switching between the
 * two goes through freeArrays, so a block is released before its pointer is replaced. Copying a
 * record takes over this state from another Oracle IPD's record and resets the inline words for
 * other sources.
 */
#include "or8ipd.h"

#include <cstring>

#include "zumemory.h"

void Or8ParamBindInfo::freeArrays() {
  // indicators is the start of the block, so this frees all three arrays.
  if (hasArrays()) ramFree(indicators);
  useInline();
  arrayRows = 0;
}

int Or8ParamBindInfo::allocArrays(uint32_t rows) {
  auto* block = static_cast<unsigned char*>(ramMalloc(static_cast<size_t>(rows) * 10));
  if (!block) {
    ramAddMemoryError();
    return 1;
  }
  memset(block, 0, static_cast<size_t>(rows) * 10);
  freeArrays();
  indicators = reinterpret_cast<int16_t*>(block);
  lengths = reinterpret_cast<uint16_t*>(block + 2 * static_cast<size_t>(rows));
  returnCodes = reinterpret_cast<uint16_t*>(block + 4 * static_cast<size_t>(rows));
  arrayRows = rows;
  return 0;
}

Or8IPDRecord::~Or8IPDRecord() {
  delete bindInfo.lob;
  bindInfo.lob = nullptr;
}

int Or8IPDRecord::copy(const BaseRecord* source) {
  if (BaseIPDRecord::copy(source)) return 1;
  Or8ParamBindInfo& b = bindInfo;
  b.freeArrays();
  const BaseDescriptor* from = source->owner;
  const auto* own = dynamic_cast<const Or8IPDRecord*>(source);
  const bool fromIpd =
      own && from && from->kind == BaseDescriptor::KindIPD && from->isImplementation() && !from->rowFlag;
  if (!fromIpd) {
    b.clearInline();
    return 0;
  }
  return b.copyFrom(own->bindInfo);
}

int Or8ParamBindInfo::copyFrom(const Or8ParamBindInfo& s) {
  if (&s == this) return 0;
  // Unlike in allocArrays, the old arrays go first: a failed copy leaves the inline words in use
  // and arrayRows 0. The bind and the LOB stay out of the copy, so each LOB keeps one owner.
  freeArrays();
  if (s.hasArrays() && s.arrayRows) {
    const size_t bytes = static_cast<size_t>(s.arrayRows) * 10;
    auto* block = static_cast<unsigned char*>(ramMalloc(bytes));
    if (!block) {
      ramAddMemoryError();
      return 1;
    }
    memcpy(block, s.indicators, bytes);
    indicators = reinterpret_cast<int16_t*>(block);
    lengths = reinterpret_cast<uint16_t*>(block + 2 * static_cast<size_t>(s.arrayRows));
    returnCodes = reinterpret_cast<uint16_t*>(block + 4 * static_cast<size_t>(s.arrayRows));
    arrayRows = s.arrayRows;
  }
  oraType = s.oraType;
  inlineIndicator = s.inlineIndicator;
  inlineLength = s.inlineLength;
  inlineReturnCode = s.inlineReturnCode;
  return 0;
}

void Or8ParamBindInfo::clearInline() {
  inlineIndicator = 0;
  inlineLength = 0;
  inlineReturnCode = 0;
}

Or8IPD::Or8IPD(BaseConnection* c, BaseStatement* s) : BaseIPD(c, s, 1) {
  embedded0 = &record0;
  setCount(0);
}

// Runs before record0, a member, is destroyed.
Or8IPD::~Or8IPD() { releaseRecords(0); }

int Or8IPD::allocRecord(BaseDescriptor* owner, uint16_t index, BaseRecord** out) {
  *out = new Or8IPDRecord(owner, index);
  if (!*out) {
    ramAddMemoryError();
    return 1;
  }
  return 0;
}
