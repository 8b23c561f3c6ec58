/*
 * Plays the system's audio endpoints in memory, so that tests can set them up, make chosen calls
 * fail and send notifications. The platform and the objects it hands out share one State through a
 * shared_ptr, which therefore lives as long as the last of them. Calls that can be made to fail
 * ask State for a planned failure first, then work under its mutex. Changes made through a volume
 * or policy object release that mutex before the sinks are told, because a sink may call straight
 * back into the platform.
 */
#include "tests/support/memory_audio_platform.h"

#include "app/audio_subscribers.h"
#include "app/audio_text.h"

#include <algorithm>
#include <map>
#include <mutex>

using namespace sonvane;

namespace testsupport {

namespace {

// What Core Audio reports for a device that has gone away.
const AudioResult kDeviceInvalidated = audioResultFromBits(0x88890004u);

// The subscriber lists take byte strings as keys, so endpoint ids are converted. Sinks for
// endpoint changes belong to no single endpoint and go under the empty key.
std::string keyOf(const std::u16string &id) {
    return audioTextToUtf8(id);
}

} // namespace

struct MemoryAudioPlatform::State {
    // Mutable so that const lookups can lock it. It is not recursive: failure(), find() and the
    // notify methods lock it themselves and must be called without it.
    mutable std::mutex mutex;
    std::vector<Endpoint> endpoints;
    std::u16string defaultId;
    // A planned failure stays in force for each later call of its kind until clearFailures().
    std::map<Call, AudioResult> failures;
    std::map<AudioResult, std::u16string> errorTexts;
    int initializedThreads = 0;
    Arguments arguments;
    AudioSubscribers<AudioEndpointNotificationSink> endpointSinks;
    AudioSubscribers<AudioVolumeNotificationSink> volumeSinks; // under the endpoint id
    // Counted beside the subscriber lists so that tests can check that registrations are given
    // back.
    std::map<std::string, int> volumeSinkCounts;
    int endpointSinkCount = 0;

    // Gives kAudioOk when nothing is planned. Callers ask before they take the mutex, since this
    // locks it too.
    AudioResult failure(Call call) const {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = failures.find(call);
        return it == failures.end() ? kAudioOk : it->second;
    }

    // Copies, so that no lock is held while a sink runs.
    bool find(const std::u16string &id, Endpoint *out) const {
        std::lock_guard<std::mutex> guard(mutex);
        for (const Endpoint &e : endpoints)
            if (e.id == id) {
                *out = e;
                return true;
            }
        // *out is left as it was, which is why endpoint() returns a default Endpoint for an
        // unknown id.
        return false;
    }

    // Sinks are called even when the id is not a known endpoint; the data then holds its default
    // values. The results are collected only for notifyVolume(), while the setters pass null and
    // drop them.
    void notifyVolumeOf(const std::u16string &id, bool withData,
                        std::vector<AudioResult> *results) {
        Endpoint endpoint;
        AudioVolumeNotificationData data;
        if (find(id, &endpoint)) {
            data.muted = endpoint.muted;
            data.masterVolume = endpoint.volume;
        }
        volumeSinks.forEach(keyOf(id), [&](AudioVolumeNotificationSink *sink) {
            AudioResult result = sink->onNotify(withData ? &data : nullptr);
            if (results != nullptr) results->push_back(result);
        });
    }

    // The id is copied in a block of its own so that the mutex is free when the sinks run. Flow
    // and role are fixed, whatever role the policy call was given.
    void notifyDefaultChanged() {
        std::u16string id;
        {
            std::lock_guard<std::mutex> guard(mutex);
            id = defaultId;
        }
        endpointSinks.forEach("", [&](AudioEndpointNotificationSink *sink) {
            sink->onDefaultDeviceChanged(kAudioFlowRender, kAudioRoleMultimedia, id);
        });
    }
};

namespace {

using State = MemoryAudioPlatform::State;
using Call = MemoryAudioPlatform::Call;

// Keeps only the endpoint's id and looks the endpoint up on each call, so it sees later changes
// and reports kDeviceInvalidated once setEndpoints() has dropped it.
class MemoryVolume final : public AudioPlatformVolume {
  public:
    MemoryVolume(std::shared_ptr<State> state, std::u16string id)
        : state_(std::move(state)), id_(std::move(id)) {}
    // Gives back the registrations its user left, so no notification goes to them through this
    // object and the count returns to what it was. forget() leaves registered_ alone, so the loop
    // may run over it.
    ~MemoryVolume() override {
        for (AudioVolumeNotificationSink *sink : registered_) forget(sink);
    }

