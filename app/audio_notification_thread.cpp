#include "app/audio_notification_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace sonvane {

struct AudioNotificationThread::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::thread thread;
    std::thread::id id;
};

AudioNotificationThread::AudioNotificationThread(std::function<void()> onStart,
                                                 std::function<void()> onStop)
    : state_(std::make_shared<State>()) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // The thread holds the state itself, so that it may outlive this object when the last
    // owner lets go from inside a job.
    state_->thread = std::thread([state = state_, onStart = std::move(onStart),
                                  onStop = std::move(onStop)] { run(state, onStart, onStop); });
    state_->id = state_->thread.get_id();
}

AudioNotificationThread::~AudioNotificationThread() {
    stop();
}

void AudioNotificationThread::post(std::function<void()> job) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    if (state_->stopping) return;
    state_->jobs.push_back(std::move(job));
    state_->wake.notify_one();
}

bool AudioNotificationThread::isCurrent() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->id == std::this_thread::get_id();
}

void AudioNotificationThread::stop() {
    std::thread thread;
    bool fromInside;
    {
        // Dropped jobs are destroyed after the lock is let go: they may hold the last
        // reference to an owner whose destructor stops this thread again.
        std::deque<std::function<void()>> dropped;
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->jobs);
        state_->wake.notify_one();
        if (!state_->thread.joinable()) return;
        fromInside = state_->id == std::this_thread::get_id();
        thread = std::move(state_->thread);
    }
    if (fromInside)
        thread.detach();
    else
        thread.join();
}

void AudioNotificationThread::run(const std::shared_ptr<State> &state,
                                  const std::function<void()> &onStart,
                                  const std::function<void()> &onStop) {
    if (onStart) onStart();
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
            if (state->stopping) break;
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        job();
    }
    if (onStop) onStop();
}

} // namespace sonvane
