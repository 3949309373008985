/*
 * Creates the labelled Motif widgets of the data-source dialogs and reads or sets their contents.
 * Children of a form are placed by offsets from its edges, and most texts come from the message
 * catalogue, which should be open by then. Larger pieces are built from smaller ones: a row is a
 * label and a field, a page a form and its tab. Creation functions report failure by null or
 * false, so callers can chain them with &&. A drop-down is read through its inner list, and the
 * number in front of the selected item stands for the choice.
 */
#include "setupwidgets.h"

#include <Xm/ComboBox.h>
#include <Xm/Form.h>
#include <Xm/Frame.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/Notebook.h>
#include <Xm/PushB.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/ToggleB.h>

#include <cstring>

#include "setupdialogs.h"
#include "setupstrings.h"

namespace {
// XmStringUnparse hands out allocated text, so it is copied and released with XtFree; a null
// string gives an empty result.
std::string unparse(XmString s) {
  std::string out;
  if (!s) return out;
  char* text = static_cast<char*>(
      XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
  if (text) {
    out = text;
    XtFree(text);
  }
  return out;
}

// The list of a Motif combo box is a descendant named "List"; the '*' finds it at any depth.
Widget listOf(Widget combo) { return combo ? XtNameToWidget(combo, "*List") : nullptr; }

const int32_t kLabelPassword = 24006, kLabelLogin = 24170, kLabelUserName = 7328;

}  // namespace

Widget setupLabel(Widget form, const char* name, int32_t textId, int top, int left, int width) {
  char t[SETUP_TEXT_SIZE];
  XmString s = XmStringCreateLocalized(setupText(textId, t));
  if (!s) return nullptr;
  Widget w = XtVaCreateManagedWidget(name, xmLabelWidgetClass, form, XmNlabelString, s, XmNalignment,
                                     XmALIGNMENT_BEGINNING, XmNrecomputeSize, False, XmNtopAttachment,
                                     XmATTACH_FORM, XmNtopOffset, top, XmNleftAttachment, XmATTACH_FORM,
                                     XmNleftOffset, left, XmNwidth, width, nullptr);
  // The widget copies the compound string, so it is freed here whether or not the widget was made.
  XmStringFree(s);
  return w;
}

Widget setupTextField(Widget form, const char* name, int top, int left, int right) {
  // The width is the starting one: left 105 and right 310 give 205. Being attached on both sides,
  // the field then stretches with the form.
  return XtVaCreateManagedWidget(name, xmTextFieldWidgetClass, form, XmNtopAttachment, XmATTACH_FORM, XmNtopOffset,
                                 top, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, left, XmNwidth, right - left,
                                 XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, SETUP_RIGHT_MARGIN,
                                 XmNmaxLength, 1023, nullptr);
}

void setupFitToForm(Widget w) {
  if (w) XtVaSetValues(w, XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, SETUP_RIGHT_MARGIN, nullptr);
}

Widget setupPasswordField(Widget form, const char* name, int top, int left, int right, char** clear) {
  Widget w = setupTextField(form, name, top, left, right);
  // The address of the buffer pointer is kept as client data, so the pointer it refers to has to
  // outlive the field.
  if (w) XtAddCallback(w, XmNmodifyVerifyCallback, checkPassword, clear);
  return w;
}

Widget setupDropDown(Widget form, const char* name, const char* const* items, int count, int top, int left,
                     int right) {
  Arg args[10];
  int n = 0;
  XtSetArg(args[n], XmNtopAttachment, XmATTACH_FORM);
  n++;
  XtSetArg(args[n], XmNtopOffset, top);
  n++;
  XtSetArg(args[n], XmNleftAttachment, XmATTACH_FORM);
  n++;
  XtSetArg(args[n], XmNleftOffset, left);
  n++;
  XtSetArg(args[n], XmNwidth, right - left);
  n++;
  XtSetArg(args[n], XmNrightAttachment, XmATTACH_FORM);
  n++;
  XtSetArg(args[n], XmNrightOffset, SETUP_RIGHT_MARGIN);
  n++;
  XtSetArg(args[n], XmNmarginWidth, 0);
  n++;
  XtSetArg(args[n], XmNmarginHeight, 0);
  n++;
  Widget combo = XmCreateDropDownList(form, const_cast<char*>(name), args, n);
  if (!combo) return nullptr;
  for (int i = 0; i < count; i++) {
    XmString s = XmStringCreateLocalized(const_cast<char*>(items[i]));
    if (!s) {
      // A half-filled list is not handed out.
      XtDestroyWidget(combo);
      return nullptr;
    }
    // Position 0 appends, which keeps the order of items.
    XmComboBoxAddItem(combo, s, 0, False);
    // The first item is selected, so that a filled drop-down has a value from the start.
    if (i == 0) XmComboBoxSelectItem(combo, s);
    XmStringFree(s);
  }
  XtManageChild(combo);
  return combo;
}

Widget setupToggle(Widget form, const char* name, int32_t textId, int top, int left, Boolean on) {
  char t[SETUP_TEXT_SIZE];
  XmString s = XmStringCreateLocalized(setupText(textId, t));
  if (!s) return nullptr;
  Widget w = XtVaCreateManagedWidget(name, xmToggleButtonWidgetClass, form, XmNlabelString, s, XmNset,
                                     on ? XmSET : XmUNSET, XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, top,
                                     XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, left, nullptr);
  XmStringFree(s);
  return w;
}

std::string setupSelectedItem(Widget combo) {
  Widget list = listOf(combo);
  if (!list) return "";
  int* positions = nullptr;
  int count = 0;
  std::string out;
  if (XmListGetSelectedPos(list, &positions, &count) && count > 0) {
    XmStringTable items = nullptr;
    int itemCount = 0;
    XtVaGetValues(list, XmNitems, &items, XmNitemCount, &itemCount, nullptr);
    // List positions count from 1, so position 1 is items[0]. The items belong to the widget and
    // are not freed; the position array is ours.
    if (positions[0] >= 1 && positions[0] <= itemCount) out = unparse(items[positions[0] - 1]);
  }
  if (positions) XtFree(reinterpret_cast<char*>(positions));
  return out;
}

// "2 - Verify" gives "2"; an item without a space is returned whole, and no selection gives an
// empty string.
std::string setupSelectedNumber(Widget combo) {
  std::string item = setupSelectedItem(combo);
  size_t end = item.find(' ');
  return end == std::string::npos ? item : item.substr(0, end);
}

std::string setupItems(Widget combo) {
  Widget list = listOf(combo);
  std::string out;
  if (!list) return out;
  XmStringTable items = nullptr;
  int count = 0;
  XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, nullptr);
  // Each item ends in a line feed, the last one too.
  for (int i = 0; i < count; i++) out += unparse(items[i]) + "\n";
  return out;
}

