/*
 * Turns platform callbacks into directory rebuilds, run on the calling thread before the callback
 * returns. What changed is not passed on, only the change kind, because the rebuild lists
 * everything afresh. refreshAfterNotification() swallows AudioPlatformError, so kAudioOk goes back
 * even when a rebuild failed.
 */
#include "app/audio_notification_clients.h"

#include "app/audio_endpoint_directory.h"

namespace sonvane {

AudioResult NotificationClientImplementation2::onDeviceStateChanged(const std::u16string &,
                                                                    std::uint32_t) {
    directory_.refreshAfterNotification(AudioEndpointDirectory::kChangeEndpoints);
    return kAudioOk;
}

AudioResult NotificationClientImplementation2::onDeviceAdded(const std::u16string &) {
    directory_.refreshAfterNotification(AudioEndpointDirectory::kChangeEndpoints);
    return kAudioOk;
}

AudioResult NotificationClientImplementation2::onDeviceRemoved(const std::u16string &) {
    directory_.refreshAfterNotification(AudioEndpointDirectory::kChangeEndpoints);
    return kAudioOk;
}

// Flow and role are not filtered: a switch reported separately for three roles rebuilds the list
// three times.
AudioResult NotificationClientImplementation2::onDefaultDeviceChanged(int, int,
                                                                      const std::u16string &) {
    directory_.refreshAfterNotification(AudioEndpointDirectory::kChangeEndpoints);
    return kAudioOk;
}

// A renamed endpoint keeps its id; the list is rebuilt at the next endpoint change.
AudioResult NotificationClientImplementation2::onPropertyValueChanged(const std::u16string &,
                                                                      std::uint32_t) {
    return kAudioOk;
}

AudioResult
AudioEndpointVolumeNotificationImplementation::onNotify(const AudioVolumeNotificationData *data) {
    // Null is refused before any rebuild; otherwise the level and mute values in data go unread.
    if (data == nullptr) return kAudioErrorInvalidArg;
    directory_.refreshAfterNotification(AudioEndpointDirectory::kChangeVolume);
    return kAudioOk;
}

} // namespace sonvane
