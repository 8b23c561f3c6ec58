// A module's graphic display and its drawing layers. Drawing goes to a layer, which keeps
// small commands in a buffer and sends them in batches to the display's "command"
// attribute; a hidden layer keeps everything until the display sends its next command of
// its own (a swap of layers, typically), which gives the application double buffering.
#pragma once

#include "objects/tarnfunction.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TarnDisplay;

class TarnDisplayLayer {
  public:
    TarnDisplayLayer(TarnDisplay *owner, int32_t layerIndex);
    TarnDisplayLayer(const TarnDisplayLayer &) = delete;
    TarnDisplayLayer &operator=(const TarnDisplayLayer &) = delete;

    // Virtual operations, in slot order. Each returns the result of the last write it
    // caused, or 0 when it only buffered. Coordinates are pixels of the layer; texts end at
    // the first ESC, which the display takes as the end of a text argument, so texts are sent
    // without ESC and NUL bytes.
    virtual ~TarnDisplayLayer();
    virtual int32_t reset();
    virtual int32_t clear();
    virtual int32_t setPenColor(int32_t color);
    virtual int32_t setPenGray(int32_t grayLevel);
    virtual int32_t setEraser();
    virtual int32_t setAntialiasing(bool mode);
    virtual int32_t drawPixel(int32_t x, int32_t y);
    virtual int32_t drawRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    virtual int32_t fillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    virtual int32_t drawCircle(int32_t x, int32_t y, int32_t radius);
    virtual int32_t fillCircle(int32_t x, int32_t y, int32_t radius);
    virtual int32_t setFont(const std::string &fontName);
    // anchor is the display's alignment code, passed through.
    virtual int32_t drawText(int32_t x, int32_t y, int32_t anchor, const std::string &text);
    virtual int32_t drawImage(int32_t x, int32_t y, const std::string &imageName);
    // Uploads the bitmap at once, ahead of any buffered command.
    virtual int32_t drawBitmap(int32_t x, int32_t y, int32_t width, const std::string &data,
                               int32_t bgColor);
    virtual int32_t moveTo(int32_t x, int32_t y);
    virtual int32_t lineTo(int32_t x, int32_t y);
    virtual int32_t consoleWrite(const std::string &text);
    virtual int32_t setConsoleMargins(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    virtual int32_t setConsoleBackground(int32_t bgColor);
    virtual int32_t setConsoleWordWrap(bool wordWrap);
    virtual int32_t clearConsole();
    virtual int32_t moveLayer(int32_t x, int32_t y, int32_t scrollTime);
    // Sends what is buffered together with the hide command; from then on drawing is kept
    // until the display flushes it.
    virtual int32_t hide();
    virtual int32_t show();
    virtual TarnDisplay *owningDisplay();
    virtual int32_t displayWidth();
    virtual int32_t displayHeight();
    virtual int32_t layerWidth();
    virtual int32_t layerHeight();
    // Forgets that the layer was hidden (the module was reset) without sending anything.
    virtual int32_t resetHiddenFlag();

    int32_t layerIndex() const { return index; }

  private:
    friend class TarnDisplay;

    int32_t appendCommand(const std::string &command);
    int32_t sendNow(const std::string &command);
    // Sends pending, if any, and empties it.
    int32_t flush();

    TarnDisplay *display;
    int32_t index;
    // Buffered commands; when not empty it starts with the layer number.
    std::string pending;
    bool hidden = false;
};

class TarnDisplay : public TarnFunction {
  public:
    using DisplayValueCallback =
        std::function<void(TarnDisplay *display, const std::string &value)>;

    static constexpr int32_t ENABLED_INVALID = -1;
    static constexpr int32_t BRIGHTNESS_INVALID = -1;
    static constexpr int32_t ORIENTATION_INVALID = -1;
    static constexpr int32_t DISPLAYWIDTH_INVALID = -1;
    static constexpr int32_t DISPLAYHEIGHT_INVALID = -1;
    static constexpr int32_t DISPLAYTYPE_INVALID = -1;
    static constexpr int32_t LAYERWIDTH_INVALID = -1;
    static constexpr int32_t LAYERHEIGHT_INVALID = -1;
    static constexpr int32_t LAYERCOUNT_INVALID = -1;

    static TarnDisplay *find(const std::string &name);
    explicit TarnDisplay(const std::string &name);

    // Virtual operations after those of TarnFunction, in slot order. Every operation that
    // sends a command first sends what the layers have buffered.
    void parseAttributes(const TarnJSONObject &node) override;
    ~TarnDisplay() override;
    void deliverValue(const std::string &value) override;
    using TarnFunction::setValueCallback;
    virtual int32_t setValueCallback(DisplayValueCallback callback);
    int32_t setValueCallback(std::nullptr_t) { return setValueCallback(DisplayValueCallback()); }
    virtual int32_t resetDisplay();
    virtual int32_t fadeBrightness(int32_t brightness, int32_t duration);
    // Between beginSequence and storeSequence commands are recorded instead of sent.
    virtual int32_t beginSequence();
    virtual int32_t storeSequence(const std::string &sequenceName);
    virtual int32_t runSequence(const std::string &sequenceName);
    virtual int32_t insertPause(int32_t delay);
    virtual int32_t haltSequence();
    virtual int32_t upload(const std::string &path, const std::string &content);
    virtual int32_t copyLayer(int32_t srcLayer, int32_t dstLayer);
    virtual int32_t swapLayers(int32_t layerA, int32_t layerB);
    // Layer n, or none (after reporting "invalid DisplayLayer index") outside the display's
    // layer count. The display owns its layers.
    virtual TarnDisplayLayer *layer(int32_t layerId);
    // Writes the "command" attribute, or records the text while a sequence is recorded.
    virtual int32_t sendCommand(const std::string &command);

    // Changing attributes.
    int32_t enabled();
    std::string startupSeq();
    int32_t brightness();
    int32_t orientation();
    int32_t displayType();
    std::string command();
    // Constant attributes: loaded once, then kept.
    int32_t displayWidth();
    int32_t displayHeight();
    int32_t layerWidth();
    int32_t layerHeight();
    int32_t layerCount();

  protected:
    template <typename T> T current(const T &field, T invalid);
    int32_t constant(const int32_t &field, int32_t invalid);
    // Sends every layer's buffered commands, in layer order.
    int32_t flushLayers();

    int32_t cachedEnabled = ENABLED_INVALID;
    std::string cachedStartupSeq;
    int32_t cachedBrightness = BRIGHTNESS_INVALID;
    int32_t cachedOrientation = ORIENTATION_INVALID;
    int32_t cachedDisplayWidth = DISPLAYWIDTH_INVALID;
    int32_t cachedDisplayHeight = DISPLAYHEIGHT_INVALID;
    int32_t cachedDisplayType = DISPLAYTYPE_INVALID;
    int32_t cachedLayerWidth = LAYERWIDTH_INVALID;
    int32_t cachedLayerHeight = LAYERHEIGHT_INVALID;
    int32_t cachedLayerCount = LAYERCOUNT_INVALID;
    std::string cachedCommand;
    DisplayValueCallback displayValueCallback;
    bool recording = false;
    std::vector<std::unique_ptr<TarnDisplayLayer>> layers;
    std::string sequence;

  private:
    friend class TarnDisplayLayer;
};