bool setupSelectItem(Widget combo, const char* item) {
  Widget list = listOf(combo);
  if (!list || !item) return false;
  XmString s = XmStringCreateLocalized(const_cast<char*>(item));
  if (!s) return false;
  // XmComboBoxSelectItem picks only from items present, so a missing one is appended first.
  if (!XmListItemExists(list, s)) XmComboBoxAddItem(combo, s, 0, False);
  XmComboBoxSelectItem(combo, s);
  XmStringFree(s);
  return true;
}

const char* setupItemOfNumber(const char* const* known, const char* value) {
  if (!known || !value || !*value) return nullptr;
  const size_t n = strlen(value);
  // The " - " must follow at once: "1" does not match "10 - ten". It is compared only after n
  // characters matched, so *known + n stays inside the item.
  for (; *known; known++)
    if (!strncmp(*known, value, n) && !strncmp(*known + n, " - ", 3)) return *known;
  return nullptr;
}

std::string setupFieldText(Widget w) {
  if (!w) return "";
  char* t = XmIsTextField(w) ? XmTextFieldGetString(w) : XmTextGetString(w);
  std::string out = t ? t : "";
  if (t) XtFree(t);
  return out;
}

// Modify-verify callbacks run for this text as for typed text, so on a password field it goes to
// the clear buffer and shows as stars.
void setupSetFieldText(Widget w, const char* text) {
  if (!w) return;
  if (XmIsTextField(w)) {
    XmTextFieldSetString(w, const_cast<char*>(text ? text : ""));
  } else {
    XmTextSetString(w, const_cast<char*>(text ? text : ""));
  }
}

void setupSensitive(Widget w, Widget label, bool on) {
  if (w) XtSetSensitive(w, on ? True : False);
  if (label) XtSetSensitive(label, on ? True : False);
}

