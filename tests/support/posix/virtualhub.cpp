#include "tests/support/virtualhub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace testsupport {

namespace {

std::string programPath() {
#ifdef TARN_BIN_DIR
    return TARN_BIN_DIR "/tarn-virtualhub";
#else
    const char *bin = std::getenv("BIN_DIR");
    return bin ? std::string(bin) + "/tarn-virtualhub" : "tarn-virtualhub";
#endif
}

int64_t monotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void sleepMs(int ms) {
    timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)port);
    if (::connect(fd, (sockaddr *)&addr, sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

// Reads what arrives within waitMs; returns false when the peer closed.
bool receive(int fd, std::string &into, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return true;
    char buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, (size_t)n);
    return true;
}

int field(const std::string &text, const std::string &name) {
    size_t pos = text.find(name + "=");
    return pos == std::string::npos ? 0 : std::atoi(text.c_str() + pos + name.size() + 1);
}

} // namespace

std::string unescapeControlLine(const std::string &line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (line[i] == '\\' && i + 3 < line.size() && line[i + 1] == 'x') {
            out += (char)std::strtol(line.substr(i + 2, 2).c_str(), nullptr, 16);
            i += 3;
        } else {
            out += line[i];
        }
    }
    return out;
}

bool VirtualHub::start(const std::vector<std::string> &options, int timeoutMs) {
    stop();
    std::string ready = dir_.path() + "/ready";
    std::vector<std::string> argv = {programPath(), "--port",       "0",  "--control-port", "0",
                                     "--no-tui",    "--ready-file", ready};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string log = dir_.path() + "/output";
    if (!process_.start(argv, {}, log, log)) return false;
    int64_t deadline = monotonicMs() + timeoutMs;
    while (monotonicMs() < deadline) {
        std::string text = readFile(ready);
        if (text.find("control=") != std::string::npos) {
            httpPort_ = field(text, "http");
            controlPort_ = field(text, "control");
            return connectControl((int)(deadline - monotonicMs()));
        }
        if (!process_.running()) return false;
        sleepMs(10);
    }
    return false;
}

bool VirtualHub::connectControl(int timeoutMs) {
    int64_t deadline = monotonicMs() + timeoutMs;
    while (monotonicMs() < deadline) {
        control_ = connectLoopback(controlPort_);
        if (control_ >= 0) return true;
        sleepMs(10);
    }
    return false;
}

void VirtualHub::stop() {
    if (control_ >= 0) ::close(control_);
    control_ = -1;
    pending_.clear();
    process_.stop();
}

std::string VirtualHub::url() const {
    return "http://127.0.0.1:" + std::to_string(httpPort_);
}

std::string VirtualHub::wsUrl() const {
    return "ws://127.0.0.1:" + std::to_string(httpPort_);
}

bool VirtualHub::waitWsReady(size_t count, int timeoutMs) {
    int64_t deadline = monotonicMs() + timeoutMs;
    while (true) {
        size_t ready = 0;
        for (const std::string &l : wsLinks())
            if (l.find(" ready ") != std::string::npos) ++ready;
        if (ready >= count) return true;
        if (monotonicMs() >= deadline) return false;
        sleepMs(10);
    }
}

std::string VirtualHub::output() const {
    return readFile(dir_.path() + "/output");
}

ControlReply VirtualHub::command(const std::string &line) {
    ControlReply reply;
    if (control_ < 0 || !sendAll(control_, line + "\n")) {
        reply.error = "no control connection";
        return reply;
    }
    int64_t deadline = monotonicMs() + 10000;
    size_t expected = 0;
    bool header = false;
    while (monotonicMs() < deadline) {
        size_t nl;
        while ((nl = pending_.find('\n')) != std::string::npos) {
            std::string l = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (!header) {
                header = true;
                if (l.compare(0, 4, "ERR ") == 0) {
                    reply.error = l.substr(4);
                    return reply;
                }
                expected = (size_t)std::strtoul(l.c_str() + 3, nullptr, 10);
            } else {
                reply.lines.push_back(unescapeControlLine(l));
            }
            if (header && reply.lines.size() == expected) {
                reply.ok = true;
                return reply;
            }
        }
        if (!receive(control_, pending_, 100)) break;
    }
    reply.error = "no reply to " + line;
    return reply;
}

std::vector<std::string> VirtualHub::lines(const std::string &line) {
    return command(line).lines;
}

bool VirtualHub::turn(int knob, int detents) {
    return ok("turn " + std::to_string(knob) + " " + std::to_string(detents));
}

bool VirtualHub::press(int button, int value) {
    return ok("press " + std::to_string(button) + (value >= 0 ? " " + std::to_string(value) : ""));
}

bool VirtualHub::release(int button, int value) {
    return ok("release " + std::to_string(button) +
              (value >= 0 ? " " + std::to_string(value) : ""));
}

