// The object layer over a running virtual hub, reached by HTTP on loopback: the fixture
// starts the hub, registers it and waits until its modules are in the directory; TearDown
// releases the library so that every test starts from an uninitialized facade.
#pragma once

#include "objects/tarnapi.h"
#include "objects/tarnfunction.h"
#include "objects/tarnmodule.h"
#include "tests/support/virtualhub.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace objectstest {

inline const std::string kHubSerial = "THUBETH1-0A1B2";
inline const std::string kKnobSerial = "TKNDCK01-3C4D5";
inline const std::string kScreenSerial = "TSCRN016-6E7F8";

// A function object of no particular class whose protected request helpers a test may call
// directly, as the device classes do.
class RawFunction : public TarnFunction {
  public:
    static RawFunction *find(const std::string &name) {
        return static_cast<RawFunction *>(findInCache("RawFunction", name, [&] {
            return std::unique_ptr<TarnFunction>(new RawFunction(name));
        }));
    }
    int32_t write(const std::string &attribute, const std::string &value) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        return writeAttribute(attribute, value);
    }

  private:
    // Resolved as "Function", which the directory matches against every class.
    explicit RawFunction(const std::string &name) : TarnFunction("Function", name) {}
};

// Runs the event loop (refreshDevices and waitAndHandleEvents) until done() holds or about
// ten seconds pass.
inline bool pumpUntil(const std::function<bool()> &done, int rounds = 200) {
    for (int i = 0; i < rounds; ++i) {
        std::string errmsg;
        TarnAPI::refreshDevices(errmsg);
        if (done()) return true;
        TarnAPI::waitAndHandleEvents(50, errmsg);
    }
    return done();
}

inline bool modulesListed() {
    std::string ignored;
    for (const std::string &serial : {kHubSerial, kKnobSerial, kScreenSerial})
        if (TarnAPI::resolveFunction("Module", serial, ignored) < 0) return false;
    return true;
}

// Back to an uninitialized library with its default settings and no callbacks.
inline void releaseLibrary() {
    TarnAPI::setArrivalHandler(nullptr);
    TarnAPI::setRemovalHandler(nullptr);
    TarnAPI::setChangeHandler(nullptr);
    TarnAPI::setLogHandler(nullptr);
    TarnAPI::release();
    TarnAPI::enableExceptions();
    TarnAPI::context().setCacheValidity(5);
    TarnAPI::context().setDeviceListValidity(10);
    TarnAPI::context().setNetworkTimeout(20000);
}

// Registers url and waits until the hub's three modules are in the directory.
inline ::testing::AssertionResult registerAndList(const std::string &url) {
    std::string errmsg;
    int32_t rc = TarnAPI::addHub(url, errmsg);
    if (rc != 0) return ::testing::AssertionFailure() << "addHub: " << rc << " " << errmsg;
    if (!pumpUntil(modulesListed))
        return ::testing::AssertionFailure() << "the modules did not enter the directory";
    return ::testing::AssertionSuccess();
}

class ObjectsOnVirtualHub : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(hub.start()) << hub.output();
        ASSERT_TRUE(registerAndList(hub.url())) << hub.output();
    }
    void TearDown() override { releaseLibrary(); }

    // The request lines the hub received since sequence after that contain part.
    std::vector<testsupport::HubRequestRecord> requestsWith(const std::string &part,
                                                            uint64_t after = 0) {
        std::vector<testsupport::HubRequestRecord> found;
        for (const auto &record : hub.requests(after))
            if (record.line.find(part) != std::string::npos) found.push_back(record);
        return found;
    }

    uint64_t lastRequestSequence() {
        auto all = hub.requests();
        return all.empty() ? 0 : all.back().sequence;
    }

    testsupport::VirtualHub hub;
};

} // namespace objectstest
