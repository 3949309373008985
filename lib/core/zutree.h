// B-tree of fixed-length keys and data whose nodes live in a ZuTmpFile, and
// the positional tree built on it.
//
// A node is nodeSize bytes at its store offset, never crossing a 2048-byte
// block: childCount (16), pendingRebase (16), own offset (32), child 0
// (32), then maxEntries - 1 entries of entrySize bytes: key, data, the
// deletion mark (with markDeleted) and, in the last 4 bytes, the child right
// of the key. Deletion only marks; nodes never merge.
#pragma once
#include <cstdint>

#include "zuarray.h"
#include "zuobject.h"
#include "zutmpfile.h"

class ZuTree;

typedef short (*ZuTreeCompareFn)(const void* a, const void* b, unsigned long length);
typedef short (*ZuTreeContextCompareFn)(void* context, const void* a, const void* b);

// Unsigned 32-bit keys of the positional tree. Compared as signed: a
// deletion at position 0 leaves its marked entry one below its base.
short treeZUSIZE_TCompare(const void* a, const void* b, unsigned long length);

class ZuTreeIterator : public ZuObject {
 public:
  static const uint16_t MaxDepth = 32;
  static const uint16_t BeforeFirst = 0xFFFF;

  int initialize(ZuTree* tree);
  void clearPath();
  uint32_t depth() const { return pathNodes.getCount(); }
  uint32_t lastNode() const { return pathNodes.valueAt(pathNodes.getCount() - 1); }
  uint16_t lastPosition() const { return static_cast<uint16_t>(pathPositions.valueAt(pathPositions.getCount() - 1)); }
  void setLastPosition(uint16_t p) { pathPositions.setValueAt(pathPositions.getCount() - 1, p); }
  // 1 with an error when the path would pass MaxDepth levels.
  int push(uint32_t node, uint16_t position);
  void pop();

  ZuTree* tree = nullptr;
  ZuArrayZUSIZE_T pathNodes;
  ZuArrayZUSIZE_T pathPositions;
  uint32_t baseOffset = 0;
  unsigned valid : 1;

  ZuTreeIterator() : valid(0) {}
};

class ZuTree : public ZuObject {
 public:
  enum : uint8_t { MarkDeleted = 0x01, AllowDuplicates = 0x02, Positional = 0x04 };

  ZuTree(unsigned short keyLength, unsigned short dataLength, ZuTreeCompareFn compare, unsigned int markDeleted,
         unsigned int allowDuplicates, unsigned int noLock);
  ~ZuTree() override;
  ZuTree(const ZuTree&) = delete;
  ZuTree& operator=(const ZuTree&) = delete;

  virtual int getFirst(void* key, void* data, unsigned int* found, ZuTreeIterator* iterator);
  virtual int getNext(void* key, void* data, unsigned int* found, ZuTreeIterator* iterator);
  virtual int getPrevious(void* key, void* data, unsigned int* found, ZuTreeIterator* iterator);
  virtual int getLast(void* key, void* data, unsigned int* found, ZuTreeIterator* iterator);
  virtual int treeSearch(const void* key, unsigned long& node, unsigned short& position, unsigned int& found,
                         ZuTreeIterator* iterator, unsigned int toLeaf);
  virtual int split(unsigned long node, unsigned short position, unsigned long rightChild, unsigned long newNode);
  virtual int doDecKeys(unsigned long node, unsigned long amount);

  int add(const void* key, const void* data, unsigned int* found);
  int deleteKeyAndData(const void* key, const void* data, unsigned int* found);
  int deleteCurrent(ZuTreeIterator* iterator);
  int getData(const void* key, void* data, unsigned int* found, ZuTreeIterator* iterator);
  int changeData(const void* key, const void* data);
  int changeKey(const void* oldKey, const void* newKey);
  int changeCurrentData(const void* data, ZuTreeIterator* iterator);
  int doesExist(const void* key, unsigned int* found);
  void reset();

  uint16_t keyLength;
  uint16_t dataLength;
  ZuTreeCompareFn keyCompare;
  ZuTreeContextCompareFn keyCompareWithContext = nullptr;
  void* keyCompareContext = nullptr;
  uint8_t treeFlags = 0;
  uint16_t maxEntries = 0;
  uint16_t entrySize = 0;
  uint16_t nodeSize = 0;
  uint16_t markLength = 0;
  uint32_t root = 0;
  ZuTmpFile store;
  ZuTreeIterator own;
  unsigned char* keyBuffer = nullptr;
  unsigned char* dataBuffer = nullptr;
  unsigned char* splitKey = nullptr;
  unsigned char* splitData = nullptr;
  uint32_t entryCount = 0;
  uint16_t nodesMade = 0;
  uint16_t maxDepth = 0;
  uint16_t depth = 0;

