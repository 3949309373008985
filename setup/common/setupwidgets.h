// Widget helpers the data-source dialogs share: labels and fields laid out
// by pixel offsets on a form, drop-down lists whose items read "<number> -
// <text>", and the value of a field as the configuration file keeps it.
#pragma once
#include <Xm/Xm.h>

#include <cstddef>
#include <string>

// A left-aligned label at top/left, width pixels wide (text: catalogue id).
Widget setupLabel(Widget form, const char* name, int32_t textId, int top, int left, int width);
// Fields end this far from their form's right edge, whatever its width.
const int SETUP_RIGHT_MARGIN = 10;
// The labelled rows of every page: the label at 5, SETUP_LABEL_WIDTH wide
// (room for the longest label), the field from SETUP_FIELD_LEFT.
const int SETUP_LABEL_WIDTH = 195;
const int SETUP_FIELD_LEFT = 205;
// A one-line field at top, from left to right at first, then to the form's
// right margin.
Widget setupTextField(Widget form, const char* name, int top, int left, int right);
// Attaches w's right edge to its form's right margin.
void setupFitToForm(Widget w);
// A masked field: its clear text lives in *clear (checkPassword).
Widget setupPasswordField(Widget form, const char* name, int top, int left, int right, char** clear);
// A drop-down list of the items (count of them), the first selected; its
// right edge at the form's right margin.
Widget setupDropDown(Widget form, const char* name, const char* const* items, int count, int top, int left,
                     int right);
Widget setupToggle(Widget form, const char* name, int32_t textId, int top, int left, Boolean on);

// The selected item's text, empty when none.
std::string setupSelectedItem(Widget combo);
// The number in front of the selected item ("-10" of "-10 - SQL_...").
std::string setupSelectedNumber(Widget combo);
// Selects the item whose text equals item, adding it at the end when the
// list lacks it. False when it cannot be made.
bool setupSelectItem(Widget combo, const char* item);
// The item of known (null-terminated) whose number equals value, null for
// none.
const char* setupItemOfNumber(const char* const* known, const char* value);
// The items the list holds, each followed by '\n'.
std::string setupItems(Widget combo);

// Text of a text field or text widget (copied); empty for null.
std::string setupFieldText(Widget w);
void setupSetFieldText(Widget w, const char* text);
// The widget and its label (when there is one) made sensitive or not.
void setupSensitive(Widget w, Widget label, bool on);

// The login dialog of Bind and Test Connect ("dbrowse", full-application
// modal over parent): "User name:" showing user and a masked "Password:"
// whose clear text lives in *clear, its Login and Cancel buttons running
// login and cancel. Null when it cannot be made (nothing of it is left).
struct SetupLogin {
  Widget dialog, user, password;
};
SetupLogin setupLoginDialog(Widget parent, const std::string& user, char** clear, XtCallbackProc login,
                            XtCallbackProc cancel);

// ---- the pages of the data-source dialogs ----

// A push button (label: catalogue id) running callback with client.
Widget setupButton(Widget parent, const char* name, int32_t label, XtCallbackProc callback,
                   XtPointer client = nullptr);
// A notebook page form ("<name>Tab" its major tab), unmanaged.
Widget setupPage(Widget notebook, const char* name, int32_t tab, int number);
bool setupAddTab(Widget notebook, const char* name, int32_t label, int number);
// The page's Help button ("btnHelp", bottom right, rightOffset from the
// edge): clicked gets topic.
bool setupHelpButton(Widget form, int rightOffset, XtCallbackProc clicked, const char* topic);
// A labelled row: "lb<name>" and the field to the form's right margin.
bool setupRow(Widget form, const char* name, int32_t label, int top, Widget* field, Widget* labelOut = nullptr);
bool setupDropRow(Widget form, const char* name, int32_t label, int top, const char* const* items, Widget* field,
                  Widget* labelOut = nullptr);
// A scrolled four-row field that refuses a lone line feed, and its row.
Widget setupScrolledField(Widget form, const char* name, int top);
bool setupScrolledRow(Widget form, const char* name, int32_t label, int top, Widget* field);
// A titled frame ("title" its label) and the form inside it (formName,
// else "<name>Form").
Widget setupFrame(Widget parent, const char* name, int32_t title, int top, int height,
                  const char* formName = nullptr);
// The template dialog of a data source: title, fixed size, modal; null
// when not made.
Widget setupShell(Widget parent, const char* name, int32_t title, int width, int height);
