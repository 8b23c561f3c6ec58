// Requests and notifications over the WebSocket link, each next to a peer measured in the
// same run:
//   - synchronous request round trips to the virtual hub over the link, against the same
//     requests (attribute writes, which keep their connection) over HTTP keep-alive;
//   - notifications decoded from a flood of NOTIFICATION frames that a small local hub sends
//     as fast as it can, through the link thread, against the same lines fed straight into
//     the notification buffer and decoded there (what the decoding itself costs).
#include "core/tarnapi.h"
#include "core/tarncontext.h"
#include "core/tarnhash.h"
#include "core/tarnhub.h"
#include "core/tarnurl.h"
#include "transport/tarnsha1.h"
#include "transport/tarnws.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Handed to posix_spawn, so that the virtual hub gets this process's environment.
extern char **environ;

using Clock = std::chrono::steady_clock;

namespace {

const char *const kKnob = "TKNDCK01-3C4D5";
// kWarmup requests are sent before the clock starts; kRequests is the count that is timed and
// divided by the elapsed time.
constexpr int kRequests = 2000;
constexpr int kWarmup = 100;
constexpr int kLines = 200000;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string binDir() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    // readlink writes no terminating zero; the buffer size passed to it leaves one byte free for
    // this one.
    path[n] = 0;
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

template <typename F> bool waitFor(F cond, int timeoutMs) {
    // Checks about every 10 ms. The condition is called once more for the return value, also after
    // it has held in the loop, so it must be safe to repeat and should not turn false again.
    for (int i = 0; i < timeoutMs / 10 && !cond(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return cond();
}

// The virtual hub as a child process, stopped by its PID.
struct VirtualHubProcess {
    pid_t pid = -1;
    int port = 0;
    std::string readyFile;

    // Starts the hub on free ports and returns true once its ready file names the HTTP port. The
    // file sits in a fresh folder, so a file left by an earlier run can't be mistaken for it.
    bool start() {
        char dir[] = "/tmp/ws-bench.XXXXXX";
        if (!mkdtemp(dir)) return false;
        readyFile = std::string(dir) + "/ready";
        std::vector<std::string> args = {binDir() + "/tarn-virtualhub",
                                         "--port",
                                         "0",
                                         "--control-port",
                                         "0",
                                         "--no-tui",
                                         "--ready-file",
                                         readyFile,
                                         "--keepalive-ms",
                                         "60000"};
        std::vector<char *> argv;
        // The pointers lead into the strings of args, which must not change or go away before
        // posix_spawn returns.
        for (std::string &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return false;
        return waitFor(
            [&] {
                std::ifstream in(readyFile);
                std::string line;
                while (std::getline(in, line))
                    if (line.rfind("http=", 0) == 0) port = std::atoi(line.c_str() + 5);
                return port > 0;
            },
            10000);
    }
    ~VirtualHubProcess() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        // The folder can be removed only once it is empty, so the ready file goes first, after the
        // hub has ended.
        if (!readyFile.empty()) {
            unlink(readyFile.c_str());
            rmdir(readyFile.substr(0, readyFile.rfind('/')).c_str());
        }
    }
};

// Looks up the library's own record of a registered hub, or gives nullptr when the address is not
// among them. The caller does not own the record.
tarnHubRecord *hubOf(const std::string &url) {
    tarnContext *ctx = tarnContextGet();
    int slot = tarnHubFindByUrl(ctx, tarnUrlParse(url.c_str(), 1, nullptr));
    return slot < 0 ? nullptr : ctx->hubs[slot];
}

// Synchronous round trips per second over the hub registered as url; -1 on failure.
double roundTrips(const std::string &url) {
    char errmsg[TARN_ERRMSG_SIZE] = "";
    if (tarnapiRegisterHub(url.c_str(), errmsg) < 0) {
        fprintf(stderr, "register %s: %s\n", url.c_str(), errmsg);
        return -1;
    }
    tarnHubRecord *hub = hubOf(url);
    // Registering does not mean the link is up, so the state is polled for up to ten seconds. The
    // device list is then updated before the first request, which addresses a device by its serial
    // number.
    if (!hub || !waitFor([&] { return tarnHubLinkState(hub) == TARN_HUB_LINK_CONNECTED; }, 10000) ||
        tarnapiUpdateDeviceList(1, errmsg) < 0) {
        fprintf(stderr, "%s not reachable: %s\n", url.c_str(), errmsg);
        return -1;
    }
    auto one = [&](int i) {
        // Writes an attribute with a value that changes from one request to the next, b0 to b99
        // and round again.
        std::string request = "GET /bySerial/" + std::string(kKnob) +
                              "/api/anButton1/logicalName?logicalName=b" + std::to_string(i % 100) +
                              "&. \r\n\r\n";
        tarnRequestHandle *handle = nullptr;
        const char *reply;
        int length;
        int rc = tarnapiSyncRequestOpen(&handle, kKnob, request.data(), (int)request.size(), &reply,
                                        &length, errmsg);
        // The handle is closed when one was handed out, also after a failed request. Closing it is
        // part of the round trip that is measured.
        if (handle) tarnapiSyncRequestClose(&handle, nullptr);
        return rc >= 0;
    };
    // The warm-up keeps the cost of the first requests out of the rate.
    for (int i = 0; i < kWarmup; i++)
        if (!one(i)) {
            fprintf(stderr, "request over %s: %s\n", url.c_str(), errmsg);
            return -1;
        }
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kRequests; i++)
        if (!one(i)) return -1;
    // Requests run strictly one after another, so the rate is the inverse of the mean round trip:
    // 2000 in 0.5 s are 4000 per second, or 0.25 ms each.
    double rate = kRequests / seconds(Clock::now() - start);
    tarnapiUnregisterHub(url.c_str());
    return rate;
}

// ---- the notification flood ----

std::atomic<long> values{0};
// Called by the library for new values. The counter is atomic because the calls may come from the
// link's thread while main reads or resets it.
void countValue(tarnFunctionDescriptor, const char *) {
    values++;
}

// The lines of the flood: new values of function 0 of the device the hub numbers 1.
std::string floodLines() {
    std::string all;
    // Lines are 5 to 7 bytes long with the newline, as the value has one to three digits. 1000
    // lines take 50 + 540 + 6300 = 6890 bytes, so the whole flood is 1,378,000 bytes.
    for (int i = 0; i < kLines; i++) all += "yB0" + std::to_string(i % 1000) + "\n";
    return all;
}

// Cuts the lines into NOTIFICATION frames of at most 124 data bytes, whole lines each.
std::string floodFrames(const std::string &lines) {
    std::string out;
    size_t pos = 0;
    while (pos < lines.size()) {
        size_t end = pos;
        while (end < lines.size()) {
            size_t next = lines.find('\n', end) + 1;
            // Stops before the line that would exceed the limit. The first frame takes ten lines
            // of 5 bytes and twelve of 6, together 122; one more would make 128.
            if (next - pos > TARN_WS_DATA_MAX) break;
            end = next;
        }
        std::string payload = std::string(1, (char)TARN_WS_HEADER_BYTE(NOTIFICATION, 0)) +
                              lines.substr(pos, end - pos);
        // 0x82 is a complete binary frame in WebSocket's format. With the header byte the payload
        // is at most 125 bytes, the largest size that fits directly into the single length byte.
        out += (char)0x82;
        out += (char)payload.size();
        out += payload;
        pos = end;
    }
    return out;
}

bool readUntil(int fd, std::string &buffer, const std::string &pattern) {
    char chunk[4096];
    // Searches after each read, since the pattern may arrive split over two of them. The buffer
    // may also end up with bytes that follow the pattern.
    while (buffer.find(pattern) == std::string::npos) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, (size_t)n);
    }
    return true;
}

