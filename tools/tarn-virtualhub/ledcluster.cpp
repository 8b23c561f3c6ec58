/*
 * Simulates a chain of RGB LEDs whose text commands and binary uploads set colours, start fades
 * and build timed sequences. No timer runs here: commands, uploads and reads convert the time they
 * are given with scaled() and bring the LEDs up to date through advanceLed() before they act.
 * Commands change live state (leds_, sequences_), power-on values (settings_, savedSequences_) or
 * both, and powerOn() rebuilds the live state from the power-on values. An LED follows either a
 * fade or a sequence, so starting one ends the other.
 */
#include "ledcluster.h"

#include <cctype>
#include <cstdlib>

namespace vhub {

namespace {

// Gives one channel for hue position t (0 to 255); temp1 and temp2 are the lowest and highest
// channel value times 255. The channel rises up to 42, holds temp2 up to 127, falls up to 169 and
// then rests at temp1.
int hslComponent(int temp1, int temp2, int t) {
    if (t >= 170) return (temp1 + 127) / 255;
    if (t > 42) {
        if (t <= 127) return (temp2 + 127) / 255;
        // Mirrors the falling part onto the rising one, so that the formula below serves both: 128
        // becomes 42 and 169 becomes 1.
        t = 170 - t;
    }
    // temp1 is multiplied by 255 once more to match the slope term, hence the division by 65025
    // (255 * 255); 32512 is half of that, for rounding.
    return (temp1 * 255 + 6 * t * (temp2 - temp1) + 32512) / 65025;
}

// Blends each 8-bit channel separately, num / den of the way. A den of zero or less gives the
// target at once, which also keeps the division below valid. From 0x00 to 0xFF at 250 of 1000 a
// channel is 63.
uint32_t lerp(uint32_t from, uint32_t to, int64_t num, int64_t den) {
    if (den <= 0 || num >= den) return to;
    uint32_t out = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        int64_t a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
        out |= (uint32_t)(a + (b - a) * num / den) << shift;
    }
    return out;
}

// Limits for a command's argument count, and the index of its one hexadecimal argument, -1 when
// all are decimal.
struct CommandShape {
    const char *name;
    int minArgs, maxArgs;
    int hexArg;
};

const CommandShape kCommands[] = {
    {"SR", 3, 3, 2},  {"SC", 3, 3, 2},  {"SH", 3, 3, 2},  {"MR", 4, 4, 2},  {"MH", 4, 4, 2},
    {"AR", 3, 3, 1},  {"AH", 3, 3, 1},  {"AC", 3, 4, -1}, {"LS", 4, 4, -1}, {"LO", 4, 4, -1},
    {"LP", 4, 4, -1}, {"US", 2, 2, -1}, {"SS", 1, 1, -1}, {"XS", 1, 1, -1}, {"ZS", 1, 1, -1},
    {"AS", 2, 2, -1}, {"CS", 2, 2, -1}, {"WL", 0, 0, -1}, {"WS", 1, 1, -1},
};

// Splits what follows the two command letters at the commas. args must come in empty, since its
// size tells which argument is being read and so whether it is hexadecimal. A trailing comma
// fails: "SS1," leaves an empty second argument.
bool parseArgs(const std::string &text, const CommandShape &shape, std::vector<long long> &args) {
    std::string rest = text.substr(2);
    if (rest.empty()) return shape.minArgs == 0;
    size_t start = 0;
    while (true) {
        size_t comma = rest.find(',', start);
        std::string arg = rest.substr(start, comma == std::string::npos ? comma : comma - start);
        bool hex = (int)args.size() == shape.hexArg;
        // Ten characters keep strtoll far from overflow, even in hexadecimal.
        if (arg.empty() || arg.size() > 10) return false;
        size_t i = (!hex && arg[0] == '-') ? 1 : 0;
        if (i == arg.size()) return false;
        for (; i < arg.size(); ++i)
            if (hex ? !std::isxdigit((unsigned char)arg[i]) : !std::isdigit((unsigned char)arg[i]))
                return false;
        args.push_back(std::strtoll(arg.c_str(), nullptr, hex ? 16 : 10));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return (int)args.size() >= shape.minArgs && (int)args.size() <= shape.maxArgs;
}

int invalid(std::string &error, const char *what) {
    error = what;
    return kWriteBad;
}

} // namespace

// Integer conversion with hue, saturation and lightness each 0 to 255. temp2 and temp1 lie equally
// far above and below l * 255. For 0x00FF7F temp2 is 64770 and temp1 is 0, which gives 0xFE0000.
uint32_t hslToRgb(uint32_t hsl) {
    int h = (hsl >> 16) & 0xFF, s = (hsl >> 8) & 0xFF, l = hsl & 0xFF;
    if (s == 0) return (uint32_t)l * 0x010101u;
    int temp2 = l <= 127 ? l * (s + 255) : (255 - s) * l + s * 255;
    int temp1 = l * 510 - temp2;
    // Red reads the hue a third of a turn ahead and blue a third behind, wrapped at 255: with h =
    // 200, red looks at 30.
    int r = hslComponent(temp1, temp2, h + 85 <= 255 ? h + 85 : h - 170);
    int g = hslComponent(temp1, temp2, h);
    int b = hslComponent(temp1, temp2, h < 85 ? h + 170 : h - 85);
    auto limit = [](int v) { return v > 255 ? 255 : v < 0 ? 0 : v; };
    return (uint32_t)(limit(r) << 16 | limit(g) << 8 | limit(b));
}

ColorLedCluster::ColorLedCluster(double timeScale)
    : Function("colorLedCluster", "ColorLedCluster", 10, 0), timeScale_(timeScale),
      sequences_(kMaxSequences), savedSequences_(kMaxSequences) {}

std::string ColorLedCluster::advertisedValue(int64_t) const {
    return std::to_string(settings_.activeLedCount);
}

void ColorLedCluster::addAttributes(JsonValue &o, int64_t) const {
    o.add("activeLedCount", settings_.activeLedCount);
    o.add("ledType", settings_.ledType);
    o.add("maxLedCount", kMaxLeds);
    o.add("blinkSeqMaxCount", kMaxSequences);
    o.add("blinkSeqMaxSize", kMaxSteps);
    // Commands are executed, not kept.
    o.add("command", "");
}

// Returns -1 for an attribute that is not handled here. A rejected number leaves the settings as
// they were.
int ColorLedCluster::writeOwn(const std::string &attribute, const std::string &value, int64_t now,
                              std::string &error) {
    long long n = 0;
    bool numeric = parseIntValue(value, n);
    if (attribute == "activeLedCount") {
        if (!numeric || n < 0 || n > kMaxLeds) return invalid(error, "invalid value");
        settings_.activeLedCount = (int)n;
        return kWriteOk;
    }
    if (attribute == "ledType") {
        if (!numeric || n < 0 || n > 2) return invalid(error, "invalid value");
        settings_.ledType = (int)n;
        return kWriteOk;
    }
    if (attribute == "command") return command(value, now, error);
    return -1;
}

bool ColorLedCluster::isSetting(const std::string &attribute) const {
    return Function::isSetting(attribute) || attribute == "activeLedCount" ||
           attribute == "ledType";
}

// Covers the LED count, the type and the power-on colours and links. Sequences are not part of the
// settings: "WS" saves them, and "AS" their autostart flag.
void ColorLedCluster::saveOwnSettings() {
    saved_ = settings_;
}

void ColorLedCluster::restoreOwnSettings() {
    settings_ = saved_;
}

// Sequences come back as last saved, and only those with autostart run. Each LED takes its
// power-on colour and link and drops any fade.
void ColorLedCluster::powerOn(int64_t now) {
    Function::powerOn(now);
    int64_t t = scaled(now);
    sequences_ = savedSequences_;
    for (Sequence &s : sequences_) s.running = s.autostart;
    for (int i = 0; i < kMaxLeds; ++i) {
        Led &led = leds_[i];
        led = Led();
        led.colour = led.startColour = settings_.powerOnColours[i];
        led.link = settings_.powerOnLinks[i];
        // An origin set back by the offset starts the LED that far into its sequence.
        led.origin = t - led.link.offset;
    }
}

// Derives the colour from the stored start of the fade or cycle instead of counting up per call,
// so calls may come at uneven intervals.
void ColorLedCluster::advanceLed(Led &led, int64_t t) {
    if (led.moving) {
        if (t >= led.moveStart + led.moveDelay) {
            led.colour = led.moveTo;
            led.moving = false;
        } else {
            led.colour = lerp(led.moveFrom, led.moveTo, t - led.moveStart, led.moveDelay);
        }
        return;
    }
    // Jumps between sequences are followed a bounded number of times per look, so that
    // sequences that jump to each other without taking time cannot hang the hub.
    for (int guard = 0; guard < 64; ++guard) {
        if (led.link.sequence < 0) return;
        const Sequence &seq = sequences_[led.link.sequence];
        // A stopped sequence, or speed 0, freezes the LED in the colour last computed.
        if (!seq.running || seq.speed <= 0) return;
        // The transitions up to the first control step, played forward (and back when the
        // control step mirrors).
        struct Segment {
            uint32_t from, to;
            int64_t delay;
        };
        // Rebuilt on each pass, because startColour, and after a jump the sequence too, may have
        // changed.
        std::vector<Segment> cycle;
        const Step *control = nullptr;
        uint32_t prev = led.startColour;
        for (const Step &s : seq.steps) {
            // Steps behind the first control step are not played.
            if (s.kind != Step::Colour) {
                control = &s;
                break;
            }
            cycle.push_back({prev, s.colour, s.delay});
            prev = s.colour;
        }
        // The first transition is not played back, as it began at the colour from before the
        // cycle. Steps A, B, C give start-A, A-B, B-C, C-B, B-A, so the cycle ends on A.
        if (control && control->kind == Step::Mirror)
            for (size_t i = cycle.size(); i-- > 1;)
                cycle.push_back({cycle[i].to, cycle[i].from, cycle[i].delay});
        int64_t total = 0;
        for (const Segment &s : cycle) total += s.delay;
        uint32_t endColour = cycle.empty() ? led.startColour : cycle.back().to;
        // Counts in the units of the step delays: 300 ms at speed 1000 are 300, at speed 2000 they
        // are 600.
        int64_t elapsed = (t - led.origin) * seq.speed / 1000;
        // A negative offset puts the origin in the future; until then the LED keeps its colour.
        if (elapsed < 0) return;
        if (elapsed < total) {
            for (const Segment &s : cycle) {
                // Steps without delay are passed over here, since elapsed does not fall below 0.
                if (elapsed < s.delay) {
                    led.colour = lerp(s.from, s.to, elapsed, s.delay);
                    return;
                }
                elapsed -= s.delay;
            }
        }
        // Turns the length back into clock time: a total of 4000 at speed 2000 ends 2000 ms after
        // the origin.
        int64_t endTime = led.origin + total * 1000 / seq.speed;
        led.colour = endColour;
        if (control && control->kind == Step::Jump) {
            // The next sequence begins at the computed end and not at t, so time that has passed
            // since is played in the next pass.
            led.link.sequence = control->target;
            led.link.offset = 0;
            led.origin = endTime;
            led.startColour = endColour;
            continue;
        }
        if (control && control->kind == Step::Unlink) {
            led.link.sequence = -1;
            return;
        }
        // Without any duration there is no cycle to repeat, and the division by total below would
        // fail.
        if (total == 0) return;
        // A sequence without a jump starts over from where it ended.
        int64_t cycles = (t - endTime) * seq.speed / 1000 / total;
        // Skips the whole cycles at once, as each later one starts and ends on endColour. With
        // origin 0, total 1000, speed 1000 and t = 3500, endTime is 1000, two cycles are skipped,
        // and the next pass plays from 3000.
        led.origin = endTime + cycles * total * 1000 / seq.speed;
        led.startColour = endColour;
    }
}

void ColorLedCluster::advance(int64_t t) {
    for (Led &led : leds_) advanceLed(led, t);
}

// Advancing this one LED is enough, since LEDs do not influence each other. An index out of range
// reads as black.
uint32_t ColorLedCluster::colour(int led, int64_t now) {
    if (led < 0 || led >= kMaxLeds) return 0;
    advanceLed(leds_[led], scaled(now));
    return leds_[led].colour;
}

// The caller must have checked the range and called advance(t): the colour shown now becomes the
// start of the first transition. A sequence of -1 unlinks and keeps that colour.
void ColorLedCluster::link(int first, int count, int sequence, int offset, int64_t t) {
    for (int i = first; i < first + count; ++i) {
        Led &led = leds_[i];
        led.moving = false;
        led.link = {sequence, offset};
        led.origin = t - offset;
        led.startColour = led.colour;
    }
}

// Each check comes before the change it guards, so a rejected command leaves colours, sequences
// and settings as they were, apart from the time advanced.
int ColorLedCluster::command(const std::string &text, int64_t now, std::string &error) {
    const CommandShape *shape = nullptr;
    for (const CommandShape &s : kCommands)
        if (text.compare(0, 2, s.name) == 0 && text.size() >= 2) shape = &s;
    std::vector<long long> a;
    if (!shape) return invalid(error, "unknown command");
    if (!parseArgs(text, *shape, a)) return invalid(error, "invalid command arguments");
    int64_t t = scaled(now);
    // Must precede the changes: fades and links start from the present colour, and "XS" freezes
    // it.
    advance(t);
    std::string name = shape->name;
    bool ledRange = name == "SR" || name == "SC" || name == "SH" || name == "MR" || name == "MH" ||
                    name == "LS" || name == "LO" || name == "LP" || name == "US";
    if (ledRange && (a[0] < 0 || a[1] < 0 || a[0] + a[1] > kMaxLeds))
        return invalid(error, "invalid LED range");
    int first = ledRange ? (int)a[0] : 0, count = ledRange ? (int)a[1] : 0;
    bool seqFirst = name == "AR" || name == "AH" || name == "AC" || name == "SS" || name == "XS" ||
                    name == "ZS" || name == "AS" || name == "CS" || name == "WS";
    if (seqFirst && (a[0] < 0 || a[0] >= kMaxSequences)) return invalid(error, "invalid sequence");
    bool linkSeq = name == "LS" || name == "LO" || name == "LP";
    if (linkSeq && (a[2] < -1 || a[2] >= kMaxSequences)) return invalid(error, "invalid sequence");
    // Makes the casts to int below lossless; a full colour, 0xFFFFFF, is 16777215 and passes.
    for (long long v : a)
        if (v > 100000000 || v < -100000000) return invalid(error, "invalid command arguments");
    if (name == "MR" || name == "MH" || name == "AR" || name == "AH")
        if (a.back() < 0) return invalid(error, "invalid delay");

    if (name == "SR" || name == "SH" || name == "MR" || name == "MH") {
        uint32_t rgb = (uint32_t)a[2] & 0xFFFFFF;
        if (name[1] == 'H') rgb = hslToRgb(rgb);
        for (int i = first; i < first + count; ++i) {
            Led &led = leds_[i];
            led.link.sequence = -1;
            // The letter is tested first because SR and SH have only three arguments, so a[3] does
            // not exist for them. A delay of 0 sets the colour at once.
            led.moving = name[0] == 'M' && a[3] > 0;
            if (led.moving) {
                led.moveFrom = led.colour;
                led.moveTo = rgb;
                led.moveStart = t;
                led.moveDelay = (int)a[3];
            } else {
                led.colour = rgb;
            }
        }
    } else if (name == "SC") {
        for (int i = first; i < first + count; ++i)
            settings_.powerOnColours[i] = (uint32_t)a[2] & 0xFFFFFF;
    } else if (name == "AR" || name == "AH") {
        Sequence &s = sequences_[a[0]];
        if ((int)s.steps.size() >= kMaxSteps) return invalid(error, "sequence full");
        Step step;
        step.colour = (uint32_t)a[1] & 0xFFFFFF;
        if (name == "AH") step.colour = hslToRgb(step.colour);
        step.delay = (int)a[2];
        s.steps.push_back(step);
    } else if (name == "AC") {
        Sequence &s = sequences_[a[0]];
        if ((int)s.steps.size() >= kMaxSteps) return invalid(error, "sequence full");
        Step step;
        // "AC0,100,2" jumps to sequence 2, "AC0,100,-1" unlinks, and a 0 in this place mirrors.
        // Other codes are stored and end the pass, after which the sequence starts over.
        step.a = (int)a[1];
        step.b = (int)a[2];
        step.c = a.size() > 3 ? (int)a[3] : 0;
        if (step.a == 0)
            step.kind = Step::Mirror;
        else if (step.a == 100 && step.b == -1)
            step.kind = Step::Unlink;
        else if (step.a == 100 && step.b >= 0 && step.b < kMaxSequences)
            step.kind = Step::Jump;
        else if (step.a == 100)
            return invalid(error, "invalid sequence");
        else
            step.kind = Step::Other;
        // The range check above lets advanceLed() use a jump target as an index unchecked.
        step.target = step.b;
        s.steps.push_back(step);
    } else if (name == "LS" || name == "LP") {
        link(first, count, (int)a[2], (int)a[3], t);
    } else if (name == "LO") {
        for (int i = first; i < first + count; ++i)
            settings_.powerOnLinks[i] = {(int)a[2], (int)a[3]};
    } else if (name == "US") {
        link(first, count, -1, 0, t);
    } else if (name == "SS") {
        sequences_[a[0]].running = true;
        // Linked LEDs begin the sequence again from the colour they show, even if it was running
        // already.
        for (Led &led : leds_)
            if (led.link.sequence == a[0]) {
                led.origin = t - led.link.offset;
                led.startColour = led.colour;
            }
    } else if (name == "XS") {
        sequences_[a[0]].running = false;
    } else if (name == "ZS") {
        Sequence &s = sequences_[a[0]];
        // Speed and autostart stay, and the saved copy is untouched until "WS".
        s.steps.clear();
        s.running = false;
    } else if (name == "AS") {
        // Written to both copies, so autostart holds at the next power-on without a "WS".
        sequences_[a[0]].autostart = a[1] != 0;
        savedSequences_[a[0]].autostart = a[1] != 0;
    } else if (name == "CS") {
        if (a[1] < 0) return invalid(error, "invalid speed");
        sequences_[a[0]].speed = (int)a[1];
    } else if (name == "WL") {
        for (int i = 0; i < kMaxLeds; ++i) {
            // Copies the present colours and links to the saved settings too, without saving a
            // changed LED count or type.
            settings_.powerOnColours[i] = saved_.powerOnColours[i] = leds_[i].colour;
            settings_.powerOnLinks[i] = saved_.powerOnLinks[i] = leds_[i].link;
        }
    } else if (name == "WS") {
        savedSequences_[a[0]] = sequences_[a[0]];
    }
    return kWriteOk;
}

// "rgb:100:2" fades the LEDs from index 2 on over 100 ms, three bytes to an LED. Colours past the
// last LED and an incomplete final triple are ignored.
int ColorLedCluster::upload(const std::string &path, const std::string &bytes, int64_t now,
                            std::string &error) {
    // "rgb:<delay>:<first LED>" or "hsl:<delay>:<first LED>".
    bool hsl = path.compare(0, 4, "hsl:") == 0;
    // Searching from 4 skips the colon of the prefix.
    size_t colon = path.find(':', 4);
    long long delay = 0, first = 0;
    if (colon == std::string::npos || !parseIntValue(path.substr(4, colon - 4), delay) ||
        !parseIntValue(path.substr(colon + 1), first) || delay < 0 || first < 0 ||
        first > kMaxLeds || delay > 100000000)
        return invalid(error, "invalid upload path");
    int64_t t = scaled(now);
    advance(t);
    size_t count = bytes.size() / 3;
    for (size_t k = 0; k < count && first + (long long)k < kMaxLeds; ++k) {
        uint32_t c = (uint32_t)(unsigned char)bytes[3 * k] << 16 |
                     (uint32_t)(unsigned char)bytes[3 * k + 1] << 8 |
                     (unsigned char)bytes[3 * k + 2];
        if (hsl) c = hslToRgb(c);
        Led &led = leds_[first + k];
        led.link.sequence = -1;
        led.moving = delay > 0;
        if (led.moving) {
            led.moveFrom = led.colour;
            led.moveTo = c;
            led.moveStart = t;
            led.moveDelay = (int)delay;
        } else {
            led.colour = c;
        }
    }
    return kWriteOk;
}

// A 32-bit FNV-1a hash over the steps in order, each field fed lowest byte first. Speed and the
// flags do not affect it, and 0 stands for an empty sequence.
uint32_t ColorLedCluster::signature(int sequence) const {
    uint32_t h = 2166136261u;
    auto mix = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 16777619u;
    };
    for (const Step &s : sequences_[sequence].steps) {
        mix((uint32_t)s.kind);
        mix(s.colour);
        mix((uint32_t)s.delay);
        mix((uint32_t)s.a);
        mix((uint32_t)s.b);
        mix((uint32_t)s.c);
    }
    return sequences_[sequence].steps.empty() ? 0 : h;
}

