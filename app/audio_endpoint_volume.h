// The volume control of one endpoint as the directory hands it out. It shares ownership of
// the platform's control, so it stays usable while the directory rebuilds its list, and
// raises AudioPlatformError (with comErrorText of the code) when a platform call fails.
#pragma once

#include "app/audio_platform.h"

#include <memory>

namespace sonvane {

class AudioEndpointVolume {
  public:
    AudioEndpointVolume(std::shared_ptr<AudioPlatformVolume> volume,
                        std::shared_ptr<AudioPlatform> platform);

    float getMasterVolumeLevelScalar() const;
    void setMasterVolumeLevelScalar(float level) const;
    bool getMute() const;
    void setMute(bool muted) const;

    AudioPlatformVolume &platformVolume() const { return *volume_; }

  private:
    void check(AudioResult result) const;

    std::shared_ptr<AudioPlatformVolume> volume_;
    std::shared_ptr<AudioPlatform> platform_;
};

} // namespace sonvane
