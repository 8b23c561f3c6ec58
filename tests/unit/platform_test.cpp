/*
 * Checks the platform layer's locks, events, threads, thread-local values, clock and random source
 * through their observable behaviour. Small functions run on a second thread and hand their result
 * back through a struct on the caller's stack, which is read after the join.
 */
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/lock.h"
#include "platform/random.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace {

struct TryFromOtherThread {
    tarnLock *lock;
    // Starts at -1, so a thread that never ran is not mistaken for a refused lock (0).
    int result;
};

void tryEnterOnce(void *p) {
    auto *t = static_cast<TryFromOtherThread *>(p);
    t->result = tarnLockTryEnter(t->lock);
    // Only a lock that was really taken may be released, and by the thread that took it.
    if (t->result) tarnLockLeave(t->lock);
}

int tryFromOtherThread(tarnLock *lock) {
    TryFromOtherThread t{lock, -1};
    tarnThread *th = tarnThreadStart(tryEnterOnce, &t);
    EXPECT_EQ(tarnThreadJoin(th, 5000), 1);
    return t.result;
}

} // namespace

// The owner takes the lock twice, so the first release leaves it held and the other thread is
// still refused. Only the second release lets it in.
TEST(PlatformLock, IsReentrantAndExcludesOtherThreadsUntilFullyReleased) {
    tarnLock *lock = tarnLockCreate();
    tarnLockEnter(lock);
    EXPECT_EQ(tarnLockTryEnter(lock), 1);
    EXPECT_EQ(tryFromOtherThread(lock), 0);
    tarnLockLeave(lock);
    EXPECT_EQ(tryFromOtherThread(lock), 0);
    tarnLockLeave(lock);
    EXPECT_EQ(tryFromOtherThread(lock), 1);
    tarnLockDestroy(lock);
}

TEST(PlatformEvent, AutoResetReleasesOneWaitManualResetStays) {
    // The first argument selects manual reset and the second the initial state.
    tarnEvent *autoEv = tarnEventCreate(0, 0);
    EXPECT_EQ(tarnEventWait(autoEv, 10), 0);
    tarnEventSet(autoEv);
    EXPECT_EQ(tarnEventWait(autoEv, 10), 1);
    EXPECT_EQ(tarnEventWait(autoEv, 10), 0);
    tarnEventDestroy(autoEv);

    tarnEvent *manual = tarnEventCreate(1, 1);
    EXPECT_EQ(tarnEventWait(manual, 0), 1);
    EXPECT_EQ(tarnEventWait(manual, 0), 1);
    tarnEventReset(manual);
    EXPECT_EQ(tarnEventWait(manual, 10), 0);
    tarnEventDestroy(manual);
}

namespace {
void setAfterDelay(void *p) {
    // The delay gives the other thread time to start waiting. If the event is set earlier, the
    // wait still succeeds, because the event stays set until a wait uses it up.
    tarnSleepMs(20);
    tarnEventSet(static_cast<tarnEvent *>(p));
}
void waitForEvent(void *p) {
    tarnEventWait(static_cast<tarnEvent *>(p), TARN_WAIT_INFINITE);
}
} // namespace

TEST(PlatformThread, WaitWakesOnSetFromAnotherThread) {
    tarnEvent *ev = tarnEventCreate(0, 0);
    tarnThread *th = tarnThreadStart(setAfterDelay, ev);
    ASSERT_NE(th, nullptr);
    EXPECT_EQ(tarnEventWait(ev, 5000), 1);
    EXPECT_EQ(tarnThreadJoin(th, 5000), 1);
    tarnEventDestroy(ev);
}

// A join that times out returns 0 and leaves the thread usable, so it can be joined again. The
// event is destroyed only after the second join, as the thread waits on it until then.
TEST(PlatformThread, JoinTimesOutWhileThreadRuns) {
    tarnEvent *ev = tarnEventCreate(1, 0);
    tarnThread *th = tarnThreadStart(waitForEvent, ev);
    EXPECT_EQ(tarnThreadJoin(th, 20), 0);
    tarnEventSet(ev);
    EXPECT_EQ(tarnThreadJoin(th, 5000), 1);
    tarnEventDestroy(ev);
}

namespace {
struct TlsProbe {
    tarnTlsKey *key;
    void *seen;
};
void readTls(void *p) {
    auto *probe = static_cast<TlsProbe *>(p);
    probe->seen = tarnTlsGet(probe->key);
}
} // namespace

TEST(PlatformTls, ValueIsPerThread) {
    tarnTlsKey *key = tarnTlsCreate();
    int mine = 7;
    tarnTlsSet(key, &mine);
    // Starts with the main thread's pointer, so the null found later must have been written by the
    // other thread.
    TlsProbe probe{key, &mine};
    tarnThread *th = tarnThreadStart(readTls, &probe);
    EXPECT_EQ(tarnThreadJoin(th, 5000), 1);
    EXPECT_EQ(probe.seen, nullptr);
    EXPECT_EQ(tarnTlsGet(key), &mine);
    tarnTlsDestroy(key);
}

TEST(PlatformClock, CounterIsMonotonicAndWallClockIsRecent) {
    uint64_t c1, c2, f;
    ASSERT_EQ(tarnHiresCounter(&c1, &f), 1);
    EXPECT_GT(f, 0u);
    // Lets the counter move on, as two readings in a row could be equal on a coarse clock.
    tarnSleepMs(2);
    ASSERT_EQ(tarnHiresCounter(&c2, &f), 1);
    EXPECT_GT(c2, c1);
    EXPECT_GT(tarnWallSeconds(), 1700000000);
}

TEST(PlatformRandom, FillsWholeBufferWithDifferentBytesEachCall) {
    unsigned char a[64], b[64];
    // Equal contents at the start mean that two calls which write nothing would fail the
    // comparison. Two random blocks of 64 bytes are the same with a chance of 1 in 2^512.
    std::memset(a, 0, sizeof a);
    std::memset(b, 0, sizeof b);
    ASSERT_EQ(tarnSecureRandom(a, sizeof a), 0);
    ASSERT_EQ(tarnSecureRandom(b, sizeof b), 0);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}
