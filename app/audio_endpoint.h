// One active audio output endpoint as the directory lists it.
#pragma once

#include <string>

namespace sonvane {

struct AudioEndpoint {
    std::u16string friendlyName;
    std::u16string id; // the platform's endpoint id: the key that identifies the endpoint
    std::u16string description;
    bool isDefault = false;
};

} // namespace sonvane
