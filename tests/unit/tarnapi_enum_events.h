// Records what the core's callback slots report, as lines of text, and dumps the directory,
// for tests that compare what enumeration and notifications made of a hub.
#pragma once

#include "tarnapi_fixture.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace tarntest {

// Turns core callbacks into strings in one static list behind a static mutex, so a test can
// compare events from several threads with a list of expected lines. install() empties the list
// and fills the slots, the lambdas append through add(), and take() hands the lines over and
// leaves the list empty, so each check sees only what came since the last one. urlText() and
// dumpDirectory() keep no state of their own and read the core's tables at the moment of the call.
class EventLog {
  public:
    // The lambdas capture nothing and reach the list through static members, so no EventLog object
    // has to exist while the slots are set.
    static void install() {
        clear();
        tarnapiSetDeviceArrivalCallback(
            [](tarnDeviceDescriptor d) { add("arrival " + textOf((tarnStrRef)d)); });
        tarnapiSetDeviceRemovalCallback(
            [](tarnDeviceDescriptor d) { add("removal " + textOf((tarnStrRef)d)); });
        tarnapiSetDeviceChangeCallback(
            [](tarnDeviceDescriptor d) { add("change " + textOf((tarnStrRef)d)); });
        tarnapiSetDeviceConfigChangeCallback(
            [](tarnDeviceDescriptor d) { add("config " + textOf((tarnStrRef)d)); });
        tarnapiSetBeaconCallback([](tarnDeviceDescriptor d, int beacon) {
            add("beacon " + textOf((tarnStrRef)d) + " " + std::to_string(beacon));
        });
        tarnapiSetFunctionValueCallback([](tarnFunctionDescriptor f, const char *value) {
            add("value " + functionName(f) + " " + (value ? std::string(value) : "(null)"));
        });
        tarnapiSetTimedReportCallback([](tarnFunctionDescriptor f, double timestamp,
                                         const uint8_t *bytes, int count, double duration) {
            // A timestamp of 100.5 and a duration of 0.5 give " t=100.500 d=0.500"; snprintf cuts
            // longer text at the buffer's end.
            char head[96];
            snprintf(head, sizeof head, " t=%.3f d=%.3f", timestamp, duration);
            std::string hex;
            for (int i = 0; i < count; i++) {
                // Two hex digits and the terminator: byte 10 becomes "0a", so the text always has
                // twice count characters.
                char b[3];
                snprintf(b, sizeof b, "%02x", bytes[i]);
                hex += b;
            }
            add("report " + functionName(f) + head + " " + hex);
        });
        tarnapiSetDeviceLogCallback([](tarnDeviceDescriptor d, const char *line) {
            add("log " + textOf((tarnStrRef)d) + " " + line);
        });
    }
    // The low 16 bits hold the ref of the part before the dot, the high 16 bits the ref after it:
    // 0x00050003 joins the texts of refs 3 and 5. The cast to uint32_t keeps a negative descriptor
    // from being sign-extended by the shift.
    static std::string functionName(tarnFunctionDescriptor f) {
        return textOf((tarnStrRef)(f & 0xFFFF)) + "." + textOf((tarnStrRef)((uint32_t)f >> 16));
    }
    static void add(const std::string &line) {
        std::lock_guard<std::mutex> guard(mutex());
        storage().push_back(line);
    }
    static std::vector<std::string> take() {
        std::lock_guard<std::mutex> guard(mutex());
        std::vector<std::string> out;
        // Swapping under the lock empties the list in one step, so a line added meanwhile lands in
        // this result or in the next, never in both.
        out.swap(storage());
        return out;
    }
    static void clear() { take(); }

  private:
    static std::mutex &mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &storage() {
        static std::vector<std::string> s;
        return s;
    }
};

inline std::string urlText(tarnUrlRef url) {
    tarnUrlRecord rec;
    if (tarnUrlGet(url, &rec) < 0) return "<none>";
    std::string s = textOf(rec.host) + ":" + std::to_string(rec.port);
    for (int i = 0; i < TARN_URL_PATH_PARTS && rec.path[i] != TARN_INVALID_REF; i++)
        s += "/" + textOf(rec.path[i]);
    return s;
}

// One line per device of the list and per function of the directory, in directory order.
inline std::vector<std::string> dumpDirectory(const std::vector<std::string> &serials) {
    std::vector<std::string> out;
    for (const std::string &serial : serials) {
        tarnStrRef ref = tarnDictPut(serial.c_str(), -1, 1);
        tarnWpFields f;
        // An unknown serial still gets a line, so the output shows which of the expected devices
        // is missing.
        if (ref == TARN_INVALID_REF || tarnWpGet(ref, &f) < 0) {
            out.push_back(serial + " absent");
            continue;
        }
        out.push_back(serial + " name=" + textOf(f.logicalName) +
                      " product=" + textOf(f.productName) + " id=" + std::to_string(f.productId) +
                      " url=" + urlText(f.url) + " beacon=" + std::to_string(f.beacon));
    }
    for (const char *cls : {"Module", "Function"}) {
        tarnFunctionDescriptor list[256];
        int needed = 0;
        // The buffer size goes in as bytes, while n counts descriptors; a negative n skips the
        // loop.
        int n = tarnYpList(cls, -1, 0, list, sizeof list, &needed);
        for (int i = 0; i < n; i++) {
            char serial[TARN_NAME_SIZE], id[TARN_NAME_SIZE], base[TARN_NAME_SIZE],
                name[TARN_NAME_SIZE], value[TARN_VALUE_SIZE];
            if (tarnYpDescribe(list[i], serial, id, base, name, value) < 0) continue;
            out.push_back(std::string(serial) + "." + id + " " + base + " name=" + name +
                          " value=" + value);
        }
    }
    return out;
}

} // namespace tarntest
