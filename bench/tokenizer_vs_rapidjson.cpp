// The JSON tokenizer against RapidJSON's SAX reader on api.json-shaped documents of about
// 50 KB and 1 MB. Prints the throughput of both and their ratio; the goal is 1.0x or more.
#include "core/tarnjson.h"

#include <rapidjson/reader.h>

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

namespace {

// Best throughput in MB/s over a few rounds of at least 200 ms each.
double megabytesPerSecond(const std::function<size_t()> &once, size_t bytes) {
    using Clock = std::chrono::steady_clock;
    // The volatile write uses each result, so the compiler can't drop the calls being timed.
    volatile size_t sink = 0;
    double best = 0;
    // Keeps the fastest of five rounds, because interruptions by other work can only make a round
    // slower.
    for (int round = 0; round < 5; round++) {
        size_t calls = 0;
        const Clock::time_point start = Clock::now();
        double seconds = 0;
        do {
            // Reads the clock once per eight calls, so that its cost hardly counts for the small
            // document. calls goes up with i and holds the total of the round.
            for (int i = 0; i < 8; i++, calls++) sink = sink + once();
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < 0.2);
        // Bytes times calls over seconds, in units of 10^6 bytes. A 50,000-byte document parsed
        // 2000 times in 0.2 s gives 500 MB/s.
        best = std::max(best, (double)bytes * (double)calls / seconds / 1e6);
    }
    return best;
}

// Pads the number to five digits: serial("KNOBDECK-", 7) is "KNOBDECK-00007". Longer text would be
// cut to the 31 characters that fit in buf.
std::string serial(const char *prefix, int n) {
    char buf[32];
    snprintf(buf, sizeof buf, "%s%05d", prefix, n);
    return buf;
}

// The document a hub serves as api.json: the hub's own module and network sections, then
// the white pages (one structure per device) and the yellow pages (one array of function
// structures per class), with the members in their usual order.
std::string apiJson(int devices) {
    std::string doc = "{\"module\":{\"productName\":\"TarnHub-Ethernet\",\"serialNumber\":"
                      "\"HUBETH01-00001\",\"logicalName\":\"\",\"productId\":70,"
                      "\"productRelease\":1,\"firmwareRelease\":\"54321\",\"persistentSettings\":"
                      "2,\"luminosity\":50,\"beacon\":0,\"upTime\":123456789,\"usbCurrent\":0,"
                      "\"rebootCountdown\":0,\"userVar\":0},\n\"network\":{\"logicalName\":\"\","
                      "\"advertisedValue\":\"192.168.1.20\",\"readiness\":4,\"macAddress\":"
                      "\"00:11:22:33:44:55\",\"ipAddress\":\"192.168.1.20\",\"subnetMask\":"
                      "\"255.255.255.0\",\"router\":\"192.168.1.1\",\"ipConfig\":\"DHCP:"
                      "169.254.0.0/16/0\",\"primaryDNS\":\"0.0.0.0\",\"secondaryDNS\":\"0.0.0.0\","
                      "\"userPassword\":\"\",\"adminPassword\":\"\",\"httpPort\":80,"
                      "\"defaultPage\":\"index.html\",\"discoverable\":1,\"wwwWatchdogDelay\":"
                      "1800,\"callbackUrl\":\"\",\"callbackMethod\":1,\"callbackEncoding\":5,"
                      "\"callbackCredentials\":\"\",\"callbackMinDelay\":5,\"callbackMaxDelay\":"
                      "300,\"poeCurrent\":0},\n\"services\":{\"whitePages\":[\n";
    // The two arrays run in parallel: entry c of classes names the yellow-pages array and entry c
    // of ids the functions listed in it.
    const char *classes[] = {"AnButton", "QuadratureDecoder", "ColorLedCluster", "Display"};
    const char *ids[] = {"anButton", "quadratureDecoder", "colorLedCluster", "display"};
    for (int d = 0; d < devices; d++) {
        if (d) doc += ",\n";
        // The logical name holds an escaped quote, panel\"0 for the first device, so that both
        // parsers also meet an escape inside a string and can't just run to the next quote.
        doc += "{\"serialNumber\":\"" + serial("KNOBDECK-", d) + "\",\"logicalName\":\"panel\\\"" +
               std::to_string(d) +
               "\",\"productName\":\"Tarn-KnobDeck\",\"productId\":" + std::to_string(100 + d % 7) +
               ",\"networkUrl\":\"/bySerial/" + serial("KNOBDECK-", d) +
               "/api\",\"beacon\":" + std::to_string(d % 2) +
               ",\"index\":" + std::to_string(d % 255) + "}";
    }
    doc += "],\n\"yellowPages\":{";
    for (int c = 0; c < 4; c++) {
        if (c) doc += ",\n";
        doc += std::string("\"") + classes[c] + "\":[";
        // Two functions per device in each of four classes: 48 devices give 384 entries and 980
        // give 7840, so the yellow pages make up most of the document.
        for (int d = 0; d < devices; d++) {
            for (int k = 1; k <= 2; k++) {
                // Puts the comma before an entry and leaves it out for the first of the array,
                // where d is 0 and k is 1.
                if (d || k > 1) doc += ",\n";
                doc += "{\"baseType\":" + std::to_string(c == 0 ? 1 : 0) + ",\"hardwareId\":\"" +
                       serial("KNOBDECK-", d) + "." + ids[c] + std::to_string(k) +
                       "\",\"logicalName\":\"\",\"advertisedValue\":\"" +
                       std::to_string((d * 37 + k) % 1000) +
                       "\",\"index\":" + std::to_string(c * 2 + k - 1) + "}";
            }
        }
        doc += "]";
    }
    doc += "}}}\n";
    return doc;
}

// Walks the whole document in one go and returns a sum that depends on each token, so the work
// can't be optimized away. The parser state is set up anew per call, as the reader is in
// rapidjsonSax.
size_t tokenize(const std::string &doc) {
    tarnJsonParser p;
    tarnJsonInit(&p, doc.data(), (int)doc.size(), TARN_JSON_START);
    size_t tokens = 0;
    int r;
    while ((r = tarnJsonNext(&p)) == TARN_JSON_TOKEN) tokens += (size_t)p.tokenPos;
    // A refused document ends the benchmark, since a parser that stops early would look faster
    // than it is.
    if (r != TARN_JSON_DONE) {
        fprintf(stderr, "tokenizer refused the document (%d)\n", r);
        exit(1);
    }
    return tokens;
}

// Counts what it is handed, as a caller that looks at every value would.
struct CountingHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CountingHandler> {
    size_t count = 0;
    // The base class sends the events that have no handler of their own here, such as numbers and
    // the start and end of objects, to Default. Returning true lets the reader go on; false would
    // stop the parse.
    bool Default() {
        count++;
        return true;
    }
    bool String(const char *, rapidjson::SizeType len, bool) {
        count += len;
        return true;
    }
    bool Key(const char *, rapidjson::SizeType len, bool) {
        count += len;
        return true;
    }
};

size_t rapidjsonSax(const std::string &doc) {
    rapidjson::Reader reader;
    // StringStream reads up to the terminating zero, which c_str() provides, and is not told the
    // length.
    rapidjson::StringStream in(doc.c_str());
    CountingHandler handler;
    if (!reader.Parse(in, handler)) {
        fprintf(stderr, "RapidJSON refused the document\n");
        exit(1);
    }
    return handler.count;
}

} // namespace

int main() {
    bool met = true;
    // The two sizes come to roughly 50 KB and 1 MB.
    for (int devices : {48, 980}) {
        const std::string doc = apiJson(devices);
        // Both parsers get the same document and the same byte count, one after the other, so the
        // ratio compares equal work.
        const double ours = megabytesPerSecond([&] { return tokenize(doc); }, doc.size());
        const double peer = megabytesPerSecond([&] { return rapidjsonSax(doc); }, doc.size());
        const double ratio = ours / peer;
        printf("api.json, %4d devices, %7zu bytes: tokenizer %7.1f MB/s, RapidJSON SAX %7.1f "
               "MB/s, ratio %.2fx (goal >= 1.00x)\n",
               devices, doc.size(), ours, peer, ratio);
        // One size below 1.0 is enough to fail the run, but the other is still measured and
        // printed. The exit code then tells a script whether the goal was met.
        met = met && ratio >= 1.0;
    }
    return met ? 0 : 1;
}
