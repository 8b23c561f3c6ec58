// A started object layer over the real core directory, with a hub HUB-4F2A1 and a KnobDeck
// behind it, whose requests are answered by an in-memory device that logs them.
#pragma once

#include "core/tarnapi.h"
#include "core/tarncontext.h"
#include "core/tarnhash.h"
#include "objects/tarnapi.h"
#include "objects/tarncore_requests.h"
#include "objects/tarnfunction.h"
#include "objects/tarnmodule.h"
#include "tests/unit/tarnapi_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace objtest {

constexpr const char *kHub = "HUB-4F2A1";
constexpr const char *kKnob = "KNOBDECK-0A1B2";

// The firmware is a parameter because tests tell an old description from a new one by it, and the
// objects repeat it in the fw part of their next request.
inline std::string knobDocument(const std::string &firmware = "51000") {
    return R"({"module":{"productName":"Tarn-KnobDeck","serialNumber":"KNOBDECK-0A1B2",)"
           R"("logicalName":"deck","productId":57,"productRelease":3,"firmwareRelease":")" +
           firmware +
           R"(","persistentSettings":0,"luminosity":50,"beacon":0,"upTime":123456,)"
           R"("usbCurrent":120,"rebootCountdown":0,"userVar":7},)"
           R"("anButton1":{"logicalName":"mute","advertisedValue":"1000"},)"
           R"("quadratureDecoder1":{"logicalName":"","advertisedValue":"0"}})";
}

inline std::string hubDocument() {
    return R"({"module":{"productName":"Tarn-Hub","serialNumber":"HUB-4F2A1","logicalName":"",)"
           R"("productId":64,"productRelease":1,"firmwareRelease":"50100"}})";
}

// Answers requests as a hub would for itself and for the devices behind it (/bySerial/...).
class MemoryDevices : public TarnCoreRequests {
  public:
    // The serial is that of the device the request was handed to. For the KnobDeck that is the
    // hub, and the KnobDeck's own serial appears only in the request path.
    struct Sent {
        std::string serial;
        std::string request;
        bool async;
    };

    std::map<std::string, std::string> documents = {{kHub, hubDocument()}, {kKnob, knobDocument()}};
    // Replies to other requests, by request text as it reaches the hub.
    std::map<std::string, std::string> replies;
    // Applies to the description of a known device only; canned replies and uploads are answered
    // before it is looked at.
    int status = 200;
    // The reply to every POST; none: the hub refuses it.
    std::string uploadReply = "HTTP/1.1 404 Not Found\r\n\r\n";
    int syncFailures = 0; // the next this many synchronous requests fail
    int forcedUpdates = 0;
    int32_t updateResult = 0; // what every device-list update answers

    // Returns a copy made under the lock, so a caller can go through it while other threads add
    // requests.
    std::vector<Sent> sent() {
        std::lock_guard<std::mutex> guard(lock);
        return log;
    }
    // Reads through sent() and must not take the lock itself, since std::mutex cannot be locked
    // twice by one thread.
    std::vector<std::string> requestsOf(bool async) {
        std::vector<std::string> texts;
        for (const Sent &s : sent())
            if (s.async == async) texts.push_back(s.request);
        return texts;
    }
    void clearLog() {
        std::lock_guard<std::mutex> guard(lock);
        log.clear();
    }

