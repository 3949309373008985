// Dictionary entries: a key paired with a data item. Containers compare and
// hash entries through this interface without knowing their kind; equality
// of two entries is decided by double dispatch on the key kind.
#pragma once
#include "zuobject.h"
#include "zustring.h"
#include "zustringw.h"

class ZuAssociation : public ZuObject {
 public:
  ZuAssociation() = default;
  ~ZuAssociation() override = default;

  // Non-zero when equal. An entry hands its own key to the other entry's
  // comparison for that key kind, so different key kinds never match.
  virtual int isEqual(const ZuAssociation* other) = 0;
  virtual int isEqualCi(const ZuAssociation* other);
  virtual int isEqual(const ZuSubStringW* key) const;
  virtual int isEqualCi(const ZuSubStringW* key) const;
  virtual int isEqual(const ZuSubString* key) const;
  virtual int isEqualCi(const ZuSubString* key) const;
  virtual int isEqual(uint32_t key) const;
  virtual uint32_t getIntKey() const;
  virtual uint32_t getIntData() const;
  virtual ZuSubString* getSubKey() const;
  virtual ZuSubStringW* getSubKeyW() const;
  virtual ZuObject* getPtrData() const;
  virtual void changeData(uint32_t data);
  virtual void changeData(ZuObject* data);
  virtual uint32_t hash() = 0;
  // Releases the key and data objects; the pointers are left as they were,
  // so the owner destroys the entry right after.
  virtual void deleteKeyAndData() = 0;
};

class ZuIntIntKey : public ZuAssociation {
 public:
  ZuIntIntKey(uint32_t key, uint32_t data) : key(key), data(data) {}

  int isEqual(const ZuAssociation* other) override;
  int isEqual(uint32_t k) const override { return key == k; }
  using ZuAssociation::isEqual;
  uint32_t getIntKey() const override { return key; }
  uint32_t getIntData() const override { return data; }
  void changeData(uint32_t v) override { data = v; }
  using ZuAssociation::changeData;
  uint32_t hash() override { return key; }
  void deleteKeyAndData() override {}

  uint32_t key;
  uint32_t data;
};

class ZuIntPtrKey : public ZuAssociation {
 public:
  ZuIntPtrKey(uint32_t key, ZuObject* data) : key(key), data(data) {}

  int isEqual(const ZuAssociation* other) override;
  int isEqual(uint32_t k) const override { return key == k; }
  using ZuAssociation::isEqual;
  uint32_t getIntKey() const override { return key; }
  ZuObject* getPtrData() const override { return data; }
  uint32_t hash() override { return key; }
  void deleteKeyAndData() override;

  uint32_t key;
  ZuObject* data;
};

class ZuSubPtrKey : public ZuAssociation {
 public:
  ZuSubPtrKey(ZuSubString* key, ZuObject* data) : key(key), data(data) {}

  int isEqual(const ZuAssociation* other) override;
  int isEqualCi(const ZuAssociation* other) override;
  int isEqual(const ZuSubString* s) const override;
  int isEqualCi(const ZuSubString* s) const override;
  using ZuAssociation::isEqual;
  using ZuAssociation::isEqualCi;
  ZuSubString* getSubKey() const override { return key; }
  ZuObject* getPtrData() const override { return data; }
  void changeData(ZuObject* p) override { data = p; }
  using ZuAssociation::changeData;
  uint32_t hash() override { return key ? key->hash() : 0; }
  void deleteKeyAndData() override;

  ZuSubString* key;
  ZuObject* data;
};

class ZuSubPtrKeyW : public ZuAssociation {
 public:
  ZuSubPtrKeyW(ZuSubStringW* key, ZuObject* data) : key(key), data(data) {}

  int isEqual(const ZuAssociation* other) override;
  int isEqualCi(const ZuAssociation* other) override;
  int isEqual(const ZuSubStringW* s) const override;
  int isEqualCi(const ZuSubStringW* s) const override;
  using ZuAssociation::isEqual;
  using ZuAssociation::isEqualCi;
  ZuSubStringW* getSubKeyW() const override { return key; }
  ZuObject* getPtrData() const override { return data; }
  void changeData(ZuObject* p) override { data = p; }
  using ZuAssociation::changeData;
  uint32_t hash() override { return key ? key->hash() : 0; }
  void deleteKeyAndData() override;

  ZuSubStringW* key;
  ZuObject* data;
};