// Returns the dialog unmanaged, for the caller to show, or three nulls when a part could not be
// made.
SetupLogin setupLoginDialog(Widget parent, const std::string& user, char** clear, XtCallbackProc login,
                            XtCallbackProc cancel) {
  SetupLogin l = {nullptr, nullptr, nullptr};
  Arg args[2];
  int n = 0;
  XtSetArg(args[n], XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL);
  n++;
  // Without this a button press would close the dialog by itself; the login and cancel callbacks
  // decide instead.
  XtSetArg(args[n], XmNautoUnmanage, False);
  n++;
  Widget d = XmCreateTemplateDialog(parent, const_cast<char*>("dbrowse"), args, n);
  if (!d) return l;
  // Title and size belong to the dialog shell, the parent of the template box.
  XtVaSetValues(XtParent(d), XmNtitle, "Login", XmNwidth, 320, XmNheight, 105, nullptr);
  Widget form = XtVaCreateManagedWidget("formLogin", xmFormWidgetClass, d, nullptr);
  // The chain stops at the first widget that fails, and the buttons depend on it in turn, so
  // testing no alone covers them all.
  bool made = form && setupLabel(form, "lbModUserName", kLabelUserName, 5, 5, 100) &&
              (l.user = setupTextField(form, "txtModUserName", 5, 105, 310)) &&
              setupLabel(form, "lbModPassword", kLabelPassword, 35, 5, 100) &&
              (l.password = setupPasswordField(form, "txtModPassword", 35, 105, 310, clear));
  Widget ok = made ? setupButton(d, "btnModLogin", kLabelLogin, login) : nullptr;
  Widget no = ok ? setupButton(d, "btnModCancel", SETUP_MSG_CANCEL, cancel) : nullptr;
  if (!no) {
    // Destroying the shell takes with it whatever children were made.
    XtDestroyWidget(XtParent(d));
    return SetupLogin{nullptr, nullptr, nullptr};
  }
  // Return then acts as login and Escape as cancel.
  XtVaSetValues(d, XmNdefaultButton, ok, XmNcancelButton, no, nullptr);
  setupSetFieldText(l.user, user.c_str());
  l.dialog = d;
  return l;
}

// ---- the pages of the data-source dialogs ----

Widget setupButton(Widget parent, const char* name, int32_t label, XtCallbackProc callback, XtPointer client) {
  char t[SETUP_TEXT_SIZE];
  XmString s = XmStringCreateLocalized(setupText(label, t));
  if (!s) return nullptr;
  Widget b = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, parent, XmNlabelString, s, nullptr);
  XmStringFree(s);
  if (b) XtAddCallback(b, XmNactivateCallback, callback, client);
  return b;
}

bool setupAddTab(Widget notebook, const char* name, int32_t label, int number) {
  char t[SETUP_TEXT_SIZE];
  XmString s = XmStringCreateLocalized(setupText(label, t));
  if (!s) return false;
  // The equal page number ties the tab to its page in the notebook.
  Widget tab = XtVaCreateManagedWidget(name, xmPushButtonWidgetClass, notebook, XmNlabelString, s,
                                       XmNnotebookChildType, XmMAJOR_TAB, XmNpageNumber, number, nullptr);
  XmStringFree(s);
  return tab != nullptr;
}

Widget setupPage(Widget notebook, const char* name, int32_t tab, int number) {
  // Created unmanaged, so the caller can fill the form before managing it. Without its tab the
  // page counts as failed, though the form stays a child of the notebook.
  Widget form = XtVaCreateWidget(name, xmFormWidgetClass, notebook, XmNnotebookChildType, XmPAGE, XmNpageNumber,
                                 number, nullptr);
  if (!form) return nullptr;
  std::string tabName = std::string(name) + "Tab";
  return setupAddTab(notebook, tabName.c_str(), tab, number) ? form : nullptr;
}

bool setupHelpButton(Widget form, int rightOffset, XtCallbackProc clicked, const char* topic) {
  char t[SETUP_TEXT_SIZE];
  XmString s = XmStringCreateLocalized(setupText(SETUP_MSG_HELP, t));
  if (!s) return false;
  Widget b = XtVaCreateManagedWidget("btnHelp", xmPushButtonWidgetClass, form, XmNlabelString, s,
                                     XmNbottomAttachment, XmATTACH_FORM, XmNbottomOffset, 5, XmNrightAttachment,
                                     XmATTACH_FORM, XmNrightOffset, rightOffset, XmNwidth, 70, nullptr);
  XmStringFree(s);
  if (!b) return false;
  // topic is kept as a bare pointer and must live as long as the button, as a string literal does.
  XtAddCallback(b, XmNactivateCallback, clicked, const_cast<char*>(topic));
  return true;
}

bool setupRow(Widget form, const char* name, int32_t label, int top, Widget* field, Widget* labelOut) {
  // A row named "Host" gets the label "lbHost". labelOut may be null; *field is written only once
  // the label exists.
  std::string labelName = std::string("lb") + name;
  Widget l = setupLabel(form, labelName.c_str(), label, top, 5, SETUP_LABEL_WIDTH);
  if (labelOut) *labelOut = l;
  return l && (*field = setupTextField(form, name, top, SETUP_FIELD_LEFT, 440));
}

