/*
 * Keeps sorted, fixed-size entries in a B-tree whose nodes lie in a store and are named by 32-bit
 * offsets. A search records its path from the root in an iterator; insertion climbs that path when
 * nodes split, and stepping forward or back walks along it. In the positional variant a node's
 * keys are relative to the separators passed on the way down, so adding or removing a position
 * renumbers all later ones by changing a single path. Calls without an iterator share the tree's
 * own one, and the scratch buffers are shared too, so calls must not overlap.
 */
#include "zutree.h"

#include <cstring>

#include "but.h"
#include "zuerror.h"
#include "zumemory.h"

namespace {
const uint16_t ErrEntryTooLarge = 2780;
const uint16_t ErrTooDeep = 2781;
const uint16_t ErrNoMarks = 2782;
const uint16_t ErrKeyPresent = 2783;

const uint32_t NodeRoom = 2036;  // a block less the node header
// Counts children, so a node has at most 48 keys.
const uint16_t ChildLimit = 49;
const unsigned short StoreWindow = 32768;

// memcpy lets p be unaligned; the byte order is the machine's own.
inline uint16_t get16(const unsigned char* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
inline void put16(unsigned char* p, uint16_t v) { memcpy(p, &v, 2); }
inline uint32_t get32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void put32(unsigned char* p, uint32_t v) { memcpy(p, &v, 4); }
}  // namespace

// Compares as signed 32-bit numbers. Two tests are used because x - y could overflow.
short treeZUSIZE_TCompare(const void* a, const void* b, unsigned long) {
  int32_t x = static_cast<int32_t>(get32(static_cast<const unsigned char*>(a)));
  int32_t y = static_cast<int32_t>(get32(static_cast<const unsigned char*>(b)));
  return static_cast<short>((x > y) - (x < y));
}

// ---------------------------------------------------------------- iterator

int ZuTreeIterator::initialize(ZuTree* t) {
  // The path arrays are allocated once, for the deepest path allowed; later calls only clear them.
  if (!pathNodes.capacity && (pathNodes.setInitialSize(MaxDepth) || pathPositions.setInitialSize(MaxDepth))) return 1;
  tree = t;
  clearPath();
  return 0;
}

// baseOffset is the sum of the separators passed on the path, so it has to be reset together with
// it.
void ZuTreeIterator::clearPath() {
  pathNodes.count = 0;
  pathPositions.count = 0;
  baseOffset = 0;
  valid = 0;
}

int ZuTreeIterator::push(uint32_t node, uint16_t position) {
  if (pathNodes.getCount() >= MaxDepth) {
    addError(ErrTooDeep);
    return 1;
  }
  if (pathNodes.addValue(node)) return 1;
  // Both arrays must keep the same count, so a failed second append takes back the first.
  if (pathPositions.addValue(position)) {
    pathNodes.count--;
    return 1;
  }
  return 0;
}

void ZuTreeIterator::pop() {
  pathNodes.count--;
  pathPositions.count--;
}

// ---------------------------------------------------------------- tree

ZuTree::ZuTree(unsigned short kl, unsigned short dl, ZuTreeCompareFn compare, unsigned int markDeleted,
               unsigned int allowDuplicates, unsigned int noLock)
    : keyLength(kl), dataLength(dl), keyCompare(compare), store(StoreWindow, noLock) {
  if (markDeleted) treeFlags |= MarkDeleted;
  if (allowDuplicates) treeFlags |= AllowDuplicates;
  markLength = markDeleted ? 1 : 0;
  // Key, data, mark and a 4-byte child offset, rounded up to a multiple of 4. With kl 4, dl 4 and
  // a mark, 4 + 4 + 4 + 1 + 3 = 16 stays 16.
  uint32_t size = (uint32_t(kl) + dl + 4 + markLength + 3) & ~3u;
  // Entries that leave room for fewer than two keys a node are refused (maxEntries stays 0).
  if (size <= NodeRoom / 2) {
    entrySize = static_cast<uint16_t>(size);
    // The + 1 turns keys into children: size 16 gives 2036 / 16 + 1 = 128, cut to 49, and size
    // 1000 gives 3. nodeSize then covers maxEntries - 1 entries, an 8-byte header and child 0,
    // which is 16 * 48 + 12 = 780 for size 16.
    uint32_t m = NodeRoom / size + 1;
    maxEntries = static_cast<uint16_t>(m < ChildLimit ? m : ChildLimit);
    nodeSize = static_cast<uint16_t>(entrySize * (maxEntries - 1) + 12);
  }
  // Takes up the start of the store so that no node gets offset 0, which stands for no child and
  // no root.
  store.getContiguousSpace(1);
}

ZuTree::~ZuTree() {
  ramFree(keyBuffer);
  ramFree(dataBuffer);
  ramFree(splitKey);
  ramFree(splitData);
}

int ZuTree::refuseUnusable() const {
  addError(ErrEntryTooLarge);
  return 1;
}

// A node begins with this count, always one more than its keys once it has any. A flag at byte 2,
// the node's own offset at byte 4 and child 0 at byte 8 follow.
uint16_t ZuTree::childCount(const unsigned char* n) const { return get16(n); }
void ZuTree::setChildCount(unsigned char* n, uint16_t c) const { put16(n, c); }
uint32_t ZuTree::child(const unsigned char* n, uint32_t i) const { return get32(n + 8 + size_t(i) * entrySize); }
void ZuTree::setChild(unsigned char* n, uint32_t i, uint32_t offset) const { put32(n + 8 + size_t(i) * entrySize, offset); }
// Reads the first four key bytes as a number, which only makes sense in a positional tree.
uint32_t ZuTree::keyValue(const unsigned char* n, uint32_t i) const { return get32(entry(n, i)); }
void ZuTree::setKeyValue(unsigned char* n, uint32_t i, uint32_t v) const { put32(entry(n, i), v); }

// The pointer leads into the store's memory, so fetch it again after visiting other nodes, and
// pass forWrite when the node will be changed. Null means the store failed.
unsigned char* ZuTree::nodeAt(uint32_t offset, bool forWrite) {
  void* p = nullptr;
  unsigned short bytes = 0;
  if (store.tmpPointer(offset, &p, &bytes, forWrite ? 1 : 0)) return nullptr;
  return static_cast<unsigned char*>(p);
}

// A plain comparer goes before one with a context, and bytes are compared when neither is set. The
// result is reduced to -1, 0 or 1.
int ZuTree::compareKeys(const void* a, const void* b) const {
  int c;
  if (keyCompare)
    c = keyCompare(a, b, keyLength);
  else if (keyCompareWithContext)
    c = keyCompareWithContext(keyCompareContext, a, b);
  else
    c = BUTMMCMP(a, b, keyLength);
  return (c > 0) - (c < 0);
}

// Binary search over the keys. On a miss, position is both the place where the key belongs and the
// child to descend into; a node without keys gives 0.
unsigned int ZuTree::nodeSearch(const unsigned char* n, const void* key, uint16_t& position) const {
  int lo = 0, hi = int(childCount(n)) - 2, mid = 0, c = 0;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    c = compareKeys(key, entry(n, mid));
    // A deleted equal key counts as greater: live equals stand before it.
    if (c == 0 && marked(n, mid)) c = -1;
    if (c == 0) {
      // The search may land on any of several equals, so it steps back to the first live one in
      // this node.
      if (treeFlags & AllowDuplicates)
        while (mid > 0 && !marked(n, mid - 1) && compareKeys(key, entry(n, mid - 1)) == 0) mid--;
      position = static_cast<uint16_t>(mid);
      return 1;
    }
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  // Keys 10, 20, 30 and key 25: the last probe is 30 at index 2 and 25 is smaller, so the position
  // is 2. For key 35 the same probe is too small and the position is 3.
  position = static_cast<uint16_t>(c > 0 ? mid + 1 : mid);
  return 0;
}

ZuTreeIterator* ZuTree::startSearch(ZuTreeIterator* iterator, unsigned long& node, unsigned short& position,
                                    unsigned int& found) {
  found = 0;
  node = 0;
  position = 0;
  ZuTreeIterator* it = iter(iterator);
  if (!it) return nullptr;
  it->clearPath();
  depth = 0;
  return it;
}

// A null argument selects the tree's own iterator, which is set up on first use.
ZuTreeIterator* ZuTree::iter(ZuTreeIterator* it) {
  if (it) return it;
  if (own.tree != this && own.initialize(this)) return nullptr;
  return &own;
}

// Turns an absolute position into the form kept in a node, the reverse of emit: 130 under base 100
// is stored as 30.
void ZuTree::storedKey(const void* key, uint32_t base, unsigned char* out) const {
  if (treeFlags & Positional)
    put32(out, get32(static_cast<const unsigned char*>(key)) - base);
  else
    memcpy(out, key, keyLength);
}

// Either output may be null. The base must belong to the node n, so the iterator has to stand on
// it.
void ZuTree::emit(const unsigned char* n, uint16_t i, const ZuTreeIterator* it, void* key, void* data) const {
  const unsigned char* e = entry(n, i);
  if (key) {
    if (treeFlags & Positional)
      put32(static_cast<unsigned char*>(key), get32(e) + it->baseOffset);
    else
      memcpy(key, e, keyLength);
  }
  if (data && dataLength) memcpy(data, e + keyLength, dataLength);
}

// Either all four buffers exist or none does, so keyBuffer alone shows whether they are ready. The
// data buffers have an extra byte for the mark, and zero sizes ask for 1 byte so that a null
// result means failure.
int ZuTree::allocateScratch() {
  if (keyBuffer) return 0;
  size_t d = size_t(dataLength) + markLength;
  keyBuffer = static_cast<unsigned char*>(ramMalloc(keyLength ? keyLength : 1));
  dataBuffer = static_cast<unsigned char*>(ramMalloc(d ? d : 1));
  splitKey = static_cast<unsigned char*>(ramMalloc(keyLength ? keyLength : 1));
  splitData = static_cast<unsigned char*>(ramMalloc(d ? d : 1));
  if (keyBuffer && dataBuffer && splitKey && splitData) return 0;
  ramFree(keyBuffer);
  ramFree(dataBuffer);
  ramFree(splitKey);
  ramFree(splitData);
  keyBuffer = dataBuffer = splitKey = splitData = nullptr;
  ramAddMemoryError();
  return 1;
}

int ZuTree::makeNode(uint32_t* offset, const void* key, const void* data) {
  uint32_t off = store.getContiguousSpace(nodeSize);
  if (!off) return 1;
  unsigned char* n = nodeAt(off, true);
  if (!n) return 1;
  nodesMade++;
  // Zero bytes mean no children and no marks, so the new node starts as a leaf.
  memset(n, 0, nodeSize);
  put32(n + 4, off);
  if (key) {
    // One key and two absent children. Without a key the count stays 0 until insertInNode or
    // copyTriads sets it.
    setChildCount(n, 2);
    unsigned char* e = entry(n, 0);
    memcpy(e, key, keyLength);
    if (dataLength) memcpy(e + keyLength, data, dataLength);
  }
  *offset = off;
  return 0;
}

// The node must have a free slot. An entry and the child to its right share a slot, so at position
// 1 of 3 keys a single move shifts 2 slots. The child left of the new entry stays where it is.
void ZuTree::insertInNode(unsigned char* n, uint16_t position, const void* key, const void* data, uint32_t rightChild,
                          bool markFromData) const {
  uint16_t cc = childCount(n);
  if (cc == 0) cc = 1;  // an empty new node: child 0 only
  // Triads after the position move up one: entry i and child i + 1 together.
  unsigned char* from = entry(n, position);
  size_t moving = size_t(cc - 1 - position) * entrySize;
  if (moving) BUTMMCPD(from + entrySize, from, static_cast<uint32_t>(moving));
  memcpy(from, key, keyLength);
  if (dataLength) memcpy(from + keyLength, data, dataLength);
  if (markLength) {
    const unsigned char* d = static_cast<const unsigned char*>(data);
    // Only the scratch buffers carry a mark behind the data. For a caller's data markFromData is
    // false, so the byte past its end is not read.
    from[keyLength + dataLength] = markFromData && d[dataLength] == 1 ? 1 : 0;
  }
  setChild(n, position + 1u, rightChild);
  setChildCount(n, cc + 1);
}

// Copies the upper part of a full node, from child start on. With 49 children and start 25 this
// takes keys 25 to 47 and children 25 to 48, so the new count is 24.
void ZuTree::copyTriads(unsigned char* to, const unsigned char* from, uint16_t start) const {
  uint16_t n = static_cast<uint16_t>(maxEntries - 1 - start);
  memcpy(to + 8, from + 8 + size_t(start) * entrySize, size_t(n) * entrySize);
  setChild(to, n, child(from, maxEntries - 1u));
  setChildCount(to, n + 1);
}

// Divides a full node as if the pending entry in keyBuffer and dataBuffer were already in it, and
// leaves the separator in splitKey and splitData. With 49 children, 48 keys and the pending one
// become 24 left, the separator and 24 right, whichever branch runs.
int ZuTree::split(unsigned long node, unsigned short position, unsigned long rightChild, unsigned long newNode) {
  unsigned char* n = nodeAt(static_cast<uint32_t>(node), true);
  if (!n) return 1;
  unsigned char* r = nodeAt(static_cast<uint32_t>(newNode), true);
  if (!r) return 1;
  // Both nodes stay resident: the store keeps two blocks a frame.
  n = nodeAt(static_cast<uint32_t>(node), true);
  if (!n) return 1;
  uint16_t half = maxEntries / 2;
  auto takeSeparator = [&](uint16_t i) {
    const unsigned char* e = entry(n, i);
    memcpy(splitKey, e, keyLength);
    // The mark travels with the data, so a deleted separator stays deleted one level up.
    memcpy(splitData, e + keyLength, size_t(dataLength) + markLength);
  };
  if (position > half) {
    copyTriads(r, n, half + 1);
    takeSeparator(half);
    setChildCount(n, half + 1);
    // Positions restart in the new node after the separator: with half 24, position 30 becomes 30
    // - 24 - 1 = 5.
    insertInNode(r, static_cast<uint16_t>(position - half - 1), keyBuffer, dataBuffer, static_cast<uint32_t>(rightChild),
                 true);
  } else if (position < half) {
    copyTriads(r, n, half);
    // The copy and this step must come before the insertion, which shifts entries over the
    // separator's slot in the left node.
    takeSeparator(half - 1);
    setChildCount(n, half);
    insertInNode(n, position, keyBuffer, dataBuffer, static_cast<uint32_t>(rightChild), true);
  } else {
    copyTriads(r, n, half);
    setChildCount(n, half + 1);
    // The pending entry is itself the separator here, so the child to its right becomes the first
    // child of the new node.
    setChild(r, 0, static_cast<uint32_t>(rightChild));
    memcpy(splitKey, keyBuffer, keyLength);
    memcpy(splitData, dataBuffer, size_t(dataLength) + markLength);
  }
  return 0;
}

// Plain keys do not depend on the node they are in, so there is nothing to adjust; the positional
// tree supplies the real work.
int ZuTree::doDecKeys(unsigned long, unsigned long) { return 0; }

// Carries a pending entry up the path of the tree's own iterator. Each full node is split and its
// separator becomes the next pending entry, until a node has room or the root itself splits. The
// path must still be the one the search for this key recorded.
int ZuTree::insertWithSplit(uint32_t node, uint16_t position, const void* key, const void* data) {
  ZuTreeIterator* it = iter(nullptr);
  if (!it) return 1;
  bool positional = treeFlags & Positional;
  // The pending entry: its key absolute in a positional tree, its mark 0.
  memcpy(keyBuffer, key, keyLength);
  if (dataLength) memcpy(dataBuffer, data, dataLength);
  if (markLength) dataBuffer[dataLength] = 0;
  uint32_t rightChild = 0;
  uint32_t base = it->baseOffset;
  int level = static_cast<int>(it->depth()) - 1;
  uint16_t pos = position;
  uint32_t off = node;
  for (;;) {
    unsigned char* n = nodeAt(off, true);
    if (!n) return 1;
    if (childCount(n) < maxEntries) {
      unsigned char* k = splitKey;  // free until the next split
      storedKey(keyBuffer, base, k);
      insertInNode(n, pos, k, dataBuffer, rightChild, true);
      return 0;
    }
    uint32_t fresh;
    if (makeNode(&fresh, nullptr, nullptr)) return 1;
    // split has no parameter for the base, so it is handed over in this member.
    splitBase_ = base;
    if (split(off, pos, rightChild, fresh)) return 1;
    // The separator goes up with the new node as its right child.
    memcpy(keyBuffer, splitKey, keyLength);
    memcpy(dataBuffer, splitData, size_t(dataLength) + markLength);
    rightChild = fresh;
    // The root was split: a new root takes the separator with the old root as child 0 and the new
    // node as child 1. Its base is 0, so the separator is stored as an absolute key.
    if (level == 0) {
      uint32_t newRoot;
      if (makeNode(&newRoot, nullptr, nullptr)) return 1;
      unsigned char* r = nodeAt(newRoot, true);
      if (!r) return 1;
      storedKey(keyBuffer, 0, splitKey);
      insertInNode(r, 0, splitKey, dataBuffer, fresh, true);
      setChild(r, 0, root);
      root = newRoot;
      return 0;
    }
    level--;
    off = it->pathNodes.valueAt(level);
    // The child the search took from this node is the one that was split, so the separator belongs
    // at that same position.
    pos = static_cast<uint16_t>(it->pathPositions.valueAt(level));
    if (positional && pos > 0) {
      unsigned char* p = nodeAt(off, false);
      if (!p) return 1;
      // Takes back what the descent added at this level. The key before pos is not renumbered by
      // the search, so the amounts agree.
      base -= keyValue(p, pos - 1u);
    }
  }
}

// New entries always go into a leaf. Without duplicates, a key already present changes nothing and
// is reported through found with return 0. With duplicates, found only tells that an equal key was
// there, and the entry is still added.
int ZuTree::add(const void* key, const void* data, unsigned int* found) {
  if (found) *found = 0;
  if (unusable()) return refuseUnusable();
  if (allocateScratch()) return 1;
  ZuTreeIterator* it = iter(nullptr);
  if (!it) return 1;
  if (!root) {
    uint32_t off;
    storedKey(key, 0, splitKey);
    if (makeNode(&off, splitKey, data)) return 1;
    root = off;
    entryCount++;
    it->clearPath();
    return 0;
  }
  unsigned long node = 0;
  unsigned short position = 0;
  unsigned int f = 0;
  // With duplicates the search goes on past an equal key, because the place to insert has to be in
  // a leaf.
  if (treeSearch(key, node, position, f, it, (treeFlags & AllowDuplicates) ? 1 : 0)) return 1;
  if (f && !(treeFlags & AllowDuplicates)) {
    if (found) *found = 1;
    it->clearPath();
    return 0;
  }
  if (f && found) *found = 1;
  int r = 0;
  unsigned char* n = nodeAt(static_cast<uint32_t>(node), true);
  if (!n) return 1;
  if (position < childCount(n) - 1 && marked(n, position)) {
    // A deleted entry where the key goes is taken over.
    unsigned char* e = entry(n, position);
    storedKey(key, it->baseOffset, e);
    if (dataLength) memcpy(e + keyLength, data, dataLength);
    e[keyLength + dataLength] = 0;
  } else if (childCount(n) < maxEntries) {
    storedKey(key, it->baseOffset, splitKey);
    // The caller's data has no mark byte, hence the false; a leaf entry has no child, hence the 0.
    insertInNode(n, position, splitKey, data, 0, false);
  } else {
    r = insertWithSplit(static_cast<uint32_t>(node), position, key, data);
  }
  if (!r) entryCount++;
  // A split can make the recorded path stale, so the own iterator starts afresh. Iterators held by
  // callers are not updated and need a new search.
  it->clearPath();
  return r;
}

// Pushes every visited node with its position, so the iterator can later climb back. It stops at
// the first live match unless toLeaf is set; then it continues to the left of the match and
// reports the leaf place in node and position.
int ZuTree::treeSearch(const void* key, unsigned long& node, unsigned short& position, unsigned int& found,
                       ZuTreeIterator* iterator, unsigned int toLeaf) {
  ZuTreeIterator* it = startSearch(iterator, node, position, found);
  if (!it) return 1;
  uint32_t off = root;
  while (off) {
    const unsigned char* n = nodeAt(off, false);
    if (!n) return 1;
    uint16_t pos;
    unsigned int f = nodeSearch(n, key, pos);
    if (it->push(off, pos)) return 1;
    depth++;
    node = off;
    position = pos;
    if (f) {
      found = 1;
      if (depth > maxDepth) maxDepth = depth;
      if (!toLeaf) {
        it->valid = 1;
        return 0;
      }
    }
    off = child(n, pos);
  }
  // To the leaf: node and position name the place before the first equal key.
  it->valid = 0;
  if (found && depth > maxDepth) maxDepth = depth;
  return 0;
}

// Enters child c, which must exist, and follows one edge of that subtree down to a leaf. Each
// separator passed is added to the base, so positions read there come out absolute.
int ZuTree::descend(ZuTreeIterator* it, uint16_t c, bool leftmost) {
  it->setLastPosition(c);
  const unsigned char* n = nodeAt(it->lastNode(), false);
  if (!n) return 1;
  if ((treeFlags & Positional) && c > 0) it->baseOffset += keyValue(n, c - 1u);
  uint32_t off = child(n, c);
  for (;;) {
    n = nodeAt(off, false);
    if (!n) return 1;
    bool leaf = child(n, 0) == 0;
    uint16_t keys = static_cast<uint16_t>(childCount(n) - 1);
    // In an inner node the position is a child index, so the last is keys; in a leaf it is an
    // entry index, so keys - 1. That cannot go below 0, because deleteCurrent leaves at least one
    // entry in a leaf.
    uint16_t p = leftmost ? 0 : (leaf ? keys - 1 : keys);
    if (it->push(off, p)) return 1;
    if (leaf) return 0;
    if ((treeFlags & Positional) && p > 0) it->baseOffset += keyValue(n, p - 1u);
    off = child(n, p);
  }
}

// Needs a path of at least two nodes. The parent's position is the child just left, which is also
// the index of the entry that follows that subtree.
int ZuTree::ascend(ZuTreeIterator* it) {
  it->pop();
  if ((treeFlags & Positional) && it->lastPosition() > 0) {
    const unsigned char* n = nodeAt(it->lastNode(), false);
    if (!n) return 1;
    it->baseOffset -= keyValue(n, it->lastPosition() - 1u);
  }
  return 0;
}

int ZuTree::getFirstOrLast(bool first, void* key, void* data, unsigned int* found, ZuTreeIterator* iterator) {
  *found = 0;
  ZuTreeIterator* it = iter(iterator);
  if (!it) return 1;
  it->clearPath();
  if (!entryCount || !root) return 0;
  const unsigned char* n = nodeAt(root, false);
  if (!n) return 1;
  if (child(n, 0) == 0) {
    if (it->push(root, first ? 0 : static_cast<uint16_t>(childCount(n) - 2))) return 1;
  } else {
    // The 0 is a placeholder that descend replaces with the child it takes.
    if (it->push(root, 0)) return 1;
    if (descend(it, first ? 0 : static_cast<uint16_t>(childCount(n) - 1), first)) return 1;
  }
  n = nodeAt(it->lastNode(), false);
  if (!n) return 1;
  it->valid = 1;
  // The outermost entry may be a deleted one, so the walk continues inward from it until a live
  // entry turns up.
  if (marked(n, it->lastPosition()))
    return first ? ZuTree::getNext(key, data, found, it) : ZuTree::getPrevious(key, data, found, it);
  emit(n, it->lastPosition(), it, key, data);
  *found = 1;
  return 0;
}

int ZuTree::getFirst(void* key, void* data, unsigned int* found, ZuTreeIterator* it) {
  return getFirstOrLast(true, key, data, found, it);
}

int ZuTree::getLast(void* key, void* data, unsigned int* found, ZuTreeIterator* it) {
  return getFirstOrLast(false, key, data, found, it);
}

// With no position it starts at the first entry. A valid iterator stands on an entry and moves
// past it; otherwise its position is a gap, and the entry there is the answer. After missing 25
// among 10, 20, 30 the position is 2, so 30 comes next.
int ZuTree::getNext(void* key, void* data, unsigned int* found, ZuTreeIterator* iterator) {
  *found = 0;
  ZuTreeIterator* it = iter(iterator);
  if (!it) return 1;
  if (!it->depth() || it->lastPosition() == ZuTreeIterator::BeforeFirst)
    return getFirstOrLast(true, key, data, found, it);
  bool moving = it->valid;  // past the current entry; else the position itself comes next
  for (;;) {
    const unsigned char* n = nodeAt(it->lastNode(), false);
    if (!n) return 1;
    uint16_t p = it->lastPosition();
    if (moving) {
      // The successor of an entry in an inner node is the leftmost entry of the subtree to its
      // right.
      if (child(n, p + 1u)) {
        if (descend(it, static_cast<uint16_t>(p + 1), true)) return 1;
      } else {
        it->setLastPosition(static_cast<uint16_t>(p + 1));
      }
      moving = false;
      continue;
    }
    if (p < childCount(n) - 1) {
      if (marked(n, p)) {
        moving = true;
        continue;
      }
      it->valid = 1;
      emit(n, p, it, key, data);
      *found = 1;
      return 0;
    }
    // Past the last entry of the root the walk is over. The position stays there, so another call
    // again finds nothing.
    if (it->depth() == 1) {
      it->valid = 0;
      return 0;
    }
    if (ascend(it)) return 1;
  }
}

// Mirror of getNext, using cand for the index to try. It is signed because -1 means that this node
// has nothing further to the left.
int ZuTree::getPrevious(void* key, void* data, unsigned int* found, ZuTreeIterator* iterator) {
  *found = 0;
  ZuTreeIterator* it = iter(iterator);
  if (!it) return 1;
  if (!it->depth()) return getFirstOrLast(false, key, data, found, it);
  if (it->lastPosition() == ZuTreeIterator::BeforeFirst) return 0;
  {
    const unsigned char* n = nodeAt(it->lastNode(), false);
    if (!n) return 1;
    // This is where getNext leaves the iterator after running off the end of a tree with inner
    // nodes; the entry before the end is the last one.
    if (it->depth() == 1 && !it->valid && child(n, 0) && it->lastPosition() >= childCount(n) - 1)
      return getFirstOrLast(false, key, data, found, it);
  }
  // Candidate: the entry before the position (or before the current entry).
  bool moving = true;
  int cand = 0;
  for (;;) {
    const unsigned char* n = nodeAt(it->lastNode(), false);
    if (!n) return 1;
    uint16_t p = it->lastPosition();
    if (moving) {
      // The subtree left of entry p (child p) holds the entries just before it.
      if (child(n, p)) {
        if (descend(it, p, false)) return 1;
        n = nodeAt(it->lastNode(), false);
        if (!n) return 1;
        cand = it->lastPosition();
      } else {
        cand = int(p) - 1;
      }
      moving = false;
    }
    if (cand >= 0) {
      it->setLastPosition(static_cast<uint16_t>(cand));
      if (marked(n, static_cast<uint32_t>(cand))) {
        moving = true;
        continue;
      }
      it->valid = 1;
      emit(n, static_cast<uint16_t>(cand), it, key, data);
      *found = 1;
      return 0;
    }
    if (it->depth() == 1) {
      // Remembers that the walk passed the front: another getPrevious finds nothing, while getNext
      // starts again at the first entry.
      it->setLastPosition(ZuTreeIterator::BeforeFirst);
      it->valid = 0;
      return 0;
    }
    if (ascend(it)) return 1;
    // The subtree left of the parent's position has just been used up, so the entry before it is
    // next and no new descent is made.
    cand = int(it->lastPosition()) - 1;
  }
}

// Leaves the iterator on the first live entry with this key, or not valid when there is none.
int ZuTree::findFirst(const void* key, ZuTreeIterator* it, unsigned int* found) {
  *found = 0;
  unsigned long node;
  unsigned short position;
  unsigned int f;
  if (!(treeFlags & AllowDuplicates)) {
    if (treeSearch(key, node, position, f, it, 0)) return 1;
    *found = f;
    return 0;
  }
  // Equal keys may stand in several nodes: from the leaf place of the
  // first of them, the next entry in order is that first one.
  if (treeSearch(key, node, position, f, it, 1) || allocateScratch()) return 1;
  // With duplicates the found key is left in keyBuffer, and deleteKeyAndData relies on it.
  if (getNext(keyBuffer, nullptr, &f, it)) return 1;
  if (f && compareKeys(key, keyBuffer) == 0)
    *found = 1;
  else
    it->valid = 0;
  return 0;
}

int ZuTree::getData(const void* key, void* data, unsigned int* found, ZuTreeIterator* iterator) {
  *found = 0;
  ZuTreeIterator* it = iter(iterator);
  if (!it || findFirst(key, it, found)) return 1;
  if (!*found) return 0;
  const unsigned char* n = nodeAt(it->lastNode(), false);
  if (!n) return 1;
  // data may be null, which changeData uses just to place the iterator.
  emit(n, it->lastPosition(), it, nullptr, data);
  return 0;
}

// Moves the tree's own iterator, so a walk that uses that iterator loses its place.
int ZuTree::doesExist(const void* key, unsigned int* found) {
  unsigned long node;
  unsigned short position;
  *found = 0;
  return treeSearch(key, node, position, *found, nullptr, 0);
}

// Marks the current entry and, in a leaf with other entries, removes it at once. A tree built
// without marks refuses even the leaf case. An iterator that is not on an entry makes this a
// successful no-op.
int ZuTree::deleteCurrent(ZuTreeIterator* iterator) {
  if (!markLength) {
    addError(ErrNoMarks);
    return 1;
  }
  ZuTreeIterator* it = iter(iterator);
  if (!it) return 1;
  if (!it->valid || !it->depth()) return 0;
  unsigned char* n = nodeAt(it->lastNode(), true);
  if (!n) return 1;
  uint16_t p = it->lastPosition();
  unsigned char* e = entry(n, p);
  // Already deleted, so entryCount must not drop a second time.
  if (e[keyLength + dataLength]) return 0;
  e[keyLength + dataLength] = 1;
  entryCount--;
  uint16_t cc = childCount(n);
  // Inner entries stay because they separate their children, and the only entry of a leaf stays so
  // that no leaf becomes empty. With 4 children and p 0, (4 - 2 - 0) = 2 slots move down over the
  // deleted one.
  if (child(n, 0) == 0 && cc >= 3) {
    size_t moving = size_t(cc - 2 - p) * entrySize;
    if (moving) memmove(e, e + entrySize, moving);
    setChildCount(n, cc - 1);
    // The following entry has moved into position p, so the iterator now marks a gap and getNext
    // returns that entry instead of skipping it.
    it->valid = 0;
  }
  return 0;
}

// Without duplicates the data is ignored and may be null. With duplicates the equal keys are
// walked in order until the data bytes match as well.
int ZuTree::deleteKeyAndData(const void* key, const void* data, unsigned int* found) {
  *found = 0;
  if (!markLength) {
    addError(ErrNoMarks);
    return 1;
  }
  ZuTreeIterator* it = iter(nullptr);
  unsigned int f;
  if (!it || findFirst(key, it, &f)) return 1;
  if (!(treeFlags & AllowDuplicates)) {
    *found = f;
    return f ? deleteCurrent(it) : 0;
  }
  // The first of the equal entries whose data bytes match.
  while (f && compareKeys(key, keyBuffer) == 0) {
    const unsigned char* n = nodeAt(it->lastNode(), false);
    if (!n) return 1;
    if (!dataLength || memcmp(entry(n, it->lastPosition()) + keyLength, data, dataLength) == 0) {
      *found = 1;
      return deleteCurrent(it);
    }
    if (getNext(keyBuffer, nullptr, &f, it)) return 1;
  }
  return 0;
}

// A missing key returns 0 and changes nothing.
int ZuTree::changeData(const void* key, const void* data) {
  unsigned int f;
  ZuTreeIterator* it = iter(nullptr);
  if (!it) return 1;
  if (getData(key, nullptr, &f, it)) return 1;
  if (!f) return 0;
  return changeCurrentData(data, it);
}

int ZuTree::changeCurrentData(const void* data, ZuTreeIterator* iterator) {
  ZuTreeIterator* it = iter(iterator);
  if (!it) return 1;
  if (!it->valid || !it->depth()) return 0;
  unsigned char* n = nodeAt(it->lastNode(), true);
  if (!n) return 1;
  // Copies only the data bytes, so the key and the mark stay as they are.
  if (dataLength) memcpy(entry(n, it->lastPosition()) + keyLength, data, dataLength);
  return 0;
}

// Removes the old entry and adds its data again under the new key, so the entry may end up in
// another leaf. A missing old key returns 0.
int ZuTree::changeKey(const void* oldKey, const void* newKey) {
  if (!markLength) {
    addError(ErrNoMarks);
    return 1;
  }
  if (allocateScratch()) return 1;
  unsigned int f;
  if (!(treeFlags & AllowDuplicates)) {
    // Moving onto a present key would lose one of the two entries.
    if (doesExist(newKey, &f)) return 1;
    if (f) {
      // The new key equals the old one, so there is nothing to move.
      if (compareKeys(oldKey, newKey) == 0) return 0;
      addError(ErrKeyPresent);
      return 1;
    }
  }
  ZuTreeIterator* it = iter(nullptr);
  if (!it) return 1;
  if (getData(oldKey, dataBuffer, &f, it)) return 1;
  if (!f) return 0;
  if (deleteCurrent(it)) return 1;
  // add takes the data from dataBuffer before it reuses it.
  unsigned char* held = splitData;
  // add may copy its data into dataBuffer, so it must not be given that same buffer. splitData is
  // not written before that copy is made.
  memcpy(held, dataBuffer, dataLength);
  return add(newKey, held, &f);
}

// Drops all nodes but keeps the scratch buffers. The start of the store is claimed again so that
// offset 0 stays unused. Iterators held by callers still name dropped nodes and must be
// initialized again.
void ZuTree::reset() {
  store.tmpTruncate(0);
  store.getContiguousSpace(1);
  root = 0;
  entryCount = 0;
  if (own.tree) own.clearPath();
}

// ---------------------------------------------------------------- positional tree

ZuPTree::ZuPTree(unsigned short dl) : ZuTree(4, dl, treeZUSIZE_TCompare, 1, 0, 0) { treeFlags |= Positional; }

int ZuPTree::getFirst(void* key, void* data, unsigned int* found, ZuTreeIterator* it) {
  return ZuTree::getFirst(key, data, found, it);
}
int ZuPTree::getNext(void* key, void* data, unsigned int* found, ZuTreeIterator* it) {
  return ZuTree::getNext(key, data, found, it);
}
int ZuPTree::getPrevious(void* key, void* data, unsigned int* found, ZuTreeIterator* it) {
  return ZuTree::getPrevious(key, data, found, it);
}
int ZuPTree::getLast(void* key, void* data, unsigned int* found, ZuTreeIterator* it) {
  return ZuTree::getLast(key, data, found, it);
}

// rel is the position searched for, less the separators passed so far. While adding or deleting,
// the search also renumbers later entries as it goes down, so it must run exactly once per change.
int ZuPTree::treeSearch(const void* key, unsigned long& node, unsigned short& position, unsigned int& found,
                        ZuTreeIterator* iterator, unsigned int toLeaf) {
  ZuTreeIterator* it = startSearch(iterator, node, position, found);
  if (!it) return 1;
  uint32_t rel = get32(static_cast<const unsigned char*>(key));
  bool shifting = adding || deleting;
  uint32_t off = root;
  while (off) {
    unsigned char* n = nodeAt(off, shifting);
    if (!n) return 1;
    uint16_t pos;
    unsigned char k[4];
    put32(k, rel);
    unsigned int f = nodeSearch(n, k, pos);
    if (it->push(off, pos)) return 1;
    depth++;
    node = off;
    position = pos;
    if (shifting) {
      // Every element from the position on moves by one.
      uint16_t keys = static_cast<uint16_t>(childCount(n) - 1);
      // Subtrees to the right hang on these keys and move along without being visited. With root
      // keys 10 and 20, adding at 15 makes 20 into 21, and child 1 is then searched for 15 - 10 =
      // 5. Adding FFFFFFFF subtracts 1 modulo 2^32.
      for (uint16_t j = pos; j < keys; j++) setKeyValue(n, j, keyValue(n, j) + (adding ? 1u : 0xFFFFFFFFu));
    }
    uint32_t next = child(n, pos);
    // While adding, an equal key is not a match: it has just moved up by one, and the new entry
    // goes in before it. While deleting, the search may stop here because everything to the left
    // keeps its number.
    if (f && !adding && (!toLeaf || !next)) {
      found = 1;
      it->valid = 1;
      if (depth > maxDepth) maxDepth = depth;
      return 0;
    }
    // The base changes only when a child is entered, so at the end it belongs to the last node
    // visited.
    if (next && pos > 0) {
      uint32_t sep = keyValue(n, pos - 1u);
      rel -= sep;
      it->baseOffset += sep;
    }
    off = next;
  }
  it->valid = 0;
  return 0;
}

int ZuPTree::split(unsigned long node, unsigned short position, unsigned long rightChild, unsigned long newNode) {
  // Around the split every key of the full node is absolute, like the
  // pending one; the left part goes back to its base, the new node waits
  // for its separator.
  unsigned char* n = nodeAt(static_cast<uint32_t>(node), true);
  if (!n) return 1;
  uint32_t base = splitBase_;
  // With base 100, a stored 35 becomes 135 and can stand beside the absolute pending key.
  for (uint16_t j = 0; j + 1u < childCount(n); j++) setKeyValue(n, j, keyValue(n, j) + base);
  if (ZuTree::split(node, position, rightChild, newNode)) return 1;
  n = nodeAt(static_cast<uint32_t>(node), true);
  if (!n) return 1;
  for (uint16_t j = 0; j + 1u < childCount(n); j++) setKeyValue(n, j, keyValue(n, j) - base);
  unsigned char* r = nodeAt(static_cast<uint32_t>(newNode), true);
  if (!r) return 1;
  // The flag tells doDecKeys that this node's keys are still absolute.
  put16(r + 2, 1);
  // The new node will hang to the right of the separator, so the separator is its base: 135 under
  // separator 130 is stored as 5. Deeper nodes keep their keys, as their own bases have not
  // changed.
  return doDecKeys(newNode, get32(splitKey));
}

// Lowers the keys of flagged nodes along the first children and clears each flag, so no node is
// lowered twice. It stops at the first node without the flag.
int ZuPTree::doDecKeys(unsigned long node, unsigned long amount) {
  uint32_t off = static_cast<uint32_t>(node);
  while (off) {
    unsigned char* n = nodeAt(off, true);
    if (!n) return 1;
    if (!get16(n + 2)) break;
    for (uint16_t j = 0; j + 1u < childCount(n); j++)
      setKeyValue(n, j, keyValue(n, j) - static_cast<uint32_t>(amount));
    put16(n + 2, 0);
    off = child(n, 0);
  }
  return 0;
}

// Inserts at a position and moves the entries from there on up by one.
int ZuPTree::addAtPos(unsigned long position, const void* data) {
  unsigned char k[4];
  put32(k, static_cast<uint32_t>(position));
  adding = 1;
  unsigned int found;
  int r = add(k, data, &found);
  // Cleared on failure too, or later lookups would go on renumbering entries.
  adding = 0;
  return r;
}

// Runs only the renumbering search, so later entries move up by one and the position itself stays
// without an entry. An empty tree has nothing to move.
int ZuPTree::addHoleAtPos(unsigned long position) {
  if (!root) return 0;
  unsigned char k[4];
  put32(k, static_cast<uint32_t>(position));
  unsigned long node;
  unsigned short pos;
  unsigned int found;
  adding = 1;
  int r = treeSearch(k, node, pos, found, nullptr, 1);
  adding = 0;
  own.clearPath();
  return r;
}

// Later entries move down by one even when the position holds no entry; found tells whether one
// was deleted. The null data is fine because this tree has no duplicates.
int ZuPTree::deleteKeyAtPos(unsigned long position, unsigned int* found) {
  unsigned char k[4];
  put32(k, static_cast<uint32_t>(position));
  deleting = 1;
  int r = deleteKeyAndData(k, nullptr, found);
  deleting = 0;
  return r;
}
