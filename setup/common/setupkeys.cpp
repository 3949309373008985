#include "setupkeys.h"

#include <Xm/ToggleB.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "setupwidgets.h"
#include "storedpassword.h"
#include "zuhex.h"

namespace {
bool glueKey(const char* key) { return !strcasecmp(key, "DSN") || !strcasecmp(key, "Driver"); }

void copyCut(char* out, size_t size, const std::string& text) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(out, text.data(), n);
  out[n] = 0;
}

// A stored value whose digits are not all hexadecimal.
bool undecodable(const char* value) {
  if (static_cast<unsigned char>(value[0]) != SETUP_STORED_MARKER) return false;
  return !isHexString(reinterpret_cast<const unsigned char*>(value + 1), strlen(value + 1));
}

nd* newNode(const char* key, const char* value) {
  auto* node = static_cast<nd*>(calloc(1, sizeof(nd)));
  if (!node) return nullptr;
  copyCut(node->key, sizeof node->key, key);
  copyCut(node->value, sizeof node->value, value);
  return node;
}
}  // namespace

const SetupKey* setupFindKey(const SetupKey* table, size_t count, const char* key) {
  for (size_t i = 0; i < count; i++)
    if (!strcasecmp(table[i].key, key)) return &table[i];
  return nullptr;
}

int setupFillFromList(const SetupKey* table, size_t count, const nd* list, nd** carried, std::string* unreadable) {
  for (const nd* node = list; node; node = node->next) {
    const SetupKey* e = setupFindKey(table, count, node->key);
    if (!e || !e->widget || !*e->widget) {
      if (e || glueKey(node->key) || !carried) continue;
      nd* copy = newNode(node->key, node->value);
      if (!copy) return 1;
      AddNodeToList(carried, copy);
      continue;
    }
    Widget w = *e->widget;
    switch (e->kind) {
      case SETUP_KEY_TEXT:
        setupSetFieldText(w, node->value);
        break;
      case SETUP_KEY_TOGGLE:
        XmToggleButtonSetState(w, strcmp(node->value, "0") ? True : False, True);
        break;
      case SETUP_KEY_DROPDOWN: {
        const char* item = setupItemOfNumber(e->known, node->value);
        if (item && !setupSelectItem(w, item)) return 1;
        if (e->changed && (item || e->changedAlways)) e->changed(nullptr, nullptr, nullptr);
        break;
      }
      case SETUP_KEY_PASSWORD:
        if (undecodable(node->value)) {
          setupSetFieldText(w, "");
          if (unreadable) {
            if (!unreadable->empty()) *unreadable += ", ";
            *unreadable += e->key;
          }
          break;
        }
        if (!*node->value) {
          setupSetFieldText(w, "");
          break;
        }
        char* clear = nullptr;
        if (getDehexifiedDecryptedValue(node->value, &clear)) return 1;
        setupSetFieldText(w, clear ? clear : "");
        freeClearValue(clear);
        break;
    }
  }
  return 0;
}

int setupWidgetValue(const SetupKey& e, char* value, size_t size) {
  value[0] = 0;
  Widget w = e.widget ? *e.widget : nullptr;
  if (!w) return 0;
  switch (e.kind) {
    case SETUP_KEY_TEXT:
      copyCut(value, size, setupFieldText(w));
      return 0;
    case SETUP_KEY_TOGGLE:
      copyCut(value, size, XmToggleButtonGetState(w) ? "1" : "0");
      return 0;
    case SETUP_KEY_DROPDOWN:
      copyCut(value, size, setupSelectedNumber(w));
      return 0;
    case SETUP_KEY_PASSWORD:
      return setEncryptedHexifiedValue(e.clear ? *e.clear : nullptr, value, size);
  }
  return 0;
}

int setupBuildList(const SetupKey* table, size_t count, const nd* carried, nd** out) {
  *out = nullptr;
  nd* head = nullptr;
  for (size_t i = 0; i < count; i++) {
    nd* node = newNode(table[i].key, "");
    if (!node || setupWidgetValue(table[i], node->value, sizeof node->value)) {
      free(node);
      FreeLinkedList(head);
      return 1;
    }
    AddNodeToList(&head, node);
  }
  for (const nd* c = carried; c; c = c->next) {
    nd* node = newNode(c->key, c->value);
    if (!node) {
      FreeLinkedList(head);
      return 1;
    }
    AddNodeToList(&head, node);
  }
  *out = head;
  return 0;
}
