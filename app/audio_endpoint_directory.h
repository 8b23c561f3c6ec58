// The machine's active audio output endpoints, which of them is the default output, and the
// default endpoint's volume control. The directory watches the platform for endpoint and
// volume changes, rebuilds its list on the platform's notification threads and then calls
// the owner's change handler with the change kind (never with a lock held).
#pragma once

#include "app/audio_endpoint.h"
#include "app/audio_endpoint_volume.h"
#include "app/audio_platform.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sonvane {

class NotificationClientImplementation2;
class AudioEndpointVolumeNotificationImplementation;

class AudioEndpointDirectory {
  public:
    static constexpr int kChangeListed = 0;    // once, at the end of construction
    static constexpr int kChangeEndpoints = 1; // an endpoint or the default endpoint changed
    static constexpr int kChangeVolume = 2;    // volume or mute of the default endpoint changed

    using ChangeHandler = std::function<void(int kind)>;

    // Lists the endpoints of the machine's audio service and calls onChange with kind 0.
    // Raises AudioPlatformError when the platform cannot be reached.
    explicit AudioEndpointDirectory(ChangeHandler onChange);
    AudioEndpointDirectory(std::shared_ptr<AudioPlatform> platform, ChangeHandler onChange);
    ~AudioEndpointDirectory();
    AudioEndpointDirectory(const AudioEndpointDirectory &) = delete;
    AudioEndpointDirectory &operator=(const AudioEndpointDirectory &) = delete;

    // Rebuilds the list and moves the volume notification to the current default endpoint.
    // On failure the list keeps its previous content.
    void refresh();
    // The list as of the latest successful rebuild, in the platform's order.
    std::vector<AudioEndpoint> endpoints() const;
    // Asks the platform afresh for the default endpoint's volume control.
    AudioEndpointVolume defaultEndpointVolume() const;
    // The list follows when the platform reports the new default.
    void setDefaultEndpoint(const std::u16string &id);
    // Unregisters from the platform and empties the list; the destructor does it too.
    void shutdown();
    std::string comErrorText(AudioResult code) const;

  private:
    friend class NotificationClientImplementation2;
    friend class AudioEndpointVolumeNotificationImplementation;

    AudioResult rebuild(std::shared_ptr<AudioPlatformVolume> *replaced);
    void refreshAfterNotification(int kind);
    [[noreturn]] void raise(AudioResult code) const;
    void check(AudioResult code) const {
        if (audioFailed(code)) raise(code);
    }

    std::shared_ptr<AudioPlatform> platform_;
    ChangeHandler onChange_;
    std::unique_ptr<NotificationClientImplementation2> endpointClient_;
    std::unique_ptr<AudioEndpointVolumeNotificationImplementation> volumeClient_;

    // Serialises rebuilds; guards the registration state below.
    std::recursive_mutex rebuildMutex_;
    std::shared_ptr<AudioPlatformVolume> registeredVolume_;
    bool clientRegistered_ = false;
    bool stopped_ = false;

    // Guards the list alone, so that readers never wait for platform calls.
    mutable std::recursive_mutex listMutex_;
    std::vector<AudioEndpoint> list_;
};

} // namespace sonvane
