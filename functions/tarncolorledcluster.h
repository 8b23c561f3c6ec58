// A module's chain of RGB LEDs: colours now and at power-on, blink sequences the LEDs can be
// linked to, colour uploads and the read-back of the module's "rgb.bin".
//
// Colours are 24-bit: RGB as 0xRRGGBB, HSL as hue, saturation and lightness in the same
// three bytes. Sequences are numbered from 0; an LED range is a first index and a count.
#pragma once

#include "objects/tarnfunction.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TarnColorLedCluster : public TarnFunction {
  public:
    using ColorLedClusterValueCallback =
        std::function<void(TarnColorLedCluster *cluster, const std::string &value)>;

    static constexpr int32_t ACTIVELEDCOUNT_INVALID = -1;
    static constexpr int32_t LEDTYPE_INVALID = -1;
    static constexpr int32_t MAXLEDCOUNT_INVALID = -1;
    static constexpr int32_t BLINKSEQMAXCOUNT_INVALID = -1;
    static constexpr int32_t BLINKSEQMAXSIZE_INVALID = -1;

    static TarnColorLedCluster *find(const std::string &name);
    explicit TarnColorLedCluster(const std::string &name);

    // Virtual operations after those of TarnFunction, in slot order. The command operations
    // return the result of the write of their command text.
    void parseAttributes(const TarnJSONObject &node) override;
    ~TarnColorLedCluster() override;
    void deliverValue(const std::string &value) override;
    using TarnFunction::setValueCallback;
    virtual int32_t setValueCallback(ColorLedClusterValueCallback callback);
    int32_t setValueCallback(std::nullptr_t) {
        return setValueCallback(ColorLedClusterValueCallback());
    }
    // Writes command to the cluster's "command" attribute.
    virtual int32_t sendCommand(const std::string &command);
    virtual int32_t setRgbColor(int32_t ledIndex, int32_t count, int32_t rgbValue);
    virtual int32_t setPowerOnColor(int32_t ledIndex, int32_t count, int32_t rgbValue);
    virtual int32_t setPowerOnColorHsl(int32_t ledIndex, int32_t count, int32_t hslValue);
    virtual int32_t setHslColor(int32_t ledIndex, int32_t count, int32_t hslValue);
    virtual int32_t moveToRgb(int32_t ledIndex, int32_t count, int32_t rgbValue, int32_t delay);
    virtual int32_t moveToHsl(int32_t ledIndex, int32_t count, int32_t hslValue, int32_t delay);
    // A transition of the sequence to the colour, lasting delay milliseconds.
    virtual int32_t addRgbStep(int32_t seqIndex, int32_t rgbValue, int32_t delay);
    virtual int32_t addHslStep(int32_t seqIndex, int32_t hslValue, int32_t delay);
    virtual int32_t addMirror(int32_t seqIndex);
    virtual int32_t addJump(int32_t seqIndex, int32_t targetSeqIndex);
    virtual int32_t addUnlink(int32_t seqIndex);
    virtual int32_t linkToSequence(int32_t ledIndex, int32_t count, int32_t seqIndex,
                                   int32_t offset);
    virtual int32_t linkToSequenceAtPowerOn(int32_t ledIndex, int32_t count, int32_t seqIndex,
                                            int32_t offset);
    virtual int32_t linkToPeriodicSequence(int32_t ledIndex, int32_t count, int32_t seqIndex,
                                           int32_t periods);
    virtual int32_t unlinkFromSequence(int32_t ledIndex, int32_t count);
    virtual int32_t startSequence(int32_t seqIndex);
    virtual int32_t stopSequence(int32_t seqIndex);
    virtual int32_t resetSequence(int32_t seqIndex);
    virtual int32_t setSequenceAutostart(int32_t seqIndex, bool autostart);
    virtual int32_t setSequenceSpeed(int32_t seqIndex, int32_t speed);
    virtual int32_t saveLedsAtPowerOn();
    virtual int32_t saveLedsState();
    virtual int32_t saveSequence(int32_t seqIndex);
    // Uploads return 0, or -8 when the module did not take the file.
    virtual int32_t uploadRgbBytes(int32_t ledIndex, const std::string &buff);
    virtual int32_t uploadRgbColors(int32_t ledIndex, const std::vector<int32_t> &rgbList);
    virtual int32_t moveRgbColors(int32_t ledIndex, const std::vector<int32_t> &rgbList,
                                  int32_t delay);
    virtual int32_t moveRgbColorsFromStart(const std::vector<int32_t> &rgbList, int32_t delay);
    virtual int32_t uploadHslBytes(int32_t ledIndex, const std::string &buff);
    virtual int32_t uploadHslColors(int32_t ledIndex, const std::vector<int32_t> &hslList);
    virtual int32_t moveHslColorsFromStart(const std::vector<int32_t> &hslList, int32_t delay);
    virtual int32_t moveHslColors(int32_t ledIndex, const std::vector<int32_t> &hslList,
                                  int32_t delay);
    // Reads return what the module's reply holds, which may be fewer entries than asked.
    virtual std::string readRgbBytes(int32_t ledIndex, int32_t count);
    virtual std::vector<int32_t> readRgbColors(int32_t ledIndex, int32_t count);
    virtual std::vector<int32_t> readPowerOnColors(int32_t ledIndex, int32_t count);
    virtual std::vector<int32_t> readLinkedSequences(int32_t ledIndex, int32_t count);
    virtual std::vector<int32_t> readSequenceSignatures(int32_t seqIndex, int32_t count);
    virtual std::vector<int32_t> readSequenceStateSpeed(int32_t seqIndex, int32_t count);
    virtual std::vector<int32_t> readSequenceAutostart(int32_t seqIndex, int32_t count);
    virtual std::vector<int32_t> readSequenceState(int32_t seqIndex, int32_t count);
    virtual int32_t hslComponent(int32_t temp1, int32_t temp2, int32_t temp3);
    virtual int32_t hslToRgb(int32_t hslValue);

    int32_t setActiveLedCount(int32_t count);
    int32_t setLedType(int32_t ledType);

    // Changing attributes.
    int32_t activeLedCount();
    int32_t ledType();
    int32_t maxLedCount();
    int32_t blinkSeqMaxCount();
    int32_t blinkSeqMaxSize();
    std::string command();

    // Binary forms of colour transfers: three bytes per colour, most significant first.
    static std::string colorBytes(const std::vector<int32_t> &colors);
    // The big-endian integers of width bytes each that bytes holds in full.
    static std::vector<int32_t> bigEndianValues(const std::string &bytes, size_t width);

  protected:
    template <typename T> T current(const T &field, T invalid);
    // A part of "rgb.bin": the table of the type, from position, length bytes or entries.
    std::string readBytes(const char *type, int64_t position, int64_t length);
    std::vector<int32_t> readValues(const char *type, int64_t position, int64_t length,
                                    size_t width);

    int32_t cachedActiveLedCount = ACTIVELEDCOUNT_INVALID;
    int32_t cachedLedType = LEDTYPE_INVALID;
    int32_t cachedMaxLedCount = MAXLEDCOUNT_INVALID;
    int32_t cachedBlinkSeqMaxCount = BLINKSEQMAXCOUNT_INVALID;
    int32_t cachedBlinkSeqMaxSize = BLINKSEQMAXSIZE_INVALID;
    std::string cachedCommand;
    ColorLedClusterValueCallback colorLedClusterValueCallback;
};
