// The directory's two notification objects. The directory owns them and they refer back to
// it; their lifetime is the directory's, not a reference count.
#pragma once

#include "app/audio_platform.h"

namespace sonvane {

class AudioEndpointDirectory;

class NotificationClientImplementation2 final : public AudioEndpointNotificationSink {
  public:
    explicit NotificationClientImplementation2(AudioEndpointDirectory &directory)
        : directory_(directory) {}

    AudioResult onDeviceStateChanged(const std::u16string &id, std::uint32_t state) override;
    AudioResult onDeviceAdded(const std::u16string &id) override;
    AudioResult onDeviceRemoved(const std::u16string &id) override;
    AudioResult onDefaultDeviceChanged(int flow, int role, const std::u16string &id) override;
    AudioResult onPropertyValueChanged(const std::u16string &id, std::uint32_t propertyId) override;

  private:
    AudioEndpointDirectory &directory_;
};

class AudioEndpointVolumeNotificationImplementation final : public AudioVolumeNotificationSink {
  public:
    explicit AudioEndpointVolumeNotificationImplementation(AudioEndpointDirectory &directory)
        : directory_(directory) {}

    AudioResult onNotify(const AudioVolumeNotificationData *data) override;

  private:
    AudioEndpointDirectory &directory_;
};

} // namespace sonvane
