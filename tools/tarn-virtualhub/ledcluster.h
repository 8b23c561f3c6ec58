// The Tarn-KnobDeck's chain of RGB LEDs: colours, power-on colours, and blink sequences
// interpreted from the cluster's text commands and advanced in time, so that an LED really
// changes colour when its sequence says so.
#pragma once

#include "function.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vhub {

uint32_t hslToRgb(uint32_t hsl);

class ColorLedCluster : public Function {
  public:
    static constexpr int kMaxLeds = 16;
    static constexpr int kMaxSequences = 8;
    static constexpr int kMaxSteps = 32;

    // timeScale > 1 makes sequences run faster than the wall clock (for quick tests).
    explicit ColorLedCluster(double timeScale);
    std::string advertisedValue(int64_t now) const override;
    bool isSetting(const std::string &attribute) const override;
    void powerOn(int64_t now) override;

    // Executes one command ("SR1,1,ff", "AR0,4000,15000"...); kWriteOk or an error status.
    int command(const std::string &text, int64_t now, std::string &error);
    // Colours from an upload to "rgb:<delay>:<first>" or "hsl:<delay>:<first>".
    int upload(const std::string &path, const std::string &bytes, int64_t now, std::string &error);
    // The binary reply of "rgb.bin?typ=&pos=&len=".
    std::string readBin(int type, int pos, int len, int64_t now);

    uint32_t colour(int led, int64_t now);
    int activeLedCount() const { return settings_.activeLedCount; }
    uint32_t powerOnColour(int led) const { return settings_.powerOnColours[led]; }

  protected:
    void addAttributes(JsonValue &object, int64_t now) const override;
    int writeOwn(const std::string &attribute, const std::string &value, int64_t now,
                 std::string &error) override;
    void saveOwnSettings() override;
    void restoreOwnSettings() override;

  private:
    struct Step {
        enum Kind { Colour, Mirror, Jump, Unlink, Other } kind = Colour;
        uint32_t colour = 0;
        int delay = 0;
        int target = -1;
        int a = 0, b = 0, c = 0;
    };
    struct Sequence {
        std::vector<Step> steps;
        bool running = false;
        bool autostart = false;
        int speed = 1000;
    };
    struct Link {
        int sequence = -1;
        int offset = 0;
    };
    struct Led {
        uint32_t colour = 0;
        Link link;
        // Sequence time origin (scaled ms) and the colour the current cycle started from.
        int64_t origin = 0;
        uint32_t startColour = 0;
        bool moving = false;
        uint32_t moveFrom = 0, moveTo = 0;
        int64_t moveStart = 0;
        int moveDelay = 0;
    };
    struct Settings {
        int activeLedCount = 4;
        int ledType = 0;
        uint32_t powerOnColours[kMaxLeds] = {};
        Link powerOnLinks[kMaxLeds];
    };

    int64_t scaled(int64_t now) const { return (int64_t)(now * timeScale_); }
    void advance(int64_t t);
    void advanceLed(Led &led, int64_t t);
    void link(int first, int count, int sequence, int offset, int64_t t);
    uint32_t signature(int sequence) const;

    double timeScale_;
    Settings settings_, saved_;
    std::vector<Sequence> sequences_, savedSequences_;
    Led leds_[kMaxLeds];
};

} // namespace vhub
