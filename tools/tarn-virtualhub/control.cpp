/*
 * Runs the text commands of the control channel and formats their replies. Control::execute splits
 * a line into words, checks the arguments and calls the recorder, the traffic switch, the
 * notification log or the hub. Commands that leave the hub's modules alone are answered first,
 * without the hub's mutex; the rest share one lock taken halfway down. Replies are built by ok,
 * which counts and escapes the data lines, or by err. The picture helpers turn the display's
 * pixels into rows or a PNG and take no lock themselves.
 */
#include "control.h"

#include "base64.h"
#include "clock.h"
#include "display.h"
#include "hub.h"
#include "knobfunctions.h"
#include "ledcluster.h"
#include "notificationlog.h"
#include "png.h"
#include "recorder.h"
#include "traffic.h"
#include "wscontrol.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace vhub {

// The help command cuts this text at its newlines, so each line here becomes one data line of the
// reply.
std::string controlCommandHelp() {
    return std::string(
               "  turn <1|2> <detents>          turn knob 1 or 2 (negative: the other way)\n"
               "  press <1-8> [value]           press a button (calibrated value, default 15)\n"
               "  release <1-8> [value]         release a button (default 1000)\n"
               "  powercycle <module> [ms]      power a module off for ms (default 1000);\n"
               "                                module: hub, knob, screen or a serial number\n"
               "  port <1-3> <knob|screen|none> put a module on a port, or nothing\n"
               "  disable <module>.<function>   leave a function out of the directory\n"
               "  enable <module>.<function>    bring it back\n"
               "  drop [all|streams|requests]   close the open connections at once (a WebSocket\n"
               "                                link carries both kinds: any drop closes it)\n"
               "  stall <ms> [all|streams|requests]  send nothing and answer nothing for ms (on a\n"
               "                                link: streams hold notifications, requests hold\n"
               "                                replies and acknowledgements)\n"
               "  requests [after]              requests received: <seq> <ms> <connection>\n"
               "                                <status> <keep-alive 0|1> <via> <request line>;\n"
               "                                via: http, or ws:<channel>:<async id> (0: a\n"
               "                                synchronous request) for a WebSocket link\n"
               "  request <seq>                 the request's head lines, then body <bytes>\n"
               "  ledcmds                       LED cluster commands received: <ms> <command>\n"
               "  displaycmds                   display commands received: <ms> <command>\n"
               "  clear                         forget requests and commands received\n"
               "  screen                        the shown picture: 16 rows of 96 of # and .\n"
               "  layer <0-4>                   one layer: # lit, o dark, . transparent\n"
               "  png [scale]                   the shown picture as a PNG file, in one base64 "
               "line\n"
               "  leds                          active LEDs now: <index> <rrggbb>\n"
               "  poweron <led>                 the power-on colour of an LED: <rrggbb>\n"
               "  connections                   accepted <n>, then open <n>\n"
               "  get <module>.<function>.<attribute>  an attribute as api.json shows it\n"
               "  saves <module>                how often the module saved its settings\n"
               "  log <module> <text>           append a line to a module's device log\n"
               "  notify <line>                 put a raw line on the notification stream\n"
               "  position                      the notification stream's position\n"
               "  help                          this list\n"
               "  quit                          stop the hub\n") +
           wsControlHelp();
}

