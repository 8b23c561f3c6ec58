/*
 * Keeps bounded histories of requests and of LED and display commands. Server threads add to them
 * while others read, so each access takes mutex_ and the readers get copies. When a history
 * exceeds kKeep, its oldest entry is dropped.
 */
#include "recorder.h"

namespace vhub {

void Recorder::request(RecordedRequest r) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbered under the lock, so the order in the deque matches the sequence. Numbers start at 1,
    // which makes after = 0 return each entry still kept.
    r.sequence = nextSequence_++;
    requests_.push_back(std::move(r));
    if (requests_.size() > kKeep) requests_.pop_front();
}

std::vector<RecordedRequest> Recorder::requests(uint64_t after) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const auto &r : requests_)
        if (r.sequence > after) out.push_back(r);
    return out;
}

void Recorder::ledCommand(int64_t timeMs, const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    led_.push_back({timeMs, text});
    if (led_.size() > kKeep) led_.pop_front();
}

void Recorder::displayCommand(int64_t timeMs, const std::string &text) {
    std::lock_guard<std::mutex> lock(mutex_);
    display_.push_back({timeMs, text});
    if (display_.size() > kKeep) display_.pop_front();
}

std::vector<RecordedCommand> Recorder::ledCommands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {led_.begin(), led_.end()};
}

std::vector<RecordedCommand> Recorder::displayCommands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {display_.begin(), display_.end()};
}

// Sequence numbers and connection counts carry on, so a caller's last seen number still works as
// after once the histories are cleared.
void Recorder::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    led_.clear();
    display_.clear();
}

} // namespace vhub
