// TarnDisplay: attributes, display-wide commands, sequence recording and the layers it owns.
#include "functions/tarndisplay.h"

#include "core/tarnerror.h"
#include "objects/tarnsensor_typed_callback.h"

#include <memory>

TarnDisplay::TarnDisplay(const std::string &name)
    : TarnFunction("Display", name), cachedStartupSeq(TARN_INVALID_STRING),
      cachedCommand(TARN_INVALID_STRING) {}

TarnDisplay::~TarnDisplay() = default;

// The downcast relies on each object cached under "Display" being a TarnDisplay, as the factory
// here makes them.
TarnDisplay *TarnDisplay::find(const std::string &name) {
    return static_cast<TarnDisplay *>(findInCache("Display", name, [&] {
        return std::unique_ptr<TarnFunction>(std::make_unique<TarnDisplay>(name));
    }));
}

void TarnDisplay::parseAttributes(const TarnJSONObject &node) {
    if (node.hasMember("enabled")) cachedEnabled = node.getIntMember("enabled");
    if (node.hasMember("startupSeq")) cachedStartupSeq = node.getStringMember("startupSeq");
    if (node.hasMember("brightness")) cachedBrightness = node.getIntMember("brightness");
    if (node.hasMember("orientation")) cachedOrientation = node.getIntMember("orientation");
    if (node.hasMember("displayWidth")) cachedDisplayWidth = node.getIntMember("displayWidth");
    if (node.hasMember("displayHeight")) cachedDisplayHeight = node.getIntMember("displayHeight");
    if (node.hasMember("displayType")) cachedDisplayType = node.getIntMember("displayType");
    if (node.hasMember("layerWidth")) cachedLayerWidth = node.getIntMember("layerWidth");
    if (node.hasMember("layerHeight")) cachedLayerHeight = node.getIntMember("layerHeight");
    if (node.hasMember("layerCount")) cachedLayerCount = node.getIntMember("layerCount");
    if (node.hasMember("command")) cachedCommand = node.getStringMember("command");
    TarnFunction::parseAttributes(node);
}

// Runs a copy of the callback outside this guard, so it can be replaced while running. With a
// typed callback set, the base class does not deliver the value.
void TarnDisplay::deliverValue(const std::string &value) {
    DisplayValueCallback callback;
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        callback = displayValueCallback;
    }
    if (callback) {
        callback(this, value);
        return;
    }
    TarnFunction::deliverValue(value);
}

int32_t TarnDisplay::setValueCallback(DisplayValueCallback callback) {
    return tarnRegisterTypedCallback(*this, lock, cachedAdvertisedValue, displayValueCallback,
                                     std::move(callback));
}

// While recording, the command is only appended to sequence with a newline, and 0 means it was
// recorded, not that the module accepted it. Otherwise it is written at once and the result is
// that of the write.
int32_t TarnDisplay::sendCommand(const std::string &command) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (recording) {
        sequence += command;
        sequence += '\n';
        return 0;
    }
    return writeAttribute("command", command);
}

// Flushes only layers with something pending, in index order. Returns the result of the last flush
// made, or 0 when there was nothing to flush.
int32_t TarnDisplay::flushLayers() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    int32_t rc = 0;
    for (const std::unique_ptr<TarnDisplayLayer> &each : layers)
        if (!each->pending.empty()) rc = each->flush();
    return rc;
}

int32_t TarnDisplay::resetDisplay() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    flushLayers();
    for (const std::unique_ptr<TarnDisplayLayer> &each : layers) each->hidden = false;
    return sendCommand("Z");
}

// The flush comes first so that drawing issued before the fade also goes out before it. Its result
// is dropped; callers get that of the fade command.
int32_t TarnDisplay::fadeBrightness(int32_t brightness, int32_t duration) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    flushLayers();
    return sendCommand(formatString("+%d,%d", brightness, duration));
}

// Flushing before recording is switched on keeps earlier drawing out of the new sequence; left
// pending, it would be flushed during the recording. Clearing sequence discards a recording that
// was begun but not stored.
int32_t TarnDisplay::beginSequence() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    int32_t rc = flushLayers();
    sequence.clear();
    recording = true;
    return rc;
}

