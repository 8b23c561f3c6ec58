/*
 * Turns command-line arguments into the fields of an Options object and holds the help text that
 * describes them. parseOptions walks the arguments once from left to right and stores values as it
 * reads them, so a repeated option replaces its earlier value, while the list options add to
 * theirs. Rules that involve two options are checked after the loop, when their order no longer
 * matters. A false return comes with a message in error and may leave the options partly filled.
 */
#include "options.h"

#include "control.h"

#include <cstdlib>

namespace vhub {

namespace {

// Accepts a number only if the whole string is used up and the value lies from min to max, both
// included: "80x" stops at the x and is refused. On failure out keeps its old value, so a field
// can be passed directly.
bool toInt(const std::string &s, int &out, int min, int max) {
    // An empty string has to be caught here, as strtol would give 0 and stop at the terminator as
    // if all had been read.
    if (s.empty() || s.size() > 10) return false;
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end || v < min || v > max) return false;
    out = (int)v;
    return true;
}

// Returns false so that a failed check can set its message and leave parseOptions in one
// statement.
bool bad(std::string &error, const std::string &why) {
    error = why;
    return false;
}

} // namespace

// The options are described by hand, so a new option or a changed range in parseOptions has to be
// entered here too. Only the control commands, added at the end, come from elsewhere.
std::string helpText() {
    return std::string(
               "Usage: tarn-virtualhub [options]\n"
               "\n"
               "A virtual TarnHub carrying a Tarn-KnobDeck and a Tarn-TinyScreen, served over "
               "HTTP\n"
               "as a real hub serves them: info.json, api.json (plain and compact), attribute\n"
               "reads and writes, uploads, rgb.bin, device logs and the not.byn notification\n"
               "stream, with optional Digest authentication. The same port takes the WebSocket\n"
               "link (an upgrade of \"GET /not.byn\"): requests on channels, notifications,\n"
               "the link's own authentication and acknowledged uploads. A person drives it\n"
               "from the terminal; a test drives it through the control channel.\n"
               "\n"
               "Network:\n"
               "  --address ADDR            address to serve on (default 127.0.0.1)\n"
               "  --port N                  HTTP port (default 4444; 0 picks a free one)\n"
               "  --subdomain NAME          also accept every path below /NAME/\n"
               "  --keepalive-ms N          line feed on an idle notification stream every N ms\n"
               "                            (default 3000)\n"
               "  --max-connections N       connections served at once (default 128)\n"
               "  --info-protocols LIST     protocol list of info.json, comma-separated\n"
               "                            proto:port entries (default http:<port>); an entry\n"
               "                            without :port names the port in use (\"ws,http\")\n"
               "  --no-compact              answer \"api.json?fw=\" with the plain document\n"
               "  --notify-encoding KIND    value notifications as text (short \"y\" lines,\n"
               "                            default), packed (short \"u\" lines) or long (\"5\")\n"
               "\n"
               "WebSocket link (on the HTTP port):\n"
               "  --no-websocket            serve upgrade requests as plain HTTP requests, as a\n"
               "                            hub without WebSocket does\n"
               "  --ws-version N            sub-protocol version announced (default 2; 1: no\n"
               "                            upload acknowledgements)\n"
               "  --ws-window N             receive window announced, 0 to 65535 (default\n"
               "                            8192; 0: the client keeps its own)\n"
               "\n"
               "Authentication (passwords are read from the first line of a file, so that they\n"
               "do not show in the process list):\n"
               "  --user NAME               Digest user name; with --password-file every\n"
               "                            request but info.json needs credentials (the\n"
               "                            WebSocket link proves the same ones)\n"
               "  --password-file PATH      that user's password\n"
               "  --admin-password-file PATH  makes the hub write-protected: writes need the\n"
               "                            user \"admin\" with this password\n"
               "\n"
               "Modules:\n"
               "  --hub-serial S            serial numbers (defaults THUBETH1-0A1B2,\n"
               "  --knob-serial S           TKNDCK01-3C4D5 and TSCRN016-6E7F8)\n"
               "  --screen-serial S\n"
               "  --port1 M, --port2 M, --port3 M  module on each hub port: knob, screen or\n"
               "                            none (default: knob, screen, none)\n"
               "  --disable M.FUNCTION      leave a function out of the directory, for example\n"
               "                            knob.quadratureDecoder2 (repeatable)\n"
               "  --time-scale F            LED sequences run F times faster (default 1)\n"
               "\n"
               "Control and display:\n"
               "  --control-port N          control channel on 127.0.0.1:N (0 picks a free one)\n"
               "  --control-socket PATH     control channel on a UNIX socket\n"
               "  --ready-file PATH         once serving, write \"http=<port>\" and\n"
               "                            \"control=<port>\" lines to PATH\n"
               "  --tui, --no-tui           draw the screen and LEDs in the terminal and read\n"
               "                            keys (default: when stdin and stdout are terminals)\n"
               "  --png-path PATH           where the P key writes the screen as PNG\n"
               "  --help                    this text\n"
               "\n"
               "Keys: q/w turn knob 1 left/right, o/p knob 2, 1-8 press or release a button,\n"
               "P writes the PNG, Q quits.\n"
               "\n"
               "Control channel: one command per line; the reply is \"OK <n>\" and n lines, or\n"
               "\"ERR <reason>\". Bytes outside printable ASCII (and \\) appear as \\xNN "
               "(\\\\).\n") +
           controlCommandHelp();
}

