/*
 * Manages the lifetime of what descriptor records hold: LOB holders, in-memory LONG sources,
 * converters and parameter bind state. Sources and converters go back to the pools of the owning
 * statement when the descriptor has one, and are deleted otherwise. Copying takes over a column's
 * define type, length and character set but not its buffers or holders, so a copy never frees the
 * source's LOB or LONG data. Both descriptors allocate the driver's own record kinds and release
 * them in their destructors.
 */
#include "or8desc.h"

#include "basestmt.h"
#include "zudatastream.h"
#include "zumemory.h"

namespace {

// The statement whose pools lent a record's source and converter.
BaseStatement* statementOf(const BaseDescriptor* d) {
  // Only these two kinds are cast to BaseIXD; for others, or without an owner, there is no
  // statement and the callers delete directly.
  if (!d || (d->kind != BaseDescriptor::KindIRD && d->kind != BaseDescriptor::KindIPD)) return nullptr;
  return static_cast<const BaseIXD*>(d)->statement;
}

}  // namespace

Or8IRDRecord::Or8IRDRecord(BaseDescriptor* o) : BaseIRDRecord(o) {
  indicatorOffsets.flags |= ZuArray::OwnsData;
  lengthOffsets.flags |= ZuArray::OwnsData;
  dataOffsets.flags |= ZuArray::OwnsData;
}

Or8IRDRecord::~Or8IRDRecord() {
  releaseLob();
  releaseLongHolder();
  if (converter) {
    BaseStatement* s = statementOf(owner);
    if (s) {
      // A converter still noted as pending must be forgotten before it returns to the pool.
      if (s->pendingConverter == converter) s->pendingConverter = nullptr;
      s->streamPools().freeConverter(converter, converter->type);
    } else {
      delete converter;
    }
    converter = nullptr;
  }
}

void Or8IRDRecord::releaseLob() {
  delete lob;
  lob = nullptr;
}

void Or8IRDRecord::releaseLongHolder() {
  if (!longHolder) return;
  // The block and the source in it are released separately, as the block can exist with a null
  // source.
  if (ZuDataSource* source = *longHolder) {
    BaseStatement* s = statementOf(owner);
    if (s)
      s->streamPools().freeSource(source, ZU_SOURCE_MULTI_MEMORY);
    else
      delete source;
  }
  ramFree(longHolder);
  longHolder = nullptr;
}

int Or8IRDRecord::copy(const BaseRecord* source) {
  if (BaseIRDRecord::copy(source)) return 1;
  if (const auto* r = dynamic_cast<const Or8IRDRecord*>(source)) {
    defineLength = r->defineLength;
    oraType = r->oraType;
    charSetId = r->charSetId;
    charSetForm = r->charSetForm;
  }
  // The batch, the define item and the holders stay the source's.
  define = nullptr;
  indicators = curIndicator = nullptr;
  lengths = curLength = nullptr;
  data = curData = nullptr;
  lob = nullptr;
  longHolder = nullptr;
  return 0;
}

Or8IRD::Or8IRD(BaseConnection* c, BaseStatement* s) : BaseIRD(c, s, 1) {
  embedded0 = &record0;
  setCount(0);
}

// The records go while the descriptor is whole; record 0 with the members.
Or8IRD::~Or8IRD() { releaseRecords(0); }

int Or8IRD::allocRecord(BaseDescriptor* owner, uint16_t, BaseRecord** out) {
  *out = new Or8IRDRecord(owner);
  return *out ? 0 : 1;
}

Or8CofCRecord::~Or8CofCRecord() {
  delete bindInfo.lob;
  bindInfo.lob = nullptr;
}

int Or8CofCRecord::copy(const BaseRecord* source) {
  if (BaseCofCRecord::copy(source)) return 1;
  bindInfo.freeArrays();
  // Whatever descriptor the source belongs to, as from a parameter one.
  const Or8ParamBindInfo* from = nullptr;
  if (const auto* p = dynamic_cast<const Or8IPDRecord*>(source)) from = &p->bindInfo;
  else if (const auto* c = dynamic_cast<const Or8CofCRecord*>(source)) from = &c->bindInfo;
  // A source of neither kind has no bind state to offer, so the record keeps none either.
  if (!from) {
    bindInfo.clearInline();
    return 0;
  }
  return bindInfo.copyFrom(*from);
}

Or8CofC::~Or8CofC() { releaseRecords(0); }

int Or8CofC::allocRecord(BaseDescriptor* owner, uint16_t, BaseRecord** out) {
  *out = new Or8CofCRecord(owner);
  return *out ? 0 : 1;
}
