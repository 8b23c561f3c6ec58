// Hub URLs: the text forms users type, the records they become, and the device URLs built
// from a hub's "networkUrl"s.
#include "core/tarnurl.h"
#include "tests/unit/tarnapi_fixture.h"
#include "transport/tarntcp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarntest::CoreTest;

const std::string kAbsent = "-";

std::string partText(tarnStrRef ref) {
    return ref == TARN_INVALID_REF ? kAbsent : tarntest::textOf(ref);
}

struct UrlCase {
    const char *text;
    int protocol;
    const char *host, *domain;
    int port;
    const char *user, *password, *subdomain;
};

class HubUrlParse : public CoreTest {};

TEST_F(HubUrlParse, TextsBecomeRecords) {
    const UrlCase cases[] = {
        // A bare IPv4 address: an IP record on the default port, protocol to be chosen.
        {"192.168.1.20", 0, "192.168.1.20", "-", 4444, "-", "-", "-"},
        {"http://admin:s3cret@hub.example.com:8080/panel", 2, "hub", "example.com", 8080, "admin",
         "s3cret", "panel"},
        {"ws://10.0.0.1:4445", 3, "10.0.0.1", "-", 4445, "-", "-", "-"},
        {"auto://hub.lan", 1, "hub", "lan", 4444, "-", "-", "-"},
        // Without a dot the whole name is the domain.
        {"http://localhost:8000", 2, "-", "localhost", 8000, "-", "-", "-"},
        // A first label that is no byte value is a host name.
        {"300.example.com", 0, "300", "example.com", 4444, "-", "-", "-"},
        {"0.1.2.3", 0, "0", "1.2.3", 4444, "-", "-", "-"},
        {"hub.lan/sub/ignored/too", 0, "hub", "lan", 4444, "-", "-", "sub"},
        // A trailing slash is no subdomain.
        {"http://hub.lan/", 2, "hub", "lan", 4444, "-", "-", "-"},
        // An "@" after the first "/" is no credential.
        {"hub.lan/a@b", 0, "hub", "lan", 4444, "-", "-", "a@b"},
        {"user:@127.0.0.1", 0, "127.0.0.1", "-", 4444, "user", "", "-"},
        {"http://127.0.0.1:65535", 2, "127.0.0.1", "-", 65535, "-", "-", "-"},
        {"", 0, "-", "-", 0xFFFF, "-", "-", "-"},
    };
    for (const UrlCase &c : cases) {
        SCOPED_TRACE(c.text);
        char errmsg[TARN_ERRMSG_SIZE] = "";
        tarnUrlRef ref = tarnUrlParse(c.text, 0, errmsg);
        ASSERT_NE(ref, TARN_INVALID_REF) << errmsg;
        tarnUrlRecord rec;
        ASSERT_EQ(tarnUrlGet(ref, &rec), 0);
        EXPECT_EQ(rec.protocol, c.protocol);
        EXPECT_EQ(partText(rec.host), c.host);
        EXPECT_EQ(partText(rec.domain), c.domain);
        EXPECT_EQ(rec.port, c.port);
        EXPECT_EQ(partText(rec.user), c.user);
        EXPECT_EQ(partText(rec.password), c.password);
        EXPECT_EQ(partText(rec.subdomain), c.subdomain);
        EXPECT_EQ(tarnUrlPathCount(&rec), 0);
    }
}

