/*
 * Parses the words of a ws command and then reads or clears the server's records, sets its upgrade
 * mode, or fills in a WsFault and posts it. The fault branches check their arguments first and
 * then go through posted, which turns a result of zero into an error reply. The link is an
 * optional last word, and 0 stands for all authenticated links. Bad input comes back as a reply
 * with ok false and a text.
 */
#include "wscontrol.h"

#include "wsmessages.h"
#include "wsserver.h"

#include <cstdint>
#include <cstdlib>

namespace vhub {

namespace {

bool toInt(const std::string &s, long long &out, long long min, long long max) {
    // Twelve characters cannot overflow a long long, so strtoll needs no overflow check. The end
    // test refuses trailing text such as 12x. out may be overwritten even when the result is
    // false.
    if (s.empty() || s.size() > 12) return false;
    char *end = nullptr;
    out = std::strtoll(s.c_str(), &end, 10);
    return *end == 0 && out >= min && out <= max;
}

bool fromHex(const std::string &text, std::string &out) {
    // Each byte takes two digits, so 4a6f gives 0x4A and 0x6F, while an odd count such as 4a6 is
    // refused. The limit of 4096 digits allows 2048 bytes.
    if (text.empty() || text.size() % 2 || text.size() > 4096) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        char *end = nullptr;
        std::string pair = text.substr(i, 2);
        long v = std::strtol(pair.c_str(), &end, 16);
        if (*end) return false;
        out += (char)v;
    }
    return true;
}

WsControlReply fail(const std::string &why) {
    WsControlReply r;
    r.ok = false;
    r.error = why;
    return r;
}

// The optional link number at words[at] (0: every authenticated link).
bool linkArgument(const std::vector<std::string> &w, size_t at, uint64_t &link) {
    long long v = 0;
    link = 0;
    // An absent word leaves 0, which is why a given link must be at least 1. It has to be the last
    // word: anything after it makes the command fail.
    if (w.size() <= at) return true;
    if (w.size() > at + 1 || !toInt(w[at], v, 1, INT64_MAX)) return false;
    link = (uint64_t)v;
    return true;
}

WsControlReply posted(WsServer &ws, const WsFault &fault, uint64_t link) {
    // Zero from post means that no link took the fault; the text depends on whether one was named.
    if (ws.post(fault, link) == 0)
        return fail(link ? "no such WebSocket link" : "no authenticated WebSocket link");
    return WsControlReply();
}

} // namespace

const char *wsControlHelp() {
    return "  ws links                      WebSocket links: <link> <authenticating|ready|\n"
           "                                closing> <write 0|1> <user or ->\n"
           "  ws events                     what happened on them: <ms> <link> <event>\n"
           "  ws clear                      forget those events\n"
           "  ws error <code> [link]        send META_ERROR with code, then close\n"
           "  ws badsig [link]              end the next asynchronous reply with a wrong\n"
           "                                signature\n"
           "  ws stray <0-7> [tcp|close|async] [link]  a message on that channel for no\n"
           "                                request (default tcp)\n"
           "  ws close [code] [link]        a close frame (default 1000)\n"
           "  ws drop [link]                end the connection without a close frame\n"
           "  ws send <hex> [link]          a binary message with these payload bytes\n"
           "  ws raw <hex> [link]           these bytes on the connection as they are\n"
           "  ws upgrade <ok|bad-accept|no-accept|status <code>>  how the next upgrade\n"
           "                                requests are answered\n"
           "  (without a link: every authenticated link; links are numbered from 1)\n";
}

