/*
 * Exercises error objects and the lists that collect them. Each thread has a stack of lists:
 * setErrorList pushes one, giveUpErrorList pops it, and addError or addWarning put a new error
 * into the top one, which in these tests is the fixture's errors() unless a test pushes its own.
 * An error that cannot be kept or allocated is answered with a dummy object, so callers can go on
 * streaming parameters into the result without a check. Running out of memory is held as a pending
 * state beside the list rather than as a counted entry.
 */
#include <clocale>
#include <thread>

#include "zuerror.h"
#include "zustring.h"
#include "zutestenv.h"

class ErrorTest : public ZuTestEnv {
 protected:
  // Builds an error that is in no list yet, so the caller must add it to one or delete it. A null
  // sqlstate leaves the state unset.
  static ZuError* stateError(int32_t row, const char* sqlstate, uint16_t number) {
    ZuError* e = new ZuError(number, reinterpret_cast<const unsigned short*>(u""), ZU_ERROR, 0, 0);
    e->row = row;
    if (sqlstate) e->setState(sqlstate);
    return e;
  }
  static std::string stateOf(const ZuError* e) {
    // Five characters of SQLSTATE and the terminator.
    unsigned short s[6];
    e->effectiveState(s);
    return narrow(s);
  }
};

TEST_F(ErrorTest, SingleErrorListKeepsWarningsUntilItsFirstError) {
  // This list takes entries up to and including its first error: 100 and 200 are kept, while 300
  // and even the warning 400 are dropped and answered with the dummy.
  ZuErrorList single(nullptr, 0);
  ZuErrorKeeper::setErrorList(&single);
  ZuError* w = addWarning(100);
  ZuError* a = addError(200);
  EXPECT_FALSE(w->isDummy());
  EXPECT_FALSE(a->isDummy());
  EXPECT_TRUE(addError(300)->isDummy());
  EXPECT_TRUE(addWarning(400)->isDummy());
  // Parameters given to a dropped error go nowhere and fail nothing.
  *addError(500) << "text" << static_cast<uint32_t>(7);
  ASSERT_EQ(single.getCount(), 2u);
  EXPECT_EQ(single.errorAt(0), w);
  EXPECT_EQ(single.errorAt(1), a);
  EXPECT_EQ(single.getErrorsMix(), 1);

  // The memory error replaces the kept error and reads as the last one.
  ZuErrorKeeper::addMemoryError();
  // Error 200 has left the list, and the pending memory error is not counted, so only the warning
  // remains in the count although getLastError reports the memory error.
  ASSERT_EQ(single.getCount(), 1u);
  EXPECT_EQ(single.errorAt(0), w);
  ZuError* last = single.getLastError();
  // Compared by address: the memory error is one shared object, not one made for the occasion, so
  // it must not be deleted after removeLastError hands it out.
  ASSERT_EQ(last, &MemoryError);
  EXPECT_EQ(last->number, 30190);
  EXPECT_EQ(narrow(last->getErrorTextW()), "Out Of Memory");
  EXPECT_STREQ(reinterpret_cast<const char*>(last->getErrorText()), "Out Of Memory");
  EXPECT_EQ(stateOf(last), "HY001");
  EXPECT_EQ(ZuErrorKeeper::getLastErrorNumber(), 30190);
  // Taking it out also ends the pending state, after which the warning is the last error again.
  EXPECT_EQ(single.removeLastError(), &MemoryError);
  EXPECT_FALSE(single.isMemoryPending());
  ASSERT_EQ(single.getCount(), 1u);
  EXPECT_EQ(single.getLastError(), w);
  // The list is a local variable, so it has to be popped before it goes out of scope, or the
  // thread's stack would keep a pointer to a dead object.
  EXPECT_EQ(ZuErrorKeeper::giveUpErrorList(), &single);
}

