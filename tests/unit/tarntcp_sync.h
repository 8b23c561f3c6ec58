// Drives one synchronous request the way the core does: open, then readiness waits, reads
// and status checks until the request ends, then close. Bounded by a number of rounds.
#pragma once

#include "core/tarnhub.h"
#include "transport/tarntcp.h"

#include <string>

namespace tarntest {

struct SyncReply {
    tarnErrorCode openResult = 0;
    int status = 0; // 1 finished, negative failed, 0 still pending when the rounds ran out
    std::string body;
    std::string errmsg;
};

inline SyncReply runSync(tarnTcpRequest *req, const std::string &request, uint64_t timeoutMs,
                         int rounds = 40) {
    SyncReply out;
    char errmsg[TARN_ERRMSG_SIZE] = "";
    out.openResult = tarnReqOpen(req, 0, request.data(), (int)request.size(), timeoutMs, nullptr,
                                 nullptr, errmsg);
    if (out.openResult < 0) {
        out.status = out.openResult;
        out.errmsg = errmsg;
        return out;
    }
    for (int i = 0; i < rounds; i++) {
        tarnTcpRequest *list[1] = {req};
        if (req->socket != TARN_NO_SOCKET) tarnTcpMultiSelectReq(list, 1, nullptr, errmsg);
        uint8_t chunk[4096];
        int n;
        while ((n = tarnReqRead(req, chunk, sizeof chunk)) > 0) out.body.append((char *)chunk, n);
        errmsg[0] = 0;
        out.status = tarnReqStatus(req, errmsg);
        if (out.status != 0) break;
    }
    out.errmsg = errmsg;
    tarnReqClose(req);
    return out;
}

// The message without its " (tag:line)" suffix.
inline std::string messageText(const std::string &errmsg) {
    size_t at = errmsg.rfind(" (");
    return at == std::string::npos ? errmsg : errmsg.substr(0, at);
}

} // namespace tarntest
