// Faults a test can put on the hub's connections: drop them all at once, or stall them
// (nothing sent, no request answered) for a while.
#pragma once

#include <atomic>
#include <cstdint>

namespace vhub {

enum class TrafficKind { Streams, Requests, All };

class Traffic {
  public:
    void drop(TrafficKind kind) {
        if (kind != TrafficKind::Requests) ++streamDrops_;
        if (kind != TrafficKind::Streams) ++requestDrops_;
    }
    void stall(TrafficKind kind, int64_t until) {
        if (kind != TrafficKind::Requests) streamStall_ = until;
        if (kind != TrafficKind::Streams) requestStall_ = until;
    }
    uint64_t drops(bool stream) const { return stream ? streamDrops_ : requestDrops_; }
    bool stalled(bool stream, int64_t now) const {
        return now < (stream ? streamStall_ : requestStall_);
    }

  private:
    std::atomic<uint64_t> streamDrops_{0}, requestDrops_{0};
    std::atomic<int64_t> streamStall_{0}, requestStall_{0};
};

} // namespace vhub
