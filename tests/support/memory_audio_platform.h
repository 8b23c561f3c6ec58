// An audio platform held in memory, for unit tests of the audio directory's logic. A test
// sets the endpoints and the default, makes chosen calls fail, and delivers notifications on
// whatever thread calls notify*() (synchronously: the directory has rebuilt when it returns).
// Like Core Audio, setting the default through the policy object reports a default change,
// and setting volume or mute reports a volume notification to the registered sinks.
#pragma once

#include "app/audio_platform.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class MemoryAudioPlatform final : public sonvane::AudioPlatform {
  public:
    struct Endpoint {
        std::u16string id;
        std::u16string friendlyName;
        std::u16string description;
        float volume = 0.5f;
        bool muted = false;
    };

    enum class Call {
        InitializeThread,
        CreateDeviceEnumerator,
        RegisterEndpointNotification,
        EnumAudioEndpoints,
        GetCount,
        Item,
        GetDefaultAudioEndpoint,
        GetId,
        GetState,
        GetProperty,
        ActivateVolume,
        RegisterControlChangeNotify,
        CreatePolicyConfig,
        SetDefaultEndpoint,
        GetMasterVolume,
        SetMasterVolume,
        GetMute,
        SetMute,
    };

    // The fixed values the directory passed last.
    struct Arguments {
        int enumFlow = -1;
        std::uint32_t enumStateMask = 0;
        int defaultFlow = -1;
        int defaultRole = -1;
        int policyRole = -1;
    };

    MemoryAudioPlatform();

    // State changes; none of them notifies.
    void setEndpoints(std::vector<Endpoint> endpoints);
    void setDefault(const std::u16string &id); // empty: no default endpoint
    std::u16string defaultId() const;
    Endpoint endpoint(const std::u16string &id) const;
    void setErrorText(sonvane::AudioResult code, const std::u16string &text);
    // Every later call of that kind fails with the code, until clearFailures().
    void failCall(Call call, sonvane::AudioResult code);
    void clearFailures();

    // Notifications, delivered on the calling thread.
    void notifyDefaultDeviceChanged();
    void notifyDeviceAdded(const std::u16string &id);
    void notifyDeviceRemoved(const std::u16string &id);
    void notifyDeviceStateChanged(const std::u16string &id, std::uint32_t state);
    void notifyPropertyValueChanged(const std::u16string &id);
    // The results the sinks registered on that endpoint's volume returned.
    std::vector<sonvane::AudioResult> notifyVolume(const std::u16string &id, bool withData);

    // What the directory left registered, and how it used the platform.
    int endpointSinkCount() const;
    int volumeSinkCount(const std::u16string &id) const;
    int initializedThreads() const; // successful initializeThread calls not yet balanced
    Arguments arguments() const;

    // sonvane::AudioPlatform
    sonvane::AudioResult initializeThread() override;
    void uninitializeThread() override;
    sonvane::AudioResult createDeviceEnumerator() override;
    sonvane::AudioResult
    registerEndpointNotificationCallback(sonvane::AudioEndpointNotificationSink *sink) override;
    sonvane::AudioResult
    unregisterEndpointNotificationCallback(sonvane::AudioEndpointNotificationSink *sink) override;
    sonvane::AudioResult
    enumAudioEndpoints(int flow, std::uint32_t stateMask,
                       std::unique_ptr<sonvane::AudioPlatformDeviceCollection> *out) override;
    sonvane::AudioResult
    getDefaultAudioEndpoint(int flow, int role,
                            std::unique_ptr<sonvane::AudioPlatformDevice> *out) override;
    sonvane::AudioResult
    createPolicyConfig(std::unique_ptr<sonvane::AudioPlatformPolicyConfig> *out) override;
    std::optional<std::u16string> systemErrorText(sonvane::AudioResult code) override;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

} // namespace testsupport
