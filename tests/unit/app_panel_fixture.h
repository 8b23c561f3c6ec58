// A panel held in memory for the controller's unit tests: the object layer over the real core
// directory, with a hub, a Tarn-KnobDeck and a Tarn-TinyScreen whose requests an in-memory
// device answers and records, three audio endpoints on the in-memory audio platform, and a
// clock the test moves.
#pragma once

#include "app/audio_text.h"
#include "app/console.h"
#include "app/log.h"
#include "app/panel_controller.h"
#include "core/tarnapi.h"
#include "core/tarncontext.h"
#include "core/tarnhash.h"
#include "objects/tarnapi.h"
#include "objects/tarncore_requests.h"
#include "tests/support/memory_audio_platform.h"
#include "tests/unit/tarnapi_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace paneltest {

constexpr const char *kHub = "THUBETH1-0A1B2";
constexpr const char *kKnob = "TKNDCK01-3C4D5";
constexpr const char *kScreen = "TSCRN016-6E7F8";

// One attribute write as the device received it.
struct Write {
    std::string serial;
    std::string function;
    std::string attribute;
    std::string value;
};

// Undoes the percent escapes in a written value: at "%41" the two digits are read in base 16, 'A'
// is added and i skips them. A percent sign with fewer than two characters after it is copied as
// it stands, and '+' is not turned into a space.
inline std::string urlDecoded(const std::string &text) {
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

// Reads and writes take separate paths: syncRequest answers from the settable fields, while
// asyncRequest only appends to the log, so a recorded write does not change what a later read
// returns. The mutex covers the log alone; change the other fields while no request can be
// running.
class PanelDevices : public TarnCoreRequests {
  public:
    // JSON reply bodies by serial number; a serial with no entry gets a 404.
    std::map<std::string, std::string> documents;
    // Reply bodies of "rgb.bin" reads; absent: 404.
    std::string powerOnColors = std::string("\x40\x00\x00", 3);
    bool refuseWrites = false;

    // Hands out a copy made under the lock, so a caller can loop over it while further writes
    // arrive.
    std::vector<Write> writes() {
        std::lock_guard<std::mutex> guard(lock);
        return log;
    }
    // The values written to one function's attribute, in order.
    std::vector<std::string> written(const std::string &function, const std::string &attribute) {
        std::vector<std::string> values;
        // Goes through writes() instead of locking here as well, since one thread must not lock a
        // std::mutex twice.
        for (const Write &w : writes())
            if (w.function == function && w.attribute == attribute) values.push_back(w.value);
        return values;
    }
    void reset() {
        clearWrites();
        documents.clear();
        // The length 3 is needed because the literal holds zero bytes; built from the pointer
        // alone, the string would end after its first byte.
        powerOnColors = std::string("\x40\x00\x00", 3);
        refuseWrites = false;
        registerFailure.clear();
    }
    void clearWrites() {
        std::lock_guard<std::mutex> guard(lock);
        log.clear();
    }
    // What registering a hub answers: "" for success, else the message.
    std::string registerFailure;
    int32_t registerHub(const std::string &url, std::string &errmsg) override {
        if (registerFailure.empty()) return 0;
        // With registerFailure set to "refused", the message is "refused", a space and the URL
        // passed in.
        errmsg = registerFailure + " " + url;
        return TARN_IO_ERROR;
    }
    // This and handleEvents succeed without doing anything: the devices a test sees come from what
    // build() registers, not from a scan.
    int32_t updateDeviceList(bool, std::string &) override { return 0; }
    int32_t handleEvents(std::string &) override { return 0; }
    int32_t syncRequest(const std::string &serial, const std::string &request, std::string &reply,
                        std::string &) override {
        std::string device = serial;
        std::string path = request.substr(4);
        const std::string below = "/bySerial/";
        if (path.rfind(below, 0) == 0) {
            size_t end = path.find('/', below.size());
            // A request for a child names it in the path. In "/bySerial/TKNDCK01-3C4D5/api.json"
            // the prefix is 10 characters and the next slash is at 24, so the 14 between them
            // replace the serial passed in, and "/api.json" is left to match below.
            device = path.substr(below.size(), end - below.size());
            path = path.substr(end);
        }
        // Matches by prefix, so what follows in the query is ignored. It is tested before the
        // document lookup, so these bytes are served even for a serial that has no document.
        if (path.rfind("/rgb.bin?typ=4", 0) == 0) {
            reply = "HTTP/1.1 200 OK\r\n\r\n" + powerOnColors;
            return 0;
        }
        auto document = documents.find(device);
        // A missing document is reported through the HTTP status only; the return value stays 0
        // because the request itself was carried out.
        if (path.rfind("/api.json", 0) != 0 || document == documents.end()) {
            reply = "HTTP/1.1 404 Not Found\r\n\r\n";
            return 0;
        }
        reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + document->second;
        return 0;
    }
    int32_t asyncRequest(const std::string &serial, const std::string &request,
                         std::string &errmsg) override {
        // A refused write returns before it is recorded, so written() lists accepted writes only.
        if (refuseWrites) {
            errmsg = "hub is not reachable";
            return TARN_IO_ERROR;
        }
        // "GET [/bySerial/S]/api/function/attribute?attribute=value&. "
        std::string path = request.substr(4, request.find("&. ") - 4);
        Write w{serial, "", "", ""};
        const std::string below = "/bySerial/";
        if (path.rfind(below, 0) == 0) {
            size_t end = path.find('/', below.size());
            w.serial = path.substr(below.size(), end - below.size());
            path = path.substr(end);
        }
        path = path.substr(std::string("/api/").size());
        // From "display/command?command=a%20b" this takes the function "display", then the
        // attribute "command" from the query, then the value "a b". Without a query the write is
        // still recorded, with attribute and value empty.
        w.function = path.substr(0, path.find('/'));
        size_t query = path.find('?');
        if (query != std::string::npos) {
            // The first '=' after the '?' ends the name; later ones stay in the value.
            size_t equals = path.find('=', query);
            w.attribute = path.substr(query + 1, equals - query - 1);
            w.value = urlDecoded(path.substr(equals + 1));
        }
        std::lock_guard<std::mutex> guard(lock);
        log.push_back(w);
        return 0;
    }
    void startStopDeviceLog(const std::string &, bool) override {}
    int32_t deviceUrl(const std::string &, std::string &url, std::string &) override {
        url = "http://127.0.0.1:4444";
        return 0;
    }
    int32_t jsonPath(const std::string &, const std::string &, std::string &,
                     std::string &) override {
        return TARN_NOT_SUPPORTED;
    }
    bool hubRefusesWrites(const std::string &) override { return false; }

  private:
    std::mutex lock;
    std::vector<Write> log;
};

// The layout of the panel a test starts with.
struct Topology {
    // The logical name each hub port reports: the serial of the attached device, or "" for an
    // empty port.
    std::string port1 = kKnob;
    std::string port2 = kScreen;
    std::string port3 = "";
    // These two flags decide whether a device is registered and given a document. The port names
    // are separate, so a port can name a device that is absent.
    bool withKnob = true;
    bool withScreen = true;
    std::set<std::string> missing; // knob functions left out, e.g. "quadratureDecoder2"
};

class PanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Installed before initialize(), so that the library's requests go to the in-memory
        // devices from the start.
        tarnSetCoreRequests(&devices);
        std::string errmsg;
        ASSERT_EQ(TarnAPI::initialize(errmsg), 0) << errmsg;
        audioPlatform = std::make_shared<testsupport::MemoryAudioPlatform>();
        audioPlatform->setEndpoints({{u"spk", u"Speakers (USB Audio)", u"Speakers", 0.5f, false},
                                     {u"hp", u"Headphones", u"Headphones", 0.5f, false},
                                     {u"line", u"Line Out (2- Dock)", u"Line Out", 0.5f, false}});
        audioPlatform->setDefault(u"line");
    }
    void TearDown() override {
        // The controller goes first, while the library and the requests under it are still in
        // place; the requests are withdrawn only after release().
        controller.reset();
        TarnAPI::setArrivalHandler(nullptr);
        TarnAPI::release();
        tarnSetCoreRequests(nullptr);
    }

    // Describes each device twice, as entries in the core directory and as the JSON document
    // syncRequest serves. The two must name the same functions, so a function added to one belongs
    // in the other too.
    void build(const Topology &topology) {
        tarnUrlRef hubUrl = tarntest::hubUrl("127.0.0.1", 4444);
        addModule(kHub, hubUrl, "Tarn-Hub");
        addFunction("Network", kHub, "network");
        std::string ports[] = {topology.port1, topology.port2, topology.port3};
        // Left without its closing brace: the loop appends the three ports, "hubPort1" to
        // "hubPort3", and the brace is added when the document is stored.
        std::string hubDoc = R"({"module":{"productName":"Tarn-Hub","serialNumber":")" +
                             std::string(kHub) +
                             R"(","logicalName":"","firmwareRelease":"1"},)"
                             R"("network":{"logicalName":"","advertisedValue":"1"})";
        for (int i = 0; i < 3; ++i) {
            std::string id = "hubPort" + std::to_string(i + 1);
            addFunction("HubPort", kHub, id);
            hubDoc += R"(,")" + id + R"(":{"logicalName":")" + ports[i] +
                      R"(","advertisedValue":"","enabled":1,"portState":3})";
        }
        devices.documents[kHub] = hubDoc + "}";

        if (topology.withKnob) {
            addModule(kKnob, tarntest::childUrl(hubUrl, kKnob), "Tarn-KnobDeck");
            std::string doc = R"({"module":{"productName":"Tarn-KnobDeck","serialNumber":")" +
                              std::string(kKnob) + R"(","logicalName":"","firmwareRelease":"1"})";
            auto add = [&](const std::string &cls, const std::string &id,
                           const std::string &attrs) {
                // Returns before both the registration and the JSON, so a missing function is
                // absent from directory and document alike. The attrs text starts with a comma
                // because it is spliced in after advertisedValue.
                if (topology.missing.count(id)) return;
                addFunction(cls, kKnob, id);
                doc += R"(,")" + id + R"(":{"logicalName":"","advertisedValue":"0")" + attrs + "}";
            };
            add("QuadratureDecoder", "quadratureDecoder1", R"(,"currentValue":0)");
            add("QuadratureDecoder", "quadratureDecoder2", R"(,"currentValue":0)");
            add("AnButton", "anButton8", R"(,"calibratedValue":1000)");
            add("ColorLedCluster", "colorLedCluster", R"(,"activeLedCount":2,"ledType":2)");
            devices.documents[kKnob] = doc + "}";
        }
        if (topology.withScreen) {
            addModule(kScreen, tarntest::childUrl(hubUrl, kScreen), "Tarn-TinyScreen");
            addFunction("Display", kScreen, "display");
            devices.documents[kScreen] =
                R"({"module":{"productName":"Tarn-TinyScreen","serialNumber":")" +
                std::string(kScreen) +
                R"(","logicalName":"","firmwareRelease":"1"},)"
                R"("display":{"logicalName":"","advertisedValue":"ok","enabled":1,)"
                R"("displayWidth":96,"displayHeight":16,"layerWidth":96,"layerHeight":16,)"
                R"("layerCount":5}})";
        }
    }

    // A controller over this panel, initialised; its first step delivers the arrivals.
    void start(const Topology &topology = Topology(),
               const std::string &address = "http://127.0.0.1:4444") {
        build(topology);
        sonvane::PanelEnvironment environment;
        // A local copy for the lambda to capture by value: the factory then shares ownership of
        // this platform and does not depend on the fixture's member, which SetUp() replaces.
        auto platform = audioPlatform;
        environment.makeAudio = [platform](sonvane::AudioEndpointDirectory::ChangeHandler h) {
            return std::make_unique<sonvane::AudioEndpointDirectory>(platform, std::move(h));
        };
        environment.now = [this] { return clock.load(); };
        controller = std::make_unique<sonvane::PanelController>(log, environment);
        controller->init(address);
        controller->step();
    }

    // Only moves the time; nothing reacts until the test lets the controller run, for example with
    // step().
    void advance(uint64_t ms) { clock += ms; }

    // A fresh library, panel and audio platform, for each case of a table.
    void restart() {
        // The old controller has to be gone before the devices and the console text are cleared.
        // The clock is not set back, and there is no controller until start() is called again.
        TearDown();
        devices.reset();
        consoleText.clear();
        SetUp();
    }

    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        std::istringstream in(consoleText);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool logged(const std::string &line) {
        for (const std::string &l : logLines())
            if (l == line) return true;
        return false;
    }
    // Counts lines containing the part, not occurrences: a line that holds it twice adds one.
    // logged() compares whole lines instead.
    int loggedCount(const std::string &part) {
        int n = 0;
        for (const std::string &l : logLines()) n += l.find(part) != std::string::npos;
        return n;
    }

    std::vector<std::string> displayCommands() { return devices.written("display", "command"); }
    std::vector<std::string> ledCommands() { return devices.written("colorLedCluster", "command"); }

    PanelDevices devices;
    std::shared_ptr<testsupport::MemoryAudioPlatform> audioPlatform;
    std::atomic<uint64_t> clock{1000000};
    std::string consoleText;
    // Declaration order matters from here: the console is given the text's address, the log is
    // built from the console, and destruction runs backwards, so the controller goes before the
    // log and clock it was given.
    sonvane::Console console{&consoleText};
    sonvane::Log log{"", console, [] { return int64_t(0); }};
    std::unique_ptr<sonvane::PanelController> controller;

  private:
    void addModule(const std::string &serial, tarnUrlRef url, const std::string &product) {
        tarnStrRef ref = tarntest::intern(serial);
        // A fatal assertion in a helper leaves only that helper; the failure is recorded, but
        // build() carries on with its next call.
        ASSERT_GE(tarnWpRegister(ref, -1, tarntest::intern(product), 1, url, 0), 0);
        addFunction("Module", serial, "module");
    }
    void addFunction(const std::string &cls, const std::string &serial, const std::string &id) {
        ASSERT_GE(tarnYpRegister(tarntest::intern(cls), tarntest::intern(serial),
                                 tarntest::intern(id), -1, 0, -1, nullptr),
                  0);
    }
};

} // namespace paneltest
