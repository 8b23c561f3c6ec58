/*
 * Drives a byte ring of eight bytes through pushes, pops, peeks and searches, with attention to
 * the point where the storage wraps. Each test gets a newly initialised ring from the fixture.
 * Rotating it first moves the start position while leaving it empty, so the same checks can run
 * from different offsets.
 */
#include "core/tarnfifo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Fifo : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(tarnFifoInit(&fifo, 8), 0); }
    void TearDown() override { tarnFifoFree(&fifo); }

    int push(const std::string &s) { return tarnFifoPush(&fifo, s.data(), (int)s.size()); }
    std::string pop(int n) {
        std::string out((size_t)n, '\0');
        // Shrinks the text to the count really popped, so pop(100) on a full ring gives 8
        // characters and an empty ring gives "".
        out.resize((size_t)tarnFifoPop(&fifo, &out[0], n));
        return out;
    }
    // Moves head and tail so that the next bytes wrap around the end of the storage.
    void rotate(int by) {
        for (int i = 0; i < by; i++) {
            ASSERT_EQ(push("."), 1);
            ASSERT_EQ(pop(1), ".");
        }
    }

    tarnFifo fifo;
};

TEST_F(Fifo, PushIsRefusedWholeWhenItDoesNotFit) {
    EXPECT_EQ(push("abcdef"), 6);
    // 6 + 3 is more than 8, so not even the two bytes that would fit are taken.
    EXPECT_EQ(push("xyz"), 0);
    EXPECT_EQ(tarnFifoLength(&fifo), 6);
    EXPECT_EQ(push("xy"), 2);
    EXPECT_EQ(tarnFifoFreeSpace(&fifo), 0);
    EXPECT_EQ(pop(100), "abcdefxy");
    EXPECT_EQ(pop(1), "");
}

TEST_F(Fifo, BytesComeOutInOrderWhateverTheWrapPoint) {
    for (int start = 0; start < 8; start++) {
        SCOPED_TRACE(start);
        tarnFifoClear(&fifo);
        rotate(start);
        ASSERT_EQ(push("0123"), 4);
        ASSERT_EQ(push("4567"), 4);
        char peeked[3] = {};
        // Offset 5 leaves three of the eight bytes, and peeking removes none of them.
        EXPECT_EQ(tarnFifoPeek(&fifo, 5, peeked, 8), 3);
        EXPECT_EQ(std::string(peeked, 3), "567");
        EXPECT_EQ(tarnFifoPop(&fifo, nullptr, 2), 2); // dropped, not copied
        EXPECT_EQ(pop(3), "234");
        EXPECT_EQ(push("89a"), 3);
        EXPECT_EQ(pop(8), "56789a");
    }
}

TEST_F(Fifo, FindLooksOnlyWithinTheLimitAndAcrossTheWrap) {
    rotate(6);
    ASSERT_EQ(push("ab\nTN01"), 7);
    EXPECT_EQ(tarnFifoFind(&fifo, "\n", 1, 0), 2);
    EXPECT_EQ(tarnFifoFind(&fifo, "TN01", 4, 0), 3);
    // The pattern covers offsets 3 to 6, so 7 is the smallest limit that finds it; a limit of 0
    // searches everything.
    EXPECT_EQ(tarnFifoFind(&fifo, "TN01", 4, 7), 3);
    // The pattern must lie wholly within the limit.
    EXPECT_EQ(tarnFifoFind(&fifo, "TN01", 4, 6), TARN_FIFO_NOT_FOUND);
    EXPECT_EQ(tarnFifoFind(&fifo, "\x1b", 1, 0), TARN_FIFO_NOT_FOUND);
}

} // namespace
