// Connection attributes: what the framework keeps itself, the checks that
// decide whether a set may run now, and the list of sets that is applied
// again when the connection is established.
#include <cstring>

#include "baseattr.h"
#include "baseconn.h"
#include "baseerr.h"
#include "basestr.h"
#include "zumemory.h"
#include "zustrcopy.h"

namespace {
bool isTextAttribute(SQLINTEGER attribute) {
  return attribute == SQL_ATTR_CURRENT_CATALOG || attribute == SQL_ATTR_TRANSLATE_LIB;
}

// Statement attributes whose values live in descriptors.
bool isDescriptorAttribute(SQLINTEGER attribute) {
  return attribute == SQL_ATTR_ROW_BIND_TYPE || (attribute >= 17 && attribute <= 27) || attribute == 10010 ||
         attribute == 10011;
}

int fail(uint16_t odbcError) {
  addOdbcError(odbcError);
  return 1;
}

void put32(void* value, uint32_t n) { memcpy(value, &n, sizeof n); }
}  // namespace

BaseBufferedAttr::~BaseBufferedAttr() {
  if (ownsValue) ramFree(reinterpret_cast<void*>(value));
}

#if WD_BASE_UTF16
SQLRETURN BaseConnection::SQLGetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                             SQLINTEGER* stringLength) {
#else
SQLRETURN BaseConnection::wideGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                             SQLINTEGER* stringLength) {
#endif
  if (standardEntrance(SQL_API_SQLGETCONNECTATTR)) return standardExit(SQL_ERROR);
  if (lostEntry) {
    // Answered here: the driver is not asked about a lost connection.
    if (attribute != SQL_ATTR_CONNECTION_DEAD) {
      addOdbcError(BASE_ERR_LINK_FAILURE);
      return standardExit(SQL_ERROR);
    }
    if (value) put32(value, SQL_CD_TRUE);
    if (stringLength) *stringLength = sizeof(uint32_t);
    return standardExit(SQL_SUCCESS);
  }
  if (!(connectFlags & BASE_CONNECTED)) return standardExit(SQL_NO_DATA);
  void* scratch = nullptr;
  if (!value) {
    size_t units = bufferLength < 1 ? 512 : static_cast<size_t>(bufferLength);
    if (!(scratch = ramMalloc(units * sizeof(unsigned short)))) {
      ramAddMemoryError();
      return standardExit(SQL_ERROR);
    }
    value = scratch;
  }
  SQLRETURN rc = SQL_SUCCESS;
  uint32_t catalogLength = 1;
  if (attribute == SQL_ATTR_CURRENT_CATALOG && (workarounds & BASE_WA_CATALOG_DATABASE) &&
      getInfoNumber(SQL_MAX_CATALOG_NAME_LEN, &catalogLength)) {
    rc = SQL_ERROR;
  } else if (attribute == SQL_ATTR_CURRENT_CATALOG && catalogLength == 0) {
    BaseOutString out(value, static_cast<SQLINTEGER>(bufferLength), stringLength, nullptr);
    out.setValue(nullptr, 0, 1, 2);
  } else if (getConnectOption(attribute, value, bufferLength, stringLength)) {
    rc = SQL_ERROR;
  }
  ramFree(scratch);
  return standardExit(rc);
}