    AudioResult registerControlChangeNotify(AudioVolumeNotificationSink *sink) override {
        if (AudioResult r = state_->failure(Call::RegisterControlChangeNotify); audioFailed(r))
            return r;
        state_->volumeSinks.add(keyOf(id_), sink);
        {
            // The state's mutex is released before mutex_ is taken. The two are never held
            // together, so there is no lock order to keep.
            std::lock_guard<std::mutex> guard(state_->mutex);
            ++state_->volumeSinkCounts[keyOf(id_)];
        }
        std::lock_guard<std::mutex> guard(mutex_);
        registered_.push_back(sink);
        return kAudioOk;
    }

    // Accepts only sinks registered through this very object; one registered through another
    // volume of the same endpoint is an invalid argument. The entry is erased before forget(), so
    // of two competing calls for one registration only the first reaches the count.
    AudioResult unregisterControlChangeNotify(AudioVolumeNotificationSink *sink) override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            auto it = std::find(registered_.begin(), registered_.end(), sink);
            if (it == registered_.end()) return kAudioErrorInvalidArg;
            registered_.erase(it);
        }
        forget(sink);
        return kAudioOk;
    }

    AudioResult getMasterVolumeLevelScalar(float *level) override {
        if (AudioResult r = state_->failure(Call::GetMasterVolume); audioFailed(r)) return r;
        MemoryAudioPlatform::Endpoint e;
        if (!state_->find(id_, &e)) return kDeviceInvalidated;
        *level = e.volume;
        return kAudioOk;
    }

    AudioResult setMasterVolumeLevelScalar(float level) override {
        if (AudioResult r = state_->failure(Call::SetMasterVolume); audioFailed(r)) return r;
        // Written as a negated range so that NaN is refused as well, since each comparison with it
        // is false. 0 and 1 pass, 1.5 does not.
        if (!(level >= 0.0f && level <= 1.0f)) return kAudioErrorInvalidArg;
        return change([&](MemoryAudioPlatform::Endpoint &e) { e.volume = level; });
    }

    AudioResult getMute(bool *muted) override {
        if (AudioResult r = state_->failure(Call::GetMute); audioFailed(r)) return r;
        MemoryAudioPlatform::Endpoint e;
        if (!state_->find(id_, &e)) return kDeviceInvalidated;
        *muted = e.muted;
        return kAudioOk;
    }

    AudioResult setMute(bool muted) override {
        if (AudioResult r = state_->failure(Call::SetMute); audioFailed(r)) return r;
        return change([&](MemoryAudioPlatform::Endpoint &e) { e.muted = muted; });
    }

  private:
    // Edits the live endpoint under the mutex, where find() would give only a copy. The sinks are
    // told after each successful change, even when the new value equals the old.
    template <typename Fn> AudioResult change(Fn &&fn) {
        {
            std::lock_guard<std::mutex> guard(state_->mutex);
            auto it = std::find_if(state_->endpoints.begin(), state_->endpoints.end(),
                                   [&](const auto &e) { return e.id == id_; });
            if (it == state_->endpoints.end()) return kDeviceInvalidated;
            fn(*it);
        }
        // Must stay outside the block above: notifyVolumeOf() locks the same mutex, and so would a
        // sink that reads the volume.
        state_->notifyVolumeOf(id_, true, nullptr);
        return kAudioOk;
    }

    // The shared half of unregistering, used by the destructor too. It takes the state's mutex, so
    // callers must not hold it. The counter stays in the map at 0.
    void forget(AudioVolumeNotificationSink *sink) {
        state_->volumeSinks.remove(keyOf(id_), sink);
        std::lock_guard<std::mutex> guard(state_->mutex);
        --state_->volumeSinkCounts[keyOf(id_)];
    }

