// The object layer over an in-memory panel: a hub with three ports, a KnobDeck with a button,
// a decoder and an LED cluster, and a TinyScreen with a five-layer display. Helpers read
// back, decoded, what the function objects wrote and uploaded.
#pragma once

#include "tests/unit/tarnfunction_test_devices.h"

#include <string>
#include <utility>
#include <vector>

namespace functionstest {

constexpr const char *kScreen = "TSCRN016-77A01";

inline std::string knobDocument() {
    return R"({"module":{"productName":"Tarn-KnobDeck","serialNumber":"KNOBDECK-0A1B2",)"
           R"("logicalName":"deck","firmwareRelease":"51000"},)"
           R"("anButton1":{"logicalName":"mute","advertisedValue":"1000","calibratedValue":1000,)"
           R"("rawValue":3817,"analogCalibration":0,"calibrationMax":4095,"calibrationMin":12,)"
           R"("sensitivity":200,"isPressed":0,"lastTimePressed":86400123456,)"
           R"("lastTimeReleased":86400123999,"pulseCounter":4294967301,"pulseTimer":25.9,)"
           R"("inputType":1},)"
           R"("quadratureDecoder1":{"logicalName":"","advertisedValue":"3","unit":"",)"
           R"("currentValue":196608,"lowestValue":-65536,"highestValue":98304,)"
           R"("currentRawValue":1,"logFrequency":"OFF","reportFrequency":"1/s","advMode":0,)"
           R"("calibrationParam":"","resolution":65536,"sensorState":0,"speed":98304,)"
           R"("decoding":1,"edgesPerCycle":4},)"
           R"("colorLedCluster":{"logicalName":"","advertisedValue":"0","activeLedCount":2,)"
           R"("ledType":2,"maxLedCount":8,"blinkSeqMaxCount":4,"blinkSeqMaxSize":32,)"
           R"("command":""}})";
}

inline std::string hubDocument() {
    return R"({"module":{"productName":"Tarn-Hub","serialNumber":"HUB-4F2A1","logicalName":"",)"
           R"("firmwareRelease":"50100"},)"
           R"("hubPort1":{"logicalName":"KNOBDECK-0A1B2","advertisedValue":"ON","enabled":1,)"
           R"("portState":3,"baudRate":1000},)"
           R"("hubPort2":{"logicalName":"TSCRN016-77A01","advertisedValue":"ON","enabled":1,)"
           R"("portState":3,"baudRate":1000},)"
           R"("hubPort3":{"logicalName":"","advertisedValue":"OFF","enabled":0,"portState":0,)"
           R"("baudRate":0}})";
}

inline std::string screenDocument() {
    return R"({"module":{"productName":"Tarn-TinyScreen","serialNumber":"TSCRN016-77A01",)"
           R"("logicalName":"","firmwareRelease":"40200"},)"
           R"("display":{"logicalName":"","advertisedValue":"ON","enabled":1,)"
           R"("startupSeq":"logo","brightness":50,"orientation":0,"displayWidth":96,)"
           R"("displayHeight":16,"displayType":0,"layerWidth":128,"layerHeight":128,)"
           R"("layerCount":5,"command":""}})";
}

// Undoes the percent-encoding of attribute values.
inline std::string urlDecode(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

class FunctionsTest : public objtest::ObjectLayerTest {
  protected:
    void SetUp() override {
        ObjectLayerTest::SetUp();
        devices.documents[objtest::kKnob] = knobDocument();
        devices.documents[objtest::kHub] = hubDocument();
        devices.documents[kScreen] = screenDocument();
        tarnUrlRef hub = tarntest::hubUrl("127.0.0.1", 4444);
        tarnStrRef hubRef = tarntest::intern(objtest::kHub);
        for (const char *port : {"hubPort1", "hubPort2", "hubPort3"})
            addFunction("HubPort", hubRef, port, "", 0);
        addFunction("ColorLedCluster", knob, "colorLedCluster", "", 0);
        tarnStrRef screen =
            addModule(kScreen, tarntest::childUrl(hub, kScreen), "", "Tarn-TinyScreen", 58);
        addFunction("Display", screen, "display", "", 0);
        // Uploads are taken as a hub takes them.
        devices.uploadReply = "HTTP/1.1 200 OK\r\n\r\nOK";
    }

    // The values written to attribute of function, in order.
    std::vector<std::string> written(const std::string &function, const std::string &attribute) {
        std::vector<std::string> values;
        const std::string marker = "/api/" + function + "/" + attribute + "?" + attribute + "=";
        for (const std::string &request : devices.requestsOf(true)) {
            size_t at = request.find(marker);
            if (at == std::string::npos) continue;
            at += marker.size();
            values.push_back(urlDecode(request.substr(at, request.find("&. ", at) - at)));
        }
        return values;
    }
    std::vector<std::string> ledCommands() { return written("colorLedCluster", "command"); }
    std::vector<std::string> displayCommands() { return written("display", "command"); }

    // The uploads sent, as (path, content).
    std::vector<std::pair<std::string, std::string>> uploads() {
        std::vector<std::pair<std::string, std::string>> result;
        for (const std::string &request : devices.requestsOf(false)) {
            if (request.rfind("POST ", 0) != 0) continue;
            const std::string boundaryKey = "boundary=";
            size_t b = request.find(boundaryKey) + boundaryKey.size();
            std::string boundary = request.substr(b, request.find("\r\n", b) - b);
            size_t name = request.find("name=\"") + 6;
            std::string path = request.substr(name, request.find('"', name) - name);
            const std::string head = "Content-Transfer-Encoding: binary\r\n\r\n";
            size_t body = request.find(head) + head.size();
            size_t end = request.rfind("\r\n--" + boundary + "--");
            result.emplace_back(path, request.substr(body, end - body));
        }
        return result;
    }

    // The paths of the downloads sent to the device behind serial.
    std::vector<std::string> downloads(const std::string &serial) {
        std::vector<std::string> paths;
        const std::string prefix = "GET /bySerial/" + serial + "/";
        for (const std::string &request : devices.requestsOf(false)) {
            if (request.rfind(prefix, 0) != 0 || request.find(" HTTP/1.1\r\n") == std::string::npos)
                continue;
            paths.push_back(
                request.substr(prefix.size(), request.find(' ', prefix.size()) - prefix.size()));
        }
        return paths;
    }
};

} // namespace functionstest
