/*
 * Answers the audio platform's calls from a PulseAudio server through one shared PulseAudioCore.
 * createDeviceEnumerator has to succeed first; until then the calls that list endpoints, fetch the
 * default one, register listeners or create the policy config return kAudioErrorFail. Requests go
 * from a platform, device or volume object to the core's connection and block until the answer is
 * in. Events travel the other way: the connection's loop thread queues them, and the worker thread
 * compares them with the last known sinks and default before it calls the listeners.
 */
#include "app/posix/audio_platform_pulse.h"

#include "app/audio_com_error.h"
#include "app/audio_notification_thread.h"
#include "app/audio_subscribers.h"
#include "app/audio_text.h"
#include "app/posix/audio_pulse_connection.h"
#include "app/posix/audio_pulse_result.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

namespace sonvane {

namespace {

// Averages the channels and scales by PA_VOLUME_NORM, the 100 % mark: channels at 65536 and 32768
// average 49152, which gives 0.75. Pulse allows amplification above 100 %, which is reported as
// 1.0; an invalid volume counts as 0.0.
float volumeScalar(const pa_cvolume &volume) {
    if (!pa_cvolume_valid(&volume)) return 0.0f;
    float level = static_cast<float>(pa_cvolume_avg(&volume)) / static_cast<float>(PA_VOLUME_NORM);
    return level < 0.0f ? 0.0f : level > 1.0f ? 1.0f : level;
}

// The connection, the registered sinks and the thread that turns server events into
// notifications. Devices and volume controls share it, so that what the directory hands out
// stays usable on its own.
class PulseAudioCore : public std::enable_shared_from_this<PulseAudioCore> {
  public:
    PulseConnection connection;
    // All endpoint listeners are filed under the one key "", since they hear about every sink.
    AudioSubscribers<AudioEndpointNotificationSink> endpointSinks;
    AudioSubscribers<AudioVolumeNotificationSink> volumeSinks; // under the sink name

    // The handler goes first because it posts to worker_ through a raw this: once it is cleared,
    // the loop thread can queue nothing more on a worker that is stopping.
    ~PulseAudioCore() {
        connection.clearEventHandler();
        worker_.stop();
    }

    // The core must already be owned by a shared_ptr, otherwise weak_from_this gives an empty
    // pointer and every event is dropped. Connecting, which includes subscribing, comes before the
    // lists are read, so that a change made in between still arrives as an event.
    AudioResult start(const std::string &server) {
        std::weak_ptr<PulseAudioCore> weak = weak_from_this();
        AudioResult result = connection.connect(
            server, [this, weak](pa_subscription_event_type_t type, std::uint32_t index) {
                // Only queued here: handling an event makes blocking requests, and their answers
                // are delivered by the very loop thread this runs on. The weak pointer keeps
                // queued events from prolonging the core's life.
                worker_.post([weak, type, index] {
                    if (auto core = weak.lock()) core->handleEvent(type, index);
                });
            });
        if (audioFailed(result)) return result;
        // What the events are compared with: a volume event only counts when volume or
        // mute really differ, a server event only when the default sink changed.
        std::vector<PulseSinkInfo> sinks;
        std::string defaultSink;
        if (audioFailed(result = connection.sinks(&sinks))) return result;
        if (audioFailed(result = connection.defaultSinkName(&defaultSink))) return result;
        std::lock_guard<std::mutex> guard(stateMutex_);
        // emplace leaves an entry alone that the worker has stored from an event in the meantime,
        // as that one may be newer than this list.
        for (PulseSinkInfo &sink : sinks) known_.emplace(sink.index, std::move(sink));
        knownDefault_ = defaultSink;
        return kAudioOk;
    }

  private:
    void handleEvent(pa_subscription_event_type_t type, std::uint32_t index);
    void handleServerChange();
    void handleSinkChange(std::uint32_t index);

