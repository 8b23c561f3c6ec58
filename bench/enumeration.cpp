// One device-list update of a hub with 128 devices, with api.json plain and compact: bytes on
// the wire and CPU time of the enumerating thread per update. The hub is a small loopback
// server in this program that serves the two documents (and a silent notification stream, so
// that the library sees the hub connected). Peer measured in the same run: RapidJSON parsing
// the plain body into a DOM, the least any reader of that document has to do.
#include "core/tarnapi.h"
#include "core/tarnapi_enum.h"
#include "core/tarncontext.h"
#include "core/tarnhash.h"
#include "core/tarnhub.h"

#include <rapidjson/document.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDevices = 128; // the hub and 127 modules: as many as one hub may list
constexpr int kRounds = 30;
const char *const kRelease = "61020";

// Counts the calling thread alone, so the work of the hub's server thread stays out of the CPU
// figures.
double threadCpuMs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double wallMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Item 0 is the hub, THUBETH1-10000; the modules run from TKNDCK01-10001 to TKNDCK01-1007F for
// 127. The added 0x10000 keeps the number at five hex digits.
std::string serialOf(int i) {
    char s[24];
    snprintf(s, sizeof s, i == 0 ? "THUBETH1-%05X" : "TKNDCK01-%05X", 0x10000 + i);
    return s;
}

struct Documents {
    std::string plain, compact;
};

// The plain document and, written alongside, its compact form: every fixed structure as the
// array of its values, the yellow pages keeping their class names.
Documents makeDocuments() {
    std::string p, c;
    p += "{\"module\":{\"productName\":\"TarnHub-Ethernet\",\"serialNumber\":\"" + serialOf(0) +
         "\",\"logicalName\":\"\",\"productId\":14,\"firmwareRelease\":\"" + kRelease +
         "\",\"upTime\":1024},\"network\":{\"logicalName\":\"\",\"adminPassword\":\"\","
         "\"ipAddress\":\"127.0.0.1\"},\"services\":{\"whitePages\":[";
    c += "[[\"TarnHub-Ethernet\",\"" + serialOf(0) + "\",\"\",14,\"" + kRelease +
         "\",1024],[\"\",\"\",\"127.0.0.1\"],[[";
    for (int i = 0; i < kDevices; i++) {
        std::string serial = serialOf(i);
        std::string product = i == 0 ? "TarnHub-Ethernet" : "Tarn-KnobDeck";
        std::string url = i == 0 ? "/api" : "/bySerial/" + serial + "/api";
        std::string id = i == 0 ? "14" : "81";
        std::string index = std::to_string(i);
        if (i) p += ",", c += ",";
        p += "{\"serialNumber\":\"" + serial + "\",\"logicalName\":\"\",\"productName\":\"" +
             product + "\",\"productId\":" + id + ",\"networkUrl\":\"" + url +
             "\",\"beacon\":0,\"index\":" + index + "}";
        c += "[\"" + serial + "\",\"\",\"" + product + "\"," + id + ",\"" + url + "\",0," + index +
             "]";
    }
    p += "],\"yellowPages\":{";
    c += "],{";
    // count is the number of functions of the class on one module: 2 + 8 + 1 = 11, or 1397 entries
    // for the 127 modules.
    struct Class {
        const char *name, *id;
        int count, baseType;
        const char *value;
    } classes[] = {{"QuadratureDecoder", "quadratureDecoder", 2, 1, "0"},
                   {"AnButton", "anButton", 8, 0, "1000"},
                   {"ColorLedCluster", "colorLedCluster", 1, 0, "4"}};
    bool firstClass = true;
    for (const Class &k : classes) {
        if (!firstClass) p += ",", c += ",";
        firstClass = false;
        p += std::string("\"") + k.name + "\":[";
        c += std::string("\"") + k.name + "\":[";
        bool first = true;
        for (int i = 1; i < kDevices; i++) {
            for (int n = 1; n <= k.count; n++) {
                // A class with several functions numbers them from 1 and indexes them from 0, so
                // anButton3 has index 2. A single one, colorLedCluster, has no number and the
                // fixed index 10.
                std::string fid = std::string(k.id) + (k.count > 1 ? std::to_string(n) : "");
                std::string index = std::to_string(k.count > 1 ? n - 1 : 10);
                if (!first) p += ",", c += ",";
                first = false;
                p += "{\"baseType\":" + std::to_string(k.baseType) + ",\"hardwareId\":\"" +
                     serialOf(i) + "." + fid + "\",\"logicalName\":\"\",\"advertisedValue\":\"" +
                     k.value + "\",\"index\":" + index + "}";
                c += "[" + std::to_string(k.baseType) + ",\"" + serialOf(i) + "." + fid +
                     "\",\"\",\"" + k.value + "\"," + index + "]";
            }
        }
        p += "]";
        c += "]";
    }
    // The plain form closes yellowPages, services and the document, three objects; in the compact
    // form the last two are arrays.
    p += "}}}";
    c += "}]]";
    return {p, c};
}

