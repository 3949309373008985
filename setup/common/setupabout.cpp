/*
 * Collects the name, date, size, company and version of a library file and shows them on an About
 * page. createAbtForm first has setAboutInfo fill the process-wide buffers, for which the library
 * is loaded briefly and asked through two functions it exports. It then builds labels and icons
 * from those buffers. Facts that cannot be found become empty labels, while a widget that cannot
 * be made discards the whole page.
 */
#include "setupabout.h"

#include <X11/xpm.h>
#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/Notebook.h>
#include <dlfcn.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "abouticons.h"
#include "bosfile.h"
#include "bosload.h"
#include "setupdialogs.h"
#include "setupstrings.h"
#include "setupwidgets.h"
#include "zuerror.h"

// Each setAboutInfo call overwrites these, so they describe the last path asked for.
char fileName[SETUP_ABOUT_TEXT_SIZE];
char fileDate[SETUP_ABOUT_DATE_SIZE];
char fileSize[SETUP_ABOUT_DATE_SIZE];
char CompanyName[SETUP_ABOUT_TEXT_SIZE];
char FileVersion[SETUP_ABOUT_TEXT_SIZE];
char compAddr1[SETUP_ABOUT_TEXT_SIZE];
char compAddr2[SETUP_ABOUT_TEXT_SIZE];

namespace {
typedef const char* (*TextEntry)();

// Cuts the text to fit and turns null into an empty string. The target must have room for
// SETUP_ABOUT_TEXT_SIZE bytes, which therefore also holds for the buffers given to
// getCompNameAndVersion.
void copyText(char* out, const char* text) { snprintf(out, SETUP_ABOUT_TEXT_SIZE, "%s", text ? text : ""); }

// Makes a list current for one scope, so that every return path gives it up again. A copy would
// give it up twice, hence no copying.
struct CurrentList {
  explicit CurrentList(ZuErrorList* list) { ZuErrorKeeper::setErrorList(list); }
  ~CurrentList() { ZuErrorKeeper::giveUpErrorList(); }
  CurrentList(const CurrentList&) = delete;
  CurrentList& operator=(const CurrentList&) = delete;
};

// The pixmaps belong to the server: freed with the page.
void freePixmap(Widget w, XtPointer client, XtPointer) {
  // The client data is the pixmap's id itself, cast to a pointer, and not an address to read from.
  Pixmap p = static_cast<Pixmap>(reinterpret_cast<intptr_t>(client));
  if (p) XFreePixmap(XtDisplay(w), p);
}

// Takes the edges as coordinates and sets width and height from them. A value from 135 to 535 is
// 400 wide and is stretched to the form; a caption from 45 to 133 is 88 wide and keeps its size.
Widget label(Widget form, const char* name, const char* text, int top, int bottom, int left, int right) {
  XmString s = XmStringCreateLocalized(const_cast<char*>(text ? text : ""));
  if (!s) return nullptr;
  Widget w = XtVaCreateManagedWidget(name, xmLabelWidgetClass, form, XmNlabelString, s, XmNalignment,
                                     XmALIGNMENT_BEGINNING, XmNrecomputeSize, False, XmNtopAttachment,
                                     XmATTACH_FORM, XmNtopOffset, top, XmNleftAttachment, XmATTACH_FORM,
                                     XmNleftOffset, left, XmNwidth, right - left, XmNheight, bottom - top, nullptr);
  XmStringFree(s);
  // Values run to the page's edge, however wide it is.
  if (w && right - left > 200) setupFitToForm(w);
  return w;
}

Widget icon(Widget form, const char* name, const char* const* xpm, int top) {
  Pixmap p = 0;
  // A picture that cannot be made is not an error: the label is created without one, and only a
  // missing widget makes the page fail.
  if (getKWIconIPixmap(form, &p, xpm) != XpmSuccess) p = 0;
  Widget w = XtVaCreateManagedWidget(name, xmLabelWidgetClass, form, XmNlabelType, XmPIXMAP, XmNlabelPixmap,
                                     p ? p : XmUNSPECIFIED_PIXMAP, XmNmarginWidth, 0, XmNmarginHeight, 0,
                                     XmNrecomputeSize, False, XmNtopAttachment, XmATTACH_FORM, XmNtopOffset, top,
                                     XmNleftAttachment, XmATTACH_FORM, XmNleftOffset, 8, XmNwidth, 32, XmNheight,
                                     32, nullptr);
  // From here the widget owns the pixmap. Without a widget no callback would ever free it, so the
  // next line does.
  if (w && p) XtAddCallback(w, XmNdestroyCallback, freePixmap, reinterpret_cast<XtPointer>(static_cast<intptr_t>(p)));
  if (!w && p) XFreePixmap(XtDisplay(form), p);
  return w;
}
}  // namespace

