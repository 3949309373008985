// The table a data-source dialog keeps of its keys: which widget edits each
// key, of what kind, and how its value is read from the incoming list and
// written back in table order. Keys the table does not name are carried
// through unchanged, after the table's.
#pragma once
#include <Xm/Xm.h>

#include <cstddef>
#include <string>

#include "setupglue.h"

enum SetupKeyKind {
  SETUP_KEY_TEXT,      // a text field (or a text widget): its text, cut to 1023
  SETUP_KEY_TOGGLE,    // on unless "0"; stored "1" / "0"
  SETUP_KEY_DROPDOWN,  // the number in front of the selected item
  SETUP_KEY_PASSWORD   // masked: the clear buffer, stored in stored form
};

struct SetupKey {
  const char* key;
  const char* widgetName;
  Widget* widget;
  SetupKeyKind kind;
  // Drop-down: the items a stored number may select (null-terminated; an
  // item the list lacks is added first).
  const char* const* known;
  // Password: the field's clear buffer.
  char** clear;
  // Drop-down: run after a value was taken; always: also after a value
  // that matched no item.
  void (*changed)(Widget, XtPointer, XtPointer);
  bool changedAlways;
};

// The entry of key (compared without regard to case), null for none.
const SetupKey* setupFindKey(const SetupKey* table, size_t count, const char* key);

// Fills the widgets from list. Keys outside the table (DSN and Driver
// aside) are copied to *carried in list order. A stored password that does
// not decode leaves its field empty and its key in *unreadable (names
// separated by ", "); filling goes on. 0, or 1 when memory ran out.
int setupFillFromList(const SetupKey* table, size_t count, const nd* list, nd** carried, std::string* unreadable);

// A new list: one node per table entry in order, then a copy of carried.
// 0 with *out, or 1 (nothing made) when memory ran out or a stored
// password would not fit its node.
int setupBuildList(const SetupKey* table, size_t count, const nd* carried, nd** out);

// The value the table entry's widget holds, as the file keeps it.
int setupWidgetValue(const SetupKey& entry, char* value, size_t size);

// Helpers the key tables and the table dialogs share.
bool setupGlueKey(const char* key);
// text cut to size - 1 bytes into out.
void setupCopyCut(char* out, size_t size, const std::string& text);
// A stored value whose digits are not all hexadecimal.
bool setupUndecodable(const char* value);
// A new node (calloc) with key and value cut to fit; null without memory.
nd* setupNewNode(const char* key, const char* value);
// Puts the clear text of a stored password into w; an undecodable one leaves
// w empty and key added to *unreadable. 1 when memory ran out.
int setupFillPassword(Widget w, const char* value, const char* key, std::string* unreadable);

// Connection-string values: braced when they hold ';', '{', '}' or edge
// spaces, a '}' doubled inside. With refuseClose a value holding '}' is
// refused (false, nothing appended).
bool setupValueNeedsBraces(const std::string& v);
bool setupAppendValue(std::string* out, const std::string& v, bool refuseClose);
// Appends "DRIVER={description};", a '}' doubled; with refuseClose a
// description holding '}' is refused (false, out as it was).
bool setupAppendDriver(std::string* out, const char* description, bool refuseClose);
// Test Connect tries the one server named: for a failover key *value
// becomes what turns it off (AlternateServers empty, LoadBalancing and
// ConnectionRetryCount 0, ConnectionRetryDelay 3); false for other keys.
bool setupFailoverOff(const char* key, std::string* value);
// An upper bound of the connection string built from description and list,
// reserved once so that no clear password is left behind by a reallocation.
size_t setupConnectionBound(const char* description, const nd* list);
// Wipes the characters of a string that held a clear value.
void setupWipeString(std::string* s);
