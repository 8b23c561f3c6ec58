// Callers on several threads share one link while another thread plays the link thread:
// it pumps, and answers each request as a hub would. Every caller must get its own reply.
#include "tests/unit/ws_fixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using wstest::CallbackRecord;
using wstest::Frame;

class WsLinkConcurrent : public wstest::LinkTest {
  protected:
    void SetUp() override {
        LinkTest::SetUp();
        ready();
    }

    // The hub's side: every request comes in one frame; the reply names what was asked.
    void serve(std::atomic<bool> &stop) {
        while (!stop) {
            char why[TARN_ERRMSG_SIZE];
            link->nextSendTime = 0;
            ASSERT_EQ(tarnWsSendPump(hub, why), 0) << why;
            for (const Frame &f : capture.take()) {
                if (f.payload.size() < 2) continue; // our answers to the hub's closes
                uint8_t header = (uint8_t)f.payload[0];
                std::string path = f.payload.substr(5, f.payload.find(' ', 5) - 5);
                std::string reply = (header == 0x48 ? "\x48" : "\x10") + path;
                if (header == 0x48) reply += f.payload.back();
                ASSERT_EQ(tarnWsProcessMessage(hub, (const uint8_t *)reply.data(),
                                               (int)reply.size(), why),
                          0)
                    << why;
            }
            std::this_thread::yield();
        }
    }
};

TEST_F(WsLinkConcurrent, CallersOnSeveralThreadsEachGetTheirOwnReply) {
    std::atomic<bool> stop{false};
    std::thread hubSide([&] { serve(stop); });
    std::atomic<int> wrong{0}, asyncDone{0};
    std::vector<std::thread> callers;
    std::vector<CallbackRecord> records(4 * 25);
    for (int t = 0; t < 4; t++) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < 25; i++) {
                std::string path = "/t" + std::to_string(t) + "-" + std::to_string(i);
                std::string request = "GET " + path + " \r\n\r\n";
                // An asynchronous request now and then, which the link releases itself.
                CallbackRecord *record = i % 5 == 0 ? &records[(size_t)(t * 25 + i)] : nullptr;
                tarnTcpRequest *req = tarnReqNew(hub);
                char why[TARN_ERRMSG_SIZE] = "";
                if (tarnReqOpen(req, 0, request.data(), (int)request.size(), 20000,
                                record ? wstest::recordCallback : nullptr, record, why) < 0) {
                    wrong++;
                    tarnReqFree(req);
                    continue;
                }
                if (record) continue;
                bool finished = tarnEventWait(req->finishedEvent, 10000) == 1;
                if (!finished || replyOf(req) != path) wrong++;
                tarnReqClose(req);
                tarnReqFree(req);
            }
        });
    }
    for (std::thread &c : callers) c.join();
    for (int i = 0; i < 500; i++) {
        asyncDone = 0;
        for (const CallbackRecord &r : records) asyncDone += r.calls;
        if (asyncDone == 20) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    hubSide.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(asyncDone, 20);
    for (size_t i = 0; i < records.size(); i += 5) {
        std::string path = "/t" + std::to_string(i / 25) + "-" + std::to_string(i % 25);
        EXPECT_EQ(records[i].reply, path);
        EXPECT_EQ(records[i].status, 0);
    }
    EXPECT_EQ(link->channels[0].queue, nullptr);
}

} // namespace