bool sendAll(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take just part of the data, above all in the flood, which is far larger than a
        // socket buffer, so the loop goes on from where it stopped.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

// A hub that upgrades one connection, announces itself, takes the library's answer, accepts
// it and then sends the flood.
struct FloodHub {
    int listener = -1;
    int port = 0;
    std::string frames;
    std::atomic<bool> go{false};
    std::thread thread;

    // Binds to port 0 on the loopback address, so the system picks a free port, which getsockname
    // then reports. The socket listens before the thread starts, so a client can connect as soon
    // as this returns true.
    bool start() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, (sockaddr *)&a, sizeof a) < 0 || listen(listener, 1) < 0 ||
            getsockname(listener, (sockaddr *)&a, &len) < 0)
            return false;
        port = ntohs(a.sin_port);
        thread = std::thread([this] { serve(); });
        return true;
    }
    void serve() {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        std::string in;
        if (!readUntil(fd, in, "\r\n\r\n")) return;
        size_t k = in.find("Sec-WebSocket-Key: ");
        // 19 is the length of "Sec-WebSocket-Key: "; the key runs from there to the end of the
        // line.
        std::string key = in.substr(k + 19, in.find("\r\n", k) - k - 19);
        // The WebSocket handshake asks for the base64 form of the SHA-1 of the client's key joined
        // with this fixed text; a client can refuse the upgrade if it does not match.
        std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        uint8_t digest[TARN_SHA1_SIZE];
        tarnSHA1(text.c_str(), digest);
        char accept[32];
        tarnWsBase64(digest, TARN_SHA1_SIZE, accept);
        // The length 11 is given because the literal holds zero bytes, at which a plain C string
        // would end. 0x1D announces 29 payload bytes: the 9 after the two-byte frame header, then
        // 14 of serial number and 6 of padding.
        std::string announce = std::string("\x82\x1D\x28\x04\x01\x00\x00\x01\x02\x03\x04", 11) +
                               std::string("FLOOD001-00000").append(6, '\0');
        sendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                    "Upgrade\r\nSec-WebSocket-Accept: " +
                        std::string(accept) + "\r\n\r\n" + announce);
        in.clear();
        char chunk[256];
        // A client's frame has 2 header bytes and 4 of mask before its 29 payload bytes, 35 in
        // all. The content is not looked at; it just has to arrive before the answer is sent.
        while (in.size() < 6 + 29) { // the library's META_AUTH, masked
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            in.append(chunk, (size_t)n);
        }
        // Again 29 payload bytes: the 5 after the frame header and 24 zeros.
        sendAll(fd, std::string("\x82\x1D\x28\x05\x01\x00\x00", 7) + std::string(24, '\0'));
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The thread is held until flood sets go, so that the decoder can be measured alone first,
        // on a hub that is connected but silent.
        sendAll(fd, frames);
        // Hold the connection until the library has read everything.
        while (recv(fd, chunk, sizeof chunk, 0) > 0) {
        }
        close(fd);
    }
    ~FloodHub() {
        // Wakes a thread still blocked in accept, which then returns an error, so that the join
        // below can end. The descriptor is closed after the join, because the thread uses it until
        // then.
        if (listener >= 0) shutdown(listener, SHUT_RDWR);
        if (thread.joinable()) thread.join();
        if (listener >= 0) close(listener);
    }
};