// The hub: answers api.json (plain, or compact to "?fw="), holds notification streams open.
class TinyHub {
  public:
    // Port 0 lets the system choose a free port, which getsockname then reads back. The socket
    // listens before the thread starts, so early connections wait in the queue. docs is kept by
    // reference and has to outlive the hub.
    explicit TinyHub(const Documents &docs) : docs_(docs) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, (sockaddr *)&a, sizeof a);
        listen(listener_, 16);
        socklen_t len = sizeof a;
        getsockname(listener_, (sockaddr *)&a, &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined before the descriptors are closed, because it still uses listener_ and
    // adds to streams_ until it has seen stop_.
    ~TinyHub() {
        stop_ = true;
        thread_.join();
        for (int fd : streams_) close(fd);
        close(listener_);
    }
    int port() const { return port_; }
    long long apiBytes() const { return apiBytes_; }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // The 50 ms limit lets the loop look at stop_ again when no client comes. Connections
            // are answered one after the other on this thread.
            if (poll(&p, 1, 50) <= 0) continue;
            int fd = accept(listener_, nullptr, nullptr);
            if (fd >= 0) answer(fd);
        }
    }
    void answer(int fd) {
        std::string head;
        char buf[4096];
        // Reads up to the blank line that ends the request head, which may come in several pieces.
        // A 2 second silence, a closed connection or an error ends the loop too, and what has
        // arrived is then matched as it is.
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0) break;
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            head.append(buf, (size_t)n);
        }
        if (head.compare(0, 13, "GET /not.byn ") == 0 ||
            head.compare(0, 13, "GET /not.byn?") == 0) {
            // The reply gives no length and the socket stays open in streams_, so to the client
            // the stream goes on without further data. Closing it here would end the stream.
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\nTN01\n");
            streams_.push_back(fd);
            return;
        }
        std::string reply;
        if (head.compare(0, 17, "GET /api.json?fw=") == 0)
            reply =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" +
                docs_.compact;
        else if (head.compare(0, 14, "GET /api.json ") == 0)
            reply =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" +
                docs_.plain;
        else
            reply = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
        // Counted before sending, so an update that has received its reply finds the bytes already
        // in apiBytes(). The size includes the HTTP header lines.
        if (head.compare(0, 13, "GET /api.json") == 0) apiBytes_ += (long long)reply.size();
        sendAll(fd, reply);
        close(fd);
    }
    // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a SIGPIPE that would end the program; the rest is then
    // dropped.
    static void sendAll(int fd, const std::string &s) {
        for (size_t at = 0; at < s.size();) {
            ssize_t n = send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += (size_t)n;
        }
    }

    const Documents &docs_;
    int listener_ = -1, port_ = 0;
    std::vector<int> streams_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> apiBytes_{0};
    std::thread thread_;
};

struct Figures {
    double bytes, cpuMs, wallMs;
};

