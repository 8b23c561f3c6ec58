// A thread of the audio platform that runs queued jobs one after another: the platforms hand
// their notifications to it, so that the directory rebuilds its list off the audio library's
// own threads (which must not block on it) and in the order the changes happened.
#pragma once

#include <functional>
#include <memory>

namespace sonvane {

class AudioNotificationThread {
  public:
    // onStart and onStop run on the thread itself, before the first and after the last job.
    explicit AudioNotificationThread(std::function<void()> onStart = {},
                                     std::function<void()> onStop = {});
    ~AudioNotificationThread();
    AudioNotificationThread(const AudioNotificationThread &) = delete;
    AudioNotificationThread &operator=(const AudioNotificationThread &) = delete;

    void post(std::function<void()> job);
    bool isCurrent() const;
    // Drops the jobs not yet started and ends the thread after the running one. From the
    // thread itself it returns at once and the thread ends when its job returns.
    void stop();

  private:
    struct State;
    static void run(const std::shared_ptr<State> &state, const std::function<void()> &onStart,
                    const std::function<void()> &onStop);
    std::shared_ptr<State> state_;
};

} // namespace sonvane