// The text may lie in the library's own memory, so callers have to copy it before they close the
// library.
const char* getVersion(void* library) {
  if (!library) return nullptr;
  auto entry = reinterpret_cast<TextEntry>(dlsym(library, "getFileVersionString"));
  return entry ? entry() : nullptr;
}

void getCompNameAndVersion(const char* libraryPath, char* company, char* version, int suffix) {
  if (!company || !version) return;
  // Emptied first, so that each early return below leaves two valid empty strings.
  company[0] = version[0] = '\0';
  if (!libraryPath || !*libraryPath) return;
  ZuErrorList list(nullptr, 1);
  // Declared after the list and so destroyed before it: the list is no longer current when it goes
  // away.
  CurrentList current(&list);
  void* library = bosLoadConfiguredLibrary(libraryPath, suffix);
  if (!library) return;
  auto maker = reinterpret_cast<TextEntry>(dlsym(library, "getCompanyNameString"));
  copyText(company, maker ? maker() : nullptr);
  copyText(version, getVersion(library));
  dlclose(library);
}

// Returns the result of the file lookup, or 1 for a null path, but fills in the remaining texts
// either way.
int setAboutInfo(const char* path) {
  copyText(fileName, path);
  fileDate[0] = fileSize[0] = '\0';
  int64_t modified = 0;
  uint32_t size32 = 0;
  int rc = path ? bosFileDateSize(path, &modified, &size32) : 1;
  struct stat st;
  // Without a successful lookup date and size stay empty. The size is rounded down to whole units
  // of 1024 bytes: 1536 bytes show as "1 kb" and 1000 as "0 kb".
  if (rc == 0) {
    time_t t = static_cast<time_t>(modified);
    struct tm local;
    // After a failed strftime the buffer's content is undefined, so it is made empty again.
    if (!localtime_r(&t, &local) || !strftime(fileDate, sizeof fileDate, "%x", &local)) fileDate[0] = '\0';
    // The 32-bit size of the store would wrap past 4 GiB.
    if (stat(path, &st) == 0)
      snprintf(fileSize, sizeof fileSize, "%llu kb", static_cast<unsigned long long>(st.st_size) >> 10);
  }
  getCompNameAndVersion(path, CompanyName, FileVersion, 0);
  setupText(7300, compAddr1);
  setupText(7301, compAddr2);
  return rc;
}

