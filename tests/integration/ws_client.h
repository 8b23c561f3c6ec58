// What the WebSocket integration tests share: the running core with one registered hub, a
// synchronous request carried over that hub's link, and observations that a peer process
// writes to a file, one per line.
#pragma once

#include "core/tarnapi.h"
#include "core/tarncontext.h"
#include "core/tarnhub.h"
#include "core/tarnurl.h"
#include "tests/support/process.h"
#include "transport/tarntcp.h"
#include "transport/tarnws.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace wsclient {

inline void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls cond every 20 ms for at most timeoutMs.
template <typename F> bool waitFor(F cond, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (cond()) return true;
        sleepMs(20);
    }
    return cond();
}

struct Reply {
    int status = 0; // what tarnReqStatus said at the end: 1 finished, or a negative code
    std::string bytes;
    std::string message;
};

class DebugLines {
  public:
    static void callback(const char *line, int length) {
        std::lock_guard<std::mutex> guard(mutex());
        all().emplace_back(line, (size_t)length);
    }
    static int count(const std::string &part) {
        std::lock_guard<std::mutex> guard(mutex());
        int n = 0;
        for (const std::string &l : all()) n += l.find(part) != std::string::npos;
        return n;
    }
    static void clear() {
        std::lock_guard<std::mutex> guard(mutex());
        all().clear();
    }

  private:
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &all() {
        static std::vector<std::string> lines;
        return lines;
    }
};

// The core, started for the test, with one hub registered by its URL.
class LinkClient {
  public:
    ~LinkClient() { stop(); }

    bool start(const std::string &url) {
        char errmsg[TARN_ERRMSG_SIZE] = "";
        if (tarnapiStartAPI(errmsg) < 0) return false;
        DebugLines::clear();
        tarnapiSetLogCallback(DebugLines::callback);
        started_ = true;
        url_ = url;
        if (tarnapiRegisterHub(url.c_str(), errmsg) < 0) {
            ADD_FAILURE() << errmsg;
            return false;
        }
        return hub() != nullptr;
    }
    void stop() {
        if (started_) tarnapiStopAPI();
        started_ = false;
    }

    tarnHubRecord *hub() {
        tarnContext *ctx = tarnContextGet();
        if (!ctx) return nullptr;
        int slot = tarnHubFindByUrl(ctx, tarnUrlParse(url_.c_str(), 1, nullptr));
        return slot < 0 ? nullptr : ctx->hubs[slot];
    }
    int hubState() { return tarnHubLinkState(hub()); }
    bool waitConnected(int timeoutMs = 10000) {
        return waitFor([&] { return hubState() == TARN_HUB_LINK_CONNECTED; }, timeoutMs);
    }
    std::string lastError() {
        tarnHubRecord *h = hub();
        tarnLockEnter(h->lock);
        std::string e = h->lastErrmsg;
        tarnLockLeave(h->lock);
        return e;
    }

    // A synchronous request over the link, waited for as the core waits for one.
    Reply request(const std::string &text, int timeoutMs = 15000) {
        Reply r;
        tarnTcpRequest *req = tarnReqNew(hub());
        char errmsg[TARN_ERRMSG_SIZE] = "";
        int rc =
            tarnReqOpen(req, 0, text.data(), (int)text.size(), 20000, nullptr, nullptr, errmsg);
        if (rc < 0) {
            r.status = rc;
            r.message = errmsg;
            tarnReqFree(req);
            return r;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while ((status = tarnReqStatus(req, errmsg)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            if (tarnEventWait(req->finishedEvent, 100)) {
                tarnLockEnter(req->lock);
                if (req->status == 0) req->status = TARN_NO_MORE_DATA;
                tarnLockLeave(req->lock);
            }
        }
        char buffer[4096];
        for (int n; (n = tarnReqRead(req, (uint8_t *)buffer, sizeof buffer)) > 0;)
            r.bytes.append(buffer, (size_t)n);
        r.status = status;
        r.message = errmsg;
        tarnReqClose(req);
        tarnReqFree(req);
        return r;
    }

  private:
    bool started_ = false;
    std::string url_;
};

// The lines a peer wrote to its output file so far.
inline std::vector<std::string> linesOf(const std::string &path) {
    std::vector<std::string> lines;
    std::istringstream in(testsupport::readFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The first line that starts with prefix, waited for (bounded); empty when none came.
inline std::string waitLine(const std::string &path, const std::string &prefix,
                            int timeoutMs = 10000) {
    std::string found;
    waitFor(
        [&] {
            for (const std::string &l : linesOf(path))
                if (l.rfind(prefix, 0) == 0) {
                    found = l;
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

inline std::string bodyOf(const std::string &reply) {
    size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? "" : reply.substr(end + 4);
}

} // namespace wsclient