Figures measure(TinyHub &hub, tarnHubRecord *record, bool compact) {
    long long bytes0 = hub.apiBytes();
    double cpu = 0, wall = 0;
    // The flag is set or cleared in each round, before the clocks are read, so the choice of
    // document costs no measured time. A failed update is reported but still counts in the
    // averages.
    for (int i = 0; i < kRounds; i++) {
        if (compact)
            record->enumeration.flags &= ~TARN_HUBENUM_COMPACT_DISABLED;
        else
            record->enumeration.flags |= TARN_HUBENUM_COMPACT_DISABLED;
        double c0 = threadCpuMs(), w0 = wallMs();
        char errmsg[TARN_ERRMSG_SIZE] = "";
        if (tarnapiUpdateDeviceList(1, errmsg) < 0) fprintf(stderr, "update: %s\n", errmsg);
        cpu += threadCpuMs() - c0;
        wall += wallMs() - w0;
    }
    return {(double)(hub.apiBytes() - bytes0) / kRounds, cpu / kRounds, wall / kRounds};
}

double rapidjsonParseMs(const std::string &body) {
    double c0 = threadCpuMs();
    // Summing the members uses each parsed result and shows whether parsing worked: the sum stays
    // 0 if no round gave an object with members. The document is also freed inside the timed span.
    size_t members = 0;
    for (int i = 0; i < kRounds; i++) {
        rapidjson::Document d;
        d.Parse(body.c_str());
        members += d.IsObject() ? d.MemberCount() : 0;
    }
    if (members == 0) fprintf(stderr, "RapidJSON did not parse the document\n");
    return (threadCpuMs() - c0) / kRounds;
}

} // namespace

int main() {
    Documents docs = makeDocuments();
    // Declared after docs, which it refers to, so it is destroyed first.
    TinyHub hub(docs);
    char errmsg[TARN_ERRMSG_SIZE] = "";
    if (tarnapiStartAPI(errmsg) < 0) {
        fprintf(stderr, "start: %s\n", errmsg);
        return 1;
    }
    std::string url = "http://127.0.0.1:" + std::to_string(hub.port());
    if (tarnapiRegisterHub(url.c_str(), errmsg) < 0) {
        fprintf(stderr, "register: %s\n", errmsg);
        return 1;
    }
    tarnContext *ctx = tarnContextGet();
    tarnHubRecord *record = nullptr;
    for (int i = 0; i < TARN_MAX_HUBS && !record; i++) record = ctx->hubs[i];

    // The first update enters the devices; the ones measured find them known, as every
    // periodic update does.
    double deadline = wallMs() + 10000;
    int devices = 0;
    // Results of these updates are ignored, since early ones may come before the hub counts as
    // connected; the number of known devices decides. Tries are 20 ms apart for up to 10 seconds.
    while (wallMs() < deadline) {
        tarnapiUpdateDeviceList(1, nullptr);
        tarnStrRef known[TARN_WP_LIST_MAX];
        devices = tarnWpListByHub(record->url, known);
        if (devices >= kDevices) break;
        usleep(20000);
    }
    if (devices < kDevices) {
        fprintf(stderr, "the hub's devices did not arrive (%d of %d)\n", devices, kDevices);
        return 1;
    }

    Figures plain = measure(hub, record, false);
    Figures compact = measure(hub, record, true);
    // The plain document starts with its brace, so bodyAt is 0 and RapidJSON gets the whole of it,
    // without the HTTP header that answer() adds.
    size_t bodyAt = docs.plain.find('{');
    double rapid = rapidjsonParseMs(docs.plain.substr(bodyAt));

    printf("api.json of a hub with %d devices, %d updates each\n", kDevices, kRounds);
    printf("  plain:   %8.0f bytes on the wire, %7.3f ms CPU, %7.3f ms wall per update\n",
           plain.bytes, plain.cpuMs, plain.wallMs);
    printf("  compact: %8.0f bytes on the wire, %7.3f ms CPU, %7.3f ms wall per update\n",
           compact.bytes, compact.cpuMs, compact.wallMs);
    printf("  compact / plain: bytes %.2fx, CPU %.2fx\n", compact.bytes / plain.bytes,
           compact.cpuMs / plain.cpuMs);
    printf("  RapidJSON DOM parse of the plain body: %.3f ms CPU; update / parse: plain %.2fx, "
           "compact %.2fx\n",
           rapid, plain.cpuMs / rapid, compact.cpuMs / rapid);
    // Runs while the hub is still serving; the hub is destroyed on return from main.
    tarnapiStopAPI();
    return 0;
}