TEST_F(ErrorTest, ListsStackPerThread) {
  ZuErrorList inner(this, 1);
  ZuErrorKeeper::setErrorList(&inner);
  EXPECT_EQ(ZuErrorKeeper::getOwnerOfList(), this);
  addError(1);
  EXPECT_EQ(ZuErrorKeeper::giveUpErrorList(), &inner);
  EXPECT_EQ(inner.previous, &errors());
  // Popping makes the fixture's list current again. Error 1 went to the inner list alone, which
  // still holds it after the pop.
  EXPECT_EQ(ZuErrorKeeper::getErrorList(), &errors());
  EXPECT_EQ(errors().getCount(), 0u);
  EXPECT_EQ(inner.getCount(), 1u);

  // A new thread starts with an empty stack: it sees neither the fixture's list nor its errors,
  // and popping yields null.
  std::thread([] {
    EXPECT_EQ(ZuErrorKeeper::giveUpErrorList(), nullptr);
    EXPECT_EQ(ZuErrorKeeper::getLastError(), nullptr);
    // No list pushed: adding must not fail the process.
    EXPECT_TRUE(addError(5)->isDummy());
    ZuErrorKeeper::addMemoryError();
  }).join();
}

TEST_F(ErrorTest, EntryFormsPushWithoutRegistering) {
  ZuThreadInfo* entry = getThreadInfo();
  ASSERT_NE(entry, nullptr);
  // The forms that take the thread entry work on it directly and must leave its use count as it
  // was, both when pushing and when popping.
  unsigned long uses = entry->useCount;
  ZuErrorList mine(nullptr, 1);
  ZuErrorKeeper::setErrorList(&mine, entry);
  EXPECT_EQ(entry->useCount, uses);
  EXPECT_EQ(ZuErrorKeeper::getErrorList(), &mine);
  EXPECT_EQ(ZuErrorKeeper::giveUpErrorList(entry), &mine);
  EXPECT_EQ(entry->useCount, uses);
  EXPECT_EQ(ZuErrorKeeper::getErrorList(), &errors());
}

TEST_F(ErrorTest, MessagesReadAsTheirNumberWithoutCatalogue) {
  ZuError* e = addError(1509);
  // With no catalogue loaded there is no text for 1509, so the number itself becomes the message.
  // Row and column are -1 as long as nobody sets them.
  EXPECT_EQ(narrow(e->getErrorTextW()), "1509");
  EXPECT_EQ(e->row, -1);
  EXPECT_EQ(e->column, -1);
  EXPECT_FALSE(e->isWarning());
  ZuError* d = addDatabaseError(7, -904, U("ORA text"), ZU_WARNING, zuCPUTF8);
  EXPECT_EQ(d->nativeError, -904);
  EXPECT_TRUE(d->isWarning());
  EXPECT_EQ(ZuErrorKeeper::getLastNativeError(), -904);
  // Changes the type of the newest error in place, so d, a pointer to that same error, turns from
  // a warning into an error.
  ZuErrorKeeper::setLastErrorType(ZU_ERROR);
  EXPECT_FALSE(d->isWarning());
  EXPECT_STREQ(reinterpret_cast<const char*>(d->getErrorText()), "ORA text");
}

TEST_F(ErrorTest, ParametersFillTheMessage) {
  // The digit in a marker is the parameter's position: the first value streamed in replaces %s1,
  // the second %d2.
  ZuError* e = addError(9, reinterpret_cast<const unsigned short*>(u"File %s1 not found (%d2)"));
  *e << "a.ini" << static_cast<uint32_t>(2);
  EXPECT_EQ(narrow(e->getErrorTextW()), "File a.ini not found (2)");

  // Signed and unsigned values must be formatted apart: 4294967295 has all 32 bits set and would
  // read -1 if taken as signed.
  ZuError* n = addError(9, reinterpret_cast<const unsigned short*>(u"%d1 %d2"));
  *n << static_cast<int32_t>(-5) << static_cast<uint32_t>(4294967295u);
  EXPECT_EQ(narrow(n->getErrorTextW()), "-5 4294967295");
}

TEST_F(ErrorTest, AppendedTextRestartsTheParameters) {
  ZuError* e = addError(9, reinterpret_cast<const unsigned short*>(u"[%s1] "));
  *e << "x";
  // Appending sets the parameter counter back to the start, so "y" fills the new %s1; with the old
  // count it would be taken as the second parameter and find no marker.
  ZuErrorKeeper::appendTextToLastError(U("then %s1"));
  *e << "y";
  EXPECT_EQ(narrow(e->getErrorTextW()), "[x] then y");

  // Appending a catalogue text at a position keeps the counter.
  ZuError* f = addError(9, reinterpret_cast<const unsigned short*>(u"%s1:"));
  // Positions count from 0, so 1 is f, the second error added. Position 5 is past the end and
  // gives null. The text for 77 is again just its number, and the unfilled %s1 stays as it is.
  EXPECT_EQ(appendTextToErrorAtPos(77, 1), f);
  EXPECT_EQ(narrow(f->getErrorTextW()), "%s1:77");
  EXPECT_EQ(appendTextToErrorAtPos(77, 5), nullptr);
  EXPECT_EQ(appendTextToLastError(12), f);
  EXPECT_EQ(narrow(f->getErrorTextW()), "%s1:7712");
}

