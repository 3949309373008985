// The SQLCA of a reply and the diagnostics made from it.
#include <unicode/ucnv.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "baseerr.h"
#include "baseodbc.h"
#include "basestmt.h"
#include "boscatalog.h"
#include "drdacommunication.h"
#include "drdapagedbuffer.h"
#include "drdarequest.h"
#include "drdautil.h"
#include "zucodepage.h"
#include "zumemory.h"
#include "zuparamstring.h"

namespace {
const uint32_t kMessageBuffer = 32672;
const uint32_t kFormatMax = 512;
const uint32_t kTextMax = 511;
const int kTokens = 6;
const uint16_t kParamStringMessage = 8310;
// A control character no server message carries.
const unsigned char kPercentStandIn = 0x1A;

bool stateIs(const unsigned char* state, const char* s) { return memcmp(state, s, 5) == 0; }

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Some servers separate the tokens of a message with DC4 instead of 0xFF.
const unsigned char kOtherSeparator = 0x14;

// A server's own SQLSTATE that may stand for an error: five digits or
// capital letters, and no success, warning or no-data class.
bool isErrorState(const unsigned char* state) {
  for (int i = 0; i < 5; i++)
    if (!((state[i] >= '0' && state[i] <= '9') || (state[i] >= 'A' && state[i] <= 'Z'))) return false;
  return !(state[0] == '0' && (state[1] == '0' || state[1] == '1' || state[1] == '2'));
}

// A server's own SQLSTATE of the warning class: "01" and three digits or
// capital letters.
bool isWarningState(const unsigned char* state) {
  if (state[0] != '0' || state[1] != '1') return false;
  for (int i = 2; i < 5; i++)
    if (!((state[i] >= '0' && state[i] <= '9') || (state[i] >= 'A' && state[i] <= 'Z'))) return false;
  return true;
}

// Appends " token; token ..." to text (n bytes of at most max), leaving out
// empty tokens; the result is cut at max.
size_t appendTokens(unsigned char* text, size_t n, size_t max, const unsigned char* const* tokens, int count) {
  bool first = true;
  auto put = [&](const char* s, size_t len) {
    size_t room = max - n;
    if (len > room) len = room;
    memcpy(text + n, s, len);
    n += len;
  };
  for (int i = 0; i < count; i++) {
    const unsigned char* p = tokens[i];
    while (*p) {
      const unsigned char* end = p;
      while (*end && *end != kOtherSeparator) end++;
      if (end > p) {
        put(first ? " " : "; ", first ? 1 : 2);
        put(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
        first = false;
      }
      p = *end ? end + 1 : end;
    }
  }
  return n;
}
}  // namespace

int DrdaRequest::readSqlcaBody(int32_t* sqlcode, unsigned char** message, unsigned char* state,
                               unsigned char* warnings) {
  DrdaCommunication* c = communication;
  if (!c->serverInfoSet) c->setServerInfo();
  const bool zosNew = c->serverClass == DRDA_CLASS_ZOS && c->serverVersion > 8;
  const bool ebcdicTexts =
      c->serverClass == DRDA_CLASS_ISERIES || (c->serverClass == DRDA_CLASS_ZOS && c->serverVersion <= 7);
  const uint16_t single = readBuffer->sbcsCcsid;
  const uint16_t text = static_cast<uint16_t>(c->connectionTextCcsid);
  uint32_t got = 0;
  if (need(17) || readBuffer->readHostS32(sqlcode)) return 1;
  if (*sqlcode == 100 || (*sqlcode == 0 && !zosNew)) {
    if (skipBytes(13)) return 1;
  } else {
    *message = static_cast<unsigned char*>(ramMalloc(kMessageBuffer));
    if (!*message) {
      ramAddMemoryError();
      return 1;
    }
    (*message)[0] = 0;
    unsigned char procedure[9];
    if (ebcdicTexts ? readBuffer->readString(500, 1252, state, 5, 5, &got) ||
                          readBuffer->readString(500, 1252, procedure, 8, 8, &got)
                    : readBuffer->readString(single, text, state, 5, 5, &got) ||
                          readBuffer->readString(single, text, procedure, 8, 8, &got))
      return 1;
    state[5] = 0;
  }
  uint8_t indicator = 0;
  if (readByte(&indicator)) return 1;
  if (indicator != 0xFF) {
    const bool oldLevel = c->sqlamLevel <= 6;
    if (need(oldLevel ? 53 : 35)) return 1;
    if (oldLevel) {
      // Some servers send the name as an RDBNAM object (LL 0x0016, code
      // point 0x2110 and 18 bytes): no EBCDIC name begins with a NUL.
      unsigned char head[4] = {};
      BufferTmpFile* f = readBuffer->current;
      const bool object = f->read(f->position, head, 4) == 0 && head[0] == 0x00 && head[1] == 0x16 &&
                          head[2] == 0x21 && head[3] == 0x10;
      if (object && need(57)) return 1;
      readBuffer->current->position += object ? 22 : 18;
    }
    int32_t errd1 = 0, errd3 = 0;
    if (readBuffer->readHostS32(&errd1)) return 1;
    lastSqlerrd1 = errd1;
    readBuffer->current->position += 4;
    if (readBuffer->readHostS32(&errd3)) return 1;
    readBuffer->current->position += 12;
    if (zosNew) {
      if (readBuffer->readString(single, text, warnings, 11, 11, &got)) return 1;
    } else {
      readBuffer->current->position += 11;
    }
    if (!oldLevel) {
      uint16_t nameLength = 0;
      if (readBigU16(&nameLength) || skipBytes(nameLength)) return 1;
    }
    if (currentRow <= 1) rowCount = 0;
    if (errd3 > 0) {
      // The rows of a long array may add up beyond the count's range.
      rowCount = rowCount > INT32_MAX - errd3 ? INT32_MAX : rowCount + errd3;
      rowCountSet = 1;
    } else if (zosNew) {
      rowCount = errd3;
    }
    uint16_t mixed = 0, singleLength = 0;
    if (need(4) || readBuffer->readU16(&mixed)) return 1;
    if (!mixed && readBuffer->readU16(&singleLength)) return 1;
    // A mixed message is followed by the single message's length, and that
    // message is taken to be empty.
    uint32_t span = mixed ? mixed + 2u : singleLength;
    if (need(span)) return 1;
    if (!*message) {
      readBuffer->current->position += span;
    } else if (ebcdicTexts) {
      if (readBuffer->readString(500, 1252, *message, span, kMessageBuffer - 1, &got)) return 1;
      (*message)[got] = 0;
    } else {
      if (readBuffer->readErrorString(*message, mixed, mixed ? 0 : singleLength, kMessageBuffer - 1, text, &got))
        return 1;
      (*message)[got] = 0;
    }
  }
  if (c->sqlamLevel > 6 && readByte(&indicator)) return 1;
  return 0;
}

int DrdaRequest::reexecuteOrPost(int32_t sqlcode, unsigned char* message, const unsigned char* state,
                                 int* errorMark) {
  if (reexecuting || !communication->reexecuteCapable) {
    addServerError(sqlcode, message, state, 0);
    *errorMark = 1;
    return 0;
  }
  if (arrayMode) {
    // Sent again later, with parameter descriptions.
    if (currentRow && currentRow <= rowStatusCapacity) rowStatus[currentRow - 1] = DRDA_ROW_RESEND;
    return 0;
  }
  reexecuting = 1;
  restoreParked();
  readBuffer->current->clear();
  int rc = reexecuteWithParamInfos();
  reexecuting = 0;
  return rc;
}

int DrdaRequest::actOnSqlcode(int32_t sqlcode, unsigned char* message, const unsigned char* state,
                              const unsigned char* warnings, int* errorMark, int* endOfData) {
  DrdaCommunication* c = communication;
  // Some servers report "no row" with a positive code of their own and
  // SQLSTATE 02000: it is the +100 condition, not a warning.
  if (sqlcode > 0 && sqlcode != 100 && stateIs(state, "02000")) sqlcode = 100;
  switch (sqlcode) {
    case 20:
    case 237:
      return 0;
    case 100:
      if (endOfData) *endOfData = 1;
      return 0;
    case 466:
      if (c->serverClass == DRDA_CLASS_ZOS && lastSqlerrd1 == -110) lastSqlerrd1 = 0;
      return 0;
    case 605:
      addServerError(sqlcode, message, state, 0);
      *errorMark = 1;
      return 0;
    case 0:
      // A searched update or delete without WHERE on z/OS.
      if (c->serverClass == DRDA_CLASS_ZOS && c->serverVersion > 8 && warnings[0] == 'W' && warnings[4] == 'W' &&
          stateIs(state, "01504")) {
        LoadString(BZUHINST, errResourceId(513), message, kFormatMax);
        addServerError(513, message, state, 1);
      }
      return 0;
    case -332:
      if (c->hooks && c->hooks->reconnectWithAlternateSBC() == 0) {
        failed = 0;
        return 0;
      }
      break;
    case -514:
      *errorMark = 1;
      return 0;
    case -727:
      *errorMark = 1;
      if (stateIs(state, "56098")) addServerError(sqlcode, message, state, 0);
      return 0;
    case -301:
    case -303:
    case -304:
    case -440:
      return reexecuteOrPost(sqlcode, message, state, errorMark);
    case -7:
      if (message[0] == 0x0A && stateIs(state, "42601")) {
        addOdbcError(BASE_ERR_GENERAL, DRDA_MSG_STATEMENT_TOO_LONG);
        *errorMark = 1;
        return 0;
      }
      break;
    case -952:
      if (stateIs(state, "57014")) {
        addOdbcError(BASE_ERR_CANCELLED);
        *errorMark = 1;
        return 0;
      }
      break;
    default:
      if (sqlcode > 0) {
        addServerError(sqlcode, message, state, 1);
        return 0;
      }
  }
  addServerError(sqlcode, message, state, 0);
  *errorMark = 1;
  return 0;
}

int DrdaRequest::processSQLCA(int* failedFlag, int* endOfData) {
  const uint32_t advance = !skipRowAdvance;
  skipRowAdvance = 0;
  if (advance && arrayMode) currentRow++;
  unsigned char* message = nullptr;
  unsigned char state[6] = "     ";
  unsigned char warnings[12] = "           ";
  int errorMark = 0;
  uint8_t indicator = 0;
  int rc = readByte(&indicator);
  lastSqlerrd1 = 0;
  if (!rc && indicator != 0xFF) {
    int32_t sqlcode = 0;
    rc = readSqlcaBody(&sqlcode, &message, state, warnings);
    // A message the handling may load a catalogue text into.
    unsigned char none[kFormatMax + 1] = {0};
    if (!rc) rc = actOnSqlcode(sqlcode, message ? message : none, state, warnings, &errorMark, endOfData);
  }
  restoreParked();
  if (failedFlag && errorMark) {
    *failedFlag = 1;
  } else if (arrayMode && advance && currentRow && currentRow <= rowTotal && currentRow <= rowStatusCapacity &&
             rowStatus[currentRow - 1] == DRDA_ROW_UNREPORTED) {
    rowStatus[currentRow - 1] = DRDA_ROW_SUCCESS;
  }
  ramFree(message);
  return rc;
}

// The catalogue text takes the server's tokens through numbered markers
// (%s1 ... %s6), filled once each: neither the tokens nor the catalogue
// reach a printf-style formatter.
void DrdaRequest::addServerError(int32_t sqlcode, unsigned char* message, const unsigned char* serverState,
                                 int isWarning) {
  const uint16_t messageId = errResourceId(sqlcode);
  const uint16_t odbcError = errSqlState(sqlcode);
  static const unsigned char kEmpty[1] = {0};
  const unsigned char* args[kTokens] = {kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty};
  unsigned char* p = message;
  unsigned char* end = message + strlen(reinterpret_cast<char*>(message));
  for (int i = 0; i < kTokens && p < end; i++) {
    args[i] = p;
    unsigned char* separator = static_cast<unsigned char*>(memchr(p, 0xFF, static_cast<size_t>(end - p)));
    if (!separator) break;
    *separator = 0;
    p = separator + 1;
  }
  char decimal[12];
  // An SQLCODE without a text of its own: the tokens follow the text, so
  // that the server's reason is not lost.
  const unsigned char* tokens[kTokens];
  memcpy(tokens, args, sizeof tokens);
  const bool generic = messageId == DRDA_RES_SQLCODE_GENERIC;
  if (generic) {
    snprintf(decimal, sizeof decimal, "%d", static_cast<int>(sqlcode));
    args[0] = reinterpret_cast<const unsigned char*>(decimal);
    for (int i = 1; i < kTokens; i++) args[i] = kEmpty;
  } else if (messageId == kParamStringMessage) {
    args[0] = args[2];
    args[1] = args[2] = kEmpty;
  }
  unsigned char format[kFormatMax + 1];
  if (LoadString(BZUHINST, messageId, format, kFormatMax) < 1) format[0] = 0;
  // A '%' of a token stands aside while the markers are filled, so that no
  // token is taken for a marker filled after it.
  for (int i = 0; i < kTokens; i++)
    if (args[i] != kEmpty && args[i] != reinterpret_cast<const unsigned char*>(decimal))
      for (unsigned char* t = const_cast<unsigned char*>(args[i]); *t; t++)
        if (*t == '%') *t = kPercentStandIn;
  ZuParamString filled;
  filled.initialize(format);
  for (int i = 0; i < kTokens; i++) filled.setParam(args[i]);
  unsigned char text[kTextMax + 1];
  size_t n = filled.length < kTextMax ? filled.length : kTextMax;
  if (n) memcpy(text, filled.data, n);
  while (n && isBlank(text[n - 1])) n--;
  if (generic) {
    n = appendTokens(text, n, kTextMax, tokens, kTokens);
    while (n && isBlank(text[n - 1])) n--;
  }
  text[n] = 0;
  for (size_t i = 0; i < n; i++)
    if (text[i] == kPercentStandIn) text[i] = '%';

  DrdaCommunication* c = communication;
  if (!c->serverMessageConverter) {
    const char* name = ucnvIANAidToICUname(IBMToIANA(static_cast<uint16_t>(c->connectionTextCcsid)));
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = name ? ucnv_open(name, &status) : nullptr;
    if (converter && U_FAILURE(status)) {
      ucnv_close(converter);
      converter = nullptr;
    }
    c->serverMessageConverter = converter;
  }
  UConverter* converter = c->serverMessageConverter;
  auto postAs = [&](bool warning) {
    if (converter)
      return warning ? addNativeWarning(odbcError, sqlcode, text, converter)
                     : addNativeError(odbcError, sqlcode, text, converter);
    return warning ? addNativeWarning(odbcError, sqlcode, text, zuCPLocale)
                   : addNativeError(odbcError, sqlcode, text, zuCPLocale);
  };
  char state[6];
  memcpy(state, serverState, 5);
  state[5] = 0;
  // The SQLSTATE of an error: the table's, or the server's where the table
  // has none or the server's says more.
  auto mapState = [&](ZuError* e) {
    // Without a row of the SQLCODE table the server's SQLSTATE says more
    // than the general error.
    if (generic && isErrorState(serverState)) {
      e->setState(state);
      return;
    }
    switch (sqlcode) {
      case -302:
        if (stateIs(serverState, "22003")) {
          e->setState("22003");
          e->stateId = 34;
        } else if (stateIs(serverState, "22001")) {
          e->setState("22001");
          e->stateId = 32;
        }
        break;
      case -802:
        if (stateIs(serverState, "22023")) {
          e->setState("22018");
          e->stateId = 41;
        } else {
          e->setState(state);
        }
        break;
      case -438:
      case -443:
      case -1239:
        e->setState(state);
        break;
      case -727:
        if (stateIs(serverState, "56098")) e->setState(state);
        break;
      case -545:
        if (stateIs(serverState, "23513")) e->setState(state);
        break;
      default:
        break;
    }
  };
  // A warning without a row of the SQLCODE table would otherwise read as
  // the general error: the server's warning SQLSTATE says what it is.
  auto warningState = [&](ZuError* e) {
    if (generic && isWarningState(serverState)) e->setState(state);
  };
  if (arrayMode) {
    ZuError* e = postAs(true);
    if (e && !e->isStatic()) {
      // Parameter sets are numbered from 1.
      e->row = currentRow ? static_cast<int32_t>(currentRow) : SQL_ROW_NUMBER_UNKNOWN;
      // A row's error keeps its SQLSTATE, though the call only warns.
      if (!isWarning) mapState(e);
      else warningState(e);
    }
    if (currentRow && currentRow <= rowStatusCapacity)
      rowStatus[currentRow - 1] = isWarning ? DRDA_ROW_WARNING : DRDA_ROW_ERROR;
    return;
  }
  ZuError* e = postAs(isWarning != 0);
  if (!e || e->isStatic()) return;
  if (isWarning) {
    if (sqlcode == 513) e->setState(state);
    else warningState(e);
    return;
  }
  mapState(e);
  // The server's reason comes before the abnormal end of the unit of work
  // that the reply announced ahead of it.
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  if (list && list->getCount() > 1 && list->getLastError() == e) {
    for (ZUSIZE_T i = list->getCount() - 1; i-- > 0;) {
      if (list->errorAt(i)->number == DRDA_MSG_ABNORMAL_END) {
        list->moveLastErrorToPos(i);
        break;
      }
    }
  }
}
