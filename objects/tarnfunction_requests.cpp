// The synchronous request path of function objects: downloads and multipart uploads.
#include "objects/tarnfunction.h"

#include "core/tarnerror.h"
#include "objects/tarnapi.h"
#include "objects/tarncore_requests.h"
#include "objects/tarndevice_cache.h"

#include <chrono>
#include <random>
#include <thread>

namespace {

// A text shorter than the prefix compares unequal, so no length check is needed beforehand.
bool startsWith(const std::string &text, const char *prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// A device busy with another thread's transfer is usually free again within a few tens of
// milliseconds; a short polite wait keeps us from queueing behind a long upload for nothing
// before we settle for waiting as long as it takes.
std::unique_lock<std::recursive_mutex> lockDevice(TarnDeviceCache &cache) {
    std::unique_lock<std::recursive_mutex> held(cache.lock, std::try_to_lock);
    // Up to four more tries follow the first, each after 50 ms. With the last pause below, a
    // caller waits about 250 ms before it blocks in lock(). The returned lock carries ownership to
    // the caller, who holds the device until it goes out of scope.
    for (int attempt = 1; !held.owns_lock() && attempt < 5; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held.try_lock();
    }
    if (!held.owns_lock()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held.lock();
    }
    return held;
}

// The generator is seeded once and shared by all threads, and the mutex guards its state. The mask
// keeps 24 bits, which is what the six hex digits of the boundary format can show.
uint32_t boundaryNumber() {
    static std::mutex lock;
    static std::minstd_rand generator(static_cast<uint32_t>(TarnAPI::tickCount()) ^
                                      std::random_device{}());
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<uint32_t>(generator()) & 0xFFFFFF;
}

} // namespace

// Sends the request and returns the whole reply, header included. A failed exchange is repeated
// once after a forced device-list update; a reply with a bad status is not repeated. If exceptions
// are disabled, failures come back as TARN_INVALID_STRING.
std::string TarnFunction::requestOnDevice(const std::string &httpRequest) {
    std::string errmsg;
    TarnDeviceCache *cache = nullptr;
    int32_t rc = resolveDevice(cache, errmsg);
    if (rc < 0) {
        raiseError(rc, errmsg);
        return TARN_INVALID_STRING;
    }
    // The scope releases the device before the device-list update below, so other threads are not
    // kept off it meanwhile. The second attempt takes the lock anew.
    std::string reply;
    {
        auto held = lockDevice(*cache);
        rc = cache->requestSync(httpRequest, reply, errmsg);
    }
    if (rc < 0) {
        std::string updateMessage;
        int32_t updated = tarnCoreRequests().updateDeviceList(true, updateMessage);
        // A failed update ends the attempt and is reported with its own code and message, in place
        // of those of the request.
        if (updated < 0) {
            raiseError(updated, updateMessage);
            return TARN_INVALID_STRING;
        }
        auto held = lockDevice(*cache);
        rc = cache->requestSync(httpRequest, reply, errmsg);
    }
    if (rc < 0) {
        raiseError(rc, errmsg);
        return TARN_INVALID_STRING;
    }
    // Two status lines count as success: the short OK form and the full HTTP one. The line break
    // is part of the comparison, so "OKAY" does not pass.
    if (!startsWith(reply, "OK\r\n") && !startsWith(reply, "HTTP/1.1 200 OK\r\n")) {
        raiseError(TARN_IO_ERROR, "http request failed");
        return TARN_INVALID_STRING;
    }
    return reply;
}

std::string TarnFunction::request(const std::string &httpRequest) {
    return requestOnDevice(httpRequest);
}

// The slash is added here, so path comes without one: "api.json" requests /api.json.
std::string TarnFunction::download(const std::string &path) {
    std::string reply = request("GET /" + path + " HTTP/1.1\r\n\r\n");
    // The request has reported its own, more precise, error already.
    if (reply == TARN_INVALID_STRING) return reply;
    // The blank line ends the header and is four characters long. In "OK\r\n\r\nabc" it is found
    // at 2, and the body starts at 6.
    size_t body = reply.find("\r\n\r\n");
    if (body == std::string::npos) {
        raiseError(TARN_IO_ERROR, "http request failed");
        return TARN_INVALID_STRING;
    }
    return reply.substr(body + 4);
}

// Sends content as a single form part whose name is the target path, and returns the body of the
// reply. Content is joined by length, so it may hold zero bytes.
std::string TarnFunction::uploadAndReply(const std::string &path, const std::string &content) {
    const std::string body = "Content-Disposition: form-data; name=\"" + path +
                             "\"; filename=\"api\"\r\n" +
                             "Content-Type: application/octet-stream\r\n" +
                             "Content-Transfer-Encoding: binary\r\n\r\n" + content;
    std::string boundary;
    // The boundary must not occur inside the part, or the receiver would end it there. The search
    // covers the part's headers as well as the content, and a new number is drawn until there is
    // no match.
    do {
        boundary = formatString("Zz%06xzZ", boundaryNumber());
    } while (body.find(boundary) != std::string::npos);
    const std::string httpRequest = "POST /upload.html HTTP/1.1\r\n"
                                    "Content-Type: multipart/form-data; boundary=" +
                                    boundary + "\r\n" + "\r\n--" + boundary + "\r\n" + body +
                                    "\r\n--" + boundary + "--\r\n";
    std::string reply = request(httpRequest);
    if (reply == TARN_INVALID_STRING) return reply;
    size_t start = reply.find("\r\n\r\n");
    if (start == std::string::npos) {
        raiseError(TARN_IO_ERROR, "http request failed");
        return TARN_INVALID_STRING;
    }
    return reply.substr(start + 4);
}

// Drops the reply body and keeps only success or failure. Every failure returns TARN_IO_ERROR; the
// precise code is the one raised during the request.
int32_t TarnFunction::upload(const std::string &path, const std::string &content) {
    return uploadAndReply(path, content) == TARN_INVALID_STRING ? TARN_IO_ERROR : 0;
}

// Encodes byte by byte: "a b" becomes "a%20b". Encoding stops at the first zero byte.
std::string TarnFunction::urlEncodeValue(const std::string &text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    auto encode = [&](unsigned char c) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    for (size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // This range leaves out the space and the characters {, | and }, which are therefore
        // encoded at the end of the loop. The switch picks out the characters within the range
        // that must be encoded too.
        if ((c >= 0x21 && c <= 0x7A) || c == '~') {
            switch (c) {
            case '"':
            case '%':
            case '&':
            case '+':
            case '<':
            case '=':
            case '>':
            case '\\':
            case '^':
            case '`':
                encode(c);
                break;
            default:
                out += static_cast<char>(c);
            }
            continue;
        }
        if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
            unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0xBF) {
                // Devices keep Latin-1: a two-byte UTF-8 Latin-1 character goes as one byte.
                encode(c == 0xC2 ? next : static_cast<unsigned char>(next + 0x40));
                // Skips the second byte; the loop's own step skips the lead byte.
                ++i;
                continue;
            }
        }
        // Other bytes go out one by one, so a three-byte character such as E2 82 AC becomes
        // %E2%82%AC.
        encode(c);
    }
    return out;
}
