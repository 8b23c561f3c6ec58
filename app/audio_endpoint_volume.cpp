/*
 * Forwards level and mute calls to the platform's volume control without caching, passing each
 * result code through check(), so a getter returns a value only when its platform call succeeded.
 */
#include "app/audio_endpoint_volume.h"

#include "app/audio_com_error.h"

namespace sonvane {

AudioEndpointVolume::AudioEndpointVolume(std::shared_ptr<AudioPlatformVolume> volume,
                                         std::shared_ptr<AudioPlatform> platform)
    : volume_(std::move(volume)), platform_(std::move(platform)) {}

void AudioEndpointVolume::check(AudioResult result) const {
    // Only negative codes throw, so kAudioFalse (1) passes as success. The message text comes from
    // platform_, which therefore has to live as long as this object.
    if (audioFailed(result))
        throw AudioPlatformError(result, comErrorText(result, platform_->systemErrorText(result)));
}

float AudioEndpointVolume::getMasterVolumeLevelScalar() const {
    float level = 0.0f;
    check(volume_->getMasterVolumeLevelScalar(&level));
    return level;
}

void AudioEndpointVolume::setMasterVolumeLevelScalar(float level) const {
    check(volume_->setMasterVolumeLevelScalar(level));
}

bool AudioEndpointVolume::getMute() const {
    bool muted = false;
    check(volume_->getMute(&muted));
    return muted;
}

void AudioEndpointVolume::setMute(bool muted) const {
    check(volume_->setMute(muted));
}

} // namespace sonvane
