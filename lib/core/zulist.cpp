/*
 * Keeps the nodes in a ring reached through tail, whose next is the head, so neither end needs a
 * walk. Removal goes through unlink(), which also drops a cursor on that node. Removed nodes stay
 * the caller's, except in deleteNodes().
 */
#include "zulist.h"

void ZuList::insert(ZuNode* node) {
  if (tail) {
    node->next = tail->next;
    tail->next = node;
  } else {
    node->next = node;
    tail = node;
  }
  count++;
}

void ZuList::append(ZuNode* node) {
  insert(node);
  // insert() made the node the head; moving tail onto it turns the same ring so that it is last.
  tail = node;
}

void ZuList::insertAtPos(ZuNode* node, ZUSIZE_T pos) {
  if (pos == 0) {
    insert(node);
    return;
  }
  // A position past the end would wrap round the ring; take it as the end.
  if (pos >= count) {
    append(node);
    return;
  }
  ZuNode* before = tail->next;
  for (ZUSIZE_T i = 1; i < pos; i++) before = before->next;
  node->next = before->next;
  before->next = node;
  count++;
}

void ZuList::unlink(ZuNode* node) {
  if (!tail) return;
  // Walk from the tail so that the head's predecessor is found first.
  ZuNode* before = tail;
  ZUSIZE_T steps = 0;
  while (before->next != node) {
    before = before->next;
    // Ends the walk after one full round.
    if (++steps >= count) return;  // not in this list
  }
  if (node->next == node) {
    tail = nullptr;
  } else {
    before->next = node->next;
    if (node == tail) tail = before;
  }
  node->next = nullptr;
  count--;
  if (cursor == node) cursor = nullptr;
}

void ZuList::deleteNodes() {
  while (tail) {
    ZuNode* head = tail->next;
    cursor = head;
    // Must precede the delete, as unlink() reads and writes the node.
    unlink(head);
    delete head;
  }
}

ZuNode* ZuList::getLastNode() {
  cursor = tail;
  return tail;
}

ZuNode* ZuList::getNodeAtPos(ZUSIZE_T pos) {
  if (pos >= count) return nullptr;
  ZuNode* node = tail->next;
  for (ZUSIZE_T i = 0; i < pos; i++) node = node->next;
  cursor = node;
  return node;
}

ZuNode* ZuList::removeFirstNode() {
  if (!tail) return nullptr;
  ZuNode* head = tail->next;
  unlink(head);
  return head;
}

ZuNode* ZuList::removeLastNode() {
  ZuNode* last = tail;
  if (last) unlink(last);
  return last;
}

void ZuList::moveLastNodeToPos(ZUSIZE_T pos) {
  ZuNode* last = removeLastNode();
  // pos counts without the last node: A B C D with pos 1 gives A D B C.
  if (last) insertAtPos(last, pos);
}
