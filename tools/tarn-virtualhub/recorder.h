// What the hub received, kept for tests to read back through the control channel: requests
// with their arrival times (over HTTP or a WebSocket link), the LED and display commands in
// order, connection counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vhub {

struct RecordedRequest {
    uint64_t sequence = 0;
    int64_t timeMs = 0;
    uint64_t connection = 0;
    std::string requestLine;
    std::string head;
    size_t bodyBytes = 0;
    bool keepAlive = false;
    int status = 0;
    // The WebSocket channel that carried it, -1 for a request of its own over HTTP; asyncId
    // is the signature of an asynchronous request on the channel, 0 for a synchronous one.
    int channel = -1;
    int asyncId = 0;
};

struct RecordedCommand {
    int64_t timeMs = 0;
    std::string text;
};

class Recorder {
  public:
    void request(RecordedRequest r);
    std::vector<RecordedRequest> requests(uint64_t after = 0) const;
    void ledCommand(int64_t timeMs, const std::string &text);
    void displayCommand(int64_t timeMs, const std::string &text);
    std::vector<RecordedCommand> ledCommands() const;
    std::vector<RecordedCommand> displayCommands() const;
    void clear();

    uint64_t connectionAccepted() { return ++accepted_; }
    void connectionClosed() { --open_; }
    void connectionOpened() { ++open_; }
    uint64_t acceptedCount() const { return accepted_; }
    int64_t openCount() const { return open_; }

  private:
    static constexpr size_t kKeep = 20000;
    mutable std::mutex mutex_;
    std::deque<RecordedRequest> requests_;
    uint64_t nextSequence_ = 1;
    std::deque<RecordedCommand> led_, display_;
    std::atomic<uint64_t> accepted_{0};
    std::atomic<int64_t> open_{0};
};

} // namespace vhub
