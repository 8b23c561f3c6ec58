#include "app/audio_endpoint_directory.h"

#include "app/audio_com_error.h"
#include "app/audio_notification_clients.h"

namespace sonvane {

namespace {

// Every thread that rebuilds the list initialises the component model for itself; the
// result does not matter (a notification thread may already live in another apartment), but
// a successful call is balanced so that no borrowed thread keeps the apartment.
class ThreadInitialization {
  public:
    explicit ThreadInitialization(AudioPlatform &platform)
        : platform_(platform), initialized_(!audioFailed(platform.initializeThread())) {}
    ~ThreadInitialization() {
        if (initialized_) platform_.uninitializeThread();
    }
    ThreadInitialization(const ThreadInitialization &) = delete;
    ThreadInitialization &operator=(const ThreadInitialization &) = delete;

  private:
    AudioPlatform &platform_;
    bool initialized_;
};

// A value longer than the conversion buffer is cut to what fits, rather than failing the
// whole listing over one long name; a surrogate pair is never split.
AudioResult readProperty(AudioPlatformDevice &device, AudioDeviceProperty key,
                         std::u16string *value) {
    AudioResult result = device.getProperty(key, value);
    if (result == kAudioErrorInsufficientBuffer) result = kAudioOk;
    if (audioFailed(result)) return result;
    if (value->size() > kAudioPropertyBufferUnits - 1) value->resize(kAudioPropertyBufferUnits - 1);
    // The conversion may have cut a surrogate pair in half.
    if (!value->empty() && value->back() >= 0xD800 && value->back() <= 0xDBFF) value->pop_back();
    return kAudioOk;
}

} // namespace

AudioEndpointDirectory::AudioEndpointDirectory(ChangeHandler onChange)
    : AudioEndpointDirectory(createSystemAudioPlatform(), std::move(onChange)) {}

AudioEndpointDirectory::AudioEndpointDirectory(std::shared_ptr<AudioPlatform> platform,
                                               ChangeHandler onChange)
    : platform_(std::move(platform)), onChange_(std::move(onChange)),
      endpointClient_(std::make_unique<NotificationClientImplementation2>(*this)),
      volumeClient_(std::make_unique<AudioEndpointVolumeNotificationImplementation>(*this)) {
    check(platform_->initializeThread());
    check(platform_->createDeviceEnumerator());
    {
        std::lock_guard<std::recursive_mutex> guard(rebuildMutex_);
        clientRegistered_ =
            !audioFailed(platform_->registerEndpointNotificationCallback(endpointClient_.get()));
    }
    try {
        refresh();
    } catch (...) {
        // The platform must not call into a directory that never came to be.
        shutdown();
        throw;
    }
    if (onChange_) onChange_(kChangeListed);
}

AudioEndpointDirectory::~AudioEndpointDirectory() {
    shutdown();
}

void AudioEndpointDirectory::raise(AudioResult code) const {
    throw AudioPlatformError(code, comErrorText(code));
}

std::string AudioEndpointDirectory::comErrorText(AudioResult code) const {
    return sonvane::comErrorText(code, platform_->systemErrorText(code));
}

void AudioEndpointDirectory::refresh() {
    std::shared_ptr<AudioPlatformVolume> replaced;
    AudioResult result;
    {
        std::lock_guard<std::recursive_mutex> guard(rebuildMutex_);
        if (stopped_) return;
        result = rebuild(&replaced);
    }
    // Unregistering waits for a volume notification still running on another thread, and
    // that one may be waiting for the rebuild lock: so this happens after letting go of it.
    if (replaced) replaced->unregisterControlChangeNotify(volumeClient_.get());
    check(result);
}

AudioResult AudioEndpointDirectory::rebuild(std::shared_ptr<AudioPlatformVolume> *replaced) {
    ThreadInitialization apartment(*platform_);

    std::unique_ptr<AudioPlatformDeviceCollection> collection;
    AudioResult result =
        platform_->enumAudioEndpoints(kAudioFlowRender, kAudioStateActive, &collection);
    if (audioFailed(result)) return result;

    // No default endpoint at all (no output is left) is a valid state: nothing is marked.
    std::unique_ptr<AudioPlatformDevice> defaultDevice;
    std::u16string defaultId;
    result =
        platform_->getDefaultAudioEndpoint(kAudioFlowRender, kAudioRoleMultimedia, &defaultDevice);
    if (result == kAudioErrorNotFound) {
        defaultDevice.reset();
    } else if (audioFailed(result)) {
        return result;
    } else if (audioFailed(result = defaultDevice->getId(&defaultId))) {
        return result;
    }

    *replaced = std::move(registeredVolume_);
    if (defaultDevice) {
        std::shared_ptr<AudioPlatformVolume> volume;
        result = defaultDevice->activateVolume(AudioActivation::AllContexts, &volume);
        if (audioFailed(result)) return result;
        result = volume->registerControlChangeNotify(volumeClient_.get());
        if (audioFailed(result)) return result;
        registeredVolume_ = std::move(volume);
    }

    std::uint32_t count = 0;
    if (audioFailed(result = collection->getCount(&count))) return result;
    std::vector<AudioEndpoint> fresh;
    fresh.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::unique_ptr<AudioPlatformDevice> device;
        if (audioFailed(result = collection->item(i, &device))) return result;
        std::uint32_t state = 0;
        if (audioFailed(result = device->getState(&state))) return result;
        AudioEndpoint endpoint;
        if (audioFailed(result = device->getId(&endpoint.id))) return result;
        if (audioFailed(result = readProperty(*device, AudioDeviceProperty::DeviceDesc,
                                              &endpoint.description)))
            return result;
        if (audioFailed(result = readProperty(*device, AudioDeviceProperty::FriendlyName,
                                              &endpoint.friendlyName)))
            return result;
        endpoint.isDefault = defaultDevice != nullptr && endpoint.id == defaultId;
        fresh.push_back(std::move(endpoint));
    }