    // Guards known_ and knownDefault_, which start() fills on the caller's thread while the worker
    // may already be handling events. It is never held during a server request or a listener call,
    // so neither can block the other side.
    std::mutex stateMutex_;
    // Last seen state of each sink under the server's index, because events carry an index and no
    // name.
    std::map<std::uint32_t, PulseSinkInfo> known_;
    std::string knownDefault_;
    AudioNotificationThread worker_;
};

// Runs on the worker thread. The type packs two values: the low bits tell what the event is about,
// the higher ones what happened to it. A removed sink arrives as 0x20 (sink 0x00, remove 0x20), a
// server change as 0x17.
void PulseAudioCore::handleEvent(pa_subscription_event_type_t type, std::uint32_t index) {
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        handleServerChange();
    } else if (facility != PA_SUBSCRIPTION_EVENT_SINK) {
        return;
    } else if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        // The server can no longer be asked about a removed sink, so its name has to come from
        // known_ before the entry is erased.
        std::string name;
        {
            std::lock_guard<std::mutex> guard(stateMutex_);
            auto it = known_.find(index);
            if (it != known_.end()) {
                name = it->second.name;
                known_.erase(it);
            }
        }
        const std::u16string id = audioTextFromUtf8(name);
        endpointSinks.forEach(
            "", [&](AudioEndpointNotificationSink *sink) { sink->onDeviceRemoved(id); });
    } else if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
        PulseSinkInfo info;
        // Gone again already: its removal event follows.
        if (audioFailed(connection.sinkByIndex(index, &info))) return;
        {
            std::lock_guard<std::mutex> guard(stateMutex_);
            // Assigned rather than emplaced: the sink may be listed already from start(), and this
            // answer is the later one. With the entry in place, the sink's next change has
            // something to be compared with.
            known_[index] = info;
        }
        const std::u16string id = audioTextFromUtf8(info.name);
        endpointSinks.forEach(
            "", [&](AudioEndpointNotificationSink *sink) { sink->onDeviceAdded(id); });
    } else {
        handleSinkChange(index);
    }
}

// Server events do not say what changed, so the default's name is fetched and compared. If the
// request fails, knownDefault_ stays as it was and the next server event is compared with the old
// name.
void PulseAudioCore::handleServerChange() {
    std::string name;
    if (audioFailed(connection.defaultSinkName(&name))) return;
    {
        std::lock_guard<std::mutex> guard(stateMutex_);
        if (name == knownDefault_) return;
        knownDefault_ = name;
    }
    const std::u16string id = audioTextFromUtf8(name);
    endpointSinks.forEach("", [&](AudioEndpointNotificationSink *sink) {
        // One notification per change, under the multimedia role only, since the server keeps no
        // separate default for other roles.
        sink->onDefaultDeviceChanged(kAudioFlowRender, kAudioRoleMultimedia, id);
    });
}

// A sink changes for many reasons (it starts or stops playing, its latency moves); only a
// volume or mute change is a volume notification.
void PulseAudioCore::handleSinkChange(std::uint32_t index) {
    PulseSinkInfo info;
    if (audioFailed(connection.sinkByIndex(index, &info))) return;
    PulseSinkInfo previous;
    bool known;
    {
        std::lock_guard<std::mutex> guard(stateMutex_);
        auto it = known_.find(index);
        known = it != known_.end();
        if (known) previous = it->second;
        // Stored whether or not anything of interest changed, so that the next event is measured
        // against this state and not an older one.
        known_[index] = info;
    }
    // First sight of this index: there is nothing to compare with, so the state just stored serves
    // as the baseline and no listener is called.
    if (!known) return;
    // Compares channel by channel, not the average: a shift from 40/60 to 60/40 is still reported
    // although masterVolume stays at 0.5.
    if (!pa_cvolume_equal(&previous.volume, &info.volume) || previous.mute != info.mute) {
        // Lives on this stack frame, so a listener must copy what it wants to keep beyond
        // onNotify.
        AudioVolumeNotificationData data;
        data.muted = info.mute;
        data.masterVolume = volumeScalar(info.volume);
        volumeSinks.forEach(info.name,
                            [&](AudioVolumeNotificationSink *sink) { sink->onNotify(&data); });
    }
    // The description is what getProperty returns as the friendly name, hence the property named
    // here.
    if (previous.description != info.description) {
        const std::u16string id = audioTextFromUtf8(info.name);
        endpointSinks.forEach("", [&](AudioEndpointNotificationSink *sink) {
            sink->onPropertyValueChanged(
                id, static_cast<std::uint32_t>(AudioDeviceProperty::FriendlyName));
        });
    }
}

