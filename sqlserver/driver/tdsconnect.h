// The three ways of connecting, the common core that copies the collected
// keyword values into the connection and logs on, and the set-up batch
// sent after the login.
#pragma once
#include <sql.h>
#include <stdint.h>

#include "tdshandles.h"
#include "tdskeywords.h"

namespace tdsw {

short SQLConnectWide(SQLHDBC connection, const SQLWCHAR* dsn, SQLSMALLINT dsnLength, const SQLWCHAR* uid,
                     SQLSMALLINT uidLength, const SQLWCHAR* pwd, SQLSMALLINT pwdLength);
short SQLDriverConnectWide(SQLHDBC connection, SQLHWND window, const SQLWCHAR* inString, SQLSMALLINT inLength,
                           SQLWCHAR* outString, SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion);
short SQLBrowseConnectWide(SQLHDBC connection, const SQLWCHAR* inString, SQLSMALLINT inLength, SQLWCHAR* outString,
                           SQLSMALLINT outMax, SQLSMALLINT* outLength);

// The client's, the server's and the numeric converter for the code pages
// the connect found; the connect's own recorder and fall-backs with
// withRecorder. false with the ICU error posted.
bool openConverters(ConnectionRecord* connection, bool withRecorder);
// Copies the login values of the entries into the connection and logs on:
// 0, 1 or -1 (posted on the connection).
int16_t ConnectIt(ConnectionRecord* connection, AttributeEntry* entries, int copyDatabaseAndLanguage);
// The set-up after a login, on the connection statement: the database and
// language changes of old servers and one batch of session options. Null
// texts are not changed. 0, 1 or -1.
int16_t FinishConnection(ConnectionRecord* connection, const uint16_t* database, const uint16_t* language,
                         int autoTranslate);
// The entries of a completed record applied to the connection, the login
// and, with copyDatabaseAndLanguage, the set-up: 0, 1 or -1. Result flags
// 0x04 (connected) and 0x08 (with information) are set on success.
int16_t DoDlgConnection(void* window, ConnectAttributes* attributes, int copyDatabaseAndLanguage);

// The set-up batch for the connection's server and options (at most 632
// units with the terminator); its length, 0 when there is nothing to send.
int BuildSetupBatch(ConnectionRecord* connection, uint16_t* batch);

// What the browse keeps between its calls.
struct BrowseEntries {
  ConnectAttributes attributes;
  uint8_t state;  // 0 browsing; 2 logged on, the set-up not yet sent
};

}  // namespace tdsw