int BaseConnection::getConnectOption(SQLINTEGER attribute, void* value, SQLINTEGER bufferLength,
                                     SQLINTEGER* stringLength) {
  uint32_t n = 0;
  switch (attribute) {
    case SQL_ATTR_ACCESS_MODE:
      n = accessMode;
      break;
    case SQL_ATTR_AUTOCOMMIT:
      n = autocommit;
      break;
    case SQL_ATTR_LOGIN_TIMEOUT:
      if (!hasCap(capLoginTimeout)) return fail(BASE_ERR_INVALID_ATTRIBUTE);
      n = loginTimeout;
      break;
    case SQL_ATTR_CONNECTION_TIMEOUT:
      if (!hasCap(capConnectionTimeout)) return fail(BASE_ERR_INVALID_ATTRIBUTE);
      n = connectionTimeout;
      break;
    case SQL_ATTR_QUERY_TIMEOUT:
      // The one statement attribute a connection reads back: its default.
      n = stmtDefaults.queryTimeout;
      break;
    case SQL_ATTR_TRANSLATE_LIB: {
      if (!translationHandle) {
        if (bufferLength > 1)
          memset(value, 0, 2);
        else if (bufferLength == 1)
          *static_cast<unsigned char*>(value) = 0;
        else
          addOdbcWarning(BASE_WARN_TRUNCATED);
        if (stringLength) *stringLength = 0;
        return 0;
      }
      BaseOutString out(value, bufferLength, stringLength, nullptr);
      out.setValue(translationName.data, static_cast<uint32_t>(translationName.length * 2), 1, 2);
      return 0;
    }
    case SQL_ATTR_TRANSLATE_OPTION:
      n = translationOption;
      break;
    case SQL_ATTR_TXN_ISOLATION:
      n = static_cast<uint16_t>(txnIsolation);
      break;
    case SQL_ATTR_QUIET_MODE:
      // A window handle: pointer-sized.
      memcpy(value, &quietWindow, sizeof quietWindow);
      if (stringLength) *stringLength = sizeof quietWindow;
      return 0;
    case SQL_ATTR_PACKET_SIZE:
      n = packetSize;
      break;
    case BASE_ATTR_MODIFY_SQL:
      n = (connectFlags & BASE_MODIFY_SQL) ? 1 : 0;
      break;
    case BASE_ATTR_APP_TEXT_FORM:
      if (!hasCap(capTextForm)) return fail(BASE_ERR_INVALID_ATTRIBUTE);
      n = appUnicodeType == 2 ? 1 : appUnicodeType == 3 ? 2 : 0;
      break;
    case BASE_ATTR_DRIVER_TEXT_FORM:
      if (!hasCap(capTextForm)) return fail(BASE_ERR_INVALID_ATTRIBUTE);
      n = static_cast<uint32_t>(driverTextEncoding);
      break;
    case BASE_ATTR_ENLIST:
      if (!hasCap(capDtcEnlist)) return fail(BASE_ERR_INVALID_ATTRIBUTE);
      n = dtcState == 2 ? 1 : 0;
      break;
    case BASE_ATTR_ENLIST_2:
      if (!hasCap(capDtcEnlist)) return fail(BASE_ERR_INVALID_ATTRIBUTE);
      n = 0;
      break;
    default:
      return fail(BASE_ERR_INVALID_ATTRIBUTE);
  }
  put32(value, n);
  if (stringLength) *stringLength = sizeof n;
  return 0;
}

#if WD_BASE_UTF16
SQLRETURN BaseConnection::SQLSetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
#else
SQLRETURN BaseConnection::wideSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
#endif
  if (standardEntrance(SQL_API_SQLSETCONNECTATTR)) return standardExit(SQL_ERROR);
  const bool connected = (connectFlags & BASE_CONNECTED) != 0;
  const bool notNow = connected ? attribute == SQL_ATTR_PACKET_SIZE || attribute == SQL_ATTR_LOGIN_TIMEOUT
                                : attribute == SQL_ATTR_TRANSLATE_LIB || attribute == SQL_ATTR_TRANSLATE_OPTION;
  if (notNow) {
    addOdbcError(BASE_ERR_ATTR_NOT_NOW);
    return standardExit(SQL_ERROR);
  }
  SQLULEN number = reinterpret_cast<SQLULEN>(value);
  if (attribute == BASE_ATTR_ANSI_APP) {
    // Recorded, yet reported as not supported.
    const bool ansi = number == 1;
    connectFlags = static_cast<uint8_t>(ansi ? connectFlags | BASE_APP_ANSI : connectFlags & ~BASE_APP_ANSI);
    if (!(workarounds & BASE_WA_KEEP_DRIVER_ANSI)) driverAnsiApp = ansi;
    addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
    return standardExit(SQL_ERROR);
  }