// Registers the knob as the device the hub numbers 1, with a function at index 0.
bool mapDevice(tarnHubRecord *hub) {
    tarnStrRef serial = tarnDictPut("FLOODKNB-00001", -1, 0);
    tarnUrlRecord rec;
    if (tarnUrlGet(hub->url, &rec) < 0) return false;
    rec.path[0] = serial;
    tarnUrlRef url = tarnUrlIntern(&rec, 0);
    if (tarnWpRegister(serial, -1, -1, 0, url, 0) < 0) return false;
    int index = tarnWpDeviceIndex(serial);
    if (index < 0) return false;
    tarnYpRegister(tarnDictPut("QuadratureDecoder", -1, 0), serial,
                   tarnDictPut("quadratureDecoder1", -1, 0), -1, 1, 0, "0\0\0\0\0\0");
    // The flood's lines name the device by the hub's number 1; this entry leads from there to the
    // library's own index.
    hub->notify.indexMap[1] = (uint8_t)index;
    return true;
}

// Lines per second through the link thread, and straight through the decoder.
bool flood(double *linkRate, double *decoderRate) {
    FloodHub server;
    server.frames = floodFrames(floodLines());
    if (!server.start()) return false;
    std::string url = "127.0.0.1:" + std::to_string(server.port);
    char errmsg[TARN_ERRMSG_SIZE] = "";
    if (tarnapiRegisterHub(url.c_str(), errmsg) < 0) return false;
    tarnHubRecord *hub = hubOf(url);
    if (!hub || !waitFor([&] { return tarnHubLinkState(hub) == TARN_HUB_LINK_CONNECTED; }, 10000))
        return false;
    if (!mapDevice(hub)) return false;
    // Set after the device is mapped and before both measurements, so that each of them includes
    // the cost of the callback.
    tarnapiSetFunctionValueCallback(countValue);

    // The decoder alone, on the same lines, on the same hub, before the flood starts.
    std::string lines = floodLines();
    values = 0;
    Clock::time_point start = Clock::now();
    size_t pos = 0;
    while (pos < lines.size()) {
        // Takes up to 124 bytes and goes back to the last newline in them, so the decoder gets
        // whole lines in pieces like the frames'. The first piece ends at 122, after 22 lines.
        size_t end = std::min(lines.size(), pos + 124);
        end = lines.rfind('\n', end - 1) + 1;
        tarnFifoPush(&hub->notify.fifo, lines.data() + pos, (int)(end - pos));
        // Empties the buffer after each piece, so no more than one piece waits in it.
        while (tarnDecodeNotification(hub)) {
        }
        pos = end;
    }
    *decoderRate = kLines / seconds(Clock::now() - start);
    long decoded = values;

    // Counting starts anew, and the position is read before the flood is released, so the bytes
    // pushed by hand above are not counted as received.
    values = 0;
    uint32_t before = hub->notify.position;
    start = Clock::now();
    server.go = true;
    // Done when the position has moved on by the size of all lines. The check runs about every 10
    // ms, so the measured time can be up to one such step too long.
    bool done = waitFor([&] { return hub->notify.position - before >= lines.size(); }, 60000);
    *linkRate = kLines / seconds(Clock::now() - start);
    tarnapiUnregisterHub(url.c_str());
    // Either nothing reached the callback in the decoder's run or the link did not deliver all
    // bytes within a minute; only the second makes the function fail.
    if (!done || decoded == 0) fprintf(stderr, "flood incomplete\n");
    return done;
}

} // namespace