    std::shared_ptr<State> state_;
    std::u16string id_;
    std::mutex mutex_;
    std::vector<AudioVolumeNotificationSink *> registered_;
};

// Holds a copy of the endpoint from when it was handed out, so its id and names stay the same when
// the test replaces the endpoints.
class MemoryDevice final : public AudioPlatformDevice {
  public:
    MemoryDevice(std::shared_ptr<State> state, MemoryAudioPlatform::Endpoint endpoint)
        : state_(std::move(state)), endpoint_(std::move(endpoint)) {}

    AudioResult getId(std::u16string *id) override {
        if (AudioResult r = state_->failure(Call::GetId); audioFailed(r)) return r;
        *id = endpoint_.id;
        return kAudioOk;
    }
    AudioResult getState(std::uint32_t *state) override {
        if (AudioResult r = state_->failure(Call::GetState); audioFailed(r)) return r;
        *state = kAudioStateActive;
        return kAudioOk;
    }
    // Converts the way PropVariantToString does into the fixed buffer.
    AudioResult getProperty(AudioDeviceProperty key, std::u16string *value) override {
        if (AudioResult r = state_->failure(Call::GetProperty); audioFailed(r)) return r;
        *value = key == AudioDeviceProperty::FriendlyName ? endpoint_.friendlyName
                                                          : endpoint_.description;
        // One unit of the buffer is kept for the terminator. A text one unit shorter than the
        // buffer fits whole; a longer one is cut to that length and still handed out, together
        // with the error.
        if (value->size() < kAudioPropertyBufferUnits) return kAudioOk;
        value->resize(kAudioPropertyBufferUnits - 1);
        return kAudioErrorInsufficientBuffer;
    }
    // Each call makes a separate volume with its own list of registrations, though all volumes of
    // one endpoint act on the same values. The activation argument is ignored.
    AudioResult activateVolume(AudioActivation,
                               std::shared_ptr<AudioPlatformVolume> *volume) override {
        if (AudioResult r = state_->failure(Call::ActivateVolume); audioFailed(r)) return r;
        *volume = std::make_shared<MemoryVolume>(state_, endpoint_.id);
        return kAudioOk;
    }

  private:
    std::shared_ptr<State> state_;
    MemoryAudioPlatform::Endpoint endpoint_;
};

// Works on the endpoints copied at enumeration, so the count and the indexes agree even if the
// test changes the endpoints in between.
class MemoryCollection final : public AudioPlatformDeviceCollection {
  public:
    MemoryCollection(std::shared_ptr<State> state,
                     std::vector<MemoryAudioPlatform::Endpoint> endpoints)
        : state_(std::move(state)), endpoints_(std::move(endpoints)) {}

    AudioResult getCount(std::uint32_t *count) override {
        if (AudioResult r = state_->failure(Call::GetCount); audioFailed(r)) return r;
        *count = static_cast<std::uint32_t>(endpoints_.size());
        return kAudioOk;
    }
    AudioResult item(std::uint32_t index, std::unique_ptr<AudioPlatformDevice> *device) override {
        if (AudioResult r = state_->failure(Call::Item); audioFailed(r)) return r;
        if (index >= endpoints_.size()) return kAudioErrorInvalidArg;
        *device = std::make_unique<MemoryDevice>(state_, endpoints_[index]);
        return kAudioOk;
    }

  private:
    std::shared_ptr<State> state_;
    std::vector<MemoryAudioPlatform::Endpoint> endpoints_;
};

// Changes the default as a user would: it checks the id and notifies the sinks, while setDefault()
// on the platform does neither.
class MemoryPolicyConfig final : public AudioPlatformPolicyConfig {
  public:
    explicit MemoryPolicyConfig(std::shared_ptr<State> state) : state_(std::move(state)) {}
    AudioResult setDefaultEndpoint(const std::u16string &id, int role) override {
        if (AudioResult r = state_->failure(Call::SetDefaultEndpoint); audioFailed(r)) return r;
        {
            std::lock_guard<std::mutex> guard(state_->mutex);
            // Recorded before the id is checked, so a test can read the role of a call that failed
            // with kAudioErrorNotFound.
            state_->arguments.policyRole = role;
            bool known = std::any_of(state_->endpoints.begin(), state_->endpoints.end(),
                                     [&](const auto &e) { return e.id == id; });
            if (!known) return kAudioErrorNotFound;
            state_->defaultId = id;
        }
        // Sent once per successful call, outside the mutex, even if the id was the default
        // already.
        state_->notifyDefaultChanged();
        return kAudioOk;
    }

