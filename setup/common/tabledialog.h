// The table-driven data-source dialogs (orawire23r, tdswire23r): a table of
// keys in fixed slots (iniids), their kinds (idtype) and their widgets
// (iddlgname, filled by createListOfWidgets once the widgets exist). The
// table's index order is the order of writing. Keys the table does not name
// are carried through unchanged after the table's.
#pragma once
#include <Xm/Xm.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "setupglue.h"

const int32_t IDTYPE_TEXT = 1;
const int32_t IDTYPE_DROPDOWN = 2;
const int32_t IDTYPE_TOGGLE = 3;
const int32_t IDTYPE_PASSWORD = 5;

// How a drop-down entry reads and writes its value.
struct TableDrop {
  // Items a stored number selects (null-terminated); an item the list
  // lacks is added before it is selected.
  const char* const* known;
  // Selected for a value that names no item (null: leave the selection).
  const char* fallback;
  // Run after every value taken (the Security page's dependencies).
  void (*changed)(Widget, XtPointer, XtPointer);
  // The value is the item itself and is written back whole.
  bool wholeText;
};

struct KeyTable {
  const char* iniids;  // count slots of slot bytes, each a NUL-ended key
  size_t slot;
  const int32_t* idtype;
  Widget* iddlgname;
  const char* const* widgetNames;  // null: the entry has no widget
  size_t count;
  const TableDrop* drops;  // per index, read for IDTYPE_DROPDOWN
  char** const* clear;     // per index, the clear buffer of IDTYPE_PASSWORD
  const char* toggleOn;
  const char* toggleOff;
  // Toggle read: true when off means exactly toggleOff ignoring case
  // ("NO", "no"); false when only the exact text turns it off ("0").
  bool toggleOffIgnoreCase;
  // An index neither read nor written (-1 for none).
  int skip;
};

inline const char* tableKey(const KeyTable& t, size_t i) { return t.iniids + i * t.slot; }
// The index of key (compared without regard to case), -1 for none.
int tableIndexOf(const KeyTable& t, const char* key);

// Looks every named widget up below root into iddlgname; the count of names
// that were not found.
int createListOfWidgets(const KeyTable& t, Widget root);
// Forgets the widgets (the dialog destroys them).
void tableForgetWidgets(const KeyTable& t);

// Fills the widgets from list; keys outside the table (DSN and Driver aside)
// are copied to *carried in list order. A stored password that does not
// decode leaves its field empty and its key in *unreadable. 0, or 1 when
// memory ran out.
int tableFillFromList(const KeyTable& t, const nd* list, nd** carried, std::string* unreadable);
// A new list: one node per index in order (skip aside), then a copy of
// carried. 0 with *out, or 1 (nothing made) when memory ran out or a value
// would not fit.
int tableBuildList(const KeyTable& t, const nd* carried, nd** out);

// How a Test Connect string is made for the driver behind the dialog.
enum TableBraces {
  // Braced values double a '}' (the framework's parser).
  TABLE_BRACES_DOUBLED,
  // A braced value ends at the first '}': a value holding one is refused.
  TABLE_BRACES_FIRST_CLOSE
};
// "DRIVER={description};" and key=value; for each node in order, except
// that IANAAppCodePage is never sent, AlternateServers goes empty,
// LoadBalancing and ConnectionRetryCount 0, ConnectionRetryDelay 3, stored
// passwords decoded and sent only when not empty, other empty values left
// out. Values holding ';', '{', '}' or edge blanks go braced. Null with
// *refused the key (its value cannot be sent), or with *refused empty after
// a memory failure or a stored value that does not decode. The caller frees
// the string with tableFreeString (it may hold a password).
// With dataSource the string names it ("DSN=...;", the list's DSN left
// out) in place of the driver; with password, "PWD=...;" ends it.
char* tableConnectionString(const KeyTable& t, const char* description, const nd* list, TableBraces braces,
                            std::string* refused, const char* dataSource = nullptr,
                            const char* password = nullptr);
void tableFreeString(char* text);

// ---- the dialog around the table ----

struct TableDialog {
  KeyTable table;
  TableBraces braces;
  // Builds the template dialog over parent: *shell, *notebook and the
  // widgets; false when something could not be made.
  bool (*build)(Widget parent, const char* libraryPath, const char* description);
  // Refreshes the dependencies between fields after a fill.
  void (*refresh)();
  // Forgets the dialog's own widgets and wipes its buffers at the end.
  void (*release)();
  Widget* shell;
  Widget* dsnField;
  Widget* dsnLabel;
  // The key of the login whose password Test Connect asks for itself (the
  // dialog has no password field), null for none. Such a Test Connect names
  // the saved data source, so that the driver reads its values.
  const char* loginKey;
};

// The state of the dialog that runs (one at a time, process-wide).
extern driverDSNName* driDsnNameL;
extern nd* keyValNodeHeadL;
extern int exit_code;
extern std::string tableDriverDescription;

// 1 at once without a display (the record and the list are freed), else 0
// after OK or Cancel and 1 after a memory failure.
int tableInvokeBackend(const TableDialog& d, Widget parent, driverDSNName* record, nd* list);
// Saves the dialog: non-zero when the data source was written.
int tableApplyAction(const TableDialog& d);
void tableOk(const TableDialog& d);
void tableCancel(const TableDialog& d);
void tableTestConnect(const TableDialog& d);

// ---- widget helpers of the dialogs (the rest are setupwidgets.h's) ----

// The page's Help button: zuDisplayHelp(description, topic).
bool tableHelpButton(Widget form, const char* topic);