 protected:
  // Node fields; n points at a node in the store.
  uint16_t childCount(const unsigned char* n) const;
  void setChildCount(unsigned char* n, uint16_t c) const;
  uint32_t child(const unsigned char* n, uint32_t i) const;
  void setChild(unsigned char* n, uint32_t i, uint32_t offset) const;
  unsigned char* entry(unsigned char* n, uint32_t i) const { return n + 12 + size_t(i) * entrySize; }
  const unsigned char* entry(const unsigned char* n, uint32_t i) const { return n + 12 + size_t(i) * entrySize; }
  bool marked(const unsigned char* n, uint32_t i) const { return markLength && entry(n, i)[keyLength + dataLength]; }
  uint32_t keyValue(const unsigned char* n, uint32_t i) const;  // positional keys
  void setKeyValue(unsigned char* n, uint32_t i, uint32_t v) const;
  // The node at a store offset, resident until the next store call that may evict it.
  unsigned char* nodeAt(uint32_t offset, bool forWrite);
  int compareKeys(const void* a, const void* b) const;
  // Binary search of the node's keys; 1 when an unmarked equal key was found.
  unsigned int nodeSearch(const unsigned char* n, const void* key, uint16_t& position) const;
  ZuTreeIterator* iter(ZuTreeIterator* it);
  // Leaves the iterator on the first entry equal to key (found 1).
  int findFirst(const void* key, ZuTreeIterator* it, unsigned int* found);
  // The iterator of a search with its path cleared and the outputs reset.
  ZuTreeIterator* startSearch(ZuTreeIterator* iterator, unsigned long& node, unsigned short& position,
                              unsigned int& found);
  bool unusable() const { return maxEntries < 3; }
  int refuseUnusable() const;
  // Entry output: the key (positional: absolute) and the data.
  void emit(const unsigned char* n, uint16_t i, const ZuTreeIterator* it, void* key, void* data) const;
  int getFirstOrLast(bool first, void* key, void* data, unsigned int* found, ZuTreeIterator* it);
  // Moves into child c of the path's last node (setting its position to c).
  int descend(ZuTreeIterator* it, uint16_t c, bool leftmost);
  // Pops the last node; the parent's position is the child that was followed.
  int ascend(ZuTreeIterator* it);
  int insertWithSplit(uint32_t node, uint16_t position, const void* key, const void* data);
  void copyTriads(unsigned char* to, const unsigned char* from, uint16_t start) const;
  void insertInNode(unsigned char* n, uint16_t position, const void* key, const void* data, uint32_t rightChild,
                    bool markFromData) const;
  int makeNode(uint32_t* offset, const void* key, const void* data);
  int allocateScratch();
  // Stores an absolute positional key relative to base (or copies the key bytes).
  void storedKey(const void* key, uint32_t base, unsigned char* out) const;

  uint32_t splitBase_ = 0;  // base of the node being split (positional)
};

class ZuPTree : public ZuTree {
 public:
  explicit ZuPTree(unsigned short dataLength);

  int getFirst(void* key, void* data, unsigned int* found, ZuTreeIterator* iterator) override;
  int getNext(void* key, void* data, unsigned int* found, ZuTreeIterator* iterator) override;
  int getPrevious(void* key, void* data, unsigned int* found, ZuTreeIterator* iterator) override;
  int getLast(void* key, void* data, unsigned int* found, ZuTreeIterator* iterator) override;
  int treeSearch(const void* key, unsigned long& node, unsigned short& position, unsigned int& found,
                 ZuTreeIterator* iterator, unsigned int toLeaf) override;
  int split(unsigned long node, unsigned short position, unsigned long rightChild, unsigned long newNode) override;
  int doDecKeys(unsigned long node, unsigned long amount) override;

  int addAtPos(unsigned long position, const void* data);
  int addHoleAtPos(unsigned long position);
  int deleteKeyAtPos(unsigned long position, unsigned int* found);

  uint32_t adding = 0;
  uint32_t deleting = 0;
};