// Controls one sink by name. The current volume and mute are asked from the server on each call,
// not taken from known_, so they do not depend on how far the worker has got with the events.
class PulseVolume final : public AudioPlatformVolume {
  public:
    PulseVolume(std::shared_ptr<PulseAudioCore> core, std::string sink, std::uint8_t channels)
        : core_(std::move(core)), sink_(std::move(sink)), channels_(channels) {}
    // Withdraws the registrations still open, since the core can outlive this control and would go
    // on calling listeners registered through it.
    ~PulseVolume() override {
        for (AudioVolumeNotificationSink *sink : registered_)
            core_->volumeSinks.remove(sink_, sink);
    }

    AudioResult registerControlChangeNotify(AudioVolumeNotificationSink *sink) override {
        if (sink == nullptr) return kAudioErrorPointer;
        std::lock_guard<std::mutex> guard(mutex_);
        core_->volumeSinks.add(sink_, sink);
        registered_.push_back(sink);
        return kAudioOk;
    }

    // Accepts only listeners registered through this very control: one registered through another
    // control of the same sink gives kAudioErrorInvalidArg.
    AudioResult unregisterControlChangeNotify(AudioVolumeNotificationSink *sink) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            auto it = std::find(registered_.begin(), registered_.end(), sink);
            if (it == registered_.end()) return kAudioErrorInvalidArg;
            registered_.erase(it);
        }
        core_->volumeSinks.remove(sink_, sink);
        return kAudioOk;
    }

    AudioResult getMasterVolumeLevelScalar(float *level) override {
        PulseSinkInfo info;
        AudioResult result = core_->connection.sinkByName(sink_, &info);
        if (audioFailed(result)) return result;
        *level = volumeScalar(info.volume);
        return kAudioOk;
    }

    AudioResult setMasterVolumeLevelScalar(float level) override {
        // Written as a negated range test so that NaN, for which every comparison is false, is
        // rejected too.
        if (!(level >= 0.0f && level <= 1.0f)) return kAudioErrorInvalidArg;
        // Scales to Pulse units: 0.5 becomes 32768. pa_cvolume_set then gives every channel this
        // same value, so a left-right balance is evened out.
        const auto value = static_cast<pa_volume_t>(std::lround(level * PA_VOLUME_NORM));
        pa_cvolume volume;
        // The channel count seen at activation saves a request; should the sink have
        // changed its channels since, the server refuses and the count is asked afresh.
        const std::uint8_t known = channels_.load();
        if (known > 0) {
            pa_cvolume_set(&volume, known, value);
            AudioResult result = core_->connection.setSinkVolume(sink_, volume);
            // Only the server's "invalid" answer leads on to the second attempt; success and all
            // other errors are returned at once.
            if (result != audioResultFromPulse(PA_ERR_INVALID)) return result;
        }
        PulseSinkInfo info;
        AudioResult result = core_->connection.sinkByName(sink_, &info);
        if (audioFailed(result)) return result;
        // Remembered, so that the next call gets by with a single request again.
        channels_ = info.volume.channels;
        // pa_cvolume_set requires at least one channel, hence the 1 for a sink that reports none.
        pa_cvolume_set(&volume, info.volume.channels > 0 ? info.volume.channels : 1, value);
        return core_->connection.setSinkVolume(sink_, volume);
    }

    AudioResult getMute(bool *muted) override {
        PulseSinkInfo info;
        AudioResult result = core_->connection.sinkByName(sink_, &info);
        if (audioFailed(result)) return result;
        *muted = info.mute;
        return kAudioOk;
    }

    AudioResult setMute(bool muted) override { return core_->connection.setSinkMute(sink_, muted); }

  private:
    std::shared_ptr<PulseAudioCore> core_;
    std::string sink_;
    // Atomic because setMasterVolumeLevelScalar reads and updates it without taking mutex_, which
    // guards registered_ alone.
    std::atomic<std::uint8_t> channels_;
    std::mutex mutex_;
    // Not owned: a listener has to stay alive until it is unregistered or this control is
    // destroyed.
    std::vector<AudioVolumeNotificationSink *> registered_;
};

