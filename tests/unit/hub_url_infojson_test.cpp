// info.json as hubs answer it, and the protocol the library then speaks with the hub.
#include "core/tarnhub.h"
#include "core/tarnmemory.h"
#include "tests/unit/tarnapi_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tarntest::CoreTest;
using tarntest::LogCapture;

std::string reply(const std::string &json) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + json;
}

struct Parsed {
    tarnErrorCode rc;
    std::string serial;
    std::vector<std::pair<int, int>> protocols;
    std::string errmsg;
};

Parsed parse(const std::string &text) {
    Parsed out;
    char serial[TARN_SERIAL_SIZE];
    tarnHubProtocol table[TARN_HUB_PROTO_TABLE_SIZE];
    int count = 0;
    char errmsg[TARN_ERRMSG_SIZE] = "";
    out.rc = tarnHubParseInfoJson(text.data(), (int)text.size(), serial, table, &count, errmsg);
    out.serial = serial;
    for (int i = 0; i < count; i++) out.protocols.push_back({table[i].code, table[i].port});
    out.errmsg = errmsg;
    return out;
}

class HubInfoJson : public CoreTest {};

TEST_F(HubInfoJson, ReadsSerialAndProtocols) {
    using P = std::vector<std::pair<int, int>>;
    const struct {
        std::string text;
        std::string serial;
        P protocols;
    } cases[] = {
        {reply(R"({"serialNumber":"THUBETH1-0A1B2","port":["http:80","ws:4444"]})"),
         "THUBETH1-0A1B2", P{{2, 80}, {3, 4444}}},
        {reply(R"({"port":["wss:443","https:443","gopher:70","ws:4445","http:81"],)"
               R"("other":{"a":[1,{"b":2}]},"serialNumber":"S1"})"),
         "S1", P{{5, 443}, {4, 443}, {6, 70}, {3, 4445}}},
        // Elements that are no strings are passed over; long serials are cut to 19.
        {reply(
             R"({"port":[7,["x"],{"y":1},"http:8080"],"serialNumber":"ABCDEFGHIJKLMNOPQRSTUVWXYZ"})"),
         "ABCDEFGHIJKLMNOPQRS", P{{2, 8080}}},
        // The hubs' own short reply form.
        {"OK\r\n\r\n{\"serialNumber\":\"S2\"}", "S2", P{}},
        // Data that ends inside the document ends the parse.
        {reply(R"({"serialNumber":"S3","port":["http:80")"), "S3", P{{2, 80}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = parse(c.text);
        EXPECT_EQ(p.rc, TARN_SUCCESS) << p.errmsg;
        EXPECT_EQ(p.serial, c.serial);
        EXPECT_EQ(p.protocols, c.protocols);
    }
    EXPECT_EQ(LogCapture::count("Unknown proto found in info.json (gopher)"), 1);
}

TEST_F(HubInfoJson, BrokenDocumentsAreRefused) {
    const struct {
        std::string text;
        tarnErrorCode rc;
        const char *message;
    } cases[] = {
        {"", TARN_IO_ERROR, "Invalid HTML response"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", TARN_NOT_SUPPORTED,
         "Hub does not implement info.json"},
        {reply("[1,2]"), TARN_INVALID_ARGUMENT, "Not a JSON struct"},
        {"HTTP/1.1 200 OK\r\nContent-Type: x\r\n", TARN_INVALID_ARGUMENT, "Not a JSON struct"},
        {reply(R"({"serialNumber":12})"), TARN_INVALID_ARGUMENT,
         "Invalid serialNumber in info.json file"},
        {reply(R"({"port":"http:80"})"), TARN_INVALID_ARGUMENT,
         "Invalid info.json file (port should be a array"},
        {reply(R"({"port":["http80"]})"), TARN_INVALID_ARGUMENT,
         "Invalid protocol definition info.json."},
        {reply(R"({"port":["http:70000"]})"), TARN_INVALID_ARGUMENT,
         "Invalid protocol definition info.json."},
        {reply(R"({"port":["http:80"] "x":1})"), TARN_INVALID_ARGUMENT, "Invalid info.json file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = parse(c.text);
        EXPECT_EQ(p.rc, c.rc);
        EXPECT_EQ(p.errmsg.substr(0, p.errmsg.find(" (tarnapi:")), c.message);
    }
}

TEST_F(HubInfoJson, ProtocolChoiceTakesTheNextHttpOrWebSocketEntry) {
    using P = std::vector<tarnHubProtocol>;
    const struct {
        const char *serial;
        int urlProtocol;
        P table;
        int start;
        tarnErrorCode rc;
        int protocol, port;
    } cases[] = {
        // The WebSocket entry in the last of four places is found.
        {"S", 1, P{{5, 443}, {4, 443}, {6, 1}, {3, 4445}}, 0, TARN_SUCCESS, 3, 4445},
        {"S", 1, P{{2, 80}, {3, 4444}}, 0, TARN_SUCCESS, 2, 80},
        // A later attempt goes on from where the last one stopped.
        {"S", 1, P{{2, 80}, {3, 4444}}, 1, TARN_SUCCESS, 3, 4444},
        {"S", 1, P{{2, 80}}, 1, TARN_INVALID_ARGUMENT, -1, -1},
        {"S", 1, P{{4, 443}, {5, 443}}, 0, TARN_INVALID_ARGUMENT, -1, -1},
        // Without info.json the URL decides; a bare address means WebSocket.
        {"", 0, P{}, 0, TARN_SUCCESS, 3, 4444},
        {"", 2, P{}, 0, TARN_SUCCESS, 2, 4444},
        {"", 3, P{}, 0, TARN_SUCCESS, 3, 4444},
        // info.json was read but named no serial.
        {"", 1, P{{2, 80}}, 0, TARN_INVALID_ARGUMENT, -1, -1},
    };
    for (const auto &c : cases) {
        tarnHubRecord hub = {};
        tarnStrCopy(hub.serial, sizeof hub.serial, c.serial, TARN_SERIAL_SIZE - 1);
        tarnStrCopy(hub.name, sizeof hub.name, "auto://admin:pw@hub.lan", 255);
        hub.protocol = c.urlProtocol;
        hub.port = 4444;
        for (size_t i = 0; i < c.table.size(); i++) hub.protocols[i] = c.table[i];
        hub.protocolCount = (int)c.table.size();
        hub.nextProtocol = c.start;
        char errmsg[TARN_ERRMSG_SIZE] = "";
        LogCapture::clear();
        EXPECT_EQ(tarnHubChooseProtocol(&hub, errmsg), c.rc) << errmsg;
        if (c.rc == TARN_SUCCESS) {
            EXPECT_EQ(hub.protocol, c.protocol);
            EXPECT_EQ(hub.port, c.port);
        } else if (c.serial[0]) {
            EXPECT_EQ(std::string(errmsg).find("No more proto in info.json"), 0u) << errmsg;
        } else {
            EXPECT_EQ(std::string(errmsg).find("Not supported"), 0u) << errmsg;
        }
        for (const std::string &line : LogCapture::lines())
            EXPECT_EQ(line.find("pw"), std::string::npos) << line;
    }
    LogCapture::clear();
    tarnHubRecord hub = {};
    tarnStrCopy(hub.serial, sizeof hub.serial, "S", 19);
    tarnStrCopy(hub.name, sizeof hub.name, "auto://admin:pw@hub.lan", 255);
    hub.protocols[0] = {4, 443};
    hub.protocols[1] = {3, 4444};
    hub.protocolCount = 2;
    ASSERT_EQ(tarnHubChooseProtocol(&hub, nullptr), TARN_SUCCESS);
    EXPECT_EQ(LogCapture::count("Skip proto Secure HTTP port 443\n"), 1);
    EXPECT_EQ(
        LogCapture::count("Hub auto://admin:***@hub.lan will use WebSocket proto on port 4444\n"),
        1);
}

} // namespace