bool parseOptions(int argc, char **argv, Options &o, std::string &error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and moves i onto it, so that the loop continues after it. It is
        // taken whatever it looks like: "--user --tui" sets the user name to "--tui".
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after this, so a wrong option further along still makes the call
            // fail.
            o.help = true;
        } else if (arg == "--tui") {
            o.terminalUi = 1;
        } else if (arg == "--no-tui") {
            o.terminalUi = 0;
        } else if (arg == "--no-compact") {
            o.hub.compact = false;
        } else if (arg == "--no-websocket") {
            o.ws.enabled = false;
        } else if (!value(v)) {
            // The call in this condition has already consumed an argument for the branches below,
            // which find it in v. An option without a value must therefore be tested above this
            // point.
            return false;
        } else if (arg == "--address") {
            o.hub.address = v;
        } else if (arg == "--port") {
            if (!toInt(v, o.port, 0, 65535)) return bad(error, "invalid --port");
        } else if (arg == "--control-port") {
            if (!toInt(v, o.controlPort, 0, 65535)) return bad(error, "invalid --control-port");
        } else if (arg == "--control-socket") {
            o.controlSocket = v;
        } else if (arg == "--ready-file") {
            o.readyFile = v;
        } else if (arg == "--subdomain") {
            if (v.empty() || v.find('/') != std::string::npos)
                return bad(error, "invalid --subdomain");
            o.subdomain = v;
        } else if (arg == "--ws-version") {
            if (!toInt(v, o.ws.version, 1, 255)) return bad(error, "invalid --ws-version");
        } else if (arg == "--ws-window") {
            // toInt fills an int, so the value passes through one; the range check makes the cast
            // to 16 bits lossless.
            int window = 0;
            if (!toInt(v, window, 0, 65535)) return bad(error, "invalid --ws-window");
            o.ws.window = (uint16_t)window;
        } else if (arg == "--keepalive-ms") {
            if (!toInt(v, o.keepAliveMs, 100, 60000)) return bad(error, "invalid --keepalive-ms");
        } else if (arg == "--max-connections") {
            if (!toInt(v, o.maxConnections, 1, 4096))
                return bad(error, "invalid --max-connections");
        } else if (arg == "--info-protocols") {
            // Splits at commas and drops empty entries, so "ws,,http" adds "ws" and "http". After
            // the last entry pos becomes the size plus one, which ends the loop.
            size_t pos = 0;
            while (pos <= v.size()) {
                size_t end = v.find(',', pos);
                if (end == std::string::npos) end = v.size();
                if (end > pos) o.hub.infoProtocols.push_back(v.substr(pos, end - pos));
                pos = end + 1;
            }
        } else if (arg == "--notify-encoding") {
            if (v == "text")
                o.hub.encoding = ValueEncoding::Text;
            else if (v == "packed")
                o.hub.encoding = ValueEncoding::Packed;
            else if (v == "long")
                o.hub.encoding = ValueEncoding::Long;
            else
                return bad(error, "invalid --notify-encoding");
        } else if (arg == "--user") {
            o.user = v;
        } else if (arg == "--password-file") {
            o.passwordFile = v;
        } else if (arg == "--admin-password-file") {
            o.adminPasswordFile = v;
        } else if (arg == "--hub-serial" || arg == "--knob-serial" || arg == "--screen-serial") {
            // A serial number has 1 to 19 characters and must also pass the check for logical
            // names. The option's name then selects which module's identity receives it.
            if (v.empty() || v.size() > 19 || !validLogicalName(v))
                return bad(error, "invalid " + arg);
            (arg == "--hub-serial"    ? o.hub.hub
             : arg == "--knob-serial" ? o.hub.knob
                                      : o.hub.screen)
                .serial = v;
        } else if (arg == "--port1" || arg == "--port2" || arg == "--port3") {
            if (v != "knob" && v != "screen" && v != "none") return bad(error, "invalid " + arg);
            // The character at index 6 is the digit, so "--port2" gives '2' - '1' = 1. An empty
            // string stands for "none", and the duplicate checks below pass over it.
            o.hub.ports[arg[6] - '1'] = v == "none" ? "" : v;
        } else if (arg == "--disable") {
            o.hub.disabled.push_back(v);
        } else if (arg == "--time-scale") {
            char *end = nullptr;
            o.hub.timeScale = std::strtod(v.c_str(), &end);
            // Written as a negated range so that "nan", which strtod accepts and which fails both
            // comparisons, is refused. An empty value reads as 0 and is too small.
            if (*end || !(o.hub.timeScale >= 0.01 && o.hub.timeScale <= 1000))
                return bad(error, "invalid --time-scale");
        } else if (arg == "--png-path") {
            o.pngPath = v;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    // The option stores 0 to 65535, so a negative number means that it was not given, while 0
    // counts as given.
    if (o.controlPort >= 0 && !o.controlSocket.empty())
        return bad(error, "give --control-port or --control-socket, not both");
    // Compares the final values, defaults included. With the defaults of the help text, "--port1
    // screen" alone fails because port 2 already has the screen; adding "--port2 knob" makes it
    // pass.
    if (o.hub.ports[0] == o.hub.ports[1] && !o.hub.ports[0].empty())
        return bad(error, "a module can be on one port only");
    if (o.hub.ports[0] == o.hub.ports[2] && !o.hub.ports[0].empty())
        return bad(error, "a module can be on one port only");
    if (o.hub.ports[1] == o.hub.ports[2] && !o.hub.ports[1].empty())
        return bad(error, "a module can be on one port only");
    // Only this direction is checked: a user name without a password file is accepted.
    if (!o.passwordFile.empty() && o.user.empty())
        return bad(error, "--password-file needs --user");
    return true;
}

} // namespace vhub
