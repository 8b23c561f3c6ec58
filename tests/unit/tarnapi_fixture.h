// A started core for each test, with its debug lines captured through the log slot, and
// helpers that build the URL records of hubs and of the devices behind them.
#pragma once

#include "core/tarnapi.h"
#include "core/tarncontext.h"
#include "core/tarnhash.h"
#include "core/tarnurl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace tarntest {

class LogCapture {
  public:
    static void callback(const char *line, int length) {
        std::lock_guard<std::mutex> guard(mutex());
        storage().emplace_back(line, (size_t)length);
    }
    static void clear() {
        std::lock_guard<std::mutex> guard(mutex());
        storage().clear();
    }
    static std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(mutex());
        return storage();
    }
    static int count(const std::string &part) {
        auto all = lines();
        return (int)std::count_if(all.begin(), all.end(), [&](const std::string &l) {
            return l.find(part) != std::string::npos;
        });
    }

  private:
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &storage() {
        static std::vector<std::string> s;
        return s;
    }
};

inline tarnStrRef intern(const std::string &text) {
    return tarnDictPut(text.data(), (int)text.size(), 0);
}

inline std::string textOf(tarnStrRef ref) {
    char buffer[TARN_DICT_KEY_SIZE + 1];
    return tarnDictText(ref, buffer, sizeof buffer) < 0 ? "<invalid>" : std::string(buffer);
}

// An IPv4 hub reached by WebSocket.
inline tarnUrlRef hubUrl(const std::string &ip, int port) {
    tarnUrlRecord rec;
    tarnUrlClear(&rec);
    rec.host = intern(ip);
    rec.port = (uint16_t)port;
    rec.protocol = TARN_URL_PROTO_WS;
    return tarnUrlIntern(&rec, 0);
}

// The URL of a device behind a hub: the hub's URL with the device's serial as path.
inline tarnUrlRef childUrl(tarnUrlRef hub, const std::string &serial) {
    tarnUrlRecord rec;
    EXPECT_EQ(tarnUrlGet(hub, &rec), 0);
    rec.path[0] = intern(serial);
    return tarnUrlIntern(&rec, 0);
}

inline tarnUrlRef usbUrl(tarnStrRef serial) {
    tarnUrlRecord rec;
    tarnUrlMakeUsb(&rec, serial);
    return tarnUrlIntern(&rec, 0);
}

class CoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char errmsg[TARN_ERRMSG_SIZE] = "";
        ASSERT_EQ(tarnapiStartAPI(errmsg), TARN_SUCCESS) << errmsg;
        ctx = tarnContextGet();
        LogCapture::clear();
        tarnapiSetLogCallback(LogCapture::callback);
    }
    void TearDown() override { tarnapiStopAPI(); }

    // A device behind the hub, or the hub itself when serial is the hub's.
    tarnStrRef addDevice(const std::string &serial, tarnUrlRef url, const std::string &name = "") {
        tarnStrRef ref = intern(serial);
        int logical = name.empty() ? -1 : intern(name);
        EXPECT_GE(tarnWpRegister(ref, logical, -1, 0, url, -1), 0);
        return ref;
    }

    tarnContext *ctx = nullptr;
};

} // namespace tarntest
