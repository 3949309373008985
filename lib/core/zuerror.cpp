/*
 * Records errors and warnings in a list that belongs to the running thread. ZuErrorKeeper pushes
 * and pops lists in the thread's slot; addError, addWarning and addDatabaseError build a ZuError,
 * hand it to ZuErrorKeeper::addError and return the result, so that callers can stream parameters
 * into the message. If there is no list or the error is refused, they return a shared dummy that
 * ignores the streaming, so no null check is needed. Running out of memory is recorded as a flag
 * on the list instead of an entry, and destroyError keeps the static objects from being deleted.
 */
#include "zuerror.h"

#include <cstring>

#include "zustrcopy.h"
#include "zustring.h"

namespace {
const unsigned short kOutOfMemoryW[] = {'O', 'u', 't', ' ', 'O', 'f', ' ', 'M', 'e', 'm', 'o', 'r', 'y', 0};
const unsigned char kOutOfMemory[] = "Out Of Memory";
const unsigned short kUnknownW[] = {'<', 'u', 'n', 'k', 'n', 'o', 'w', 'n', '>', 0};
const unsigned short kEmptyW[] = {0};
const char kModule[] = "uxutl23";

ZuErrorList* currentList() { return static_cast<ZuErrorList*>(mdsGetPerThreadData(PTH_ERROR_LIST)); }

ZuError* currentDummy() {
  ZuErrorList* l = currentList();
  return l ? l->getDummyError() : &DummyError;
}

void destroyError(ZuError* e) {
  if (e && !e->isStatic()) delete e;
}

// Lexical order of two NUL-terminated UTF-16 texts by unit.
int cmpW(const unsigned short* a, const unsigned short* b) {
  // The terminator takes part in the comparison, so a prefix sorts first: "03" comes before
  // "03000".
  for (;; a++, b++) {
    if (*a != *b) return *a < *b ? -1 : 1;
    if (!*a) return 0;
  }
}

int rankOf(const unsigned short* s) {
  static const unsigned short commLink[] = {'0', '8', 'S', '0', '1', 0};
  static const unsigned short rowError[] = {'0', '1', 'S', '0', '1', 0};
  static const unsigned short low[] = {'0', '3', 0};
  static const unsigned short high[] = {'H', 'Z', 0};
  if (cmpW(s, commLink) == 0) return 0;
  if (cmpW(s, rowError) == 0) return 1;
  // The bounds are prefixes compared as text: 42S02 and HYT00 lie between 03 and HZ and get 2,
  // while 01004 and IM001 lie outside and get 3.
  if (cmpW(s, low) >= 0 && cmpW(s, high) <= 0) return 2;
  return 3;
}
}  // namespace

// ---- ZuError ----

ZuError::ZuError(uint16_t n, const unsigned char* text, zuCPType cp, ErrorType type, uint16_t sid, int32_t native)
    : nativeError(native), number(n), stateId(sid), cpType(cp) {
  if (type == ZU_WARNING) flags |= Warning;
  message.initialize(text ? text : reinterpret_cast<const unsigned char*>(""), cp);
}

ZuError::ZuError(uint16_t n, const unsigned char* text, UConverter* converter, ErrorType type, uint16_t sid,
                 int32_t native)
    : nativeError(native), number(n), stateId(sid), cpType(zuCPUTF8) {
  if (type == ZU_WARNING) flags |= Warning;
  message.initialize(text ? text : reinterpret_cast<const unsigned char*>(""), converter);
}

ZuError::ZuError(uint16_t n, const unsigned char* text, int32_t codePage, ErrorType type, uint16_t sid,
                 int32_t native)
    : nativeError(native), number(n), stateId(sid), cpType(zuCPUTF8) {
  if (type == ZU_WARNING) flags |= Warning;
  message.initialize(text ? text : reinterpret_cast<const unsigned char*>(""), codePage);
}

ZuError::ZuError(uint16_t n, const unsigned short* text, ErrorType type, uint16_t sid, int32_t native)
    : nativeError(native), number(n), stateId(sid), cpType(zuCPUTF8) {
  if (type == ZU_WARNING) flags |= Warning;
  message.initialize(text ? text : kEmptyW);
}

ZuError::ZuError(ErrSpecialError kind) {
  if (kind == ZU_MEMORY_ERROR) {
    number = ZU_ERR_OUT_OF_MEMORY;
    // Static keeps destroyError from deleting the object and appendText from changing it.
    flags = Static | Memory;
  } else {
    flags = Static | Dummy;
  }
}

const unsigned short* ZuError::getErrorTextW() const {
  if (flags & Memory) return kOutOfMemoryW;
  return message.data ? message.data : kEmptyW;
}