namespace {

// Runs of blanks count as one separator, so the words cannot give back the original spacing.
// Commands that carry free text, notify and log, therefore return to the raw line.
std::vector<std::string> words(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

// The whole word must be a decimal number within min and max. The limit of 12 characters, sign
// included, keeps strtoll from overflowing, and it holds even where a caller passes INT64_MAX as
// the maximum. out may already be overwritten when the result is false.
bool toInt(const std::string &s, long long &out, long long min, long long max) {
    if (s.empty() || s.size() > 12) return false;
    char *end = nullptr;
    out = std::strtoll(s.c_str(), &end, 10);
    return *end == 0 && out >= min && out <= max;
}

// The count is taken from the vector and each line is escaped, so a newline inside the data cannot
// add a line the reader does not expect. Without lines the reply is "OK 0".
std::string ok(const std::vector<std::string> &lines = {}) {
    std::string out = "OK " + std::to_string(lines.size()) + "\n";
    for (const std::string &l : lines) out += escapeLine(l) + "\n";
    return out;
}

std::string err(const std::string &why) {
    return "ERR " + why + "\n";
}

// The mask drops anything above 24 bits, which keeps the result at six digits and within the
// buffer.
std::string hex6(uint32_t c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06x", (unsigned)(c & 0xFFFFFF));
    return buf;
}

// An unknown word also returns All, so the caller must look at valid before it uses the kind.
TrafficKind kindOf(const std::string &s, bool &valid) {
    valid = true;
    if (s == "streams") return TrafficKind::Streams;
    if (s == "requests") return TrafficKind::Requests;
    valid = s == "all";
    return TrafficKind::All;
}

// A negative channel marks a request that came over plain HTTP. Channel 3 with async id 0 gives
// "ws:3:0".
std::string via(const RecordedRequest &r) {
    if (r.channel < 0) return "http";
    return "ws:" + std::to_string(r.channel) + ":" + std::to_string(r.asyncId);
}

// A newline at the very end adds no empty row, so a 16-row picture gives 16 lines. A carriage
// return stays on its row.
std::vector<std::string> splitRows(const std::string &rows) {
    std::vector<std::string> out;
    std::istringstream in(rows);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

} // namespace

// The loop variable is unsigned so that bytes from 0x80 up land in the escaped range instead of
// comparing as negative. A newline becomes \x0a.
std::string escapeLine(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// Reverses escapeLine and also takes \n as a newline. A lone backslash at the end, an unknown
// escape or a \x with fewer than two characters after it is kept as written.
std::string unescapeLine(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
        } else if (text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else if (text[i + 1] == 'x' && i + 3 < text.size()) {
            out += (char)std::strtol(text.substr(i + 2, 2).c_str(), nullptr, 16);
            // Three here and one from the loop step over all four characters: \x41 gives "A" and
            // reading goes on behind the 1.
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Grey values from 128 up count as lit. The caller must hold the hub's mutex, as execute does.
std::string screenRows(Hub &hub, int64_t now) {
    auto pixels = hub.display().compose(now);
    std::string out;
    for (int y = 0; y < Layer::kHeight; ++y) {
        for (int x = 0; x < Layer::kWidth; ++x)
            out += pixels[y * Layer::kWidth + x] >= 128 ? '#' : '.';
        out += '\n';
    }
    return out;
}

// Shows the layer's own content: neither its offset nor its visibility is applied, so a hidden or
// moved layer still reads the same. The index is not checked here; execute limits it to the
// existing layers.
std::string layerRows(Hub &hub, int layer) {
    const Layer &l = hub.display().layer(layer);
    std::string out;
    for (int y = 0; y < Layer::kHeight; ++y) {
        for (int x = 0; x < Layer::kWidth; ++x) {
            int v = l.pixel(x, y);
            out += v == Layer::kTransparent ? '.' : v >= 128 ? '#' : 'o';
        }
        out += '\n';
    }
    return out;
}

std::string screenPng(Hub &hub, int64_t now, int scale) {
    auto pixels = hub.display().compose(now);
    return encodeGreyPng(std::vector<uint8_t>(pixels.begin(), pixels.end()), Layer::kWidth,
                         Layer::kHeight, scale);
}

// Only references and the ws pointer are kept, so these objects must outlive the Control.
Control::Control(Hub &hub, Recorder &recorder, Traffic &traffic, NotificationLog &log,
                 std::function<void()> quit, WsServer *ws)
    : hub_(hub), recorder_(recorder), traffic_(traffic), log_(log), quit_(std::move(quit)),
      ws_(ws) {}

// Handles one command and returns the complete reply text. The order matters: what stands above
// the shared lock runs without the hub's mutex, what stands below it runs with the mutex held
// until the reply is built.
std::string Control::execute(const std::string &rawLine) {
    // Line ends are cut here because notify and log take their text from this string, not from the
    // words.
    std::string line = rawLine;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    std::vector<std::string> w = words(line);
    if (w.empty()) return err("empty command");
    const std::string &cmd = w[0];
    int64_t now = nowMs();
    long long a = 0, b = 0;

    if (cmd == "help") return ok(splitRows(controlCommandHelp()));
    if (cmd == "quit") {
        // The callback runs before the reply is returned, so it has to come back for the client to
        // get its OK.
        if (quit_) quit_();
        return ok();
    }
    if (cmd == "requests") {
        // Without an argument a stays 0, which asks for the requests from the start of the
        // numbering.
        if (w.size() > 1 && !toInt(w[1], a, 0, INT64_MAX)) return err("usage: requests [after]");
        std::vector<std::string> lines;
        for (const RecordedRequest &r : recorder_.requests((uint64_t)a))
            lines.push_back(std::to_string(r.sequence) + " " + std::to_string(r.timeMs) + " " +
                            std::to_string(r.connection) + " " + std::to_string(r.status) + " " +
                            (r.keepAlive ? "1 " : "0 ") + via(r) + " " + r.requestLine);
        return ok(lines);
    }
    if (cmd == "request") {
        // The minimum of 1 keeps a - 1 below from wrapping round to a huge unsigned number.
        if (w.size() != 2 || !toInt(w[1], a, 1, INT64_MAX)) return err("usage: request <seq>");
        // Asks for what follows the number before, so the wanted request has to come first. For
        // request 7 the recorder is asked for everything after 6; if the first entry is not 7, the
        // loop stops and the error is returned.
        for (const RecordedRequest &r : recorder_.requests((uint64_t)a - 1)) {
            if (r.sequence != (uint64_t)a) break;
            std::vector<std::string> lines = splitRows(r.head);
            // splitRows cuts at the newline only; without this step a head line ending in CR LF
            // would show a trailing \x0d.
            for (std::string &l : lines)
                if (!l.empty() && l.back() == '\r') l.pop_back();
            lines.push_back("body " + std::to_string(r.bodyBytes));
            return ok(lines);
        }
        return err("no such request");
    }
    if (cmd == "ledcmds" || cmd == "displaycmds") {
        std::vector<std::string> lines;
        for (const RecordedCommand &c :
             cmd == "ledcmds" ? recorder_.ledCommands() : recorder_.displayCommands())
            lines.push_back(std::to_string(c.timeMs) + " " + c.text);
        return ok(lines);
    }
    if (cmd == "clear") {
        recorder_.clear();
        return ok();
    }
    if (cmd == "connections")
        return ok({"accepted " + std::to_string(recorder_.acceptedCount()),
                   "open " + std::to_string(recorder_.openCount())});
    if (cmd == "drop" || cmd == "stall") {
        // The optional kind is word 1 for drop but word 2 for stall, where the duration comes
        // first: in "stall 500 streams" it is w[2].
        size_t kindAt = cmd == "drop" ? 1 : 2;
        if (cmd == "stall" && (w.size() < 2 || !toInt(w[1], a, 0, 3600000)))
            return err("usage: stall <ms> [all|streams|requests]");
        bool valid = true;
        TrafficKind kind = w.size() > kindAt ? kindOf(w[kindAt], valid) : TrafficKind::All;
        // A surplus word after the kind is refused with the same message.
        if (!valid || w.size() > kindAt + 1) return err("unknown connection kind");
        // drop acts at once, while stall is given the moment it ends: at now = 12000, "stall 500"
        // passes 12500.
        if (cmd == "drop")
            traffic_.drop(kind);
        else
            traffic_.stall(kind, now + a);
        return ok();
    }
    if (cmd == "notify") {
        // Takes the text from the raw line so that blanks inside it survive: "notify a  b" sends
        // both of them. Only the blanks in front are skipped.
        size_t start = line.find_first_not_of(' ', line.find("notify") + 6);
        if (start == std::string::npos) return err("usage: notify <line>");
        std::string text = unescapeLine(line.substr(start));
        // This command returns before the shared lock further down, so it takes the mutex itself.
        // Moving it below that lock would lock the same mutex twice in one thread.
        std::lock_guard<std::mutex> lock(hub_.mutex());
        hub_.injectNotification(text + "\n");
        return ok();
    }
    if (cmd == "position") return ok({std::to_string(log_.position())});
    if (cmd == "ws") {
        if (!ws_) return err("this hub serves no WebSocket link");
        // Called without the hub's mutex, and with all words, the leading "ws" included.
        WsControlReply r = wsControlCommand(*ws_, w);
        return r.ok ? ok(r.lines) : err(r.error);
    }

    // From here on each command runs under the hub's mutex, up to its return. A new command that
    // touches modules, display or LEDs belongs below this line, or has to lock for itself as
    // notify does.
    std::lock_guard<std::mutex> lock(hub_.mutex());
    if (cmd == "turn") {
        if (w.size() != 3 || !toInt(w[1], a, 1, 2) || !toInt(w[2], b, -1000000, 1000000))
            return err("usage: turn <1|2> <detents>");
        return hub_.turn((int)a, (int)b, now) ? ok() : err("the Tarn-KnobDeck is not reachable");
    }
    if (cmd == "press" || cmd == "release") {
        bool down = cmd == "press";
        // The default is set first and toInt replaces it only when a third word is given.
        b = down ? AnButton::kPressedValue : AnButton::kReleasedValue;
        if (w.size() < 2 || w.size() > 3 || !toInt(w[1], a, 1, 8) ||
            (w.size() == 3 && !toInt(w[2], b, 0, 1000)))
            return err("usage: " + cmd + " <1-8> [value]");
        return hub_.press((int)a, down, (int)b, now) ? ok()
                                                     : err("the Tarn-KnobDeck is not reachable");
    }
    if (cmd == "powercycle") {
        // An absent name and an unknown one both end as a null module and get the usage line.
        Module *m = w.size() >= 2 ? hub_.moduleByName(w[1]) : nullptr;
        a = 1000;
        if (!m || w.size() > 3 || (w.size() == 3 && !toInt(w[2], a, 0, 3600000)))
            return err("usage: powercycle <hub|knob|screen|serial> [ms]");
        hub_.powerCycle(*m, (int)a, now);
        return ok();
    }
    if (cmd == "port") {
        // setPort stands last in the condition, so it runs only with a valid port number, and its
        // refusal is reported as a usage error too.
        if (w.size() != 3 || !toInt(w[1], a, 1, 3) || !hub_.setPort((int)a, w[2], now))
            return err("usage: port <1-3> <knob|screen|none>");
        return ok();
    }
    if (cmd == "disable" || cmd == "enable") {
        // Splits at the last dot: "screen.display" gives the module "screen" and the function
        // "display". When m is null the next condition stops early, so dot is not used while it is
        // npos.
        size_t dot = w.size() == 2 ? w[1].rfind('.') : std::string::npos;
        Module *m = dot == std::string::npos ? nullptr : hub_.moduleByName(w[1].substr(0, dot));
        if (!m || !hub_.setFunctionEnabled(*m, w[1].substr(dot + 1), cmd == "enable", now))
            return err("usage: " + cmd + " <module>.<function>");
        return ok();
    }
    if (cmd == "screen") return ok(splitRows(screenRows(hub_, now)));
    if (cmd == "layer") {
        // The bound follows kLayerCount, but the usage line and the help text spell out 0-4, so a
        // change of the count must reach them as well.
        if (w.size() != 2 || !toInt(w[1], a, 0, Display::kLayerCount - 1))
            return err("usage: layer <0-4>");
        return ok(splitRows(layerRows(hub_, (int)a)));
    }
    if (cmd == "png") {
        // The picture travels in the reply: the channel writes no files, whoever reaches it.
        a = 1;
        // At the largest scale, 32, the 96 by 16 picture becomes 3072 by 512 pixels.
        if (w.size() > 2 || (w.size() == 2 && !toInt(w[1], a, 1, 32)))
            return err("usage: png [scale]");
        // Base64 uses neither the backslash nor bytes outside printable ASCII, so the escaping in
        // ok leaves this line as it is.
        return ok({base64Encode(screenPng(hub_, now, (int)a))});
    }
    if (cmd == "leds") {
        std::vector<std::string> lines;
        ColorLedCluster &leds = hub_.leds();
        // The same now is used for each LED, so the list shows all of them at one moment.
        for (int i = 0; i < leds.activeLedCount(); ++i)
            lines.push_back(std::to_string(i) + " " + hex6(leds.colour(i, now)));
        return ok(lines);
    }
    if (cmd == "poweron") {
        if (w.size() != 2 || !toInt(w[1], a, 0, ColorLedCluster::kMaxLeds - 1))
            return err("usage: poweron <led>");
        return ok({hex6(hub_.leds().powerOnColour((int)a))});
    }
    if (cmd == "get") {
        std::string target = w.size() == 2 ? w[1] : "";
        size_t last = target.rfind('.');
        // The name is taken apart from the right. In "screen.display.brightness" last is 14 and
        // mid is 6, which gives the module "screen", the function "display" (14 - 6 - 1 = 7
        // characters) and the attribute "brightness".
        size_t mid = last == std::string::npos ? std::string::npos : target.rfind('.', last - 1);
        Module *m = mid == std::string::npos ? nullptr : hub_.moduleByName(target.substr(0, mid));
        if (!m) return err("usage: get <module>.<function>.<attribute>");
        std::string fid = target.substr(mid + 1, last - mid - 1), attr = target.substr(last + 1);
        // "module" is a reserved word here: it selects the module's own attributes, and the null
        // pointer it leaves must not be taken for an unknown function.
        Function *f = fid == "module" ? nullptr : m->function(fid);
        if (fid != "module" && !f) return err("unknown function");
        // Builds the complete object and picks one attribute from it. v points into o, so o must
        // live until the reply is made.
        JsonValue o = f ? f->toJson(now) : m->moduleJson(now);
        const JsonValue *v = o.find(attr);
        if (!v) return err("unknown attribute");
        return ok({v->kind() == JsonValue::Kind::String ? v->text() : v->plain()});
    }
    if (cmd == "saves") {
        Module *m = w.size() == 2 ? hub_.moduleByName(w[1]) : nullptr;
        if (!m) return err("usage: saves <module>");
        return ok({std::to_string(m->saveCount())});
    }
    if (cmd == "log") {
        // Requiring three words guarantees that some text follows the module name, so the search
        // for its first character below succeeds.
        Module *m = w.size() >= 3 ? hub_.moduleByName(w[1]) : nullptr;
        if (!m) return err("usage: log <module> <text>");
        // The search for the name starts behind the command word. In "log knob  hello" it finds
        // "knob" at 4, at becomes 8, and the text starts at 10 with its inner blanks untouched.
        size_t at = line.find(w[1], line.find("log") + 3) + w[1].size();
        m->log(unescapeLine(line.substr(line.find_first_not_of(' ', at))));
        hub_.sync(now);
        return ok();
    }
    return err("unknown command " + cmd + " (try help)");
}

} // namespace vhub
