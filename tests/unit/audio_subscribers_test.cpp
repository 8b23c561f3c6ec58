/*
 * Exercises a registry of sink pointers held under string keys: registrations of the same sink are
 * counted, a call reaches it once however often it was added, and removal is tried from inside a
 * running call and from another thread. The last test steers its threads with atomic flags.
 */
#include "app/audio_subscribers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace sonvane;

namespace {

struct Sink {
    int calls = 0;
};

TEST(AudioSubscribers, CallsEachSinkOnceUnderItsKey) {
    AudioSubscribers<Sink> subscribers;
    Sink a, b;
    subscribers.add("spk", &a);
    subscribers.add("spk", &a); // a rebuild registers before the old registration goes
    subscribers.add("hp", &b);
    subscribers.forEach("spk", [](Sink *s) { ++s->calls; });
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 0);
    EXPECT_TRUE(subscribers.remove("spk", &a));
    // One of the two registrations is left; the next remove takes it, and a third finds nothing.
    EXPECT_TRUE(subscribers.has("spk"));
    EXPECT_TRUE(subscribers.remove("spk", &a));
    EXPECT_FALSE(subscribers.remove("spk", &a));
    subscribers.forEach("spk", [](Sink *s) { ++s->calls; });
    EXPECT_EQ(a.calls, 1);
}

TEST(AudioSubscribers, ASinkMayUnregisterItselfWhileItRuns) {
    AudioSubscribers<Sink> subscribers;
    Sink a;
    subscribers.add("", &a);
    bool removed = false;
    // Waiting for running calls must leave out the caller's own, or this would never return.
    subscribers.forEach("", [&](Sink *s) { removed = subscribers.remove("", s); });
    EXPECT_TRUE(removed);
}

// Once remove() returns the owner may destroy the sink, so it must wait for a call that is
// still running on another thread.
TEST(AudioSubscribersConcurrent, RemoveWaitsForACallRunningElsewhere) {
    AudioSubscribers<Sink> subscribers;
    Sink a;
    subscribers.add("", &a);
    std::atomic<bool> inside{false}, release{false}, removed{false};
    std::thread caller([&] {
        subscribers.forEach("", [&](Sink *) {
            inside = true;
            // Bounded, so that a failing test ends instead of hanging.
            for (int i = 0; i < 20000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
    for (int i = 0; i < 20000 && !inside; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread remover([&] {
        subscribers.remove("", &a);
        removed = true;
    });
    // Gives the remover time to reach remove() and block there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed);
    release = true;
    caller.join();
    remover.join();
    EXPECT_TRUE(removed);
}

} // namespace