const unsigned char* ZuError::getErrorText() {
  if (flags & Memory) return kOutOfMemory;
  return message.asCStr(cpType);
}

void ZuError::appendText(const unsigned short* text) {
  if (!text || (flags & Static)) return;
  // The terminator is written only after a concat that worked, since getErrorTextW hands out data
  // as a NUL-terminated text.
  if (message.concat(text, strLen(text)) == 0) message.data[message.length] = 0;
}

void ZuError::appendText(const unsigned char* text) {
  if (!text || (flags & Static)) return;
  if (message.concat(text, static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text)))) == 0)
    message.data[message.length] = 0;
}

ZuError& ZuError::operator<<(const unsigned short* text) {
  if (flags & Dummy) return *this;
  // A failed setParam returns the dummy, so the rest of a chain such as e << a << b does nothing.
  return message.setParam(text) ? *currentDummy() : *this;
}

ZuError& ZuError::operator<<(const ZuSubStringW& text) {
  if (flags & Dummy) return *this;
  return message.setParam(text) ? *currentDummy() : *this;
}

ZuError& ZuError::operator<<(uint32_t value) {
  if (flags & Dummy) return *this;
  return message.setParam(value) ? *currentDummy() : *this;
}

ZuError& ZuError::operator<<(int32_t value) {
  if (flags & Dummy) return *this;
  return message.setParam(value) ? *currentDummy() : *this;
}

ZuError& ZuError::operator<<(const unsigned char* text) {
  if (flags & Dummy) return *this;
  return fillText(text, text ? static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text))) : 0);
}

ZuError& ZuError::operator<<(const ZuSubString& text) {
  if (flags & Dummy) return *this;
  return fillText(text.data, text.data ? text.length : 0);
}

ZuError& ZuError::fillText(const unsigned char* text, ZUSIZE_T len) {
  ZuErrorList* list = currentList();
  // The count before decoding marks which errors the decoding itself adds, so that dropAdded
  // removes only those and leaves the earlier ones, this error perhaps among them.
  ZUSIZE_T c0 = list ? list->getCount() : 0;
  // Drops what a failed decoding posted after the first c0 errors.
  auto dropAdded = [list, c0]() {
    while (list && list->getCount() > c0) {
      ZuError* e = list->errorAt(list->getCount() - 1);
      list->removeAtIndex(list->getCount() - 1);
      destroyError(e);
    }
  };
  ZuStringW decoded;
  int rc;
  if (decoded.initialize(text ? text : reinterpret_cast<const unsigned char*>(""), len, cpType) == 0) {
    rc = message.setParam(decoded);
  } else if (cpType == zuCPUTF8 && list && list->getCount() > c0 && !list->isMemoryPending()) {
    // The value was taken as UTF-8 but did not decode, so it is tried in the locale's code page. A
    // memory error is not retried and ends in kUnknownW, like the other failures.
    dropAdded();
    decoded.unInitialize();
    if (decoded.initialize(text, len, zuCPLocale) == 0) {
      rc = message.setParam(decoded);
    } else {
      dropAdded();
      rc = message.setParam(kUnknownW);
    }
  } else {
    rc = message.setParam(kUnknownW);
  }
  return rc ? *currentDummy() : *this;
}

const unsigned char* ZuError::getInterfaceCode() {
  // The result is a member buffer that the next call overwrites, and it holds the explicit state
  // alone, not what effectiveState would derive.
  for (int i = 0; i < 6; i++) interfaceCode[i] = static_cast<unsigned char>(state[i]);
  interfaceCode[5] = 0;
  return interfaceCode;
}

ZuError* zuSetState(ZuError* e, const char* sqlstate, uint16_t stateId) {
  // The static errors are shared, so they keep their state; a null sqlstate leaves stateId alone
  // too.
  if (e && sqlstate && !e->isStatic()) {
    e->setState(sqlstate);
    e->stateId = stateId;
  }
  return e;
}

void ZuError::setState(const char* sqlstate) {
  int i = 0;
  for (; i < 5 && sqlstate[i]; i++) state[i] = static_cast<unsigned char>(sqlstate[i]);
  for (; i < 6; i++) state[i] = 0;
}

