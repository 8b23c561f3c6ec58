// Synchronous requests per second to the virtual hub: the library's request engine on one
// keep-alive connection, next to libcurl with one reused easy handle doing the same attribute
// writes in the same run. Prints both rates and their ratio; the goal is 1.0x or better.
//
// The virtual hub keeps a connection only for the library's own keep-alive form (no version,
// "&. " at the end); libcurl's HTTP/1.1 requests get "Connection: close" and pay a connection
// each, as they would with a real hub.
#include "core/tarnhub.h"
#include "transport/tarntcp.h"

#include <curl/curl.h>

#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

extern char **environ;

namespace {

const char kKnob[] = "TKNDCK01-3C4D5";

std::string binDir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

struct Hub {
    pid_t pid = -1;
    int port = 0;
    std::string dir;
    bool start() {
        char templ[] = "/tmp/http-bench.XXXXXX";
        if (!mkdtemp(templ)) return false;
        dir = templ;
        std::string program = binDir() + "/tarn-virtualhub", ready = dir + "/ready";
        const char *argv[] = {program.c_str(), "--port",      "0",    "--no-tui",
                              "--ready-file",  ready.c_str(), nullptr};
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, (char **)argv, environ) != 0)
            return false;
        for (int i = 0; i < 500 && port == 0; i++) {
            std::ifstream in(ready);
            std::string line;
            while (std::getline(in, line))
                if (line.rfind("http=", 0) == 0) port = atoi(line.c_str() + 5);
            if (!port) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return port != 0;
    }
    ~Hub() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) {
            unlink((dir + "/ready").c_str());
            rmdir(dir.c_str());
        }
    }
};

std::string target(int i) {
    return std::string("/bySerial/") + kKnob +
           "/api/quadratureDecoder1/currentValue?currentValue=" + std::to_string((i % 8) * 65536);
}

// Best rate over a few rounds of at least 300 ms each; 0 when a request failed.
double requestsPerSecond(const std::function<bool(int)> &once) {
    using Clock = std::chrono::steady_clock;
    double best = 0;
    int n = 0;
    for (int round = 0; round < 5; round++) {
        int calls = 0;
        Clock::time_point start = Clock::now();
        double seconds = 0;
        do {
            for (int i = 0; i < 20; i++, calls++)
                if (!once(n++)) return 0;
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < 0.3);
        best = std::max(best, calls / seconds);
    }
    return best;
}

// One synchronous request as the core makes it.
bool libraryRequest(tarnTcpRequest *req, const std::string &request) {
    char errmsg[TARN_ERRMSG_SIZE];
    if (tarnReqOpen(req, 0, request.data(), (int)request.size(), 20000, nullptr, nullptr, errmsg) <
        0)
        return false;
    int status = 0;
    for (int round = 0; round < 100 && status == 0; round++) {
        tarnTcpRequest *list[1] = {req};
        if (req->socket != TARN_NO_SOCKET) tarnTcpMultiSelectReq(list, 1, nullptr, errmsg);
        uint8_t buffer[2048];
        while (tarnReqRead(req, buffer, sizeof buffer) > 0) {
        }
        status = tarnReqStatus(req, errmsg);
    }
    tarnReqClose(req);
    return status == 1;
}

size_t discard(char *, size_t size, size_t count, void *) {
    return size * count;
}

} // namespace

int main() {
    Hub hub;
    if (!hub.start()) {
        fprintf(stderr, "the virtual hub did not start\n");
        return 1;
    }
    std::string base = "127.0.0.1:" + std::to_string(hub.port);

    if (tarnapiStartAPI(nullptr) != TARN_SUCCESS) return 1;
    tarnHubRecord *record = nullptr;
    char errmsg[TARN_ERRMSG_SIZE] = "";
    if (tarnHubCreate(("http://" + base).c_str(), &record, errmsg) < 0) {
        fprintf(stderr, "%s\n", errmsg);
        return 1;
    }
    tarnTcpRequest *req = tarnReqNew(record);
    double ours = requestsPerSecond(
        [&](int i) { return libraryRequest(req, "GET " + target(i) + "&. \r\n\r\n"); });
    tarnReqFree(req);
    tarnHubDestroy(record);
    tarnapiStopAPI();

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    double theirs = requestsPerSecond([&](int i) {
        std::string url = "http://" + base + target(i);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        long code = 0;
        return curl_easy_perform(curl) == CURLE_OK &&
               curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200;
    });
    curl_easy_cleanup(curl);
    curl_global_cleanup();

    if (ours == 0 || theirs == 0) {
        fprintf(stderr, "a request failed (library %.0f/s, libcurl %.0f/s)\n", ours, theirs);
        return 1;
    }
    printf("synchronous attribute writes to the virtual hub\n");
    printf("  library, one keep-alive connection: %8.0f requests/s\n", ours);
    printf("  libcurl, one reused easy handle:    %8.0f requests/s\n", theirs);
    printf("  ratio: %.2fx (goal 1.0x)\n", ours / theirs);
    return 0;
}