bool VirtualHub::powerCycle(const std::string &module, int offMs) {
    return ok("powercycle " + module + " " + std::to_string(offMs));
}

std::vector<HubRequestRecord> VirtualHub::requests(uint64_t after) {
    std::vector<HubRequestRecord> out;
    for (const std::string &l : lines("requests " + std::to_string(after))) {
        std::istringstream in(l);
        HubRequestRecord r;
        int keep = 0;
        std::string via;
        in >> r.sequence >> r.timeMs >> r.connection >> r.status >> keep >> via;
        r.keepAlive = keep != 0;
        if (via.compare(0, 3, "ws:") == 0) {
            r.websocket = true;
            r.channel = std::atoi(via.c_str() + 3);
            size_t colon = via.find(':', 3);
            r.asyncId = colon == std::string::npos ? 0 : std::atoi(via.c_str() + colon + 1);
        }
        std::getline(in, r.line);
        if (!r.line.empty() && r.line[0] == ' ') r.line.erase(0, 1);
        out.push_back(r);
    }
    return out;
}

static std::vector<HubCommandRecord> commandRecords(const std::vector<std::string> &lines) {
    std::vector<HubCommandRecord> out;
    for (const std::string &l : lines) {
        size_t space = l.find(' ');
        out.push_back(
            {std::atoll(l.c_str()), space == std::string::npos ? "" : l.substr(space + 1)});
    }
    return out;
}

std::vector<HubCommandRecord> VirtualHub::ledCommands() {
    return commandRecords(lines("ledcmds"));
}

std::vector<HubCommandRecord> VirtualHub::displayCommands() {
    return commandRecords(lines("displaycmds"));
}

std::vector<std::string> VirtualHub::requestHead(uint64_t sequence) {
    return lines("request " + std::to_string(sequence));
}

std::string VirtualHub::png(int scale) {
    std::vector<std::string> l = lines("png " + std::to_string(scale));
    std::string out;
    if (l.empty()) return out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : l[0]) {
        const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char *at = c ? std::strchr(digits, c) : nullptr;
        if (!at) break;
        bits = (bits << 6) | (uint32_t)(at - digits);
        if ((count += 6) >= 8) {
            count -= 8;
            out += (char)((bits >> count) & 0xFF);
        }
    }
    return out;
}

std::vector<std::string> VirtualHub::screenRows() {
    return lines("screen");
}

std::vector<std::string> VirtualHub::layerRows(int layer) {
    return lines("layer " + std::to_string(layer));
}

std::vector<uint32_t> VirtualHub::ledColours() {
    std::vector<uint32_t> out;
    for (const std::string &l : lines("leds"))
        out.push_back((uint32_t)std::strtoul(l.substr(l.find(' ') + 1).c_str(), nullptr, 16));
    return out;
}

uint64_t VirtualHub::connectionsAccepted() {
    std::vector<std::string> l = lines("connections");
    return l.empty() ? 0 : std::strtoull(l[0].c_str() + 9, nullptr, 10);
}

std::string VirtualHub::attribute(const std::string &target) {
    std::vector<std::string> l = lines("get " + target);
    return l.empty() ? "" : l[0];
}

std::string tcpExchange(int port, const std::string &bytes, int timeoutMs) {
    TcpClient client;
    if (!client.connect(port) || !client.send(bytes)) return "";
    client.waitClosed(timeoutMs);
    return client.received();
}

bool TcpClient::connect(int port) {
    close();
    fd_ = connectLoopback(port);
    closed_ = false;
    received_.clear();
    return fd_ >= 0;
}

bool TcpClient::send(const std::string &bytes) {
    return fd_ >= 0 && sendAll(fd_, bytes);
}

bool TcpClient::readUntil(const std::string &pattern, int timeoutMs) {
    int64_t deadline = monotonicMs() + timeoutMs;
    while (received_.find(pattern) == std::string::npos) {
        if (closed_ || fd_ < 0 || monotonicMs() >= deadline) return false;
        if (!receive(fd_, received_, 20)) closed_ = true;
    }
    return true;
}

bool TcpClient::readBytes(size_t count, int timeoutMs) {
    int64_t deadline = monotonicMs() + timeoutMs;
    while (received_.size() < count) {
        if (closed_ || fd_ < 0 || monotonicMs() >= deadline) return false;
        if (!receive(fd_, received_, 20)) closed_ = true;
    }
    return true;
}

bool TcpClient::waitClosed(int timeoutMs) {
    int64_t deadline = monotonicMs() + timeoutMs;
    while (!closed_ && fd_ >= 0 && monotonicMs() < deadline)
        if (!receive(fd_, received_, 20)) closed_ = true;
    return closed_;
}

void TcpClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace testsupport