void ZuError::effectiveState(unsigned short out[6]) const {
  // An explicit state wins over stateId, whose catalogue text supplies its first five characters;
  // failing both, the state is HY001 for the memory error and HY000 for others.
  if (state[0]) {
    memcpy(out, state, sizeof state);
    out[5] = 0;
    return;
  }
  if (stateId) {
    unsigned short text[64];
    int n = LoadStringW(kModule, stateId, text, 64);
    if (n > 0) {
      int i = 0;
      for (; i < 5 && i < n; i++) out[i] = text[i];
      out[i] = 0;
      return;
    }
  }
  const char* fallback = (flags & Memory) ? "HY001" : "HY000";
  for (int i = 0; i < 6; i++) out[i] = static_cast<unsigned char>(fallback[i]);
}

int ZuError::compare(const ZuObject* other) const {
  const ZuError* b = static_cast<const ZuError*>(other);
  if (row != b->row) return row < b->row ? -1 : 1;
  unsigned short sa[6], sb[6];
  effectiveState(sa);
  b->effectiveState(sb);
  int ra = rankOf(sa), rb = rankOf(sb);
  if (ra != rb) return ra < rb ? -1 : 1;
  // Only rank 3 pairs in the same row compare equal. Two 42S02 errors give -1 whichever is on the
  // left, so sortErrors does not take such a list for all equal.
  return ra < 3 ? -1 : 0;
}

// ---- ZuErrorList ----

ZuErrorList::ZuErrorList(void* o, unsigned int keepAll) : owner(o), listFlags(keepAll & 1 ? KeepAll : 0) {
  // These bits make add append, so entries are stored in the order posted, which getLastError
  // relies on.
  flags |= DeferOrder | DeferOrder2;
  setInitialSize(16);
}

ZuErrorList::~ZuErrorList() { clear(); }

void ZuErrorList::clear() {
  listFlags &= ~MemoryPending;
  for (ZUSIZE_T i = 0; i < count; i++) destroyError(errorAt(i));
  count = 0;
  cursor = 0;
}

ZuError* ZuErrorList::getMemoryError() { return &MemoryError; }
ZuError* ZuErrorList::getDummyError() { return &DummyError; }

ZuError* ZuErrorList::allocError(uint16_t n, const unsigned char* text, zuCPType cp, ErrorType type, uint16_t sid,
                                 int32_t native) {
  return new ZuError(n, text, cp, type, sid, native);
}

ZuError* ZuErrorList::allocError(uint16_t n, const unsigned char* text, UConverter* converter, ErrorType type,
                                 uint16_t sid, int32_t native) {
  return new ZuError(n, text, converter, type, sid, native);
}

ZuError* ZuErrorList::allocError(uint16_t n, const unsigned char* text, int32_t codePage, ErrorType type,
                                 uint16_t sid, int32_t native) {
  return new ZuError(n, text, codePage, type, sid, native);
}

ZuError* ZuErrorList::allocError(uint16_t n, const unsigned short* text, ErrorType type, uint16_t sid,
                                 int32_t native) {
  return new ZuError(n, text, type, sid, native);
}

ZuError* ZuErrorList::removeFirstError() {
  // A pending memory error is returned ahead of the entries and consumes only the flag. An entry
  // taken out belongs to the caller, and destroyError accepts either kind.
  if (listFlags & MemoryPending) {
    listFlags &= ~MemoryPending;
    return getMemoryError();
  }
  if (!count) return nullptr;
  ZuError* e = errorAt(0);
  removeAtIndex(0);
  // Removal shifts the entries, so the walk starts over: the next getNextNode returns the first
  // one.
  cursor = 0;
  return e;
}

ZuError* ZuErrorList::removeLastError() {
  if (listFlags & MemoryPending) {
    listFlags &= ~MemoryPending;
    return getMemoryError();
  }
  if (!count) return nullptr;
  ZuError* e = errorAt(count - 1);
  removeAtIndex(count - 1);
  cursor = 0;
  return e;
}

ZuError* ZuErrorList::getLastError() {
  if (listFlags & MemoryPending) return getMemoryError();
  return count ? errorAt(count - 1) : nullptr;
}

int ZuErrorList::isExistingError() const {
  // A pending memory error is no entry and does not count here, nor in isWarningOnly and
  // getErrorsMix.
  for (ZUSIZE_T i = 0; i < count; i++)
    if (!errorAt(i)->isWarning()) return 1;
  return 0;
}

int ZuErrorList::isWarningOnly() const { return count && !isExistingError(); }

int ZuErrorList::getErrorsMix() const {
  if (!count) return 0;
  bool errors = false, warnings = false;
  for (ZUSIZE_T i = 0; i < count; i++) (errorAt(i)->isWarning() ? warnings : errors) = true;
  // 1 is a mixture, 2 errors only, 3 warnings only; 0 was returned above for an empty list.
  return errors && warnings ? 1 : errors ? 2 : 3;
}