  private:
    std::shared_ptr<State> state_;
};

} // namespace

MemoryAudioPlatform::MemoryAudioPlatform() : state_(std::make_shared<State>()) {}

// Tells no sink. Volumes already handed out meet the new list at their next call, devices and
// collections keep their copies.
void MemoryAudioPlatform::setEndpoints(std::vector<Endpoint> endpoints) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->endpoints = std::move(endpoints);
}

// Takes any id, known or not, without a notification. An empty one means that there is no default.
void MemoryAudioPlatform::setDefault(const std::u16string &id) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->defaultId = id;
}

std::u16string MemoryAudioPlatform::defaultId() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->defaultId;
}

MemoryAudioPlatform::Endpoint MemoryAudioPlatform::endpoint(const std::u16string &id) const {
    Endpoint e;
    state_->find(id, &e);
    return e;
}

void MemoryAudioPlatform::setErrorText(AudioResult code, const std::u16string &text) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->errorTexts[code] = text;
}

// A second plan for the same call replaces the first. A code that does not count as failed lets
// the call go on as usual.
void MemoryAudioPlatform::failCall(Call call, AudioResult code) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->failures[call] = code;
}

void MemoryAudioPlatform::clearFailures() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->failures.clear();
}

// Repeats the notification without a change, for tests of how sinks deal with one that brings
// nothing new.
void MemoryAudioPlatform::notifyDefaultDeviceChanged() {
    state_->notifyDefaultChanged();
}

// Only tells the sinks; the list of endpoints is the test's to change. The same holds for removal
// and state changes.
void MemoryAudioPlatform::notifyDeviceAdded(const std::u16string &id) {
    state_->endpointSinks.forEach(
        "", [&](AudioEndpointNotificationSink *sink) { sink->onDeviceAdded(id); });
}

void MemoryAudioPlatform::notifyDeviceRemoved(const std::u16string &id) {
    state_->endpointSinks.forEach(
        "", [&](AudioEndpointNotificationSink *sink) { sink->onDeviceRemoved(id); });
}

void MemoryAudioPlatform::notifyDeviceStateChanged(const std::u16string &id, std::uint32_t s) {
    state_->endpointSinks.forEach(
        "", [&](AudioEndpointNotificationSink *sink) { sink->onDeviceStateChanged(id, s); });
}

// The changed property is given as the friendly name in each case.
void MemoryAudioPlatform::notifyPropertyValueChanged(const std::u16string &id) {
    state_->endpointSinks.forEach("", [&](AudioEndpointNotificationSink *sink) {
        sink->onPropertyValueChanged(id,
                                     static_cast<std::uint32_t>(AudioDeviceProperty::FriendlyName));
    });
}

// Returns what each sink answered, in the order they were called. Without data the sinks get a
// null pointer, so their handling of it can be tested.
std::vector<AudioResult> MemoryAudioPlatform::notifyVolume(const std::u16string &id,
                                                           bool withData) {
    std::vector<AudioResult> results;
    state_->notifyVolumeOf(id, withData, &results);
    return results;
}

int MemoryAudioPlatform::endpointSinkCount() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->endpointSinkCount;
}

int MemoryAudioPlatform::volumeSinkCount(const std::u16string &id) const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // Looked up with find() because operator[] would add an entry, which a const method cannot do.
    auto it = state_->volumeSinkCounts.find(keyOf(id));
    return it == state_->volumeSinkCounts.end() ? 0 : it->second;
}

int MemoryAudioPlatform::initializedThreads() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->initializedThreads;
}

MemoryAudioPlatform::Arguments MemoryAudioPlatform::arguments() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->arguments;
}

