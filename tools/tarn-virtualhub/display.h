// The Tarn-TinyScreen's display function: layers drawn by text commands written to its
// "command" attribute, and the picture they compose.
#pragma once

#include "function.h"
#include "layer.h"

#include <array>
#include <map>
#include <string>
#include <vector>

namespace vhub {

class Display : public Function {
  public:
    static constexpr int kLayerCount = 5;

    Display();
    std::string advertisedValue(int64_t now) const override;
    bool isSetting(const std::string &attribute) const override;
    void powerOn(int64_t now) override;

    // One command text: a layer number followed by layer commands ("2cffffffP3,4"), or a
    // display command ("Z", "E1,2", ...). Commands before a faulty one keep their effect.
    int command(const std::string &text, int64_t now, std::string &error);
    // Uploads: bitmaps ("layer<n>:<width>,<background>@<x>,<y>"), otherwise files such as
    // recorded sequences.
    int upload(const std::string &path, const std::string &content, int64_t now,
               std::string &error);
    // Runs what is due of a playing sequence.
    void tick(int64_t now);

    const Layer &layer(int n) const { return layers_[n]; }
    // The shown picture: grey levels of the visible layers, higher layers on top.
    std::array<uint8_t, Layer::kWidth * Layer::kHeight> compose(int64_t now) const;

  protected:
    void addAttributes(JsonValue &object, int64_t now) const override;
    int writeOwn(const std::string &attribute, const std::string &value, int64_t now,
                 std::string &error) override;
    void saveOwnSettings() override { saved_ = settings_; }
    void restoreOwnSettings() override { settings_ = saved_; }

  private:
    int layerCommands(const std::string &text, int64_t now, std::string &error);
    void startSequence(const std::string &name, int64_t now);

    struct Settings {
        int enabled = 1;
        std::string startupSeq;
        int brightness = 50;
        int orientation = 0;
    } settings_, saved_;
    int brightness_ = 50;
    std::array<Layer, kLayerCount> layers_;
    std::map<std::string, std::string> files_;
    // A playing sequence: its lines, the next one, and when it may run.
    std::vector<std::string> sequence_;
    size_t sequenceNext_ = 0;
    int64_t sequenceResume_ = 0;
    bool inSequence_ = false;
};

} // namespace vhub
