// The virtual Tarn-TinyScreen: display commands, written to the display's "command"
// attribute as the library writes them, and the pixels they must give.
#include "tests/support/virtualhub.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const std::string kScreen = "TSCRN016-6E7F8";
const char kEsc[] = "\x1b";

std::string urlEncode(const std::string &text) {
    std::string out;
    // As unsigned char, bytes from 0x80 up stay non-negative, which isalnum and the two-digit
    // format need. A # would end the query part of the URL, so it travels as %23, and the escape
    // as %1B.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == ',' || c == '-' || c == '.' || c == '@') {
            out += (char)c;
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

int sendCommand(VirtualHub &hub, const std::string &command) {
    std::string reply =
        tcpExchange(hub.httpPort(), "GET /bySerial/" + kScreen +
                                        "/api/display/command?command=" + urlEncode(command) +
                                        " HTTP/1.1\r\nConnection: close\r\n\r\n");
    // In a reply starting "HTTP/1.1 200" the code begins at index 9, and atoi stops at the blank
    // after it. A shorter reply gives 0, which matches neither 200 nor 400.
    return reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
}

// Checks that the screen shows `window` at (x0, y0) and nothing lit anywhere else.
void expectPicture(const std::vector<std::string> &screen, const std::vector<std::string> &window,
                   int x0 = 0, int y0 = 0) {
    ASSERT_EQ(screen.size(), 16u);
    for (int y = 0; y < 16; ++y) {
        ASSERT_EQ(screen[y].size(), 96u);
        for (int x = 0; x < 96; ++x) {
            // Shifts screen coordinates into the window: with y0 = 9, pixel 1,12 is compared with
            // window[3][1]. Pixels the window does not cover must be dark, so short rows need no
            // padding.
            int wy = y - y0, wx = x - x0;
            bool inside =
                wy >= 0 && wy < (int)window.size() && wx >= 0 && wx < (int)window[wy].size();
            char expected = inside ? window[wy][wx] : '.';
            EXPECT_EQ(screen[y][x], expected) << "pixel " << x << "," << y;
        }
    }
}

struct Shape {
    const char *name;
    std::vector<std::string> commands;
    std::vector<std::string> picture;
    int x0 = 0, y0 = 0;
};

TEST(VirtualHubDisplay, CommandsDrawExactPixels) {
    VirtualHub hub;
    ASSERT_TRUE(hub.start()) << hub.output();
    // The digit in front picks the layer, and higher layers cover lower ones. Corners are
    // inclusive: R1,0,5,3 spans columns 1 to 5 and rows 0 to 3. The box from 90,14 to 200,200 is
    // cut to columns 90 to 95 and rows 14 and 15. After the swap, hidden layer 2 holds the pixel
    // at 2,0, so the one at 0,0 is what shows. Resetting a layer also restores its pen, or the
    // pixel drawn after 0X would be black.
    const Shape shapes[] = {
        {"pixel", {"0P3,1"}, {"......", "...#..", "......"}},
        {"rectangle outline", {"0R1,0,5,3"}, {".#####", ".#...#", ".#...#", ".#####"}},
        {"filled rectangle, corners swapped", {"0B4,2,1,0"}, {".####", ".####", ".####"}},
        {"line from the pen position", {"0@0,0-6,2"}, {"##.....", "..###..", ".....##"}},
        {"line back to its start", {"0@2,0-2,3-0,3"}, {"..#", "..#", "..#", "###"}},
        {"circle", {"0C3,3,2"}, {".......", "..###..", ".#...#.", ".#...#.", ".#...#.", "..###.."}},
        {"filled circle",
         {"0D3,3,2"},
         {".......", "..###..", ".#####.", ".#####.", ".#####.", "..###.."}},
        {"text, bottom-left at y 8",
         {std::string("0T0,8,3,Hi") + kEsc},
         {"#...#...#.", "#...#.....", "#...#..##.", "#####...#.", "#...#...#.", "#...#...#.",
          "#...#..###", ".........."}},
        {"text, top-left at y 9",
         {std::string("0T1,9,0,-") + kEsc},
         {"......", "......", "......", ".#####", "......"},
         0,
         9},
        {"eraser", {"0B0,0,3,1", "0eB1,0,2,1"}, {"#..#", "#..#"}},
        {"black pen hides lower layers", {"0B0,0,5,1", "1c000000B2,0,3,1"}, {"##..##", "##..##"}},
        {"grey pen below half is dark", {"0g100B0,0,1,0", "0g200B2,0,3,0"}, {"..##"}},
        {"hidden layer", {"1B0,0,2,0", "1h"}, {"..."}},
        {"hidden layer shown again", {"1B0,0,2,0", "1h", "1s"}, {"###"}},
        {"swapped layers keep their visibility", {"2h", "2P0,0", "1P2,0", "E1,2"}, {"#.."}},
        {"copied layer", {"2h", "2P1,0", "o2,3"}, {".#."}},
        {"cleared layer", {"0B0,0,5,5", "0x"}, {"."}},
        {"reset layer", {"0B0,0,5,5c000000", "0X", "0P1,0"}, {".#"}},
        {"reset display", {"0B0,0,5,5", "1h", "Z", "1P0,0"}, {"#"}},
        {"clipped at the edges",
         {"0B90,14,200,200", "0B-5,-5,-1,-1"},
         {"######", "######"},
         90,
         14},
        {"moved layer", {"0P0,0#3,1,0"}, {"....", "...#"}},
        {"several commands in one text", {"0P0,0P2,0@0,1-2,1"}, {"#.#", "###"}},
    };
    for (const Shape &s : shapes) {
        SCOPED_TRACE(s.name);
        // One hub serves all the shapes, so Z has to undo what the last one left, hidden layers
        // and pen colours included.
        ASSERT_EQ(sendCommand(hub, "Z"), 200);
        for (const std::string &c : s.commands) ASSERT_EQ(sendCommand(hub, c), 200) << c;
        expectPicture(hub.screenRows(), s.picture, s.x0, s.y0);
    }
    std::string png = hub.png(2);
    // A PNG opens with an 8-byte signature and a 25-byte header chunk, 33 bytes together. Width
    // and height stand at offset 16 as big-endian 32-bit numbers: 192 is 0xC0 and 32 is 0x20. That
    // expected text holds zero bytes, so its length is given.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The header holds the size: 96 x 16 pixels, doubled.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\xc0\0\0\0\x20", 8));
}

TEST(VirtualHubDisplay, PanelPicturesComposeAsDrawn) {
    VirtualHub hub;
    ASSERT_TRUE(hub.start()) << hub.output();
    // What the application draws: a volume bar at 50 %, then the mute symbol, on the hidden
    // layer 2, swapped onto layer 1.
    const std::vector<std::string> draw = {"Z",   "2h", "2x", "2R23,10,73,15", "2B23,10,48,15",
                                           "E1,2"};
    for (const std::string &c : draw) ASSERT_EQ(sendCommand(hub, c), 200) << c;
    std::vector<std::string> rows = hub.screenRows();
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows[10].substr(23, 51), std::string(51, '#'));
    // Counted from column 22: one dark pixel, the filled part from 23 to 48 (26 pixels), the
    // hollow part from 49 to 72 (24), the right edge at 73 and one dark pixel, 53 in sum.
    EXPECT_EQ(rows[12].substr(22, 53), "." + std::string(26, '#') + std::string(24, '.') + "#.");
    EXPECT_EQ(rows[9], std::string(96, '.'));
    // The hidden layer now holds the old front picture (empty).
    EXPECT_EQ(hub.layerRows(2)[12], std::string(96, '.'));

    // 2x clears the layer first. The white pen set in the third text still holds for the diagonal
    // in the fourth, so their order matters. The swap at the end brings the finished picture
    // forward in one step.
    const std::vector<std::string> mute = {"2x", "2c000000B80,0,95,15",
                                           "2cffffff@84,5-87,5-90,2-90,13-87,10-84,10-84,5",
                                           "2@80,0-95,15", "E1,2"};
    for (const std::string &c : mute) ASSERT_EQ(sendCommand(hub, c), 200) << c;
    rows = hub.screenRows();
    EXPECT_EQ(rows[0].substr(80, 16), "#...............");
    EXPECT_EQ(rows[5].substr(80, 16), "....####..#.....");
    EXPECT_EQ(rows[15].substr(80, 16), "...............#");
    // The black box is opaque on its layer: "o" where nothing white was drawn.
    EXPECT_EQ(hub.layerRows(1)[1].substr(79, 4), ".o#o");

    std::vector<HubCommandRecord> log = hub.displayCommands();
    ASSERT_EQ(log.size(), draw.size() + mute.size());
    EXPECT_EQ(log.front().text, "Z");
    EXPECT_EQ(log.back().text, "E1,2");
}

TEST(VirtualHubDisplay, FaultyCommandsAreRefusedAndThoseBeforeThemKept) {
    VirtualHub hub;
    ASSERT_TRUE(hub.start()) << hub.output();
    const char *bad[] = {"9P0,0", "0P1", "0Q", "0c12", "0T0,0,0", "0P99999999,0", "E1,7", "", "?"};
    for (const char *c : bad) EXPECT_EQ(sendCommand(hub, c), 400) << c;
    // The first pixel command is complete and takes effect; the second lacks its y, and the reply
    // for the whole text is 400. The picture below also shows that the refused texts before it
    // left no other pixel lit.
    EXPECT_EQ(sendCommand(hub, "0P0,0P1"), 400);
    expectPicture(hub.screenRows(), {"#"});
}

} // namespace