// Returns an Xpm status. After XpmSuccess the pixmap belongs to the caller, who must free it.
int getKWIconIPixmap(Widget widget, Pixmap* pixmap, const char* const* xpm) {
  if (!widget || !pixmap || !xpm) return XpmNoMemory;
  XpmAttributes attributes;
  memset(&attributes, 0, sizeof attributes);
  Visual* visual = nullptr;
  Colormap colormap = 0;
  int depth = 0;
  // The visual is a resource of shells, so it is read from the nearest one, the widget itself
  // included. If that yields none, the screen's default visual is used.
  Widget shell = widget;
  while (shell && !XtIsShell(shell)) shell = XtParent(shell);
  if (shell) XtVaGetValues(shell, XmNvisual, &visual, nullptr);
  Pixel background = 0;
  XtVaGetValues(widget, XmNcolormap, &colormap, XmNdepth, &depth, XmNbackground, &background, nullptr);
  Display* display = XtDisplay(widget);
  attributes.visual = visual ? visual : DefaultVisualOfScreen(XtScreen(widget));
  attributes.colormap = colormap;
  attributes.depth = static_cast<unsigned int>(depth);
  // A label shows no mask: the transparent pixels take the form's colour.
  char none[] = "None";
  // With a null name Xpm matches the entry by its colour value, so pixels given as "None" get the
  // background read above.
  XpmColorSymbol transparent = {nullptr, none, background};
  attributes.colorsymbols = &transparent;
  attributes.numsymbols = 1;
  // Xpm reads just the fields whose bits are set here; another attribute needs its bit as well.
  attributes.valuemask = XpmVisual | XpmColormap | XpmDepth | XpmColorSymbols;
  int rc = XpmCreatePixmapFromData(display, RootWindowOfScreen(XtScreen(widget)), const_cast<char**>(xpm), pixmap,
                                   nullptr, &attributes);
  XpmFreeAttributes(&attributes);
  return rc;
}

Widget createAbtForm(Widget notebook, const char* path) {
  if (!notebook) return nullptr;
  // Has to come before the texts below are put together, since they copy its buffers. Its result
  // is not needed: a missing file gives a page with empty values.
  setAboutInfo(path);
  char t[SETUP_TEXT_SIZE];
  Widget form = XtVaCreateWidget("AboutForm", xmFormWidgetClass, notebook, nullptr);
  if (!form) {
    showOutOfMemoryError(notebook);
    return nullptr;
  }
  if (XmIsNotebook(notebook)) XtVaSetValues(form, XmNnotebookChildType, XmPAGE, nullptr);
  // The copyright sign in the locale's own encoding.
  const char* codeset = nl_langinfo(CODESET);
  std::string company = (codeset && !strcmp(codeset, "UTF-8")) ? "\xC2\xA9" : "\xA9";
  company += " ";
  company += setupText(7303, t);
  company += CompanyName;
  company += setupText(7331, t);
  // The text is a copy because the setupText calls below share the one buffer t, and each call
  // overwrites the text before it.
  struct Text {
    const char* name;
    std::string text;
    int top, bottom, left, right;
  } texts[] = {
      {"lbFileNameCaption", setupText(7306, t), 5, 26, 45, 133},
      {"lbFileName", fileName, 5, 25, 135, 535},
      {"lbVersionCaption", setupText(7307, t), 25, 46, 45, 133},
      {"lbVersion", FileVersion, 25, 47, 135, 534},
      {"lbDateCaption", setupText(7304, t), 45, 66, 45, 133},
      {"lbDate", fileDate, 45, 66, 135, 534},
      {"lbSizeCaption", setupText(7305, t), 65, 86, 45, 133},
      {"lbSize", fileSize, 65, 85, 135, 534},
      {"lbCompany", company, 105, 125, 70, 535},
      {"lbRights", setupText(7302, t), 125, 145, 70, 535},
      {"lbAddress1", compAddr1, 145, 165, 70, 535},
      {"lbAddress2", compAddr2, 165, 185, 70, 535},
  };
  bool made = true;
  // The label is made before made is tested, so one failure does not stop the rest but is still
  // remembered.
  for (const Text& x : texts) made = label(form, x.name, x.text.c_str(), x.top, x.bottom, x.left, x.right) && made;
  const char* const* icons[] = {kAboutIcon1, kAboutIcon2, kAboutIcon3, kAboutIcon4};
  const char* names[] = {"lbico1", "lbico2", "lbico3", "lbico4"};
  // The icons are 32 high and stacked without gaps, at 8, 40, 72 and 104.
  for (int i = 0; i < 4; i++) made = icon(form, names[i], icons[i], 8 + 32 * i) && made;
  if (!made) {
    // Takes the children along, and the icons' destroy callbacks free their pixmaps.
    XtDestroyWidget(form);
    showOutOfMemoryError(notebook);
    return nullptr;
  }
  XtManageChild(form);
  return form;
}
