// The request engine shared between threads as the core shares it: the application opens
// requests while the hub's thread waits on the sockets and completes them; several hub threads
// resolve host names through the one cache.
#include "core/tarnhub.h"
#include "tests/unit/tarnapi_fixture.h"
#include "tests/unit/tarntcp_peer.h"
#include "transport/tarntcp_internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using tarntest::PeerConnection;
using tarntest::ScriptedPeer;

class TcpEngineConcurrent : public tarntest::CoreTest {};

// The callback may run on the hub thread while the test thread polls the counters, hence the
// atomics.
struct Completions {
    std::atomic<int> calls{0}, failures{0};
    static void callback(void *ctx, const uint8_t *, int, tarnErrorCode status, const char *) {
        auto *self = (Completions *)ctx;
        // Failures are counted before calls, so once calls reaches the total the failure count is
        // complete.
        if (status != 0) self->failures++;
        self->calls++;
    }
};

TEST_F(TcpEngineConcurrent, HubThreadCompletesWhatTheApplicationOpens) {
    const int kRequests = 50;
    ScriptedPeer peer([](PeerConnection &c, int) {
        while (!c.readHead(5000).empty()) c.send("0K\r\n\r\n\r\n");
    });
    tarnHubRecord *hub = nullptr;
    char errmsg[TARN_ERRMSG_SIZE] = "";
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port());
    ASSERT_EQ(tarnHubCreate(url.c_str(), &hub, errmsg), 0) << errmsg;
    ASSERT_EQ(tarnWakeUpSocketStart(&hub->wakeUp, errmsg), 0) << errmsg;
    tarnTcpRequest *req = tarnReqNew(hub);

    Completions done;
    std::atomic<bool> stop{false};
    // Plays the hub: it selects on the request's socket when the request is busy and has one,
    // otherwise it passes an empty list and waits on the wake-up socket alone. The 2000 rounds
    // bound the loop if stop never comes.
    std::thread hubThread([&] {
        char threadErrmsg[TARN_ERRMSG_SIZE];
        for (int round = 0; round < 2000 && !stop; round++) {
            tarnTcpRequest *list[1] = {req};
            int n = (tarnReqFlags(req) & TARN_REQ_BUSY) && tarnReqSocket(req) != TARN_NO_SOCKET;
            tarnTcpMultiSelectReq(list, n, &hub->wakeUp, threadErrmsg);
        }
    });
    // One request object is opened again and again without waiting here for the previous answer,
    // so tarnReqOpen() has to cope with one still in flight.
    for (int i = 0; i < kRequests; i++) {
        std::string get = "GET /api/module?n=" + std::to_string(i) + "&. \r\n\r\n";
        ASSERT_EQ(tarnReqOpen(req, 5000, get.data(), (int)get.size(), 5000, Completions::callback,
                              &done, errmsg),
                  0)
            << i << ": " << errmsg;
    }
    // Opening is not completing: this allows up to 500 * 10 ms = 5 s for the outstanding
    // callbacks.
    for (int i = 0; i < 500 && done.calls < kRequests; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The flag is set before the signal, so the thread, once woken, sees it and leaves the loop.
    stop = true;
    tarnWakeUpSocketSignal(&hub->wakeUp, 0, nullptr);
    hubThread.join();
    EXPECT_EQ(done.calls, kRequests);
    EXPECT_EQ(done.failures, 0);
    EXPECT_EQ(peer.connections(), 1);
    // The hub thread used both, so they are released after the join, the request before its hub.
    tarnReqFree(req);
    tarnHubDestroy(hub);
}

TEST_F(TcpEngineConcurrent, HostNamesResolveThroughOneCache) {
    // Twenty hubs on one host name: sixteen fit in the cache, the others are resolved afresh
    // each time.
    std::vector<tarnUrlRef> urls;
    // Ports 8000 to 8019 make twenty different URLs for one host.
    for (int i = 0; i < 20; i++) {
        std::string text = "http://localhost:" + std::to_string(8000 + i);
        urls.push_back(tarnUrlParse(text.c_str(), 0, nullptr));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; round++)
                for (size_t i = 0; i < urls.size(); i++) {
                    // Thread t starts t entries further on, so the threads ask in staggered order,
                    // 4 * 5 * 20 = 400 lookups in all.
                    uint32_t address =
                        tarnTcpResolveHub(urls[(i + (size_t)t) % urls.size()], nullptr);
                    if (address != tarnSocketLoopbackAddress()) wrong++;
                }
        });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(wrong, 0);
    int cached = 0;
    // The cache is read directly after the joins, when none of the test's threads can change it;
    // twenty URLs must have filled every slot.
    for (int i = 0; i < TARN_NAME_CACHE_SIZE; i++) {
        const tarnTcpNameCache &entry = ctx->nameCache[i];
        if (entry.url == TARN_INVALID_REF) continue;
        cached++;
        EXPECT_EQ(entry.address, tarnSocketLoopbackAddress());
    }
    EXPECT_EQ(cached, TARN_NAME_CACHE_SIZE);
}

} // namespace
