#include "app/settings.h"

#include "transport/tarntcp.h"

#include <stdexcept>
#include <vector>

namespace sonvane {

const char kAccessDeniedMessage[] =
    "Cannot store Hub address in registry, retry with Administrator rights.";

std::string displayedHubAddress(const std::string &address) {
    std::vector<char> masked(address.size() + 4);
    tarnMaskUrlPassword(address.c_str(), masked.data(), static_cast<int>(masked.size()));
    return masked.data();
}

std::string readHubAddress(SettingsStore &store, Log &log) {
    std::string address;
    if (!store.readAddress(address)) address.clear();
    if (!address.empty()) {
        log.logLine("Hub ip address is set to " + displayedHubAddress(address));
        return address;
    }
    log.logLine("** ERROR ** No IP address set for the hub yet.");
    log.logWideLine(u"            start the executable with  -hub  ipaddress command");
    log.logWideLine(u"            start the executable with  -help  command for more info");
    return address;
}

void storeHubAddress(SettingsStore &store, Console &console, const std::string &address) {
    SettingsStore::Failure failure;
    if (store.writeAddress(address, failure)) return;
    if (failure.accessDenied) throw std::invalid_argument(kAccessDeniedMessage);
    switch (failure.step) {
    case SettingsStore::Step::OpenRoot:
        console.printError("RegOpenKeyEx failed", failure.code);
        break;
    case SettingsStore::Step::CreateVendor:
        console.printError("RegCreateKeyEx Tarnwick failed", failure.code);
        break;
    case SettingsStore::Step::CreateProduct:
        console.printError("RegCreateKeyEx Tarn-Sonvane failed", failure.code);
        break;
    case SettingsStore::Step::WriteValue:
        console.printError("RegSetValueEx failed \n", failure.code);
        break;
    }
}

} // namespace sonvane
