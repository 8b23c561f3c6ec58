// The hub's notification stream, shared by every subscriber whatever carries it (the HTTP
// "not.byn" reply now, the WebSocket link later). Lines are numbered by their byte position
// in the stream, so that a client that lost its connection can ask to resume ("?abs=").
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace vhub {

class NotificationLog {
  public:
    explicit NotificationLog(size_t historyBytes = 64 * 1024) : historyLimit_(historyBytes) {}

    // Appends one complete line (ending in a line feed) and wakes the subscribers.
    void append(const std::string &line);
    // A new stream after a hub restart: positions start again at 0, history is dropped.
    void reset();
    uint32_t position() const;

    struct Cursor {
        uint32_t next = 0;
        uint64_t generation = 0;
    };
    // What a new subscriber receives first: the stream marker, the position line and a line
    // feed announcing keep-alives, then the kept lines from resumeFrom on (when given and
    // still kept). The cursor then points past them.
    std::string open(const uint32_t *resumeFrom, Cursor &cursor) const;
    // Waits up to timeoutMs for lines past the cursor; returns them (possibly empty) and
    // advances the cursor. Sets *restarted when the stream was reset meanwhile.
    std::string waitForLines(Cursor &cursor, int timeoutMs, bool *restarted) const;
    // Wakes every waiting subscriber (for instance to let it notice it must close).
    void wakeAll();

  private:
    struct Entry {
        uint32_t offset;
        std::string line;
    };
    std::string linesFrom(uint32_t from) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Entry> history_;
    size_t historyBytes_ = 0;
    size_t historyLimit_;
    uint32_t position_ = 0;
    uint64_t generation_ = 1;
};

} // namespace vhub
