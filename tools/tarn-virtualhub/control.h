// The control channel's commands: what a test (or a script) tells the hub to do, and what it
// reads back. One command per line; every reply is either "OK <n>" followed by n data
// lines, or one line "ERR <reason>". Bytes outside printable ASCII in data lines, and the
// backslash, are written as \xNN (the backslash as \\).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vhub {

class Hub;
class Recorder;
class Traffic;
class NotificationLog;
class WsServer;

// The command list, for --help and the "help" command.
std::string controlCommandHelp();

class Control {
  public:
    // ws: the WebSocket side, or null when the hub serves none.
    Control(Hub &hub, Recorder &recorder, Traffic &traffic, NotificationLog &log,
            std::function<void()> quit, WsServer *ws = nullptr);
    std::string execute(const std::string &line);

  private:
    Hub &hub_;
    Recorder &recorder_;
    Traffic &traffic_;
    NotificationLog &log_;
    std::function<void()> quit_;
    WsServer *ws_;
};

// The picture as 16 rows of 96 characters: "#" lit, "." dark.
std::string screenRows(Hub &hub, int64_t now);
// A layer as rows: "." transparent, "#" lit, "o" opaque dark.
std::string layerRows(Hub &hub, int layer);
// The picture as a PNG, each pixel a scale x scale block.
std::string screenPng(Hub &hub, int64_t now, int scale);

std::string escapeLine(const std::string &text);
std::string unescapeLine(const std::string &text);

} // namespace vhub