#if !WD_BASE_UTF16
  if (!value && baseNarrowStringAttribute(attribute)) {
    addOdbcError(BASE_ERR_NULL_VALUE);
    return standardExit(SQL_ERROR);
  }
#endif
  unsigned short* copy = nullptr;
  SQLINTEGER length = stringLength;
  if (isTextAttribute(attribute)) {
    if (baseCheckInLength(stringLength)) return standardExit(SQL_ERROR);
    const unsigned short* text = static_cast<const unsigned short*>(value);
    ZUSIZE_T units = stringLength == SQL_NTS ? (text ? strLen(text) : 0) : static_cast<ZUSIZE_T>(stringLength / 2);
    if (!text) units = 0;
    if (!(copy = static_cast<unsigned short*>(ramMalloc((units + 1) * sizeof(unsigned short))))) {
      ramAddMemoryError();
      return standardExit(SQL_ERROR);
    }
    if (units) memcpy(copy, text, units * sizeof(unsigned short));
    copy[units] = 0;
    number = reinterpret_cast<SQLULEN>(copy);
    length = static_cast<SQLINTEGER>(units);
  }
  if (connected && reallySetConnectOption(attribute, number, length)) {
    ramFree(copy);
    return standardExit(SQL_ERROR);
  }
  for (ZUSIZE_T i = 0; i < savedAttributes.getCount(); i++)
    if (static_cast<BaseBufferedAttr*>(savedAttributes.at(i))->attribute == attribute) {
      savedAttributes.deleteAtIndex(i);
      break;
    }
  BaseBufferedAttr* saved = new BaseBufferedAttr(attribute, number, length, copy != nullptr);
  if (!saved) {
    ramFree(copy);
    ramAddMemoryError();
    return standardExit(SQL_ERROR);
  }
  if (savedAttributes.add(saved)) {
    delete saved;
    return standardExit(SQL_ERROR);
  }
  return standardExit(SQL_SUCCESS);
}

int BaseConnection::reallySetConnectOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength) {
  if (attribute == SQL_ATTR_TXN_ISOLATION) {
    uint32_t levels = 0;
    if (getInfoNumber(SQL_TXN_ISOLATION_OPTION, &levels)) return 1;
    if (!(value & levels)) return fail(BASE_ERR_INVALID_ATTRIBUTE);
    if (connectFlags & BASE_TXN_OPEN) return fail(BASE_ERR_ATTR_NOT_NOW);
  } else if (attribute == SQL_ATTR_AUTOCOMMIT) {
    if (static_cast<uint16_t>(value) == autocommit) return 0;
    uint32_t capable = 0;
    if (getInfoNumber(SQL_TXN_CAPABLE, &capable)) return 1;
    if (!capable) return fail(BASE_ERR_INVALID_ATTRIBUTE);
    if (connectFlags & BASE_TXN_OPEN) {
      if (endTransaction(SQL_COMMIT)) return 1;
      connectFlags &= static_cast<uint8_t>(~BASE_TXN_OPEN);
      addOdbcWarning(BASE_ERR_GENERAL_WARNING, BASE_MSG_AUTOCOMMIT_COMMITTED);
    }
  }
  return setConnectOption(attribute, value, stringLength);
}