WsControlReply wsControlCommand(WsServer &ws, const std::vector<std::string> &w) {
    const std::string sub = w.size() > 1 ? w[1] : "";
    long long a = 0;
    uint64_t link = 0;
    WsFault fault;
    if (sub == "links" || sub == "events") {
        if (w.size() != 2) return fail("usage: ws " + sub);
        WsControlReply r;
        r.lines = sub == "links" ? ws.links() : ws.events();
        return r;
    }
    if (sub == "clear") {
        ws.clearEvents();
        return WsControlReply();
    }
    if (sub == "error") {
        if (w.size() < 3 || !toInt(w[2], a, 0, 65535) || !linkArgument(w, 3, link))
            return fail("usage: ws error <code> [link]");
        fault.kind = WsFault::Kind::Error;
        fault.code = (int)a;
        return posted(ws, fault, link);
    }
    if (sub == "badsig") {
        if (!linkArgument(w, 2, link)) return fail("usage: ws badsig [link]");
        fault.kind = WsFault::Kind::BadSignature;
        return posted(ws, fault, link);
    }
    if (sub == "stray") {
        if (w.size() < 3 || !toInt(w[2], a, 0, 7)) return fail("usage: ws stray <0-7> [kind]");
        // at moves past the kind when one is given, so both "ws stray 3 2" and "ws stray 3 async
        // 2" address channel 3 of link 2; the first keeps the default TCP type.
        size_t at = 3;
        fault.kind = WsFault::Kind::Stray;
        fault.channel = (int)a;
        fault.type = wstype::kTcp;
        fault.bytes = "stray";
        if (w.size() > at && (w[at] == "tcp" || w[at] == "close" || w[at] == "async")) {
            if (w[at] == "close") fault.type = wstype::kTcpClose;
            // An asynchronous close carries a signature byte; 48 is the first a client uses.
            if (w[at] == "async") {
                fault.type = wstype::kTcpAsyncClose;
                fault.bytes += (char)48;
            }
            ++at;
        }
        if (!linkArgument(w, at, link)) return fail("usage: ws stray <0-7> [kind] [link]");
        return posted(ws, fault, link);
    }
    if (sub == "close") {
        fault.kind = WsFault::Kind::Close;
        fault.code = 1000;
        size_t at = 2;
        if (w.size() > at) {
            // The first number is read as the code, so a link can be named only after one: "ws
            // close 1001 2" works, while "ws close 2" fails the range that starts at 1000.
            if (!toInt(w[at], a, 1000, 4999)) return fail("usage: ws close [code] [link]");
            fault.code = (int)a;
            ++at;
        }
        if (!linkArgument(w, at, link)) return fail("usage: ws close [code] [link]");
        return posted(ws, fault, link);
    }
    if (sub == "drop") {
        if (!linkArgument(w, 2, link)) return fail("usage: ws drop [link]");
        fault.kind = WsFault::Kind::Drop;
        return posted(ws, fault, link);
    }
    if (sub == "send" || sub == "raw") {
        if (w.size() < 3 || !fromHex(w[2], fault.bytes) || !linkArgument(w, 3, link))
            return fail("usage: ws " + sub + " <hex> [link]");
        // send makes one message, whose payload must fit the 125 bytes of a short frame; raw skips
        // the framing and so is bound by the hex limit alone.
        if (sub == "send" && fault.bytes.size() > 125)
            return fail("a message carries at most 125 bytes");
        fault.kind = sub == "send" ? WsFault::Kind::Send : WsFault::Kind::Raw;
        return posted(ws, fault, link);
    }
    if (sub == "upgrade") {
        // The word count is checked per mode, as only status takes a number. 101 is left out
        // because it is the status that accepts an upgrade.
        const std::string mode = w.size() > 2 ? w[2] : "";
        if (mode == "ok" && w.size() == 3)
            ws.setUpgradeMode(UpgradeMode::Normal);
        else if (mode == "bad-accept" && w.size() == 3)
            ws.setUpgradeMode(UpgradeMode::BadAccept);
        else if (mode == "no-accept" && w.size() == 3)
            ws.setUpgradeMode(UpgradeMode::NoAccept);
        else if (mode == "status" && w.size() == 4 && toInt(w[3], a, 100, 599) && a != 101)
            ws.setUpgradeMode(UpgradeMode::Status, (int)a);
        else
            return fail("usage: ws upgrade <ok|bad-accept|no-accept|status <code>>");
        return WsControlReply();
    }
    return fail("unknown ws command (try help)");
}

} // namespace vhub