    int32_t registerHub(const std::string &, std::string &) override { return 0; }
    int32_t updateDeviceList(bool force, std::string &errmsg) override {
        // Counted even when updateResult makes the update fail, so tests see each forced attempt.
        if (force) ++forcedUpdates;
        if (updateResult < 0) errmsg = "hub HUB-4F2A1 is not reachable";
        return updateResult;
    }
    int32_t handleEvents(std::string &) override { return 0; }
    // A return of 0 means the request was carried, even if the reply is a 404; only a scripted
    // failure returns an error code. The checks run in a fixed order: scripted failure, canned
    // reply, POST, then the description of a device.
    int32_t syncRequest(const std::string &serial, const std::string &request, std::string &reply,
                        std::string &errmsg) override {
        {
            // Held for the log entry alone, and taken before any outcome is decided, so failed
            // requests are recorded too.
            std::lock_guard<std::mutex> guard(lock);
            log.push_back({serial, request, false});
        }
        if (syncFailures > 0) {
            --syncFailures;
            errmsg = "hub HUB-4F2A1 is not reachable";
            return TARN_IO_ERROR;
        }
        // Looked up before the POST rule, so a canned reply can override uploadReply for one
        // particular upload.
        auto canned = replies.find(request);
        if (canned != replies.end()) {
            reply = canned->second;
            return 0;
        }
        if (request.rfind("POST ", 0) == 0) {
            reply = uploadReply;
            return 0;
        }
        std::string device = serial;
        // Skips "GET ", as whatever is not a POST is taken for a GET.
        std::string path = request.substr(4);
        const std::string below = "/bySerial/";
        if (path.rfind(below, 0) == 0) {
            // For "/bySerial/KNOBDECK-0A1B2/api.json" the prefix is 10 characters long and the
            // next slash is at 24, which gives the 14 characters of the serial and leaves
            // "/api.json" as the path. A slash must follow the serial, or substr throws.
            size_t end = path.find('/', below.size());
            device = path.substr(below.size(), end - below.size());
            path = path.substr(end);
        }
        auto document = documents.find(device);
        // Only the start of the path is compared, so "/api.json?fw=51000" is answered with the
        // whole document as well.
        if (path.rfind("/api.json", 0) != 0 || document == documents.end()) {
            reply = "HTTP/1.1 404 Not Found\r\n\r\n";
            return 0;
        }
        if (status != 200) {
            reply = "HTTP/1.1 " + std::to_string(status) + " Not Found\r\n\r\n";
            return 0;
        }
        reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + document->second;
        return 0;
    }
    int32_t asyncRequest(const std::string &serial, const std::string &request,
                         std::string &) override {
        std::lock_guard<std::mutex> guard(lock);
        log.push_back({serial, request, true});
        return 0;
    }
    void startStopDeviceLog(const std::string &serial, bool on) override {
        // An entry reads like "KNOBDECK-0A1B2 on", which lets a test compare the order of
        // switching as plain text.
        logWatch.push_back(serial + (on ? " on" : " off"));
    }
    int32_t deviceUrl(const std::string &, std::string &url, std::string &) override {
        url = "ws://127.0.0.1:4444";
        return 0;
    }
    int32_t jsonPath(const std::string &, const std::string &, std::string &,
                     std::string &) override {
        return TARN_NOT_SUPPORTED;
    }
    bool hubRefusesWrites(const std::string &) override { return false; }

    std::vector<std::string> logWatch;

  private:
    std::mutex lock;
    std::vector<Sent> log;
};

class ObjectLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes before the library starts, so that a request made from initialize onwards already
        // lands in the in-memory devices.
        tarnSetCoreRequests(&devices);
        std::string errmsg;
        ASSERT_EQ(TarnAPI::initialize(errmsg), 0) << errmsg;
        // Long enough that no description expires during a test; otherwise the number of requests
        // would depend on timing. Tests that want a stale description invalidate it or shorten
        // this value.
        TarnAPI::context().setCacheValidity(60000);
        // The hub's address comes first because the address of the KnobDeck is derived from it.
        tarnUrlRef hub = tarntest::hubUrl("127.0.0.1", 4444);
        addModule(kHub, hub, "", "Tarn-Hub", 64);
        knob = addModule(kKnob, tarntest::childUrl(hub, kKnob), "deck", "Tarn-KnobDeck", 57);
        addFunction("AnButton", knob, "anButton1", "mute", 0);
        addFunction("QuadratureDecoder", knob, "quadratureDecoder1", "", 1);
    }
    // Undoes settings that outlive the fixture object. The handlers go first, so nothing during
    // the release can call into the finished test, and the pointer to devices is withdrawn before
    // that member is destroyed.
    void TearDown() override {
        TarnAPI::setArrivalHandler(nullptr);
        TarnAPI::setRemovalHandler(nullptr);
        TarnAPI::release();
        TarnAPI::enableExceptions();
        TarnAPI::context().setCacheValidity(5);
        tarnSetCoreRequests(nullptr);
    }

    tarnStrRef addModule(const std::string &serial, tarnUrlRef url, const std::string &logical,
                         const std::string &product, int productId) {
        tarnStrRef ref = tarntest::intern(serial);
        // An empty logical name is passed as -1, meaning none, instead of being interned as a
        // text.
        int name = logical.empty() ? -1 : tarntest::intern(logical);
        // An expectation, as GoogleTest's ASSERT macros only work in functions returning void and
        // this one returns the reference.
        EXPECT_GE(tarnWpRegister(ref, name, tarntest::intern(product), productId, url, 0), 0);
        // Each device is also entered as a function "module" of class Module that shares its
        // logical name, so the KnobDeck has three functions in the directory.
        addFunction("Module", ref, "module", logical, 0);
        return ref;
    }
    void addFunction(const std::string &className, tarnStrRef serial, const std::string &id,
                     const std::string &logical, int baseType) {
        int name = logical.empty() ? -1 : tarntest::intern(logical);
        EXPECT_GE(tarnYpRegister(tarntest::intern(className), serial, tarntest::intern(id), name,
                                 baseType, -1, nullptr),
                  0);
    }

    MemoryDevices devices;
    // Holds a usable reference only after SetUp has registered the KnobDeck.
    tarnStrRef knob = TARN_INVALID_REF;
};

} // namespace objtest
