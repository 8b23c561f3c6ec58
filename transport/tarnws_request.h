// The link's view of a request: the fields that are read while the channel's queue is walked,
// without the request's own lock, and the marking of the request the link thread works on.
#pragma once

#include "transport/tarntcp.h"
#include "transport/tarnws.h"

static inline int tarnWsReqLinkState(const tarnTcpRequest *req) {
    return __atomic_load_n(&req->linkState, __ATOMIC_ACQUIRE);
}
static inline void tarnWsReqSetLinkState(tarnTcpRequest *req, int state) {
    __atomic_store_n(&req->linkState, state, __ATOMIC_RELEASE);
}
static inline int tarnWsReqClosePending(const tarnTcpRequest *req) {
    return __atomic_load_n(&req->closePending, __ATOMIC_ACQUIRE);
}
static inline void tarnWsReqSetClosePending(tarnTcpRequest *req, int pending) {
    __atomic_store_n(&req->closePending, pending, __ATOMIC_RELEASE);
}

// Marks req as the request the link thread works on; the channel lock is held, and released
// by the caller right after, before it takes the request's lock.
static inline void tarnWsPin(tarnWsChannel *channel, tarnTcpRequest *req) {
    channel->inUse = req;
}
static inline void tarnWsUnpin(tarnWsChannel *channel) {
    tarnLockEnter(channel->lock);
    channel->inUse = nullptr;
    tarnLockLeave(channel->lock);
}

// Takes req out of the channel's queue, whose lock the caller holds. 1 when it was there.
static inline int tarnWsRemoveFromQueue(tarnWsChannel *channel, tarnTcpRequest *req) {
    for (tarnTcpRequest **p = &channel->queue; *p; p = &(*p)->next) {
        if (*p == req) {
            *p = req->next;
            req->next = nullptr;
            return 1;
        }
    }
    return 0;
}