// A failed call is not counted, so a caller must pair uninitializeThread() with successful calls
// only. The counter is back at 0 when the pairs match.
AudioResult MemoryAudioPlatform::initializeThread() {
    if (AudioResult r = state_->failure(Call::InitializeThread); audioFailed(r)) return r;
    std::lock_guard<std::mutex> guard(state_->mutex);
    ++state_->initializedThreads;
    return kAudioOk;
}

void MemoryAudioPlatform::uninitializeThread() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    // There is no lower limit: one call too many shows up as -1.
    --state_->initializedThreads;
}

// Creates nothing, as the platform itself plays the enumerator; the call exists so that its
// failure can be planned.
AudioResult MemoryAudioPlatform::createDeviceEnumerator() {
    return state_->failure(Call::CreateDeviceEnumerator);
}

AudioResult
MemoryAudioPlatform::registerEndpointNotificationCallback(AudioEndpointNotificationSink *sink) {
    if (AudioResult r = state_->failure(Call::RegisterEndpointNotification); audioFailed(r))
        return r;
    // The list is used without the state's mutex here as elsewhere; only the counter needs it.
    state_->endpointSinks.add("", sink);
    std::lock_guard<std::mutex> guard(state_->mutex);
    ++state_->endpointSinkCount;
    return kAudioOk;
}

AudioResult
MemoryAudioPlatform::unregisterEndpointNotificationCallback(AudioEndpointNotificationSink *sink) {
    // An unknown sink is reported before the counter is touched, so the count matches the
    // registrations.
    if (!state_->endpointSinks.remove("", sink)) return kAudioErrorNotFound;
    std::lock_guard<std::mutex> guard(state_->mutex);
    --state_->endpointSinkCount;
    return kAudioOk;
}

AudioResult
MemoryAudioPlatform::enumAudioEndpoints(int flow, std::uint32_t stateMask,
                                        std::unique_ptr<AudioPlatformDeviceCollection> *out) {
    if (AudioResult r = state_->failure(Call::EnumAudioEndpoints); audioFailed(r)) return r;
    std::lock_guard<std::mutex> guard(state_->mutex);
    // Flow and mask are kept for the test to check but filter nothing: the collection gets all
    // endpoints.
    state_->arguments.enumFlow = flow;
    state_->arguments.enumStateMask = stateMask;
    *out = std::make_unique<MemoryCollection>(state_, state_->endpoints);
    return kAudioOk;
}

AudioResult
MemoryAudioPlatform::getDefaultAudioEndpoint(int flow, int role,
                                             std::unique_ptr<AudioPlatformDevice> *out) {
    if (AudioResult r = state_->failure(Call::GetDefaultAudioEndpoint); audioFailed(r)) return r;
    std::lock_guard<std::mutex> guard(state_->mutex);
    // Recorded before the check for a default, so the arguments can be read even when none is
    // found.
    state_->arguments.defaultFlow = flow;
    state_->arguments.defaultRole = role;
    if (state_->defaultId.empty()) return kAudioErrorNotFound;
    // A default that is not among the active endpoints still exists for the platform.
    Endpoint e;
    // Starts with the bare id and takes over the full entry if the list has one. An unlisted
    // default thus yields a device with default names, whose volume calls then report
    // kDeviceInvalidated.
    e.id = state_->defaultId;
    for (const Endpoint &known : state_->endpoints)
        if (known.id == state_->defaultId) e = known;
    *out = std::make_unique<MemoryDevice>(state_, e);
    return kAudioOk;
}

AudioResult
MemoryAudioPlatform::createPolicyConfig(std::unique_ptr<AudioPlatformPolicyConfig> *out) {
    if (AudioResult r = state_->failure(Call::CreatePolicyConfig); audioFailed(r)) return r;
    *out = std::make_unique<MemoryPolicyConfig>(state_);
    return kAudioOk;
}

// No value means that the system knows no text for the code, which differs from a text that was
// set to be empty.
std::optional<std::u16string> MemoryAudioPlatform::systemErrorText(AudioResult code) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    auto it = state_->errorTexts.find(code);
    if (it == state_->errorTexts.end()) return std::nullopt;
    return it->second;
}

} // namespace testsupport