int main() {
    char errmsg[TARN_ERRMSG_SIZE] = "";
    // The library must be running before a hub is registered, and is stopped at the end, after
    // both measurements.
    if (tarnapiStartAPI(errmsg) < 0) {
        fprintf(stderr, "%s\n", errmsg);
        return 1;
    }
    int status = 0;
    {
        // The inner block ends the virtual hub before the flood starts, so it takes no processor
        // time from that measurement.
        VirtualHubProcess vhub;
        if (!vhub.start()) {
            fprintf(stderr, "the virtual hub did not start\n");
            status = 1;
        } else {
            std::string port = std::to_string(vhub.port);
            double ws = roundTrips("127.0.0.1:" + port);
            double http = roundTrips("http://127.0.0.1:" + port);
            // A negative rate means the run failed and has printed its reason, so no ratio is
            // formed. The flood below is still measured.
            if (ws < 0 || http < 0) {
                status = 1;
            } else {
                printf("synchronous round trips (%d each): WebSocket link %.0f/s, HTTP keep-alive "
                       "%.0f/s, ratio %.2f\n",
                       kRequests, ws, http, ws / http);
            }
        }
    }
    double link = 0, decoder = 0;
    // The ratio printed here tells how much of the decoder's speed is left when the same lines
    // come in through the socket and the link thread.
    if (flood(&link, &decoder)) {
        printf("notifications decoded (%d lines): through the link %.0f/s, decoder alone %.0f/s, "
               "ratio %.2f\n",
               kLines, link, decoder, link / decoder);
    } else {
        fprintf(stderr, "the notification flood failed\n");
        status = 1;
    }
    tarnapiStopAPI();
    return status;
}
