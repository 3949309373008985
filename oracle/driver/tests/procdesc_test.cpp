// Argument records from the argument query's fetched columns: texts cut to
// their columns' room whatever length came back, NULLs as empty names and
// zero numbers, at most 513 records; and the value arrays' refusals.
#include <cstring>
#include <string>
#include <vector>

#include "or8describe.h"
#include "or8statement.h"
#include "or8test.h"

namespace {

struct Fetched {
  objectType columns[OR8_ARGUMENT_COLUMNS];
  std::vector<std::vector<unsigned char>> blocks;
  std::vector<std::vector<int16_t>> indicators;
  std::vector<std::vector<uint16_t>> lengths;
  explicit Fetched(uint32_t rows)
      : blocks(OR8_ARGUMENT_COLUMNS), indicators(OR8_ARGUMENT_COLUMNS, std::vector<int16_t>(rows, -1)),
        lengths(OR8_ARGUMENT_COLUMNS, std::vector<uint16_t>(rows, 0)) {
    or8ArgumentColumns(columns);
    for (uint16_t k = 0; k < OR8_ARGUMENT_COLUMNS; k++) {
      blocks[k].assign(((columns[k].elementLength + 3u) & ~3u) * rows, 0);
      columns[k].data = blocks[k].data();
      columns[k].indicators = indicators[k].data();
      columns[k].lengths = lengths[k].data();
    }
  }
  // A text as the fetch left it: the bytes that fit, the length it claims.
  void text(uint16_t k, uint32_t row, const std::string& v, uint16_t claimed) {
    const size_t stride = (columns[k].elementLength + 3u) & ~3u;
    memcpy(blocks[k].data() + row * stride, v.data(), v.size() < stride ? v.size() : stride);
    indicators[k][row] = 0;
    lengths[k][row] = claimed;
  }
  void number(uint16_t k, uint32_t row, int32_t v) {
    memcpy(blocks[k].data() + row * 4u, &v, 4);
    indicators[k][row] = 0;
  }
};

TEST(ArgumentRowsTest, TextsAreCutToTheirColumns) {
  Fetched f(2);
  const std::string name(30, 'N');
  f.text(3, 0, name, 500);
  f.number(10, 0, 40);
  f.text(4, 0, "VARCHAR2", 60000);
  f.text(6, 0, "IN/OUT", 9);
  f.number(7, 0, 4000);
  // Row 2: everything NULL.
  ProcColInfo info;
  ASSERT_EQ(or8ArgumentsFromRows(f.columns, 2, 106, &info), 0);
  ASSERT_EQ(info.argCount, 2u);
  EXPECT_EQ(info.args[0].nameLength, 29);
  EXPECT_EQ(info.args[0].name[28], 'N');
  // 30 bytes of "VARCHAR2" and zeros are not the name "VARCHAR2".
  EXPECT_EQ(info.args[0].oraType, 0);
  EXPECT_EQ(info.args[0].direction, 2);
  EXPECT_EQ(info.args[0].dataLength, 4000u);
  EXPECT_EQ(info.args[1].nameLength, 0);
  EXPECT_EQ(info.args[1].dataLength, 0u);
  EXPECT_EQ(info.args[1].precision, 0);
  EXPECT_EQ(info.args[1].direction, 2);
}

TEST(ArgumentRowsTest, AtMost513Records) {
  Fetched f(600);
  ProcColInfo info;
  ASSERT_EQ(or8ArgumentsFromRows(f.columns, 600, 106, &info), 0);
  EXPECT_EQ(info.argCount, 513u);
}

class NameArraysTest : public Or8Test {};

TEST_F(NameArraysTest, RefuseMissingPieces) {
  conn->errorHandler = new TTCErrorHandler(nullptr, 106, conn);
  BaseStatement* s = nullptr;
  ASSERT_EQ(conn->allocStatement(&s), 0);
  auto* st = static_cast<Or8Statement*>(s);
  objectType column = {nullptr, nullptr, 1, 10, nullptr, nullptr};
  bindType param = {nullptr, nullptr, 1, 10, 0, 0, 0};
  EXPECT_EQ(st->bindNameColumns(nullptr, conn->errorHandler, 1, 2, 0, &column), 1);
  EXPECT_EQ(st->bindNameParams(nullptr, conn->errorHandler, 1, &param, 0), 1);
  EXPECT_EQ(st->bindNameColumns(nullptr, conn->errorHandler, 0, 2, 0, &column), 1);
  EXPECT_EQ(st->bindNameParams(nullptr, nullptr, 1, nullptr, 0), 1);
  EXPECT_EQ(errors().getCount(), 4u);
  EXPECT_EQ(state(0), "HY000");
  delete st;
}

}  // namespace
