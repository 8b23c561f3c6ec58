#include "app/settings.h"

#include <stdexcept>

namespace sonvane {

const char kAccessDeniedMessage[] =
    "Cannot store Hub address in registry, retry with Administrator rights.";

std::string readHubAddress(SettingsStore &store, Log &log) {
    std::string address;
    if (!store.readAddress(address)) address.clear();
    if (!address.empty()) {
        log.logLine("Hub ip address is set to " + address);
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