// Builds the whole table for the type, then cuts out the part asked for. Types 0 and 4 take three
// bytes per LED, type 1 one; type 2 takes four bytes per sequence, type 6 two, types 3 and 5 one.
// Another type gives an empty string.
std::string ColorLedCluster::readBin(int type, int pos, int len, int64_t now) {
    advance(scaled(now));
    std::string all;
    for (int i = 0; i < kMaxLeds && (type == 0 || type == 4 || type == 1); ++i) {
        uint32_t c = type == 0 ? leds_[i].colour : settings_.powerOnColours[i];
        if (type == 1) {
            // 0xFF marks an LED without a link.
            all += (char)(leds_[i].link.sequence < 0 ? 0xFF : leds_[i].link.sequence);
            continue;
        }
        all += (char)(c >> 16);
        all += (char)(c >> 8);
        all += (char)c;
    }
    for (int s = 0; s < kMaxSequences && (type == 2 || type == 3 || type == 5 || type == 6); ++s) {
        const Sequence &seq = sequences_[s];
        if (type == 2) {
            uint32_t sig = signature(s);
            for (int shift = 24; shift >= 0; shift -= 8) all += (char)(sig >> shift);
        } else if (type == 3) {
            all += (char)(seq.running ? 1 : 0);
        } else if (type == 5) {
            all += (char)(seq.autostart ? 1 : 0);
        } else {
            // Running flag in the top bit, speed below it.
            uint16_t v = (uint16_t)((seq.running ? 0x8000 : 0) | (seq.speed & 0x7FFF));
            // High byte first: running at speed 1000 is 0x83E8, sent as 0x83, 0xE8.
            all += (char)(v >> 8);
            all += (char)v;
        }
    }
    // Positions of the sequence state and speed count sequences, not bytes.
    if (type == 6) {
        // For example, pos 1 and len 2 become bytes 2 to 5.
        pos *= 2;
        len *= 2;
    }
    // substr() throws when pos lies beyond the end, so that is caught here; a len that is too
    // large is simply cut short.
    if (pos < 0 || len < 0 || pos >= (int)all.size()) return "";
    return all.substr(pos, len);
}

} // namespace vhub