int ZuErrorList::concatErrors(ZuString* out, unsigned short separator) {
  for (ZUSIZE_T i = 0; i < count; i++) {
    if (i && out->concat(static_cast<unsigned char>(separator))) return 1;
    if (out->concat(errorAt(i)->getErrorText())) return 1;
  }
  return 0;
}

void ZuErrorList::setWarningAfterPos(ZUSIZE_T pos) {
  // The entry at pos itself is left alone: pos 0 marks the second entry onwards, whereas
  // appendTextStartingAtPos includes pos.
  for (ZUSIZE_T i = pos + 1; i < count; i++) errorAt(i)->flags |= ZuError::Warning;
}

void ZuErrorList::appendTextStartingAtPos(const unsigned char* text, ZUSIZE_T pos) {
  for (ZUSIZE_T i = pos; i < count; i++) errorAt(i)->appendText(text);
}

void ZuErrorList::moveLastErrorToPos(ZUSIZE_T pos) {
  if (!count || pos >= count) return;
  ZuObject* last = data[count - 1];
  // memmove because the ranges overlap. With entries A B C D and pos 1, two pointers move up and D
  // lands in slot 1, giving A D B C.
  memmove(data + pos + 1, data + pos, (count - 1 - pos) * sizeof(ZuObject*));
  data[pos] = last;
}

ZuError* ZuErrorList::getFirstNode() {
  cursor = 1;
  return count ? errorAt(0) : nullptr;
}

ZuError* ZuErrorList::getNextNode() {
  if (cursor >= count) return nullptr;
  return errorAt(cursor++);
}

ZuError* ZuErrorList::getNodeAtPos(ZUSIZE_T pos) {
  if (pos >= count) return nullptr;
  cursor = pos + 1;
  return errorAt(pos);
}

int ZuErrorList::sortErrors() {
  bool allEqual = true;
  // With all entries equal to the first, or fewer than two, the sort is skipped and the present
  // order stays.
  for (ZUSIZE_T i = 1; i < count && allEqual; i++) allEqual = errorAt(0)->compare(errorAt(i)) == 0;
  if (allEqual) return 0;
  // DeferOrder is lifted only for the sort; setting it again makes later errors append as before.
  flags &= ~DeferOrder;
  int rc = realResort();
  flags |= DeferOrder;
  return rc;
}

// ---- ZuErrorKeeper ----

void ZuErrorKeeper::setErrorList(ZuErrorList* list) {
  // Each successful init is given back by giveUpErrorList, so the two calls must come in pairs on
  // the same thread.
  if (!mdsPerThreadInit()) return;
  void** slot = mdsGetPerThreadDataAddress(PTH_ERROR_LIST);
  // The lists form a stack through previous: giveUpErrorList puts the outer list back and returns
  // the inner one, which it does not delete.
  list->previous = static_cast<ZuErrorList*>(*slot);
  *slot = list;
  list->slotAddress = slot;
}

ZuErrorList* ZuErrorKeeper::giveUpErrorList() {
  void** slot = mdsGetPerThreadDataAddress(PTH_ERROR_LIST);
  ZuErrorList* list = slot ? static_cast<ZuErrorList*>(*slot) : nullptr;
  if (list) *slot = list->previous;
  mdsPerThreadTerm();
  return list;
}

void ZuErrorKeeper::setErrorList(ZuErrorList* list, ZuThreadInfo* entry) {
  // Works on the given thread entry, without the init and term pair, so it goes with the
  // giveUpErrorList that takes an entry.
  list->previous = static_cast<ZuErrorList*>(entry->slots[PTH_ERROR_LIST]);
  entry->slots[PTH_ERROR_LIST] = list;
  list->slotAddress = &entry->slots[PTH_ERROR_LIST];
}

ZuErrorList* ZuErrorKeeper::giveUpErrorList(ZuThreadInfo* entry) {
  ZuErrorList* list = static_cast<ZuErrorList*>(entry->slots[PTH_ERROR_LIST]);
  if (list) entry->slots[PTH_ERROR_LIST] = list->previous;
  return list;
}

ZuErrorList* ZuErrorKeeper::getErrorList() { return currentList(); }

// Takes over error whatever happens: it goes into the list or to destroyError. Callers must go on
// with the returned pointer only, since the one passed in may be gone.
ZuError* ZuErrorKeeper::addError(ZuError* error) {
  ZuErrorList* list = currentList();
  if (!list) {
    destroyError(error);
    return &DummyError;
  }
  // Without KeepAll the first real error closes the list to everything after it, warnings
  // included; warnings alone do not close it.
  if (!(list->listFlags & ZuErrorList::KeepAll) && list->isExistingError()) {
    destroyError(error);
    return list->getDummyError();
  }
  if (!error) return list->getDummyError();
  if (list->add(error)) {
    destroyError(error);
    return list->getDummyError();
  }
  return error;
}

