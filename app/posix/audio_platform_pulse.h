// The audio platform on a PulseAudio server (also PipeWire's Pulse server): render endpoints
// are sinks, an endpoint id is a sink name, the friendly name and the description are the
// sink's description, and the default endpoint is the server's default sink.
#pragma once

#include "app/audio_platform.h"

#include <memory>
#include <string>

namespace sonvane {

// server: a Pulse server string such as "unix:/run/user/1000/pulse/native"; empty for the
// one the environment names (PULSE_SERVER, the runtime folder).
std::shared_ptr<AudioPlatform> createPulseAudioPlatform(const std::string &server);

} // namespace sonvane