TEST_F(HubUrlParse, SyntaxErrorsSayWhatIsWrong) {
    const std::string long29(29, 'a'), long28(28, 'a');
    const struct {
        std::string text;
        const char *message;
    } cases[] = {
        {"user@hub.lan", "missing authentication parameter"},
        {"http://user@pass:x@hub.lan", "missing authentication parameter"},
        {long29 + ":pw@hub.lan", "username too long"},
        {"user:" + long29 + "@hub.lan", "password too long"},
        {"hub.lan/" + long29, "subdomain too long"},
        {"hub.lan:12345678", "invalid port"},
        {"hub.lan:99999", "invalid port"},
        {"hub.lan:", "invalid port"},
        {"hub.lan:http", "invalid port"},
        {long29 + ".lan", "hostname too long"},
        {"hub." + long29, "domain name too long"},
        {long29, "hostname too long"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char errmsg[TARN_ERRMSG_SIZE] = "";
        EXPECT_EQ(tarnUrlParse(c.text.c_str(), 0, errmsg), TARN_INVALID_REF);
        // The parser's messages describe the text: no file tag.
        EXPECT_STREQ(errmsg, c.message);
    }
    // The limits themselves are accepted.
    char errmsg[TARN_ERRMSG_SIZE] = "";
    for (const std::string &ok :
         {long28 + ":" + long28 + "@h." + long28 + "/" + long28, std::string("hub.lan:8080x")})
        EXPECT_NE(tarnUrlParse(ok.c_str(), 0, errmsg), TARN_INVALID_REF) << ok << ": " << errmsg;
}

TEST_F(HubUrlParse, TestOnlyFindsOnlyWhatWasInterned) {
    EXPECT_EQ(tarnUrlParse("http://never.seen.example:81", 1, nullptr), TARN_INVALID_REF);
    tarnUrlRef ref = tarnUrlParse("http://u:p@known.example:81/s", 0, nullptr);
    ASSERT_NE(ref, TARN_INVALID_REF);
    EXPECT_EQ(tarnUrlParse("http://u:p@known.example:81/s", 1, nullptr), ref);
    // Same hub, different record: protocol and credentials are part of the record.
    EXPECT_EQ(tarnUrlParse("known.example:81", 1, nullptr), TARN_INVALID_REF);
    tarnUrlRef other = tarnUrlParse("ws://known.example:81", 0, nullptr);
    EXPECT_NE(other, ref);
    EXPECT_TRUE(tarnUrlSameHub(ref, other));
    EXPECT_FALSE(tarnUrlSameHub(ref, tarnUrlParse("known.example:82", 0, nullptr)));
}

TEST_F(HubUrlParse, DeviceUrlsFollowTheNetworkUrl) {
    tarnUrlRef hub = tarnUrlParse("http://u:p@127.0.0.1:4444", 0, nullptr);
    ASSERT_NE(hub, TARN_INVALID_REF);
    // The hub's own device is the hub.
    EXPECT_EQ(tarnUrlChild(hub, "/api"), hub);
    tarnUrlRef knob = tarnUrlChild(hub, "/bySerial/KNOB-1/api");
    tarnUrlRecord rec;
    ASSERT_EQ(tarnUrlGet(knob, &rec), 0);
    ASSERT_EQ(tarnUrlPathCount(&rec), 1);
    EXPECT_EQ(tarntest::textOf(rec.path[0]), "KNOB-1");
    EXPECT_TRUE(tarnUrlSameHub(knob, hub));
    EXPECT_EQ(tarnUrlWithoutPath(knob, 1), hub);

    ASSERT_EQ(tarnUrlGet(tarnUrlChild(hub, "/a/b/c/d/e/f/g/h/i"), &rec), 0);
    EXPECT_EQ(tarnUrlPathCount(&rec), TARN_URL_PATH_PARTS);
    EXPECT_EQ(tarntest::textOf(rec.path[6]), "g");
}

TEST_F(HubUrlParse, RecordsDecodeBackToText) {
    const struct {
        const char *url;
        int kind;
        const char *host;
    } cases[] = {
        {"http://u:p@hub.example.com:81/sub", TARN_URL_HOSTNAME, "hub.example.com"},
        {"localhost", TARN_URL_HOSTNAME, "localhost"},
        {"10.1.2.3", TARN_URL_IP, "10.1.2.3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        char host[TARN_URL_HOST_SIZE], user[29], password[29], subdomain[29];
        uint16_t port = 0;
        int protocol = -1;
        EXPECT_EQ(tarnUrlDecode(tarnUrlParse(c.url, 0, nullptr), host, &port, &protocol, user,
                                password, subdomain),
                  c.kind);
        EXPECT_STREQ(host, c.host);
    }
    char user[29], password[29], subdomain[29];
    uint16_t port;
    int protocol;
    tarnUrlDecode(tarnUrlParse("http://u:p@hub.example.com:81/sub", 0, nullptr), nullptr, &port,
                  &protocol, user, password, subdomain);
    EXPECT_EQ(port, 81);
    EXPECT_EQ(protocol, TARN_URL_PROTO_HTTP);
    EXPECT_STREQ(user, "u");
    EXPECT_STREQ(password, "p");
    EXPECT_STREQ(subdomain, "sub");
    tarnUrlRecord usb;
    tarnUrlMakeUsb(&usb, tarntest::intern("USB-1"));
    EXPECT_EQ(
        tarnUrlDecode(tarnUrlIntern(&usb, 0), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        TARN_URL_USB);
}

TEST(HubUrlMask, PasswordsNeverReachALogLine) {
    const struct {
        const char *url, *masked;
    } cases[] = {
        {"http://admin:s3cret@hub.lan:8080/sub", "http://admin:***@hub.lan:8080/sub"},
        {"admin:s3cret@10.0.0.1", "admin:***@10.0.0.1"},
        {"http://admin:p@ss@hub.lan", "http://admin:***@hub.lan"},
        {"http://admin:@hub.lan", "http://admin:***@hub.lan"},
        {"http://hub.lan/a:b@c", "http://hub.lan/a:b@c"},
        {"http://hub.lan:8080", "http://hub.lan:8080"},
        {"user@hub.lan", "user@hub.lan"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char out[256];
        tarnMaskUrlPassword(c.url, out, sizeof out);
        EXPECT_STREQ(out, c.masked) << c.url;
    }
    char small[12];
    tarnMaskUrlPassword("http://a:verylongpassword@h", small, sizeof small);
    EXPECT_STREQ(small, "http://a:**");
}

} // namespace
