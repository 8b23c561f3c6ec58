// The core operations that carry traffic to hubs and devices: hub registration, the device
// list update, event pumping, device requests and log pulls. The object layer reaches them
// only through this interface, so that its caching and event logic can be exercised over an
// in-memory device in unit tests; the library's own implementation calls the core.
#pragma once

#include <cstdint>
#include <string>

class TarnCoreRequests {
  public:
    virtual ~TarnCoreRequests() = default;

    // Each returns a result code of core/tarnerror.h and, on failure, the message in errmsg.
    virtual int32_t registerHub(const std::string &url, std::string &errmsg) = 0;
    virtual int32_t updateDeviceList(bool force, std::string &errmsg) = 0;
    virtual int32_t handleEvents(std::string &errmsg) = 0;
    // Sends request to the device (or hub) named by serial and waits for the whole reply,
    // header included.
    virtual int32_t syncRequest(const std::string &serial, const std::string &request,
                                std::string &reply, std::string &errmsg) = 0;
    // Sends request without waiting for the reply.
    virtual int32_t asyncRequest(const std::string &serial, const std::string &request,
                                 std::string &errmsg) = 0;
    virtual void startStopDeviceLog(const std::string &serial, bool on) = 0;
    // The URL of the hub through which the device is reached ("usb" for a USB device).
    virtual int32_t deviceUrl(const std::string &serial, std::string &url, std::string &errmsg) = 0;
    // The raw JSON text at a "|"-separated path of json; negative when there is none.
    virtual int32_t jsonPath(const std::string &json, const std::string &path, std::string &value,
                             std::string &errmsg) = 0;
    // True when the device's hub is write-protected and the library holds no admin
    // credentials for it.
    virtual bool hubRefusesWrites(const std::string &serial) = 0;
};

// The implementation in use: the library's own unless a test installed another.
TarnCoreRequests &tarnCoreRequests();
// Installs an implementation (not owned); null restores the library's own.
void tarnSetCoreRequests(TarnCoreRequests *requests);
