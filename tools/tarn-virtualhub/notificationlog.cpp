/*
 * Keeps the latest lines of a stream and lets several subscribers read them at their own pace.
 * open hands out a cursor, and waitForLines sleeps until the stream's position or generation
 * differs from it. One mutex guards the shared state; linesFrom does not take it, so its callers
 * must hold it.
 */
#include "notificationlog.h"

#include "notifyformat.h"

#include <chrono>

namespace vhub {

void NotificationLog::append(const std::string &line) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        history_.push_back({position_, line});
        historyBytes_ += line.size();
        position_ += (uint32_t)line.size();
        // The newest line stays even if it alone exceeds the limit.
        while (historyBytes_ > historyLimit_ && history_.size() > 1) {
            historyBytes_ -= history_.front().line.size();
            history_.pop_front();
        }
    }
    changed_.notify_all();
}

void NotificationLog::reset() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        history_.clear();
        historyBytes_ = 0;
        position_ = 0;
        // Positions can coincide before and after a reset, so the generation is what tells an old
        // cursor from a current one.
        ++generation_;
    }
    changed_.notify_all();
}

uint32_t NotificationLog::position() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return position_;
}

std::string NotificationLog::linesFrom(uint32_t from) const {
    std::string out;
    for (const Entry &e : history_)
        if (e.offset >= from) out += e.line;
    return out;
}

std::string NotificationLog::open(const uint32_t *resumeFrom, Cursor &cursor) const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t start = position_;
    if (resumeFrom) {
        uint32_t oldest = history_.empty() ? position_ : history_.front().offset;
        // A position ahead of the stream belongs to an earlier run of the hub; one that is
        // no longer kept resumes from the oldest line still here.
        if (*resumeFrom <= position_) start = *resumeFrom < oldest ? oldest : *resumeFrom;
    }
    std::string out = streamMarkerLine() + positionLine(start) + "\n" + linesFrom(start);
    cursor.next = position_;
    cursor.generation = generation_;
    return out;
}

std::string NotificationLog::waitForLines(Cursor &cursor, int timeoutMs, bool *restarted) const {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [&] { return cursor.generation != generation_ || position_ != cursor.next; };
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    if (restarted) *restarted = cursor.generation != generation_;
    // The cursor is left as it was, so further calls return at once until open renews it.
    if (cursor.generation != generation_) return "";
    std::string out = linesFrom(cursor.next);
    cursor.next = position_;
    return out;
}

void NotificationLog::wakeAll() {
    changed_.notify_all();
}

} // namespace vhub
