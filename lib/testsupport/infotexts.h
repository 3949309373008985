// The SQLGetInfo types whose answer is a text, and the test that an answer
// is no message number: a text the driver meant to read from its catalogue
// and answered by number instead.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cctype>
#include <string>

namespace infotexts {

inline const SQLUSMALLINT kTextTypes[] = {
    SQL_DATA_SOURCE_NAME, SQL_DRIVER_NAME, SQL_DRIVER_VER, SQL_ODBC_VER, SQL_ROW_UPDATES, SQL_SERVER_NAME,
    SQL_SEARCH_PATTERN_ESCAPE, SQL_DATABASE_NAME, SQL_DBMS_NAME, SQL_DBMS_VER, SQL_ACCESSIBLE_TABLES,
    SQL_ACCESSIBLE_PROCEDURES, SQL_PROCEDURES, SQL_DATA_SOURCE_READ_ONLY, SQL_EXPRESSIONS_IN_ORDERBY,
    SQL_IDENTIFIER_QUOTE_CHAR, SQL_MULT_RESULT_SETS, SQL_MULTIPLE_ACTIVE_TXN, SQL_OUTER_JOINS, SQL_SCHEMA_TERM,
    SQL_PROCEDURE_TERM, SQL_CATALOG_NAME_SEPARATOR, SQL_CATALOG_TERM, SQL_TABLE_TERM, SQL_USER_NAME,
    SQL_INTEGRITY, SQL_DRIVER_ODBC_VER, SQL_COLUMN_ALIAS, SQL_KEYWORDS, SQL_ORDER_BY_COLUMNS_IN_SELECT,
    SQL_SPECIAL_CHARACTERS, SQL_NEED_LONG_DATA_LEN, SQL_LIKE_ESCAPE_CLAUSE, SQL_MAX_ROW_SIZE_INCLUDES_LONG,
    SQL_XOPEN_CLI_YEAR, SQL_DESCRIBE_PARAMETER, SQL_CATALOG_NAME, SQL_COLLATION_SEQ};

// Five or more digits and nothing else: a message number, not a text.
inline bool isMessageNumber(const std::u16string& text) {
  if (text.size() < 5) return false;
  for (char16_t c : text)
    if (c > 0x7F || !isdigit(static_cast<int>(c))) return false;
  return true;
}

// The wide answer of each text type ("" for a type the driver refuses),
// with the types whose answer is a message number.
template <class GetInfoW>
std::string messageNumberAnswers(GetInfoW getInfo) {
  std::string found;
  for (SQLUSMALLINT type : kTextTypes) {
    SQLWCHAR buffer[2048] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(getInfo(type, buffer, static_cast<SQLSMALLINT>(sizeof buffer), &length))) continue;
    std::u16string text;
    for (const SQLWCHAR* p = buffer; *p; p++) text += static_cast<char16_t>(*p);
    if (!isMessageNumber(text)) continue;
    found += std::to_string(type) + "=" + std::string(text.begin(), text.end()) + " ";
  }
  return found;
}

}  // namespace infotexts
