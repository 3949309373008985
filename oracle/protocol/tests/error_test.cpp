// Native error records: the newest-first chain, the message ids of the
// layer's codes, the texts from the driver's catalogue, and the two shared
// presets that no caller can change.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ttcerror.h"
#include "ttctestutil.h"
#include "zumemory.h"
#include "zutestenv.h"

namespace {

// Exercises the handler's linked list of error records, the step from a code to a message id and
// its text, and the two global presets. SetUp loads the module's catalogue, and catalogue() then
// supplies the texts to compare with. addTTCError puts a record at the head of the list and
// returns it, and the tests question that pointer. The handler manages the records, so a test
// removes them through it and deletes none.
class ErrorTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("ttcprotocol", TTC_FRAGMENTS);
  }
  TTCErrorHandler handler{nullptr, 106, nullptr};
};

TEST_F(ErrorTest, LostConnectionIsTheNewestRecordWithItsMessage) {
  // An older record lies beneath, so the check below shows that the new one goes in front of it.
  handler.addTTCError(942, 0);
  TTCError* e = handler.addTTCError(-4, 0);
  ASSERT_EQ(handler.getLastErrorRecord(), e);
  EXPECT_EQ(e->getMessageId(), 10703u);
  EXPECT_EQ(e->getCode(), -4);
  EXPECT_EQ(narrow(e->getErrorMessage()), catalogue(10703));
  EXPECT_EQ(narrow(e->getErrorMessage()), "The connection to the server was lost.");
  // The made text is kept.
  EXPECT_EQ(e->getErrorMessage(), e->getErrorMessage());
}

TEST_F(ErrorTest, IdBeyondSixteenBitsReadsAsTheCode) {
  TTCError* e = handler.addTTCError(-5, 0);
  // Cut to 16 bits, 70000 would become 4464 and could select an unrelated text, so the code is
  // shown instead.
  e->setMessageId(70000);
  EXPECT_EQ(narrow(e->getErrorMessage()), "-5");
}

TEST_F(ErrorTest, NoIdAndNoTextIsNull) {
  TTCError* e = handler.addTTCError(942, 0);
  EXPECT_EQ(e->getMessageId(), 0u);
  EXPECT_EQ(e->getErrorMessage(), nullptr);
  e->setMessageText(reinterpret_cast<const unsigned char*>("table missing \xE9"));
  // Without a connection the bytes are widened one by one.
  const unsigned short* t = e->getErrorMessage();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(narrow(t).substr(0, 14), "table missing ");
  // The byte must widen as unsigned; sign extension would give 0xFFE9. The 14 characters before it
  // put it at index 14.
  EXPECT_EQ(t[14], 0xE9);
}

TEST_F(ErrorTest, IdTheCatalogueLacksReadsAsItsNumber) {
  TTCError* e = handler.addTTCError(-5, 0);
  e->setMessageId(10690);
  // An id that fits 16 bits but has no text falls back to the id, not to the code -5.
  EXPECT_EQ(narrow(e->getErrorMessage()), "10690");
}

TEST_F(ErrorTest, FirstAndLastRemovalOrder) {
  // Removing from an empty list is allowed and returns 0.
  EXPECT_EQ(handler.removeLastErrorRecord(), 0);
  EXPECT_EQ(handler.removeFirstErrorRecord(), 0);
  EXPECT_EQ(handler.getFirstErrorRecord(), nullptr);
  TTCError* a = handler.addTTCError(1, 0);
  TTCError* b = handler.addTTCError(2, 0);
  TTCError* c = handler.addTTCError(3, 0);
  EXPECT_EQ(handler.getFirstErrorRecord(), a);
  // "First" is the oldest record, at the tail: c, b, a becomes c, b, and b's link must be cleared.
  EXPECT_EQ(handler.removeFirstErrorRecord(), 1);
  EXPECT_EQ(handler.getLastErrorRecord(), c);
  EXPECT_EQ(c->getNext(), b);
  EXPECT_EQ(b->getNext(), nullptr);
  // "Last" is the newest, at the head. With c gone, b is both first and last.
  EXPECT_EQ(handler.removeLastErrorRecord(), 1);
  EXPECT_EQ(handler.getLastErrorRecord(), b);
  EXPECT_EQ(handler.getFirstErrorRecord(), b);
  EXPECT_EQ(handler.removeAllErrorRecords(), 1);
  EXPECT_EQ(handler.getLastErrorRecord(), nullptr);
}

// An id of 0 means the code selects no message of its own.
struct IdCase {
  int16_t code;
  uint32_t id;
};

