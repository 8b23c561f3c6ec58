// Digest authentication against a server nobody here wrote: Debian's lighttpd with mod_auth,
// on a free loopback port, with its own configuration and password file.
#include "core/tarnhub.h"
#include "tests/support/process.h"
#include "tests/unit/tarnapi_fixture.h"
#include "tests/unit/tarntcp_sync.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>

using namespace testsupport;
using tarntest::messageText;
using tarntest::runSync;

namespace {

// Used for both the password hash and the server's configuration; digest authentication hashes the
// realm, so the two must be equal.
const char kRealm[] = "Tarn hub";

// The password file lighttpd reads: "user:realm:MD5(user:realm:password)", computed here with
// OpenSSL so that our own MD5 is not on both sides.
std::string htdigestLine(const std::string &user, const std::string &password) {
    // For alice this is "alice:Tarn hub:open sesame", the text whose MD5 stands in the file in
    // place of the password.
    std::string text = user + ":" + kRealm + ":" + password;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out = user + ":" + kRealm + ":";
    // High half of the byte first: 0x3f gives "3f", and MD5's 16 bytes give 32 lower-case digits.
    for (unsigned i = 0; i < len; i++) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out + "\n";
}

// Runs one lighttpd per test, with a single user alice and one protected JSON file; useHub() makes
// the hub and request that talk to it.
class DigestLighttpd : public tarntest::CoreTest {
  protected:
    void SetUp() override {
        CoreTest::SetUp();
        port = freeLoopbackPort();
        std::string root = dir.path();
        writeFile(root + "/www/info.json", "{\"serialNumber\":\"LIGHTTPD-1\"}");
        writeFile(root + "/users", htdigestLine("alice", "open sesame"));
        // Only adds the quotes, with no escaping, so the texts must not contain quotes themselves.
        auto quoted = [](const std::string &text) { return "\"" + text + "\""; };
        std::string conf;
        for (const std::string &line : {
                 "server.document-root = " + quoted(root + "/www"),
                 "server.bind = " + quoted("127.0.0.1"),
                 "server.port = " + std::to_string(port),
                 "server.errorlog = " + quoted(root + "/error.log"),
                 // Refusals come at once, not after lighttpd's pause against guessing.
                 "server.feature-flags = (" + quoted("auth.delay-invalid-creds") + " => " +
                     quoted("disable") + ")",
                 "server.modules = (" + quoted("mod_auth") + ", " + quoted("mod_authn_file") + ")",
                 "mimetype.assign = (" + quoted(".json") + " => " + quoted("application/json") +
                     ")",
                 "auth.backend = " + quoted("htdigest"),
                 "auth.backend.htdigest.userfile = " + quoted(root + "/users"),
                 "auth.require = (" + quoted("/") + " => (" + quoted("method") + " => " +
                     quoted("digest") + ", " + quoted("realm") + " => " + quoted(kRealm) + ", " +
                     quoted("require") + " => " + quoted("valid-user") + "))",
             })
            conf += line + "\n";
        writeFile(root + "/lighttpd.conf", conf);
        // With -D lighttpd stays in the foreground, so the child process is the server itself and
        // stop() reaches it.
        ASSERT_TRUE(server.start({"lighttpd", "-D", "-f", root + "/lighttpd.conf"}, {},
                                 root + "/stdout.log", root + "/stderr.log"));
        // The process runs before it listens; on failure both logs are shown, as the reason may be
        // in either.
        ASSERT_TRUE(waitForPort(port, 10000))
            << readFile(root + "/stderr.log") << readFile(root + "/error.log");
    }
    void TearDown() override {
        // The request was made from the hub, so it goes first, and the server stops only after its
        // client is gone.
        tarnReqFree(req);
        tarnHubDestroy(hub);
        server.stop();
        CoreTest::TearDown();
    }
    // Replaces the hub and its request, so no challenge or count is carried over. The credentials
    // go into the URL as they are, space included.
    void useHub(const std::string &credentials) {
        tarnReqFree(req);
        tarnHubDestroy(hub);
        std::string url = "http://" + credentials + "@127.0.0.1:" + std::to_string(port);
        char errmsg[TARN_ERRMSG_SIZE] = "";
        ASSERT_EQ(tarnHubCreate(url.c_str(), &hub, errmsg), TARN_SUCCESS) << errmsg;
        req = tarnReqNew(hub);
    }
    TempDir dir;
    ChildProcess server;
    int port = 0;
    tarnHubRecord *hub = nullptr;
    tarnTcpRequest *req = nullptr;
};

TEST_F(DigestLighttpd, RightPasswordIsAcceptedAgainAndAgain) {
    useHub("alice:open sesame");
    // The first request meets the challenge; later ones answer it with the next nonce count.
    for (int i = 0; i < 3; i++) {
        auto r = runSync(req, "GET /info.json HTTP/1.1\r\n\r\n", 5000);
        ASSERT_EQ(r.status, 1) << r.errmsg;
        EXPECT_EQ(r.body.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.body;
        EXPECT_NE(r.body.find("{\"serialNumber\":\"LIGHTTPD-1\"}"), std::string::npos);
        // Reads 1, 2, 3: the count is kept in the hub and goes on from request to request.
        EXPECT_EQ(hub->http.nonceCount, i + 1);
    }
    EXPECT_STREQ(hub->http.realm, kRealm);
}

TEST_F(DigestLighttpd, WrongPasswordEndsUnauthorized) {
    // A known user with a wrong password, then an unknown user with alice's password; both must
    // look the same to the caller.
    for (const char *credentials : {"alice:open says me", "mallory:open sesame"}) {
        useHub(credentials);
        auto r = runSync(req, "GET /info.json HTTP/1.1\r\n\r\n", 5000);
        EXPECT_EQ(r.status, TARN_UNAUTHORIZED) << credentials << ": " << r.body;
        EXPECT_EQ(messageText(r.errmsg), "Access denied, authorization required");
        EXPECT_EQ(r.body.find("LIGHTTPD-1"), std::string::npos);
        // Retries are bounded: the request gives up with its counter at 5.
        EXPECT_EQ(req->authAttempts, 5);
    }
}

} // namespace
