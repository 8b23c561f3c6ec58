// The operations the audio endpoint directory needs from the machine's audio service, shaped
// after Windows Core Audio: result codes are HRESULT values, texts are UTF-16 units, and each
// call stands for one platform call (or one short fixed sequence of them). Core Audio, the
// PulseAudio client and an in-memory platform for tests implement it.
//
// Notification sinks are called on threads of the platform. After an unregister call returns,
// the platform starts no new call on that sink and none is still running, except one on the
// calling thread itself: the owner may destroy the sink then.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace sonvane {

using AudioResult = std::int32_t;

constexpr AudioResult audioResultFromBits(std::uint32_t bits) {
    return static_cast<AudioResult>(bits);
}
constexpr bool audioFailed(AudioResult result) {
    return result < 0;
}

inline constexpr AudioResult kAudioOk = 0;
inline constexpr AudioResult kAudioFalse = 1;
inline constexpr AudioResult kAudioErrorNotImplemented = audioResultFromBits(0x80004001u);
inline constexpr AudioResult kAudioErrorNoInterface = audioResultFromBits(0x80004002u);
inline constexpr AudioResult kAudioErrorPointer = audioResultFromBits(0x80004003u);
inline constexpr AudioResult kAudioErrorFail = audioResultFromBits(0x80004005u);
inline constexpr AudioResult kAudioErrorOutOfMemory = audioResultFromBits(0x8007000Eu);
inline constexpr AudioResult kAudioErrorInvalidArg = audioResultFromBits(0x80070057u);
inline constexpr AudioResult kAudioErrorInsufficientBuffer = audioResultFromBits(0x8007007Au);
inline constexpr AudioResult kAudioErrorNotFound = audioResultFromBits(0x80070490u);
inline constexpr AudioResult kAudioErrorTimeout = audioResultFromBits(0x800705B4u);
inline constexpr AudioResult kAudioErrorClassNotRegistered = audioResultFromBits(0x80040154u);

// The platform's own numbers for the fixed choices of the directory.
inline constexpr int kAudioFlowRender = 0;            // eRender
inline constexpr std::uint32_t kAudioStateActive = 1; // DEVICE_STATE_ACTIVE
inline constexpr int kAudioRoleMultimedia = 1;        // eMultimedia

// Property ids of the two device keys read (both share the PKEY_Device_* format id).
enum class AudioDeviceProperty : std::uint32_t { DeviceDesc = 2, FriendlyName = 14 };

// Property values are converted into a buffer of this many UTF-16 units, terminator included.
inline constexpr std::size_t kAudioPropertyBufferUnits = 128;

enum class AudioActivation { AllContexts, InProcServer };

struct AudioVolumeNotificationData {
    bool muted = false;
    float masterVolume = 0.0f;
};

class AudioEndpointNotificationSink {
  public:
    virtual AudioResult onDeviceStateChanged(const std::u16string &id, std::uint32_t state) = 0;
    virtual AudioResult onDeviceAdded(const std::u16string &id) = 0;
    virtual AudioResult onDeviceRemoved(const std::u16string &id) = 0;
    virtual AudioResult onDefaultDeviceChanged(int flow, int role, const std::u16string &id) = 0;
    virtual AudioResult onPropertyValueChanged(const std::u16string &id,
                                               std::uint32_t propertyId) = 0;

  protected:
    ~AudioEndpointNotificationSink() = default;
};

class AudioVolumeNotificationSink {
  public:
    // data is null when the platform delivers no notification data.
    virtual AudioResult onNotify(const AudioVolumeNotificationData *data) = 0;

  protected:
    ~AudioVolumeNotificationSink() = default;
};

// IAudioEndpointVolume. Levels are scalars 0.0 .. 1.0; no event context is passed.
class AudioPlatformVolume {
  public:
    virtual ~AudioPlatformVolume() = default;
    virtual AudioResult registerControlChangeNotify(AudioVolumeNotificationSink *sink) = 0;
    virtual AudioResult unregisterControlChangeNotify(AudioVolumeNotificationSink *sink) = 0;
    virtual AudioResult getMasterVolumeLevelScalar(float *level) = 0;
    virtual AudioResult setMasterVolumeLevelScalar(float level) = 0;
    virtual AudioResult getMute(bool *muted) = 0;
    virtual AudioResult setMute(bool muted) = 0;
};

// IMMDevice with its property store.
class AudioPlatformDevice {
  public:
    virtual ~AudioPlatformDevice() = default;
    virtual AudioResult getId(std::u16string *id) = 0;
    virtual AudioResult getState(std::uint32_t *state) = 0;
    // OpenPropertyStore for reading, GetValue and the conversion to text through a buffer of
    // kAudioPropertyBufferUnits. A value that does not fit gives kAudioErrorInsufficientBuffer
    // together with what did fit.
    virtual AudioResult getProperty(AudioDeviceProperty key, std::u16string *value) = 0;
    virtual AudioResult activateVolume(AudioActivation context,
                                       std::shared_ptr<AudioPlatformVolume> *volume) = 0;
};

// IMMDeviceCollection.
class AudioPlatformDeviceCollection {
  public:
    virtual ~AudioPlatformDeviceCollection() = default;
    virtual AudioResult getCount(std::uint32_t *count) = 0;
    virtual AudioResult item(std::uint32_t index, std::unique_ptr<AudioPlatformDevice> *device) = 0;
};

// The policy-configuration interface, reached by creating the system's object and running it.
class AudioPlatformPolicyConfig {
  public:
    virtual ~AudioPlatformPolicyConfig() = default;
    virtual AudioResult setDefaultEndpoint(const std::u16string &id, int role) = 0;
};

class AudioPlatform {
  public:
    virtual ~AudioPlatform() = default;
    // CoInitializeEx for a single-threaded apartment on the calling thread; a successful call
    // (also kAudioFalse) is balanced by uninitializeThread.
    virtual AudioResult initializeThread() = 0;
    virtual void uninitializeThread() = 0;
    // The device enumerator, created once.
    virtual AudioResult createDeviceEnumerator() = 0;
    virtual AudioResult registerEndpointNotificationCallback(AudioEndpointNotificationSink *) = 0;
    virtual AudioResult unregisterEndpointNotificationCallback(AudioEndpointNotificationSink *) = 0;
    virtual AudioResult
    enumAudioEndpoints(int flow, std::uint32_t stateMask,
                       std::unique_ptr<AudioPlatformDeviceCollection> *collection) = 0;
    // kAudioErrorNotFound when there is no default endpoint for that flow and role.
    virtual AudioResult getDefaultAudioEndpoint(int flow, int role,
                                                std::unique_ptr<AudioPlatformDevice> *device) = 0;
    // Creates the policy-configuration object, runs it and queries its interface; the code is
    // that of the first step that failed.
    virtual AudioResult createPolicyConfig(std::unique_ptr<AudioPlatformPolicyConfig> *config) = 0;
    // The system's message for a result code, or none.
    virtual std::optional<std::u16string> systemErrorText(AudioResult code) = 0;
};

// The machine's own audio service: Core Audio on Windows, the PulseAudio server (or PipeWire's
// Pulse server) named by the environment elsewhere.
std::shared_ptr<AudioPlatform> createSystemAudioPlatform();

} // namespace sonvane