// A sink as it was when it was looked up. Id and name come from that copy without a request, so a
// later change of description shows only on a device fetched anew.
class PulseDevice final : public AudioPlatformDevice {
  public:
    PulseDevice(std::shared_ptr<PulseAudioCore> core, PulseSinkInfo info)
        : core_(std::move(core)), info_(std::move(info)) {}

    AudioResult getId(std::u16string *id) override {
        *id = audioTextFromUtf8(info_.name);
        return kAudioOk;
    }
    // The server lists no unplugged or disabled endpoints of its own as such, so each device
    // handed out counts as active.
    AudioResult getState(std::uint32_t *state) override {
        *state = kAudioStateActive;
        return kAudioOk;
    }
    AudioResult getProperty(AudioDeviceProperty, std::u16string *value) override {
        *value = audioTextFromUtf8(info_.description);
        return kAudioOk;
    }
    // Each call creates a separate control with its own list of registrations; the channel count
    // from the lookup spares it a first query.
    AudioResult activateVolume(AudioActivation,
                               std::shared_ptr<AudioPlatformVolume> *volume) override {
        *volume = std::make_shared<PulseVolume>(core_, info_.name, info_.volume.channels);
        return kAudioOk;
    }

  private:
    std::shared_ptr<PulseAudioCore> core_;
    PulseSinkInfo info_;
};

// A fixed list taken at enumeration: indexes stay valid while sinks come and go on the server.
// Devices get their own copy of the entry and may outlive the collection.
class PulseDeviceCollection final : public AudioPlatformDeviceCollection {
  public:
    PulseDeviceCollection(std::shared_ptr<PulseAudioCore> core, std::vector<PulseSinkInfo> sinks)
        : core_(std::move(core)), sinks_(std::move(sinks)) {}

    AudioResult getCount(std::uint32_t *count) override {
        *count = static_cast<std::uint32_t>(sinks_.size());
        return kAudioOk;
    }
    AudioResult item(std::uint32_t index, std::unique_ptr<AudioPlatformDevice> *device) override {
        if (index >= sinks_.size()) return kAudioErrorInvalidArg;
        *device = std::make_unique<PulseDevice>(core_, sinks_[index]);
        return kAudioOk;
    }

  private:
    std::shared_ptr<PulseAudioCore> core_;
    std::vector<PulseSinkInfo> sinks_;
};

class PulsePolicyConfig final : public AudioPlatformPolicyConfig {
  public:
    explicit PulsePolicyConfig(std::shared_ptr<PulseAudioCore> core) : core_(std::move(core)) {}
    // Pulse has one default sink for every role.
    AudioResult setDefaultEndpoint(const std::u16string &id, int) override {
        // The id is the sink name in UTF-16. Success does not call the listeners from here; they
        // hear of the new default through the server event that follows.
        return core_->connection.setDefaultSink(audioTextToUtf8(id));
    }

  private:
    std::shared_ptr<PulseAudioCore> core_;
};