TEST_F(ErrorTest, UndecodableUtf8ParameterFallsBackToTheLocale) {
  ZuError* e = addError(9, reinterpret_cast<const unsigned short*>(u"<%s1>"));
  // 0xE9 opens a three-byte UTF-8 sequence, but the string ends right after it, so decoding as
  // UTF-8 must fail.
  ASSERT_EQ(e->cpType, zuCPUTF8);
  *e << "\xE9";
  // The decoding error was taken back; the byte came through the "C" locale.
  EXPECT_EQ(errorNumbers(), "9");
  EXPECT_EQ(e->getErrorTextW()[1], 0xE9);
  EXPECT_EQ(e->getErrorTextW()[2], '>');
}

TEST_F(ErrorTest, UndecodableLocaleParameterReadsUnknown) {
  ZuError* e = new ZuError(9, U("<%s1>"), zuCPUTF8, ZU_ERROR, 0, 0);
  ZuErrorKeeper::addError(e);
  ZuErrorKeeper::addMemoryError();  // no retry while the memory error is pending
  *e << "\xFF";
  // 0xFF cannot occur in UTF-8. The outer brackets come from the message, the inner ones belong to
  // the placeholder for the parameter.
  EXPECT_EQ(narrow(e->getErrorTextW()), "<<unknown>>");
  // The decoding error stays when no retry was made.
  ASSERT_EQ(errors().getCount(), 2u);
  EXPECT_EQ(errors().errorAt(1)->number, 2737);
  EXPECT_EQ(narrow(errors().errorAt(1)->state), "01004");
}

TEST_F(ErrorTest, FailedReplacementYieldsTheDummyError) {
  ZuError* e = addError(9, reinterpret_cast<const unsigned short*>(u"%s1"));
  // The next allocation is refused. The replacement is longer than the marker, so the message has
  // to grow, and the operator returns the dummy in place of e.
  zuAllocSeam::failAfter(0);
  ZuError& r = *e << reinterpret_cast<const unsigned short*>(u"a much longer text than the marker");
  zuAllocSeam::reset();
  EXPECT_TRUE(r.isDummy());
  EXPECT_TRUE(errors().isMemoryPending());
}

TEST_F(ErrorTest, DiagnosticsSortIntoReadingOrder) {
  errors().add(stateError(-1, "01000", 1));
  errors().add(stateError(-1, "42000", 2));
  errors().add(stateError(-1, "08S01", 3));
  errors().add(stateError(1, "01S01", 4));
  ASSERT_EQ(errors().sortErrors(), 0);
  // An error without a row comes before one with a row; among the former, class 08 leads, then 42,
  // then the 01 warning. Hence 3, 2, 1, and error 4 of row 1 last.
  EXPECT_EQ(errorNumbers(), "3,2,1,4");
  // Later additions are appended again.
  errors().add(stateError(-1, "08S01", 5));
  // Sorting is a single pass, not a standing order: the new 08S01 stays at the end.
  EXPECT_EQ(errorNumbers(), "3,2,1,4,5");
}