bool setupDropRow(Widget form, const char* name, int32_t label, int top, const char* const* items, Widget* field,
                  Widget* labelOut) {
  // items ends with a null pointer, which is not counted.
  int n = 0;
  while (items[n]) n++;
  std::string labelName = std::string("lb") + name;
  Widget l = setupLabel(form, labelName.c_str(), label, top, 5, SETUP_LABEL_WIDTH);
  if (labelOut) *labelOut = l;
  return l && (*field = setupDropDown(form, name, items, n, top, SETUP_FIELD_LEFT, 440));
}

Widget setupScrolledField(Widget form, const char* name, int top) {
  Arg args[5];
  int n = 0;
  XtSetArg(args[n], XmNeditMode, XmMULTI_LINE_EDIT);
  n++;
  XtSetArg(args[n], XmNwordWrap, True);
  n++;
  XtSetArg(args[n], XmNrows, 4);
  n++;
  XtSetArg(args[n], XmNmaxLength, 1023);
  n++;
  // Word wrap takes effect only without horizontal scrolling.
  XtSetArg(args[n], XmNscrollHorizontal, False);
  n++;
  Widget field = XmCreateScrolledText(form, const_cast<char*>(name), args, n);
  if (!field) return nullptr;
  // The form's child is the scrolled window around the text, so the attachments go to the parent.
  XtVaSetValues(XtParent(field), XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, top, XmNleftAttachment,
                XmATTACH_FORM, XmNleftOffset, SETUP_FIELD_LEFT, XmNwidth, 250, nullptr);
  setupFitToForm(XtParent(field));
  // The value is a single line that is merely wrapped on screen, so Enter must not add a line
  // feed.
  XtAddCallback(field, XmNmodifyVerifyCallback, discardNewLine, nullptr);
  XtManageChild(field);
  return field;
}

bool setupScrolledRow(Widget form, const char* name, int32_t label, int top, Widget* field) {
  std::string labelName = std::string("lb") + name;
  return setupLabel(form, labelName.c_str(), label, top, 5, SETUP_LABEL_WIDTH) &&
         (*field = setupScrolledField(form, name, top));
}

// Returns the form inside the frame, not the frame: callers place their widgets there. The frame
// holds two children, the title and this work area.
Widget setupFrame(Widget parent, const char* name, int32_t title, int top, int height, const char* formName) {
  Widget f = XtVaCreateManagedWidget(name, xmFrameWidgetClass, parent, XmNtopAttachment, XmATTACH_FORM,
                                     XmNtopOffset, top, XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 5,
                                     XmNrightAttachment, XmATTACH_FORM, XmNrightOffset, 5, XmNheight, height,
                                     nullptr);
  if (!f) return nullptr;
  char t[SETUP_TEXT_SIZE];
  XmString s = XmStringCreateLocalized(setupText(title, t));
  if (!s) return nullptr;
  Widget l = XtVaCreateManagedWidget("title", xmLabelWidgetClass, f, XmNlabelString, s, XmNframeChildType,
                                     XmFRAME_TITLE_CHILD, nullptr);
  XmStringFree(s);
  if (!l) return nullptr;
  // Without formName a frame "grp" gets the inner form "grpForm".
  const std::string inner = formName ? formName : std::string(name) + "Form";
  return XtVaCreateManagedWidget(inner.c_str(), xmFormWidgetClass, f, XmNframeChildType, XmFRAME_WORKAREA_CHILD,
                                 nullptr);
}

Widget setupShell(Widget parent, const char* name, int32_t title, int width, int height) {
  Arg args[2];
  int n = 0;
  XtSetArg(args[n], XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL);
  n++;
  XtSetArg(args[n], XmNautoUnmanage, False);
  n++;
  Widget d = XmCreateTemplateDialog(parent, const_cast<char*>(name), args, n);
  if (!d) return nullptr;
  char t[SETUP_TEXT_SIZE];
  // Equal minimum and maximum keep the user from resizing the dialog.
  XtVaSetValues(XtParent(d), XmNtitle, setupText(title, t), XmNwidth, width, XmNheight, height, XmNminWidth, width,
                XmNmaxWidth, width, XmNminHeight, height, XmNmaxHeight, height, nullptr);
  XtVaSetValues(d, XmNwidth, width, XmNheight, height, nullptr);
  return d;
}
