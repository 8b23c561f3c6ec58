// Registration of the typed value callbacks that sensors and the device function classes add
// to the untyped one of TarnFunction: the same rule, storing into the class's own member.
#pragma once

#include "objects/tarnapi.h"
#include "objects/tarnfunction.h"

#include <cstdint>
#include <mutex>
#include <string>

// With a callback: the function is loaded if it can be, listed once among the functions that
// get values, and, when online with a known value, handed that value at once through
// deliverValue. Without one: unlisted and the member cleared. cachedValue is the function's
// cached advertised value, read under lock. Returns 0.
template <typename Callback>
int32_t tarnRegisterTypedCallback(TarnFunction &function, std::recursive_mutex &lock,
                                  const std::string &cachedValue, Callback &member,
                                  Callback callback) {
    if (!callback) {
        TarnAPI::removeValueCallbackFunction(&function);
        std::lock_guard<std::recursive_mutex> guard(lock);
        member = nullptr;
        return 0;
    }
    function.isOnline();
    TarnAPI::addValueCallbackFunction(&function);
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        member = std::move(callback);
    }
    if (function.isOnline()) {
        std::string value;
        {
            std::lock_guard<std::recursive_mutex> guard(lock);
            value = cachedValue;
        }
        if (!value.empty()) function.deliverValue(value);
    }
    return 0;
}
