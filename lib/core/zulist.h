// Circular singly linked list of nodes; the list does not own its nodes.
#pragma once
#include "zuobject.h"

class ZuNode : public ZuObject {
 public:
  ZuNode* next;  // maintained by ZuList; unset until linked
};

class ZuList : public ZuObject {
 public:
  ZuList() = default;
  ~ZuList() override = default;

  void insert(ZuNode* node);
  void append(ZuNode* node);
  void insertAtPos(ZuNode* node, ZUSIZE_T pos);
  void unlink(ZuNode* node);
  void deleteNodes();
  ZuNode* getLastNode();
  ZuNode* getNodeAtPos(ZUSIZE_T pos);
  ZuNode* removeFirstNode();
  ZuNode* removeLastNode();
  void moveLastNodeToPos(ZUSIZE_T pos);
  ZUSIZE_T getCount() const { return count; }
  ZuNode* getFirstNode() const { return tail ? tail->next : nullptr; }

  ZuNode* tail = nullptr;
  ZUSIZE_T count = 0;
  ZuNode* cursor = nullptr;
};
