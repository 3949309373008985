// Finding a logon back end's dialog and reading its widgets, for the tests
// that drive the back ends directly and through the drivers.
#pragma once
#include <X11/IntrinsicP.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include <cstring>
#include <string>

// The managed widget named name under w, popups included (both builds may
// have a dialog of that name on one shell).
inline Widget shownNamed(Widget w, const char* name) {
  if (!strcmp(XtName(w), name) && XtIsManaged(w)) return w;
  if (!XtIsWidget(w)) return nullptr;  // a gadget has no popups
  for (Cardinal i = 0; i < w->core.num_popups; i++)
    if (Widget found = shownNamed(w->core.popup_list[i], name)) return found;
  if (XtIsComposite(w)) {
    WidgetList kids = nullptr;
    Cardinal count = 0;
    XtVaGetValues(w, XmNchildren, &kids, XmNnumChildren, &count, nullptr);
    for (Cardinal i = 0; i < count; i++)
      if (Widget found = shownNamed(kids[i], name)) return found;
  }
  return nullptr;
}


inline std::string fieldText(Widget w) {
  char* v = XmTextFieldGetString(w);
  std::string s = v ? v : "";
  XtFree(v);
  return s;
}
