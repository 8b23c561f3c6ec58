/*
 * Maps request targets to hub operations and builds the replies without touching a socket.
 * access() classifies a request from its text alone, so the server can authenticate first;
 * handle() then picks the hub's own module or one addressed by serial number and passes the rest
 * of the path to device(). HttpServer calls handle() with the hub's mutex held, and the code here
 * takes no lock itself.
 */
#include "requesthandler.h"

#include "display.h"
#include "httprequest.h"
#include "hub.h"
#include "ledcluster.h"
#include "multipart.h"
#include "png.h"
#include "querystring.h"

#include <cstdlib>

namespace vhub {

namespace {

HubReply error(int status, const std::string &message) {
    HubReply r;
    r.status = status;
    r.contentType = "text/plain";
    r.body = message + "\n";
    return r;
}

// Status and content type stay at HubReply's defaults.
HubReply json(const std::string &body) {
    HubReply r;
    r.body = body;
    return r;
}

HubReply bytes(const std::string &body, const char *type) {
    HubReply r;
    r.contentType = type;
    r.body = body;
    return r;
}

// "api/<function>", "api/<function>.json" or "api/<function>/<attribute>".
bool splitApiPath(const std::string &rest, std::string &function, std::string &attribute) {
    if (rest.compare(0, 4, "api/") != 0) return false;
    std::string tail = rest.substr(4);
    size_t slash = tail.find('/');
    function = tail.substr(0, slash);
    attribute = slash == std::string::npos ? "" : tail.substr(slash + 1);
    // Only the function part loses the suffix, and a bare ".json" is left alone: "api/led.json"
    // gives "led".
    if (function.size() > 5 && function.compare(function.size() - 5, 5, ".json") == 0)
        function.resize(function.size() - 5);
    // One attribute level is the limit: "api/led/power" passes, "api/led/power/x" does not.
    return !function.empty() && attribute.find('/') == std::string::npos;
}

// Gives a string's text directly, where the JSON form would have quotes around it.
std::string valueText(const JsonValue &v) {
    return v.kind() == JsonValue::Kind::String    ? v.text()
           : v.kind() == JsonValue::Kind::Integer ? std::to_string(v.number())
                                                  : v.plain();
}

// A value out of range is replaced by the fallback, not clamped: 1000001 gives the same result as
// a missing parameter.
int intParam(const Target &t, const char *name, int fallback) {
    const std::string *v = t.param(name);
    long long n;
    if (!v || !parseIntValue(*v, n) || n < 0 || n > 1000000) return fallback;
    return (int)n;
}

} // namespace

RequestHandler::RequestHandler(Hub &hub, std::string subdomain)
    : hub_(hub), subdomain_(std::move(subdomain)) {}

std::string RequestHandler::stripSubdomain(const std::string &path) const {
    if (subdomain_.empty()) return path;
    std::string prefix = "/" + subdomain_;
    if (path == prefix) return "/";
    // The slash is part of the comparison, so with subdomain "lab" the path "/lab/api" becomes
    // "/api" while "/labs/api" stays whole.
    if (path.compare(0, prefix.size() + 1, prefix + "/") == 0) return path.substr(prefix.size());
    return path;
}

std::string RequestHandler::localPath(const std::string &target) const {
    return stripSubdomain(splitTarget(target).path);
}

// POST is tested first, so it needs write access on whatever path. Otherwise only /info.json is
// open.
Access RequestHandler::access(const HubRequest &request) const {
    if (request.method == "POST") return Access::Write;
    Target t = splitTarget(request.target);
    std::string path = stripSubdomain(t.path);
    if (path == "/info.json") return Access::Open;
    size_t api = path.find("/api/");
    // Parameters on an API path can set attributes, so even a GET counts as a write. The search
    // covers the whole path and thus also matches below /bySerial/. A harmless parameter such as
    // fw has the same effect if "/api/" with its final slash is in the path.
    if (api != std::string::npos && !t.params.empty()) return Access::Write;
    return Access::Read;
}

HubReply RequestHandler::handle(const HubRequest &request, int64_t now) {
    Target t = splitTarget(request.target);
    std::string path = stripSubdomain(t.path);
    if (path == "/info.json") return json(hub_.infoJson());
    if (path == "/not.byn") {
        // The reply only describes the stream; HttpServer sees the flag and takes over the
        // connection.
        HubReply r;
        r.notificationStream = true;
        r.contentType = "application/octet-stream";
        const std::string *abs = t.param("abs");
        long long n;
        // An abs value that is missing, malformed or beyond 32 bits leaves resume untouched, and
        // the stream then opens without a position.
        if (abs && parseIntValue(*abs, n) && n >= 0 && n <= 0xFFFFFFFFll) {
            r.resume = true;
            r.resumeFrom = (uint32_t)n;
        }
        return r;
    }
    if (path.compare(0, 10, "/bySerial/") == 0) {
        std::string tail = path.substr(10);
        size_t slash = tail.find('/');
        // The serial number alone names no resource; a slash has to follow it, as in
        // "/bySerial/<serial>/api.json".
        if (slash == std::string::npos) return error(404, "not found");
        Module *m = hub_.visibleDevice(tail.substr(0, slash));
        if (!m) return error(404, "device not found");
        return device(*m, tail.substr(slash + 1), request, now);
    }
    // Paths without a serial number address the hub's own module. The leading slash is dropped
    // because device() compares relative names.
    return device(hub_.hubModule(), path.substr(1), request, now);
}

// Serves one module. rest is the path below it without a leading slash, and the parameters are
// parsed again from the full target.
HubReply RequestHandler::device(Module &m, const std::string &rest, const HubRequest &request,
                                int64_t now) {
    Target t = splitTarget(request.target);
    if (request.method == "POST") {
        if (rest != "upload.html") return error(404, "not found");
        std::vector<UploadPart> parts;
        if (!parseMultipart(request.body, multipartBoundary(request.contentType), parts))
            return error(400, "invalid upload");
        // Parts are stored in order and the first failure ends the request; the parts before it
        // stay uploaded.
        for (const UploadPart &p : parts) {
            std::string why;
            int status = hub_.upload(m, p.name, p.content, now, why);
            if (status != kWriteOk) return error(status, why);
        }
        return bytes("OK", "text/plain");
    }
    if (rest == "api.json" || rest == "api" || rest == "api/") {
        JsonValue doc = hub_.document(m, now);
        const std::string *fw = t.param("fw");
        // The compact form goes only to a client that names this module's exact firmware release
        // in fw, and only if the configuration allows it. Others get the plain document.
        bool compact = hub_.config().compact && fw && *fw == m.identity().firmwareRelease;
        return json(compact ? doc.compact() : doc.plain());
    }
    std::string function, attribute;
    if (splitApiPath(rest, function, attribute)) {
        // "module" stands for the module itself and has no Function object, so f stays null for it
        // and moduleJson() is used below.
        Function *f = function == "module" ? nullptr : m.function(function);
        if (function != "module" && (!f || f->disabled)) return error(404, "unknown function");
        // Each parameter is an attribute to write, applied in order. An error returns at once and
        // leaves the earlier writes in place.
        for (const auto &p : t.params) {
            std::string why;
            for (char c : p.second)
                if ((unsigned char)c < 0x20 && !(c == 27 && p.first == "command"))
                    return error(400, "invalid value");
            int status = hub_.writeAttribute(m, function, p.first, p.second, now, why);
            if (status != kWriteOk) return error(status, why);
        }
        // Built after the writes, so the reply already shows their effect.
        JsonValue object = f ? f->toJson(now) : m.moduleJson(now);
        if (attribute.empty()) return json(object.plain());
        const JsonValue *v = object.find(attribute);
        if (!v) return error(404, "unknown attribute");
        return bytes(valueText(*v), "text/plain");
    }
    if (rest == "logs.txt") {
        const std::string *pos = t.param("pos");
        long long from;
        if (!pos) return bytes(m.wholeLog(), "text/plain");
        if (!parseIntValue(*pos, from) || from < 0) return error(400, "invalid position");
        uint64_t next;
        std::string lines = m.logSince((uint64_t)from, next);
        // The closing "@" and number give the position to pass as pos next time, so a client can
        // fetch the log piece by piece.
        return bytes(lines + "@" + std::to_string(next), "text/plain");
    }
    // On any other kind of module this name falls through to the 404 at the end.
    if (rest == "rgb.bin" && m.kind() == ModuleKind::KnobDeck) {
        int type = intParam(t, "typ", 0), pos = intParam(t, "pos", 0), len = intParam(t, "len", 0);
        return bytes(hub_.leds().readBin(type, pos, len, now), "application/octet-stream");
    }
    if (rest == "icon2d.png") {
        std::vector<uint8_t> icon(16 * 16, 0);
        // Draws a hollow white square on black: rows and columns 2 and 13 are set, which leaves a
        // two-pixel margin on each side of the 16 x 16 icon.
        for (int i = 2; i < 14; ++i)
            icon[2 * 16 + i] = icon[13 * 16 + i] = icon[i * 16 + 2] = icon[i * 16 + 13] = 255;
        return bytes(encodeGreyPng(icon, 16, 16), "image/png");
    }
    return error(404, "not found");
}

} // namespace vhub
