/*
 * Draws the hub as ANSI text and turns keys into knob turns and button presses. Each pass of the
 * loop waits up to 100 ms for a key, takes the hub's lock, applies the key and redraws, so the
 * frame shows the state the key left behind. The wait comes before the lock, which leaves other
 * threads time to work on the hub. Without a key the picture is still redrawn, which keeps it
 * live.
 */
#include "terminalui.h"

#include "clock.h"
#include "control.h"
#include "display.h"
#include "hub.h"
#include "knobfunctions.h"
#include "ledcluster.h"
#include "stopsignal.h"
#include "terminal.h"

#include <cstdio>
#include <fstream>

namespace vhub {

std::string halfBlockRows(Hub &hub, int64_t now) {
    auto pixels = hub.display().compose(now);
    std::string out;
    // Two pixel rows make one text row, so the height must be even for y + 1 to stay inside the
    // picture. Levels of 200 above 50 give the upper half block, as 128 is the threshold.
    for (int y = 0; y < Layer::kHeight; y += 2) {
        out += "\u2502";
        for (int x = 0; x < Layer::kWidth; ++x) {
            bool top = pixels[y * Layer::kWidth + x] >= 128;
            bool bottom = pixels[(y + 1) * Layer::kWidth + x] >= 128;
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += "\u2502\n";
    }
    return out;
}

std::string renderFrame(Hub &hub, int64_t now, const std::string &status) {
    // The cursor goes home instead of clearing the screen, so each frame overwrites the last; the
    // erase codes at line ends remove what a longer text left behind.
    std::string out = "\x1b[H";
    std::string bar;
    for (int i = 0; i < Layer::kWidth; ++i) bar += "\u2500";
    Module &screen = hub.screen();
    out += "Tarn-TinyScreen " + screen.serial() + (hub.visible(screen) ? "" : " (not reachable)") +
           "\x1b[K\n";
    out += "\u250c" + bar + "\u2510\n" + halfBlockRows(hub, now) + "\u2514" + bar + "\u2518\n";

    Module &knob = hub.knob();
    out += "Tarn-KnobDeck " + knob.serial() + (hub.visible(knob) ? "" : " (not reachable)") +
           "\x1b[K\n";
    for (int k = 1; k <= 2; ++k) {
        // The cast gives null for a missing function or one of another type, and the knob then
        // reads 0.
        auto *d = dynamic_cast<QuadratureDecoder *>(
            knob.function("quadratureDecoder" + std::to_string(k)));
        out += "  knob " + std::to_string(k) + ": " + formatFixed(d ? d->position() : 0) + "   ";
    }
    out += "\x1b[K\n  buttons:";
    for (int b = 1; b <= 8; ++b) {
        auto *f = dynamic_cast<AnButton *>(knob.function("anButton" + std::to_string(b)));
        bool down = f && f->pressed();
        out += down ? " \x1b[7m" + std::to_string(b) + "\x1b[0m" : " " + std::to_string(b);
    }
    out += "\x1b[K\n  LEDs:";
    ColorLedCluster &leds = hub.leds();
    for (int i = 0; i < leds.activeLedCount(); ++i) {
        uint32_t c = leds.colour(i, now);
        char buf[64];
        std::snprintf(buf, sizeof buf, " \x1b[38;2;%u;%u;%um\u2588\u2588\x1b[0m%06x",
                      (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, (unsigned)c);
        out += buf;
    }
    out += "\x1b[K\n\nkeys: q/w knob 1, o/p knob 2, 1-8 press/release, P png, Q quit\x1b[K\n";
    out += status + "\x1b[K\n";
    return out;
}

bool terminalAvailable() {
    return isInteractiveTerminal();
}

void runTerminalUi(Hub &hub, const std::string &pngPath) {
    RawTerminal terminal;
    std::string status;
    std::fputs("\x1b[2J\x1b[?25l", stdout);
    bool pressed[9] = {};
    while (!stopRequested()) {
        int key = terminal.readKey(100);
        int64_t now = nowMs();
        std::lock_guard<std::mutex> lock(hub.mutex());
        switch (key) {
        case 'q':
        case 'w':
            hub.turn(1, key == 'q' ? -1 : 1, now);
            break;
        case 'o':
        case 'p':
            hub.turn(2, key == 'o' ? -1 : 1, now);
            break;
        case 'P': {
            std::ofstream out(pngPath, std::ios::binary | std::ios::trunc);
            out << screenPng(hub, now, 4);
            status = out ? "screen written to " + pngPath : "cannot write " + pngPath;
            break;
        }
        case 'Q':
            requestStop();
            break;
        default:
            if (key >= '1' && key <= '8') {
                int b = key - '0';
                // Each press of a digit flips its button, as the loop sees no key release: the
                // first 3 presses button 3, the next lets it go. Index 0 is unused.
                pressed[b] = !pressed[b];
                hub.press(b, pressed[b],
                          pressed[b] ? AnButton::kPressedValue : AnButton::kReleasedValue, now);
            }
        }
        std::fputs(renderFrame(hub, now, status).c_str(), stdout);
        std::fflush(stdout);
    }
    std::fputs("\x1b[?25h\n", stdout);
}

} // namespace vhub
