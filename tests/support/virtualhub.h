// Runs the virtual hub (tarn-virtualhub) for an integration test and drives it through its
// control channel (Linux only). The hub is started on free loopback ports chosen by the
// system and stopped, by its PID, when the object goes.
//
// Control channel commands (one per line; the reply is "OK <n>" and n data lines, or
// "ERR <reason>"; in data lines bytes outside printable ASCII appear as \xNN, "\" as "\\"):
//   turn <1|2> <detents>            press <1-8> [value]        release <1-8> [value]
//   powercycle <hub|knob|screen|serial> [ms]                  port <1-3> <knob|screen|none>
//   disable <module>.<function>     enable <module>.<function>
//   drop [all|streams|requests]     stall <ms> [all|streams|requests]
//   requests [after]   -> "<seq> <ms> <connection> <status> <keep-alive 0|1> <via> <request line>"
//                         via: "http", or "ws:<channel>:<async id>" for the WebSocket link
//   request <seq>      -> the request's head lines, then "body <bytes>"
//   ledcmds, displaycmds -> "<ms> <command>"       clear (forget what was received)
//   screen             -> 16 rows of 96 characters, "#" lit, "." dark
//   layer <0-4>        -> 16 rows, "#" lit, "o" opaque dark, "." transparent
//   png [scale]        -> the picture as a PNG file in one base64 line
//   leds               -> "<index> <rrggbb>"       poweron <led> -> "<rrggbb>"
//   connections        -> "accepted <n>", "open <n>"
//   get <module>.<function>.<attribute>             saves <module>
//   log <module> <text>   notify <raw line>   position   help   quit
//   ws links           -> "<link> <authenticating|ready|closing> <write 0|1> <user or ->"
//   ws events          -> "<ms> <link> <event>"      ws clear
//   ws error <code> [link]   ws badsig [link]   ws stray <0-7> [tcp|close|async] [link]
//   ws close [code] [link]   ws drop [link]     ws send <hex> [link]   ws raw <hex> [link]
//   ws upgrade <ok|bad-accept|no-accept|status <code>>
// Modules are named hub, knob, screen or by serial number. ws faults without a link go to
// every authenticated WebSocket link; the link is served on the HTTP port (upgrade of
// "GET /not.byn"), options --no-websocket, --ws-version N, --ws-window N.
#pragma once

#include "tests/support/process.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct ControlReply {
    bool ok = false;
    std::string error;
    std::vector<std::string> lines;
};

struct HubRequestRecord {
    uint64_t sequence = 0;
    int64_t timeMs = 0;
    uint64_t connection = 0;
    int status = 0;
    bool keepAlive = false;
    // Carried by a WebSocket link: its channel and the asynchronous request's signature
    // (0 for a synchronous request).
    bool websocket = false;
    int channel = -1;
    int asyncId = 0;
    std::string line;
};

struct HubCommandRecord {
    int64_t timeMs = 0;
    std::string text;
};

class VirtualHub {
  public:
    VirtualHub() = default;
    ~VirtualHub() { stop(); }
    VirtualHub(const VirtualHub &) = delete;
    VirtualHub &operator=(const VirtualHub &) = delete;

    // Starts the hub with extra command-line options (for example {"--no-compact"}); waits
    // until it serves. False when it did not come up; output() then tells why.
    bool start(const std::vector<std::string> &options = {}, int timeoutMs = 10000);
    void stop();
    bool running() { return process_.running(); }
    int pid() const { return process_.pid(); }

    int httpPort() const { return httpPort_; }
    int controlPort() const { return controlPort_; }
    // "http://127.0.0.1:<port>"
    std::string url() const;
    // The WebSocket link is served on the HTTP port: "ws://127.0.0.1:<port>".
    int wsPort() const { return httpPort_; }
    std::string wsUrl() const;
    // Lines of "ws links" and "ws events".
    std::vector<std::string> wsLinks() { return lines("ws links"); }
    std::vector<std::string> wsEvents() { return lines("ws events"); }
    // Waits (bounded) until count links are authenticated; false on time-out.
    bool waitWsReady(size_t count = 1, int timeoutMs = 5000);
    // What the hub printed on stdout and stderr.
    std::string output() const;

    ControlReply command(const std::string &line);
    // The command's data lines, or an empty list when it failed.
    std::vector<std::string> lines(const std::string &line);
    bool ok(const std::string &line) { return command(line).ok; }

    bool turn(int knob, int detents);
    bool press(int button, int value = -1);
    bool release(int button, int value = -1);
    bool powerCycle(const std::string &module, int offMs = 1000);
    std::vector<HubRequestRecord> requests(uint64_t after = 0);
    std::vector<HubCommandRecord> ledCommands();
    std::vector<HubCommandRecord> displayCommands();
    // The head lines of a received request (by its sequence number), then "body <bytes>".
    std::vector<std::string> requestHead(uint64_t sequence);
    std::vector<std::string> screenRows();
    // The shown picture as PNG bytes, each pixel a scale x scale block; empty on failure.
    std::string png(int scale = 1);
    std::vector<std::string> layerRows(int layer);
    // Current colours of the active LEDs.
    std::vector<uint32_t> ledColours();
    uint64_t connectionsAccepted();
    // An attribute as api.json shows it: "knob.quadratureDecoder1.currentValue".
    std::string attribute(const std::string &target);

  private:
    bool connectControl(int timeoutMs);
    ChildProcess process_;
    TempDir dir_;
    int httpPort_ = 0, controlPort_ = 0;
    int control_ = -1;
    std::string pending_;
};

// Undoes the control channel's \xNN and \\ escapes.
std::string unescapeControlLine(const std::string &line);

// Sends bytes to 127.0.0.1:port and returns what comes back until the peer closes or
// timeoutMs pass.
std::string tcpExchange(int port, const std::string &bytes, int timeoutMs = 5000);

// A client connection kept open, for streams and keep-alive requests.
class TcpClient {
  public:
    TcpClient() = default;
    ~TcpClient() { close(); }
    TcpClient(const TcpClient &) = delete;
    TcpClient &operator=(const TcpClient &) = delete;
    bool connect(int port);
    bool send(const std::string &bytes);
    // Reads until the received bytes contain pattern (returns true) or timeoutMs pass.
    bool readUntil(const std::string &pattern, int timeoutMs);
    // Reads until exactly count bytes have arrived in total, or timeoutMs pass.
    bool readBytes(size_t count, int timeoutMs);
    // True when the peer closed the connection within timeoutMs.
    bool waitClosed(int timeoutMs);
    std::string &received() { return received_; }
    void close();

  private:
    int fd_ = -1;
    bool closed_ = false;
    std::string received_;
};

} // namespace testsupport
