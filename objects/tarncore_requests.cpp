#include "objects/tarncore_requests.h"

#include <atomic>

// The library's own implementation, over the core's entry points.
TarnCoreRequests &tarnLibraryCoreRequests();

namespace {
std::atomic<TarnCoreRequests *> installed{nullptr};
}

TarnCoreRequests &tarnCoreRequests() {
    TarnCoreRequests *requests = installed.load();
    return requests ? *requests : tarnLibraryCoreRequests();
}

void tarnSetCoreRequests(TarnCoreRequests *requests) {
    installed = requests;
}