int BaseConnection::setConnectOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER) {
  if (isDescriptorAttribute(attribute)) return fail(BASE_ERR_DESCRIPTOR_ATTRIBUTE);
  if (attribute <= 99 || attribute == 10014) return setDefaultStmtOption(attribute, value);
  switch (attribute) {
    case SQL_ATTR_ACCESS_MODE:
      accessMode = static_cast<uint16_t>(value);
      return 0;
    case SQL_ATTR_AUTOCOMMIT:
      autocommit = static_cast<uint16_t>(value);
      return 0;
    case SQL_ATTR_TXN_ISOLATION:
      txnIsolation = static_cast<uint16_t>(value);
      return 0;
    case SQL_ATTR_LOGIN_TIMEOUT:
      if (!hasCap(capLoginTimeout)) return fail(BASE_ERR_INVALID_ATTRIBUTE);
      loginTimeout = static_cast<uint16_t>(value);
      return 0;
    case SQL_ATTR_CONNECTION_TIMEOUT:
      if (!hasCap(capConnectionTimeout)) return fail(BASE_ERR_INVALID_ATTRIBUTE);
      connectionTimeout = static_cast<uint16_t>(value);
      return 0;
    case SQL_ATTR_TRANSLATE_LIB:
      return loadTranslationDll(reinterpret_cast<const unsigned short*>(value));
    case SQL_ATTR_TRANSLATE_OPTION:
      translationOption = static_cast<uint32_t>(value);
      return 0;
    case SQL_ATTR_QUIET_MODE:
      quietWindow = value;
      connectFlags = static_cast<uint8_t>(value == 0 ? connectFlags | BASE_QUIET : connectFlags & ~BASE_QUIET);
      return 0;
    case SQL_ATTR_PACKET_SIZE:
      packetSize = static_cast<uint32_t>(value);
      return 0;
    case BASE_ATTR_MODIFY_SQL:
      connectFlags =
          static_cast<uint8_t>(value != 0 ? connectFlags | BASE_MODIFY_SQL : connectFlags & ~BASE_MODIFY_SQL);
      return 0;
    case BASE_ATTR_APP_TEXT_FORM:
      if (!hasCap(capTextForm)) return fail(BASE_ERR_INVALID_ATTRIBUTE);
      if (value == 1) {
        appUnicodeType = 2;
        appStringCodePage = 1014;
        appStringUnitBytes = 2;
      } else if (value == 2) {
        appUnicodeType = 3;
        appStringCodePage = 106;
        appStringUnitBytes = 1;
      } else {
        appUnicodeType = 1;
        appStringCodePage = appCodePage;
        appStringUnitBytes = 1;
      }
      return 0;
    case BASE_ATTR_DRIVER_TEXT_FORM:
      if (!hasCap(capTextForm)) return fail(BASE_ERR_INVALID_ATTRIBUTE);
      driverTextEncoding = value > 4 ? 1 : static_cast<int32_t>(value);
      return 0;
    case BASE_ATTR_ENLIST:
      if (!hasCap(capDtcEnlist)) return fail(BASE_ERR_INVALID_ATTRIBUTE);
      return setEnlistment(value != 0);
    default:
      return fail(BASE_ERR_INVALID_ATTRIBUTE);
  }
}

int BaseConnection::applySavedConnectOptions() {
  const unsigned int connected = (connectFlags & BASE_CONNECTED) ? 1 : 0;
  for (ZUSIZE_T i = 0; i < savedAttributes.getCount();) {
    BaseBufferedAttr* a = static_cast<BaseBufferedAttr*>(savedAttributes.at(i));
    if (!connectAttrCanBeSetNow(connected, a->attribute)) {
      i++;
      continue;
    }
    ZuError* notice = addOdbcWarning(BASE_WARN_SAVED_ATTRIBUTE);
    ZUSIZE_T before = errorList.getCount();
    if (reallySetConnectOption(a->attribute, a->value, a->length)) {
      // The connect goes on: the reason stays as a warning.
      errorList.setWarningAfterPos(before > 0 ? before - 1 : 0);
      savedAttributes.deleteAtIndex(i);
      continue;
    }
    if (errorList.getLastError() == notice) delete errorList.removeLastError();
    i++;
  }
  return 0;
}
