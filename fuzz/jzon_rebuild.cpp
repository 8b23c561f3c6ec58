// Compact rebuilding with a fixed reference and an arbitrary reply: the reply must be
// rebuilt, read as an ordinary object, or refused with an exception; never anything else.
#include "objects/tarnapi_exception.h"
#include "objects/tarnjson_document.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

const char kReference[] =
    "{\"module\":{\"productName\":\"Tarn-KnobDeck\",\"serialNumber\":\"KNOBDECK-0A1B2\","
    "\"logicalName\":\"\",\"productId\":57,\"firmwareRelease\":\"51000\",\"beacon\":0,"
    "\"upTime\":1200},"
    "\"anButton8\":{\"logicalName\":\"\",\"advertisedValue\":\"0\",\"calibratedValue\":0,"
    "\"isPressed\":0},"
    "\"quadratureDecoder1\":{\"logicalName\":\"\",\"advertisedValue\":\"0.0\","
    "\"currentValue\":0.0,\"resolution\":1.0},"
    "\"files\":{\"filesCount\":1,\"list\":[{\"name\":\"a.bin\",\"size\":12}]},"
    "\"services\":{\"whitePages\":[{\"serialNumber\":\"KNOBDECK-0A1B2\",\"index\":0}],"
    "\"yellowPages\":{\"AnButton\":[{\"hardwareId\":\"KNOBDECK-0A1B2.anButton8\","
    "\"index\":8}]}}}";

const TarnJSONObject &reference() {
    static const std::unique_ptr<TarnJSONObject> document = [] {
        auto parsed = std::make_unique<TarnJSONObject>(kReference, 0,
                                                       static_cast<int32_t>(sizeof kReference - 1));
        parsed->parseNode();
        return parsed;
    }();
    return *document;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    const std::string reply(reinterpret_cast<const char *>(data), size);
    const int32_t whole = static_cast<int32_t>(size);

    TarnJSONObject rebuilt(reply, 0, whole);
    try {
        rebuilt.parseUsingReference(&reference());
    } catch (const TarnAPI_Exception &) {
        return 0;
    }
    const std::string json = rebuilt.toJsonText();
    const TarnJSONObject cached(rebuilt);
    if (cached.toJsonText() != json) abort();
    rebuilt.toPlainText();

    // What was rebuilt becomes the reference of the next reply.
    TarnJSONObject next(reply, 0, whole);
    try {
        next.parseUsingReference(&cached);
        next.toJsonText();
    } catch (const TarnAPI_Exception &) {
    }
    return 0;
}
