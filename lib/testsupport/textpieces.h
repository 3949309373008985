// A value read as SQL_C_CHAR or SQL_C_WCHAR text with SQLGetData in small
// pieces, for the drivers' get-data tests: the pieces must join to the text
// read whole, and the call after the last must answer SQL_NO_DATA.
#pragma once
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

// Column 1 read with a first buffer of first bytes, then buffers of rest
// bytes, until SQL_NO_DATA (at most 100 calls). calls counts the calls that
// gave a piece; ended is false when SQL_NO_DATA never came.
template <class Statement>
std::u16string readTextPieces(Statement* st, int16_t cType, SQLLEN first, SQLLEN rest, int* calls, bool* ended) {
  std::u16string text;
  const size_t unit = cType == SQL_C_WCHAR ? 2 : 1;
  *ended = false;
  *calls = 0;
  if (!st) {
    ADD_FAILURE() << "no statement on the row";
    return text;
  }
  for (; *calls < 100; ++*calls) {
    std::vector<unsigned char> b(static_cast<size_t>(*calls ? rest : first), 0);
    SQLLEN length = 0;
    const SQLRETURN rc = st->SQLGetData(1, cType, b.data(), static_cast<SQLLEN>(b.size()), &length);
    if (rc == SQL_NO_DATA) {
      *ended = true;
      break;
    }
    if (!SQL_SUCCEEDED(rc)) {
      ADD_FAILURE() << "call " << *calls << " failed";
      break;
    }
    for (size_t i = 0; (i + 1) * unit < b.size() && (b[i * unit] || (unit == 2 && b[i * unit + 1])); i++)
      text += unit == 2 ? static_cast<char16_t>(b[2 * i] | b[2 * i + 1] << 8) : static_cast<char16_t>(b[i]);
  }
  return text;
}

// For SQL_C_CHAR and SQL_C_WCHAR: the value read whole, then in pieces of
// 1, 5 and 8 bytes of text (whole UTF-16 units: 2, 4 and 8) after a first
// piece of at least first[0] or first[1] bytes of buffer (what a cut text
// must hold). open() puts a fresh statement on the value's row and returns
// it; done() ends that statement.
template <class Open, class Done>
void expectTextPiecesJoin(const std::string& name, const SQLLEN first[2], Open open, Done done) {
  for (int16_t cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
    const SQLLEN unit = cType == SQL_C_WCHAR ? 2 : 1;
    int calls = 0;
    bool ended = false;
    const std::u16string whole = readTextPieces(open(), cType, 200, 200, &calls, &ended);
    done();
    ASSERT_TRUE(ended) << name;
    ASSERT_EQ(calls, 1) << name;
    for (SQLLEN piece : {1, 5, 8}) {
      SCOPED_TRACE(name + (unit == 2 ? " wide" : "") + " piece " + std::to_string(piece));
      const SQLLEN rest = unit == 2 ? (piece < 2 ? 2 : piece & ~1) + 2 : piece + 1;
      const SQLLEN start = first[unit - 1] > rest ? first[unit - 1] : rest;
      EXPECT_EQ(readTextPieces(open(), cType, start, rest, &calls, &ended), whole);
      done();
      EXPECT_TRUE(ended) << calls << " calls";
      if (static_cast<SQLLEN>(whole.size()) * unit >= start) {
        EXPECT_GT(calls, 1);
      }
    }
  }
}
