/*
 * Compares dictionary entries by key and releases what they point to. A comparison of two entries
 * starts at the left one, which passes its own key to the right one's overload for that key type;
 * the base versions answer 0, so an entry holding another type of key does not match. Exact and
 * case-insensitive tests take the same route, and the text versions check pointers and lengths
 * before any characters.
 */
#include "zuassoc.h"

#include "but.h"
#include "zustrcmp.h"

// ---------------------------------------------------------------- defaults

int ZuAssociation::isEqualCi(const ZuAssociation*) { return 0; }
int ZuAssociation::isEqual(const ZuSubStringW*) const { return 0; }
int ZuAssociation::isEqualCi(const ZuSubStringW*) const { return 0; }
int ZuAssociation::isEqual(const ZuSubString*) const { return 0; }
int ZuAssociation::isEqualCi(const ZuSubString*) const { return 0; }
int ZuAssociation::isEqual(uint32_t) const { return 0; }
// A 0 from these defaults is also a valid key or data value, so it does not tell the caller that
// the entry is of another kind.
uint32_t ZuAssociation::getIntKey() const { return 0; }
uint32_t ZuAssociation::getIntData() const { return 0; }
ZuSubString* ZuAssociation::getSubKey() const { return nullptr; }
ZuSubStringW* ZuAssociation::getSubKeyW() const { return nullptr; }
ZuObject* ZuAssociation::getPtrData() const { return nullptr; }
void ZuAssociation::changeData(uint32_t) {}
void ZuAssociation::changeData(ZuObject*) {}

// ---------------------------------------------------------------- integer keys

int ZuIntIntKey::isEqual(const ZuAssociation* other) { return other && other->isEqual(key) ? 1 : 0; }

// Only the integer is compared, so a ZuIntPtrKey equals a ZuIntIntKey with the same key.
int ZuIntPtrKey::isEqual(const ZuAssociation* other) { return other && other->isEqual(key) ? 1 : 0; }

void ZuIntPtrKey::deleteKeyAndData() {
  if (data) delete data;
}

// ---------------------------------------------------------------- 8-bit keys

int ZuSubPtrKey::isEqual(const ZuAssociation* other) {
  return other && key && other->isEqual(static_cast<const ZuSubString*>(key)) ? 1 : 0;
}

int ZuSubPtrKey::isEqualCi(const ZuAssociation* other) {
  return other && key && other->isEqualCi(static_cast<const ZuSubString*>(key)) ? 1 : 0;
}

int ZuSubPtrKey::isEqual(const ZuSubString* s) const {
  if (!s || !key || s->length != key->length) return 0;
  // Two empty keys are equal whatever their data pointers hold, so the character comparison is
  // skipped.
  if (key->length == 0) return 1;
  return memEqual(key->data, s->data, key->length) ? 1 : 0;
}

int ZuSubPtrKey::isEqualCi(const ZuSubString* s) const {
  if (!s || !key || s->length != key->length) return 0;
  if (key->length == 0) return 1;
  return strEqualCi(key->data, key->length, s->data, s->length) ? 1 : 0;
}

void ZuSubPtrKey::deleteKeyAndData() {
  // The entry must own both objects when this is called, since a key or data object shared by two
  // entries would be deleted twice.
  if (key) delete key;
  if (data) delete data;
}

// ---------------------------------------------------------------- UTF-16 keys

int ZuSubPtrKeyW::isEqual(const ZuAssociation* other) {
  return other && key && other->isEqual(static_cast<const ZuSubStringW*>(key)) ? 1 : 0;
}

int ZuSubPtrKeyW::isEqualCi(const ZuAssociation* other) {
  return other && key && other->isEqualCi(static_cast<const ZuSubStringW*>(key)) ? 1 : 0;
}

int ZuSubPtrKeyW::isEqual(const ZuSubStringW* s) const {
  if (!s || !key || s->length != key->length) return 0;
  // The unit comparison wants at least one unit.
  if (key->length == 0) return 1;
  return strEqualSameLens(key->data, s->data, key->length) ? 1 : 0;
}

int ZuSubPtrKeyW::isEqualCi(const ZuSubStringW* s) const {
  if (!s || !key || s->length != key->length) return 0;
  if (key->length == 0) return 1;
  return strEqualCi(key->data, key->length, s->data, s->length) ? 1 : 0;
}

void ZuSubPtrKeyW::deleteKeyAndData() {
  if (key) delete key;
  if (data) delete data;
}