void ZuErrorKeeper::addMemoryError() {
  ZuErrorList* list = currentList();
  if (!list) return;
  // The memory error takes the place of the last entry in a list without KeepAll. Setting a flag
  // needs no allocation, which could fail at this point.
  if (!(list->listFlags & ZuErrorList::KeepAll) && !list->isMemoryPending() && list->isExistingError()) {
    ZuError* last = list->removeLastError();
    destroyError(last);
  }
  list->listFlags |= ZuErrorList::MemoryPending;
}

ZuError* ZuErrorKeeper::getLastError() {
  ZuErrorList* list = currentList();
  return list ? list->getLastError() : nullptr;
}

uint16_t ZuErrorKeeper::getLastErrorNumber() {
  ZuError* e = getLastError();
  return e ? e->number : 0;
}

int32_t ZuErrorKeeper::getLastNativeError() {
  ZuError* e = getLastError();
  return e ? e->nativeError : 0;
}

void ZuErrorKeeper::setLastErrorType(ErrorType type) {
  ZuError* e = getLastError();
  if (!e || e->isStatic()) return;
  if (type == ZU_WARNING)
    e->flags |= ZuError::Warning;
  else
    e->flags &= ~ZuError::Warning;
}

ZuError* ZuErrorKeeper::appendTextToLastError(const unsigned char* text) {
  ZuError* e = getLastError();
  if (!e) return nullptr;
  e->appendText(text);
  // Unlike appendTextToErrorAtPos, this also puts paramCounter back to 0 after the text has been
  // added.
  e->message.paramCounter = 0;
  return e;
}

ZuError* ZuErrorKeeper::appendTextToLastError(const unsigned short* text) {
  ZuError* e = getLastError();
  if (!e) return nullptr;
  e->appendText(text);
  e->message.paramCounter = 0;
  return e;
}

void ZuErrorKeeper::clearLastError() {
  ZuErrorList* list = currentList();
  if (list) destroyError(list->removeLastError());
}

void* ZuErrorKeeper::getOwnerOfList() {
  ZuErrorList* list = currentList();
  return list ? list->owner : nullptr;
}

// ---- global helpers ----

namespace {
ZuError* addCatalogueError(uint16_t n, ErrorType type) {
  ZuErrorList* list = currentList();
  if (!list) return &DummyError;
  unsigned short text[1024];
  // A message the catalogue lacks still gets a text, since LoadStringW then supplies the number in
  // digits.
  if (LoadStringW(kModule, n, text, 1024) < 0) text[0] = 0;
  return ZuErrorKeeper::addError(list->allocError(n, text, type, 0, 0));
}
}  // namespace

ZuError* addError(uint16_t n) { return addCatalogueError(n, ZU_ERROR); }
ZuError* addWarning(uint16_t n) { return addCatalogueError(n, ZU_WARNING); }

ZuError* addError(uint16_t n, const unsigned short* text) {
  ZuErrorList* list = currentList();
  if (!list) return &DummyError;
  return ZuErrorKeeper::addError(list->allocError(n, text, ZU_ERROR, 0, 0));
}

ZuError* addError(uint16_t n, const unsigned char* text) {
  ZuErrorList* list = currentList();
  if (!list) return &DummyError;
  return ZuErrorKeeper::addError(list->allocError(n, text, zuCPLocale, ZU_ERROR, 0, 0));
}

ZuError* addDatabaseError(uint16_t n, int32_t nativeError, const unsigned char* text, ErrorType type, zuCPType cp) {
  ZuErrorList* list = currentList();
  if (!list) return &DummyError;
  return ZuErrorKeeper::addError(list->allocError(n, text, cp, type, 0, nativeError));
}

ZuError* appendTextToLastError(uint16_t n) {
  unsigned short text[1024];
  if (LoadStringW(kModule, n, text, 1024) < 0) text[0] = 0;
  return ZuErrorKeeper::appendTextToLastError(text);
}

ZuError* appendTextToErrorAtPos(uint16_t n, ZUSIZE_T pos) {
  ZuErrorList* list = currentList();
  // pos counts entries alone; a pending memory error cannot be reached here.
  if (!list || pos >= list->getCount()) return nullptr;
  unsigned short text[1024];
  if (LoadStringW(kModule, n, text, 1024) < 0) text[0] = 0;
  ZuError* e = list->errorAt(pos);
  e->appendText(text);
  return e;
}