// Each case gets a fresh fixture and so an empty handler. That matters for -1 and -5, whose ids
// change when records are already there.
class MessageIdTable : public ErrorTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(MessageIdTable, CodeSelectsItsMessageAndTheCatalogueHasItsText) {
  TTCError* e = handler.addTTCError(GetParam().code, 0);
  EXPECT_EQ(e->getMessageId(), GetParam().id);
  EXPECT_EQ(e->getCode(), GetParam().code);
  if (GetParam().id) {
    std::string text = narrow(e->getErrorMessage());
    EXPECT_EQ(text, catalogue(static_cast<uint16_t>(GetParam().id)));
    // A record without a catalogue text reads as its id, so the text must also differ from that
    // number to show that the entry exists.
    EXPECT_NE(text, std::to_string(GetParam().id));  // a real text, not the number
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, MessageIdTable,
                         ::testing::Values(IdCase{-1, 10705}, IdCase{-2, 10706}, IdCase{-3, 10707}, IdCase{-4, 10703},
                                           IdCase{-5, 10736}, IdCase{-6, 10708}, IdCase{-10, 10709},
                                           IdCase{-11, 10710}, IdCase{-12, 10711}, IdCase{-999, 10699},
                                           IdCase{-1426, 11600}, IdCase{-3113, 11604}, IdCase{-3114, 11605},
                                           IdCase{0, 0}, IdCase{1403, 0}, IdCase{-13, 0}, IdCase{-3123, 0},
                                           IdCase{-24200, 0}, IdCase{-7, 0}));

// A failure or protocol error says the records before it tell why only
// when there are records before it.
TEST_F(ErrorTest, FailureTextPointsBackOnlyToRecordsThatExist) {
  EXPECT_EQ(handler.addTTCError(-1, 0)->getMessageId(), 10705u);
  EXPECT_EQ(handler.addTTCError(-1, 0)->getMessageId(), 10695u);
  EXPECT_EQ(handler.addTTCError(-5, 0)->getMessageId(), 10695u);
  // With the list empty again, the same -5 that gave 10695 gives 10736.
  handler.removeAllErrorRecords();
  EXPECT_EQ(handler.addTTCError(-5, 0)->getMessageId(), 10736u);
  EXPECT_NE(catalogue(10736), "10736");
}

TEST_F(ErrorTest, ListenerTextsAreInTheCatalogue) {
  for (uint16_t id : {10621, 10698, 12600, 13100, 13114, 13126}) EXPECT_NE(catalogue(id), std::to_string(id)) << id;
}

TEST_F(ErrorTest, PresetsKeepTheirFieldsWhateverCallersSet) {
  // The presets are global objects that different threads can be handed. A setter that stored its
  // value would race here and show one caller's changes to another.
  auto meddle = [](int seed) {
    static const unsigned short text[] = {'m', 'i', 'n', 'e', 0};
    for (int i = 0; i < 2000; i++) {
      for (TTCError* p : {&g_oNoErrHandler, &g_oOutofMemoryTTCError}) {
        p->setMessageId(static_cast<uint32_t>(seed + i));
        p->setCode(static_cast<int16_t>(seed));
        p->setNativeOnly(1);
        p->setSeverity(3);
        p->setMessageText(text);
        p->setMessageText(reinterpret_cast<const unsigned char*>("other"));
        p->getErrorMessage();
      }
    }
  };
  // The seeds differ so that the threads try to set different values: as a 16-bit code, 50000
  // becomes -15536 on the usual two's complement platforms.
  std::thread a(meddle, 1), b(meddle, 50000);
  a.join();
  b.join();
  // The fields are read only after both threads have been joined, so these checks see the final
  // state.
  EXPECT_EQ(g_oNoErrHandler.getMessageId(), 10698u);
  EXPECT_EQ(g_oOutofMemoryTTCError.getMessageId(), 10699u);
  for (TTCError* p : {&g_oNoErrHandler, &g_oOutofMemoryTTCError}) {
    EXPECT_EQ(p->getCode(), 0);
    EXPECT_EQ(p->getNativeOnly(), 0);
    EXPECT_EQ(p->getSeverity(), 0);
    EXPECT_EQ(p->getMessageText(), nullptr);
    EXPECT_EQ(p->getNext(), nullptr);
  }
  EXPECT_EQ(narrow(g_oNoErrHandler.getErrorMessage()), catalogue(10698));
  EXPECT_EQ(narrow(g_oOutofMemoryTTCError.getErrorMessage()), catalogue(10699));
}

TEST_F(ErrorTest, FailedAllocationGivesThePresetAndLinksNothing) {
  handler.addTTCError(1, 0);
  // With a count of 0 the next allocation fails, the one addTTCError needs for its record. The
  // seam is reset straight after the call so that the checks can allocate normally.
  zuAllocSeam::failAfter(0);
  TTCError* e = handler.addTTCError(-4, 0);
  zuAllocSeam::reset();
  // The caller gets a usable record instead of null, but it isn't in the list: the earlier record
  // is still the head and links to nothing.
  EXPECT_EQ(e, &g_oOutofMemoryTTCError);
  EXPECT_EQ(handler.getLastErrorRecord()->getCode(), 1);
  EXPECT_EQ(handler.getLastErrorRecord()->getNext(), nullptr);
}

}  // namespace