// The flush has to run while recording is still on, so that drawing still pending at the end is
// flushed as part of the sequence. The text is then uploaded under sequenceName.
int32_t TarnDisplay::storeSequence(const std::string &sequenceName) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    flushLayers();
    recording = false;
    std::string recorded;
    // The swap takes the text without copying and leaves sequence empty. The recording is
    // therefore gone even if the upload fails, and has to be made again.
    recorded.swap(sequence);
    return upload(sequenceName, recorded);
}

// The name follows the "S" directly: "intro" sends "Sintro". An empty name would send a bare "S",
// which is what haltSequence sends.
int32_t TarnDisplay::runSequence(const std::string &sequenceName) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    flushLayers();
    return sendCommand("S" + sequenceName);
}

// During a recording the pause becomes a line of the sequence, placed after the drawing flushed
// here; otherwise it is sent directly.
int32_t TarnDisplay::insertPause(int32_t delay) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    flushLayers();
    return sendCommand(formatString("W%d", delay));
}

int32_t TarnDisplay::haltSequence() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    flushLayers();
    return sendCommand("S");
}

// Neither flushes the layers nor adds to a recording, unlike the commands around it.
int32_t TarnDisplay::upload(const std::string &path, const std::string &content) {
    return TarnFunction::upload(path, content);
}

// Pending drawing has to go out first, or the copy would miss it. The layer numbers are not
// checked here, unlike in layer().
int32_t TarnDisplay::copyLayer(int32_t srcLayer, int32_t dstLayer) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    flushLayers();
    return sendCommand(formatString("o%d,%d", srcLayer, dstLayer));
}

int32_t TarnDisplay::swapLayers(int32_t layerA, int32_t layerB) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    flushLayers();
    return sendCommand(formatString("E%d,%d", layerA, layerB));
}

// For a count of 5, ids 0 to 4 are valid; others raise an error and, if that returns, give
// nullptr. The display owns the layers, and growing the vector moves only the unique_ptrs, so
// pointers already handed out stay valid.
TarnDisplayLayer *TarnDisplay::layer(int32_t layerId) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    int32_t count = layerCount();
    if (layerId < 0 || layerId >= count) {
        raiseError(TARN_INVALID_ARGUMENT, "invalid DisplayLayer index");
        return nullptr;
    }
    // Created all at once on first use; a module that later reports more layers gets the
    // missing ones added behind those already handed out.
    while (layers.size() < static_cast<size_t>(count))
        layers.push_back(
            std::make_unique<TarnDisplayLayer>(this, static_cast<int32_t>(layers.size())));
    return layers[static_cast<size_t>(layerId)].get();
}

// field is a reference so that the value is read after the reload, not before it.
template <typename T> T TarnDisplay::current(const T &field, T invalid) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfStale() ? field : invalid;
}

// Unlike current, this loads only if nothing was ever loaded, so later calls answer from the cache
// however old it is. It serves the display and layer sizes and the layer count.
int32_t TarnDisplay::constant(const int32_t &field, int32_t invalid) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    return loadIfNeverLoaded() ? field : invalid;
}

int32_t TarnDisplay::enabled() {
    return current(cachedEnabled, ENABLED_INVALID);
}

std::string TarnDisplay::startupSeq() {
    return current(cachedStartupSeq, std::string(TARN_INVALID_STRING));
}

int32_t TarnDisplay::brightness() {
    return current(cachedBrightness, BRIGHTNESS_INVALID);
}

int32_t TarnDisplay::orientation() {
    return current(cachedOrientation, ORIENTATION_INVALID);
}

int32_t TarnDisplay::displayType() {
    return current(cachedDisplayType, DISPLAYTYPE_INVALID);
}

std::string TarnDisplay::command() {
    return current(cachedCommand, std::string(TARN_INVALID_STRING));
}

int32_t TarnDisplay::displayWidth() {
    return constant(cachedDisplayWidth, DISPLAYWIDTH_INVALID);
}

int32_t TarnDisplay::displayHeight() {
    return constant(cachedDisplayHeight, DISPLAYHEIGHT_INVALID);
}

int32_t TarnDisplay::layerWidth() {
    return constant(cachedLayerWidth, LAYERWIDTH_INVALID);
}

int32_t TarnDisplay::layerHeight() {
    return constant(cachedLayerHeight, LAYERHEIGHT_INVALID);
}

int32_t TarnDisplay::layerCount() {
    return constant(cachedLayerCount, LAYERCOUNT_INVALID);
}
