// The setup entry through the framework's setup glue, and the logon prompt
// through the logon back end: seven bounded 8-bit texts out, the edited
// ones back; every buffer that held the password is wiped.
#include "or8setup.h"

#include <odbcinst.h>

#include <cstdlib>
#include <cstring>

#include "baselogon.h"
#include "or8connection.h"
#include "or8logon.h"
#include "or8tnsnames.h"
#include "setupglue.h"
#include "zuerror.h"
#include "zumemory.h"

namespace {
const unsigned char kModuleName[] = "orawire23";

void wipeFree(unsigned char* p) {
  if (!p) return;
  memset(p, 0, strlen(reinterpret_cast<char*>(p)));
  free(p);
}

// A 128-byte buffer with the 8-bit form of text (cut to fit), or empty.
unsigned char* promptBuffer(Or8Connection* c, const unsigned short* text, ZUSIZE_T units) {
  auto* b = static_cast<unsigned char*>(calloc(kOr8PromptRoom, 1));
  if (!b) return nullptr;
  if (!text || !units) return b;
  unsigned char* narrow = nullptr;
  uint32_t n = 0;
  if (!c->convertFromUTF16(text, static_cast<int64_t>(units), c->appCodePage, &narrow, &n,
                           static_cast<uint32_t>(c->appCodePageMaxBytes > 0 ? c->appCodePageMaxBytes : 1), 1) &&
      narrow) {
    if (n > kOr8PromptRoom - 1) n = kOr8PromptRoom - 1;
    memcpy(b, narrow, n);
    memset(narrow, 0, n);
    ramFree(narrow);
  }
  return b;
}

ZUSIZE_T units(const unsigned short* t) {
  ZUSIZE_T n = 0;
  while (t && t[n]) n++;
  return n;
}
}  // namespace

int commonConfigDSN(void* window, uint16_t request, const char* driverDescription, const char* attributes,
                    int isFileDsn, const char* fileDsnPath) {
  return driverConfigDSN(window, request, driverDescription, attributes, kModuleName, isFileDsn, fileDsnPath);
}

int Or8Connection::promptLogon(void* window) {
  TTCConnData& d = *connData;
  unsigned char* originals[7] = {
      promptBuffer(this, d.hostName, units(d.hostName)),
      promptBuffer(this, d.portNumber, units(d.portNumber)),
      promptBuffer(this, d.sid, units(d.sid)),
      promptBuffer(this, userId.data, userId.length),
      promptBuffer(this, password.data, password.length),
      promptBuffer(this, d.serviceName, units(d.serviceName)),
      promptBuffer(this, serverNameKey, units(serverNameKey))};
  unsigned char* texts[7];
  bool ready = true;
  for (int i = 0; i < 7; i++) {
    texts[i] = originals[i];
    if (!originals[i]) ready = false;
  }
  int rc = BASE_LOGON_NO_DIALOG;
  promptTaken = false;
  if (ready) {
    rc = oraclewp_connect_dialog(window, this, &texts[0], &texts[1], &texts[2], &texts[3], &texts[4], &texts[5],
                                 &texts[6]);
  } else {
    ramAddMemoryError();
  }
  const bool taken = promptTaken;
  promptTaken = false;
  if (taken) {
    // The back end freed what it replaced and setConnectParams what it was
    // handed: nothing here is ours any more.
    return rc == 0 ? 0 : 1;
  }
  // Cancel, or no dialog: the back end changed nothing.
  for (unsigned char* t : originals) wipeFree(t);
  // A cancelled prompt connects nothing and is no error (SQL_NO_DATA).
  if (rc == -1) return 0;
  // No window, or no dialog to show in it: the prompt could not be shown.
  if (ready && rc == BASE_LOGON_NO_DIALOG)
    addOdbcError(BASE_ERR_DIALOG_FAILED);
  else if (ready)
    addOdbcError(OR8_ERR_GENERAL, OR8_MSG_NO_LOGON_DIALOG);
  return 1;
}

int Or8Connection::setConnectParams(unsigned char* host, unsigned char* port, unsigned char* sid, unsigned char* user,
                                    unsigned char* pwd, unsigned char* serviceName, unsigned char* serverName) {
  promptTaken = true;
  unsigned char* given[7] = {host, port, sid, user, pwd, serviceName, serverName};
  unsigned short** fields[7] = {&connData->hostName, &connData->portNumber, &connData->sid, nullptr, nullptr,
                                &connData->serviceName, &serverNameKey};
  int failed = 0;
  for (int i = 0; i < 7 && !failed; i++) {
    unsigned char* t = given[i];
    // An emptied field keeps its value.
    if (!t || !*t) continue;
    const size_t n = strnlen(reinterpret_cast<char*>(t), kOr8PromptRoom * 2);
    if (i == 3) {
      failed = setUserID(t, n);
      continue;
    }
    unsigned short* w = nullptr;
    uint32_t wn = 0;
    if (convertToUTF16(appCodePage, t, static_cast<int64_t>(n), &w, &wn) || !w) {
      failed = 1;
      break;
    }
    if (i == 4) {
      if (password.data) memset(password.data, 0, password.length * sizeof(unsigned short));
      password.unInitialize();
      failed = password.initialize(w, wn) ? 1 : 0;
      memset(w, 0, wn * sizeof(unsigned short));
      ramFree(w);
      continue;
    }
    ramFree(*fields[i]);
    *fields[i] = w;
  }
  for (unsigned char* t : given) wipeFree(t);
  if (failed) return 1;
  return finishConnect();
}