    std::lock_guard<std::recursive_mutex> guard(listMutex_);
    list_.swap(fresh);
    return kAudioOk;
}

void AudioEndpointDirectory::refreshAfterNotification(int kind) {
    {
        std::lock_guard<std::recursive_mutex> guard(rebuildMutex_);
        if (stopped_) return;
    }
    // A failure here has no caller to reach: the list keeps its previous content and the
    // next notification tries again.
    try {
        refresh();
    } catch (const AudioPlatformError &) {
        return;
    }
    if (onChange_) onChange_(kind);
}

std::vector<AudioEndpoint> AudioEndpointDirectory::endpoints() const {
    std::lock_guard<std::recursive_mutex> guard(listMutex_);
    return list_;
}

AudioEndpointVolume AudioEndpointDirectory::defaultEndpointVolume() const {
    std::unique_ptr<AudioPlatformDevice> device;
    check(platform_->getDefaultAudioEndpoint(kAudioFlowRender, kAudioRoleMultimedia, &device));
    std::shared_ptr<AudioPlatformVolume> volume;
    check(device->activateVolume(AudioActivation::InProcServer, &volume));
    return AudioEndpointVolume(std::move(volume), platform_);
}

void AudioEndpointDirectory::setDefaultEndpoint(const std::u16string &id) {
    std::unique_ptr<AudioPlatformPolicyConfig> config;
    check(platform_->createPolicyConfig(&config));
    check(config->setDefaultEndpoint(id, kAudioRoleMultimedia));
}

void AudioEndpointDirectory::shutdown() {
    std::shared_ptr<AudioPlatformVolume> volume;
    bool unregisterClient;
    {
        std::lock_guard<std::recursive_mutex> guard(rebuildMutex_);
        if (stopped_) return;
        stopped_ = true;
        volume = std::move(registeredVolume_);
        unregisterClient = clientRegistered_;
        clientRegistered_ = false;
    }
    // Outside the rebuild lock: both calls wait for notifications still running elsewhere.
    if (unregisterClient) platform_->unregisterEndpointNotificationCallback(endpointClient_.get());
    if (volume) volume->unregisterControlChangeNotify(volumeClient_.get());
    std::lock_guard<std::recursive_mutex> guard(listMutex_);
    list_.clear();
}

} // namespace sonvane
