// One connection to a PulseAudio server (or PipeWire's Pulse server) on a threaded main loop
// of its own, with the few requests the audio platform makes, each waited for. Requests must
// not be made on the main loop's thread; subscription events arrive there.
#pragma once

#include "app/audio_platform.h"

#include <pulse/pulseaudio.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sonvane {

struct PulseSinkInfo {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;
    pa_cvolume volume{};
    bool mute = false;
};

class PulseConnection {
  public:
    // Called on the main loop's thread for every subscribed event.
    using EventHandler =
        std::function<void(pa_subscription_event_type_t type, std::uint32_t index)>;

    PulseConnection() = default;
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // Connects to the server (empty: the one the environment names) and subscribes to sink
    // and server events. Bounded in time.
    AudioResult connect(const std::string &server, EventHandler onEvent);
    // No event handler runs after this returns.
    void clearEventHandler();

    AudioResult sinks(std::vector<PulseSinkInfo> *out);
    AudioResult sinkByName(const std::string &name, PulseSinkInfo *out);
    AudioResult sinkByIndex(std::uint32_t index, PulseSinkInfo *out);
    // An empty name when the server has no default sink.
    AudioResult defaultSinkName(std::string *name);
    AudioResult setDefaultSink(const std::string &name);
    AudioResult setSinkVolume(const std::string &name, const pa_cvolume &volume);
    AudioResult setSinkMute(const std::string &name, bool mute);

  private:
    struct Request;
    AudioResult wait(pa_operation *operation, Request &request);
    AudioResult contextError() const;
    AudioResult readyOrError() const;
    static void onStateChanged(pa_context *context, void *self);
    static void onSubscription(pa_context *context, pa_subscription_event_type_t type,
                               std::uint32_t index, void *self);

    pa_threaded_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    EventHandler onEvent_; // read and written with the main loop locked
};

} // namespace sonvane