class PulseAudioPlatform final : public AudioPlatform {
  public:
    explicit PulseAudioPlatform(std::string server) : server_(std::move(server)) {}

    // The Pulse client needs no per-thread set-up.
    AudioResult initializeThread() override { return kAudioOk; }
    void uninitializeThread() override {}

    AudioResult createDeviceEnumerator() override {
        // A repeated call keeps the existing core, and with it the connection and the registered
        // listeners.
        if (core_) return kAudioOk;
        auto core = std::make_shared<PulseAudioCore>();
        AudioResult result = core->start(server_);
        if (audioFailed(result)) return result;
        // Taken over only after start() succeeded: a failed attempt leaves the platform
        // unconnected, and the next call tries again with a fresh core.
        core_ = std::move(core);
        return kAudioOk;
    }

    AudioResult registerEndpointNotificationCallback(AudioEndpointNotificationSink *sink) override {
        if (!core_) return kAudioErrorFail;
        if (sink == nullptr) return kAudioErrorPointer;
        core_->endpointSinks.add("", sink);
        return kAudioOk;
    }

    AudioResult
    unregisterEndpointNotificationCallback(AudioEndpointNotificationSink *sink) override {
        if (!core_) return kAudioErrorFail;
        // A listener that was not registered gives kAudioErrorNotFound.
        return core_->endpointSinks.remove("", sink) ? kAudioOk : kAudioErrorNotFound;
    }

    AudioResult enumAudioEndpoints(int flow, std::uint32_t stateMask,
                                   std::unique_ptr<AudioPlatformDeviceCollection> *out) override {
        if (!core_) return kAudioErrorFail;
        if (flow != kAudioFlowRender) return kAudioErrorInvalidArg;
        std::vector<PulseSinkInfo> sinks;
        // As every device reports itself active, a mask without that bit matches none: the caller
        // gets an empty collection and success, without a request.
        if ((stateMask & kAudioStateActive) != 0) {
            AudioResult result = core_->connection.sinks(&sinks);
            if (audioFailed(result)) return result;
        }
        *out = std::make_unique<PulseDeviceCollection>(core_, std::move(sinks));
        return kAudioOk;
    }

    AudioResult getDefaultAudioEndpoint(int flow, int,
                                        std::unique_ptr<AudioPlatformDevice> *out) override {
        if (!core_) return kAudioErrorFail;
        if (flow != kAudioFlowRender) return kAudioErrorInvalidArg;
        // The server resolves its default itself: one request instead of two.
        PulseSinkInfo info;
        AudioResult result = core_->connection.sinkByName("@DEFAULT_SINK@", &info);
        // No default sink is an expected condition with its own code, kept apart from a failed
        // connection or request.
        if (result == audioResultFromPulse(PA_ERR_NOENTITY)) return kAudioErrorNotFound;
        if (audioFailed(result)) return result;
        *out = std::make_unique<PulseDevice>(core_, std::move(info));
        return kAudioOk;
    }

    AudioResult createPolicyConfig(std::unique_ptr<AudioPlatformPolicyConfig> *out) override {
        if (!core_) return kAudioErrorFail;
        *out = std::make_unique<PulsePolicyConfig>(core_);
        return kAudioOk;
    }

    std::optional<std::u16string> systemErrorText(AudioResult code) override {
        return audioSystemErrorText(code);
    }

  private:
    std::string server_;
    std::shared_ptr<PulseAudioCore> core_;
};

} // namespace

// Nothing is contacted yet: the server string is only stored until createDeviceEnumerator connects
// with it.
std::shared_ptr<AudioPlatform> createPulseAudioPlatform(const std::string &server) {
    return std::make_shared<PulseAudioPlatform>(server);
}

std::shared_ptr<AudioPlatform> createSystemAudioPlatform() {
    return createPulseAudioPlatform("");
}

} // namespace sonvane
