// A started core with a virtual hub registered over HTTP, and the application's loop: device
// list updates while the hub's thread delivers notifications.
#pragma once

#include "core/tarnhub.h"
#include "tests/support/virtualhub.h"
#include "tests/unit/tarnapi_enum_events.h"
#include "tests/unit/tarnapi_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hubtest {

const std::string kHub = "THUBETH1-0A1B2";
const std::string kKnob = "TKNDCK01-3C4D5";
const std::string kScreen = "TSCRN016-6E7F8";

class HubOverHttp : public tarntest::CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        tarntest::EventLog::install();
    }
    void TearDown() override {
        tarnapiStopAPI();
        vhub().stop();
        CoreTest::TearDown();
    }

    // Starts the virtual hub, registers it and waits for its three devices.
    void connect(const std::vector<std::string> &options = {}) {
        ASSERT_TRUE(vhub().start(options)) << vhub().output();
        char errmsg[TARN_ERRMSG_SIZE] = "";
        ASSERT_EQ(tarnapiRegisterHub(vhub().url().c_str(), errmsg), TARN_SUCCESS) << errmsg;
        ASSERT_TRUE(pumpUntil([&] { return arrived(kHub) && arrived(kKnob) && arrived(kScreen); }))
            << events();
    }

    tarnHubRecord *hub() {
        tarnUrlRef ref = tarnUrlParse(vhub().url().c_str(), 1, nullptr);
        int slot = ref == TARN_INVALID_REF ? -1 : tarnHubFindByUrl(ctx, ref);
        return slot < 0 ? nullptr : ctx->hubs[slot];
    }

    // The application's loop: a device-list update now and then, as TarnAPI::refreshDevices
    // does, until done() holds (bounded).
    bool pumpUntil(const std::function<bool()> &done, int timeoutMs = 10000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            collect();
            if (done()) return true;
            tarnapiUpdateDeviceList(0, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        collect();
        return done();
    }

    void collect() {
        for (std::string &line : tarntest::EventLog::take()) seen.push_back(std::move(line));
    }
    bool saw(const std::string &line) {
        return std::find(seen.begin(), seen.end(), line) != seen.end();
    }
    bool arrived(const std::string &serial) { return saw("arrival " + serial); }
    std::string events() const {
        std::string all;
        for (const std::string &line : seen) all += line + "\n";
        return all;
    }

    // Request lines the virtual hub received that start with prefix.
    std::vector<std::string> requestsStartingWith(const std::string &prefix) {
        std::vector<std::string> out;
        for (const testsupport::HubRequestRecord &r : vhub().requests())
            if (r.line.compare(0, prefix.size(), prefix) == 0) out.push_back(r.line);
        return out;
    }

    testsupport::VirtualHub &vhub() { return *vhub_; }
    // A new virtual hub process in place of the one running (stopped first), so that nothing
    // of the old one's start-up is taken for the new one's.
    void replaceHub() {
        vhub_->stop();
        vhub_ = std::make_unique<testsupport::VirtualHub>();
    }

    std::vector<std::string> seen;

  private:
    std::unique_ptr<testsupport::VirtualHub> vhub_ = std::make_unique<testsupport::VirtualHub>();
};

} // namespace hubtest
