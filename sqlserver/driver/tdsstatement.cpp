// Statement records as far as the connection needs them: its own statement
// and the option defaults new statements inherit.
#include <stdlib.h>
#include <string.h>

#include "tdsdiag.h"
#include "tdshandles.h"

namespace tdsw {

namespace {
// Option slot of a statement attribute from -2 to 27, and from 1225.
unsigned optionSlot(int attribute) { return attribute >= 1225 ? attribute - 1181 : attribute + 2; }
}  // namespace

void InitStmtOpts(SQLULEN* options) {
  memset(options, 0, sizeof(SQLULEN) * kStatementOptionSlots);
  options[optionSlot(SQL_ATTR_CONCURRENCY)] = SQL_CONCUR_READ_ONLY;
  options[optionSlot(SQL_ROWSET_SIZE)] = 1;
  options[optionSlot(SQL_ATTR_SIMULATE_CURSOR)] = 2;
  options[optionSlot(SQL_ATTR_RETRIEVE_DATA)] = 1;
  options[optionSlot(SQL_ATTR_PARAMSET_SIZE)] = 1;
  options[optionSlot(SQL_ATTR_ROW_ARRAY_SIZE)] = 1;
  options[optionSlot(1225)] = 1;  // text-pointer logging
}

StatementRecord* InitializeNewhStmt(ConnectionRecord* connection) {
  StatementRecord* statement =
      static_cast<StatementRecord*>(SQLAllocateMemory(connection, sizeof(StatementRecord)));
  if (!statement) return nullptr;
  statement->head.kind = kStatement;
  statement->connection = connection;
  CriticalSectionCreate(&statement->stmtLock);
  CriticalSectionCreate(&statement->stmtStateLock);
  memcpy(statement->options, connection->statementDefaults, sizeof statement->options);
  statement->rowCount = -1;
  return statement;
}

void DrophStmt(StatementRecord* statement) {
  ConnectionRecord* connection = statement->connection;
  statement->head.diagFlags &= static_cast<uint16_t>(~kDiagKeep);
  FreeErrors(statement);
  SQLFreeMemory(connection, statement->xlatCarry);
  SQLFreeMemory(connection, statement->conversionScratch);
  free(statement->xlatBuffer);
  if (connection) PlDeletePointer(connection, connection->statements, statement);
  CriticalSectionDelete(&statement->stmtStateLock);
  CriticalSectionDelete(&statement->stmtLock);
  SQLFreeMemory(connection, statement);
}

short SQLAllocStmt(SQLHDBC handle, SQLHSTMT* output) {
  ConnectionRecord* connection = static_cast<ConnectionRecord*>(handle);
  if (connection->head.diagFlags & kDiagHasRecords) FreeErrors(connection);
  StatementRecord* statement = InitializeNewhStmt(connection);
  if (statement) {
    PlArray* list = connection->statements ? connection->statements : PlAlloc(connection, 10, 10, sizeof(void*));
    if (list) {
      PlArray* grown = PlAddPointer(connection, list, statement);
      if (grown) {
        connection->statements = grown;
      } else if (!connection->statements) {
        SQLFreeMemory(connection, list);
      }
      list = grown;
    }
    if (!list) {
      DrophStmt(statement);
      statement = nullptr;
    }
  }
  if (output) *output = statement;
  return statement ? SQL_SUCCESS : SQL_ERROR;
}

short SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
  StatementRecord* statement = static_cast<StatementRecord*>(handle);
  if (!statement) return SQL_INVALID_HANDLE;
  if (option == SQL_DROP) DrophStmt(statement);
  return SQL_SUCCESS;
}

}  // namespace tdsw