TEST_F(ErrorTest, StatesAndRanks) {
  struct Case {
    const char* a;
    const char* b;
    // A result of -1 puts a first, 1 puts b first, and 0 leaves them level. Two 08S01 errors give
    // -1 as well.
    int expected;
  } cases[] = {
      {"08S01", "01S01", -1}, {"01S01", "08S01", 1},  {"01S01", "42000", -1}, {"42000", "HY000", -1},
      {"HY000", "HZ000", -1}, {"HZ000", "IM001", 0},  {"IM001", "01000", 0},  {"02000", "03000", 1},
      {"42000", "22000", -1}, {"08S01", "08S01", -1},
  };
  for (const Case& c : cases) {
    ZuError* a = stateError(-1, c.a, 1);
    ZuError* b = stateError(-1, c.b, 2);
    EXPECT_EQ(a->compare(b), c.expected) << c.a << " vs " << c.b;
    delete a;
    delete b;
  }
  ZuError* none = stateError(-1, nullptr, 1);
  EXPECT_EQ(stateOf(none), "HY000");
  // The row is looked at before the state: 08S01 would otherwise win over the HY000 that an error
  // without a state reports.
  ZuError* rowed = stateError(0, "08S01", 2);
  EXPECT_EQ(none->compare(rowed), -1);  // no row sorts before row 0
  delete none;
  delete rowed;
  EXPECT_EQ(stateOf(&MemoryError), "HY001");
}

TEST_F(ErrorTest, ListQueries) {
  // The mix is 0 for an empty list, 1 for warnings and errors together, 2 for errors only and 3
  // for warnings only.
  EXPECT_EQ(errors().getErrorsMix(), 0);
  EXPECT_EQ(errors().isWarningOnly(), 0);
  addWarning(1);
  EXPECT_EQ(errors().getErrorsMix(), 3);
  EXPECT_EQ(errors().isWarningOnly(), 1);
  EXPECT_EQ(errors().isExistingError(), 0);
  addError(2);
  addError(3);
  EXPECT_EQ(errors().getErrorsMix(), 1);

  errors().clear();
  addError(1);
  addError(2);
  addError(3);
  EXPECT_EQ(errors().getErrorsMix(), 2);
  // The entry at the given position is left alone; those behind it become warnings.
  errors().setWarningAfterPos(0);
  EXPECT_FALSE(errors().errorAt(0)->isWarning());
  EXPECT_TRUE(errors().errorAt(1)->isWarning());
  EXPECT_TRUE(errors().errorAt(2)->isWarning());

  errors().moveLastErrorToPos(0);
  EXPECT_EQ(errorNumbers(), "3,1,2");
  // Position 3 equals the count, one past the last index, so the order stays as it is.
  errors().moveLastErrorToPos(3);
  EXPECT_EQ(errorNumbers(), "3,1,2");
  EXPECT_EQ(errors().getFirstNode()->number, 3);
  EXPECT_EQ(errors().getNextNode()->number, 1);
  EXPECT_EQ(errors().getNextNode()->number, 2);
  EXPECT_EQ(errors().getNextNode(), nullptr);
  // Fetching by position also moves the cursor, so the next node after position 1 is the one at
  // index 2.
  EXPECT_EQ(errors().getNodeAtPos(1)->number, 1);
  EXPECT_EQ(errors().getNextNode()->number, 2);

  // Positions 1 and 2 get the mark, position 0 does not. The separator then goes between the
  // texts, with none at the end.
  errors().appendTextStartingAtPos(U("!"), 1);
  ZuString all;
  ASSERT_EQ(errors().concatErrors(&all, '|'), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(all.data), all.length), "3|1!|2!");

  // A removed error belongs to the caller, who has to delete it.
  ZuError* first = errors().removeFirstError();
  EXPECT_EQ(first->number, 3);
  delete first;
  ZuErrorKeeper::clearLastError();
  EXPECT_EQ(errorNumbers(), "1");
}

TEST_F(ErrorTest, InterfaceCodeNarrowsTheState) {
  ZuError* e = addError(1);
  // An unset state reads as an empty string here, whereas effectiveState fills in a default.
  EXPECT_STREQ(reinterpret_cast<const char*>(e->getInterfaceCode()), "");
  e->setState("42S02");
  EXPECT_STREQ(reinterpret_cast<const char*>(e->getInterfaceCode()), "42S02");
}

TEST_F(ErrorTest, AllocationFailureOfAnErrorYieldsTheDummy) {
  zuAllocSeam::failAfter(0);
  ZuError* e = addError(5);
  zuAllocSeam::reset();
  EXPECT_TRUE(e->isDummy());
  // The failure to allocate the error is itself recorded as the pending memory error, so it is not
  // lost although the list stays empty.
  EXPECT_TRUE(errors().isMemoryPending());
  EXPECT_EQ(errors().getCount(), 0u);
}
