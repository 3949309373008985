/*
 * Moves data-source settings between linked key/value lists and the widgets that edit them, driven
 * by a SetupKey table. setupFillFromList loads the widgets and sets aside unknown keys;
 * setupBuildList reads the widgets back in table order and appends copies of those set aside.
 * Passwords are decoded on the way in and encoded on the way out, from a clear buffer beside the
 * field. Other functions help to build connection strings, with quoting, a size bound and wiping
 * of clear text.
 */
#include "setupkeys.h"

#include <Xm/ToggleB.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "setupwidgets.h"
#include "storedpassword.h"
#include "zuhex.h"

bool setupGlueKey(const char* key) { return !strcasecmp(key, "DSN") || !strcasecmp(key, "Driver"); }

void setupCopyCut(char* out, size_t size, const std::string& text) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(out, text.data(), n);
  out[n] = 0;
}

bool setupUndecodable(const char* value) {
  if (static_cast<unsigned char>(value[0]) != SETUP_STORED_MARKER) return false;
  return !isHexString(reinterpret_cast<const unsigned char*>(value + 1), strlen(value + 1));
}

nd* setupNewNode(const char* key, const char* value) {
  auto* node = static_cast<nd*>(calloc(1, sizeof(nd)));
  if (!node) return nullptr;
  setupCopyCut(node->key, sizeof node->key, key);
  setupCopyCut(node->value, sizeof node->value, value);
  return node;
}

int setupFillPassword(Widget w, const char* value, const char* key, std::string* unreadable) {
  // Not a failure: the key is noted and 0 returned, so that the caller goes on with the other
  // fields.
  if (setupUndecodable(value)) {
    setupSetFieldText(w, "");
    if (unreadable) {
      if (!unreadable->empty()) *unreadable += ", ";
      *unreadable += key;
    }
    return 0;
  }
  char* clear = nullptr;
  if (*value && getDehexifiedDecryptedValue(value, &clear)) return 1;
  // On a masked field this call runs checkPassword, which fills the field's clear buffer; the
  // decoded copy can then go at once.
  setupSetFieldText(w, clear ? clear : "");
  freeClearValue(clear);
  return 0;
}

bool setupValueNeedsBraces(const std::string& v) {
  if (v.empty()) return false;
  if (v.find_first_of(";{}") != std::string::npos) return true;
  return isspace(static_cast<unsigned char>(v.front())) || isspace(static_cast<unsigned char>(v.back()));
}

// "a}b" is appended as "{a}}b}", "ab" as it stands. The refusal comes before the first append, so
// that *out is untouched.
bool setupAppendValue(std::string* out, const std::string& v, bool refuseClose) {
  if (!setupValueNeedsBraces(v)) {
    *out += v;
    return true;
  }
  if (refuseClose && v.find('}') != std::string::npos) return false;
  *out += '{';
  for (char c : v) {
    *out += c;
    if (c == '}') *out += '}';
  }
  *out += '}';
  return true;
}

bool setupAppendDriver(std::string* out, const char* description, bool refuseClose) {
  const char* d = description ? description : "";
  if (refuseClose && strchr(d, '}')) return false;
  *out += "DRIVER={";
  for (; *d; d++) {
    *out += *d;
    if (*d == '}') *out += '}';
  }
  *out += "};";
  return true;
}

bool setupFailoverOff(const char* key, std::string* value) {
  if (!strcasecmp(key, "AlternateServers")) {
    value->clear();
  } else if (!strcasecmp(key, "LoadBalancing") || !strcasecmp(key, "ConnectionRetryCount")) {
    *value = "0";
  } else if (!strcasecmp(key, "ConnectionRetryDelay")) {
    *value = "3";
  } else {
    return false;
  }
  return true;
}

size_t setupConnectionBound(const char* description, const nd* list) {
  // Every character may be doubled; a value replaced by a fixed one is at
  // most one character; braces, '=' and ';' around each pair.
  size_t n = sizeof "DRIVER={};" + 2 * strlen(description ? description : "");
  for (const nd* node = list; node; node = node->next) {
    const size_t value = strlen(node->value);
    // The 4 covers '=', '{', '}' and ';'. For description "A" and UID "sa", 11 + 2 and then 3 + 4
    // + 4 give 24, where "DRIVER={A};UID=sa;" needs 18.
    n += strlen(node->key) + 2 * (value ? value : 1) + 4;
  }
  return n;
}

void setupWipeString(std::string* s) {
  // explicit_bzero, because the compiler may drop a plain memset of memory that is not read again.
  if (!s->empty()) explicit_bzero(&(*s)[0], s->size());
}

const SetupKey* setupFindKey(const SetupKey* table, size_t count, const char* key) {
  for (size_t i = 0; i < count; i++)
    if (!strcasecmp(table[i].key, key)) return &table[i];
  return nullptr;
}

int setupFillFromList(const SetupKey* table, size_t count, const nd* list, nd** carried, std::string* unreadable) {
  for (const nd* node = list; node; node = node->next) {
    const SetupKey* e = setupFindKey(table, count, node->key);
    if (!e || !e->widget || !*e->widget) {
      // A table key without a live widget is dropped here, not carried: setupBuildList writes
      // every table key itself, and carrying it would list it twice.
      if (e || setupGlueKey(node->key) || !carried) continue;
      nd* copy = setupNewNode(node->key, node->value);
      // What was already added to *carried stays with the caller.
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
        // Anything but exactly "0" is on, even an empty value. The last True runs the toggle's
        // value-changed callbacks, so that dependent widgets can follow.
        XmToggleButtonSetState(w, strcmp(node->value, "0") ? True : False, True);
        break;
      case SETUP_KEY_DROPDOWN: {
        // A number with no known item leaves the selection as it was; changed then runs only with
        // changedAlways.
        const char* item = setupItemOfNumber(e->known, node->value);
        if (item && !setupSelectItem(w, item)) return 1;
        if (e->changed && (item || e->changedAlways)) e->changed(nullptr, nullptr, nullptr);
        break;
      }
      case SETUP_KEY_PASSWORD:
        if (setupFillPassword(w, node->value, e->key, unreadable)) return 1;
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
      setupCopyCut(value, size, setupFieldText(w));
      return 0;
    case SETUP_KEY_TOGGLE:
      setupCopyCut(value, size, XmToggleButtonGetState(w) ? "1" : "0");
      return 0;
    case SETUP_KEY_DROPDOWN:
      setupCopyCut(value, size, setupSelectedNumber(w));
      return 0;
    // Read from the clear buffer, as the field itself holds only stars.
    case SETUP_KEY_PASSWORD:
      return setEncryptedHexifiedValue(e.clear ? *e.clear : nullptr, value, size);
  }
  return 0;
}

int setupBuildList(const SetupKey* table, size_t count, const nd* carried, nd** out) {
  *out = nullptr;
  nd* head = nullptr;
  for (size_t i = 0; i < count; i++) {
    nd* node = setupNewNode(table[i].key, "");
    if (!node || setupWidgetValue(table[i], node->value, sizeof node->value)) {
      // This node is not in the list yet, so FreeLinkedList would miss it; free accepts null.
      free(node);
      FreeLinkedList(head);
      return 1;
    }
    AddNodeToList(&head, node);
  }
  for (const nd* c = carried; c; c = c->next) {
    nd* node = setupNewNode(c->key, c->value);
    if (!node) {
      FreeLinkedList(head);
      return 1;
    }
    AddNodeToList(&head, node);
  }
  *out = head;
  return 0;
}
