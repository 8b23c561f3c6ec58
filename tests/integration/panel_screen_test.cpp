// The screen end to end: what the virtual Tarn-TinyScreen shows, pixel for pixel, for the
// default sink's name, the volume bar and the mute symbol. The expected pictures are drawn on
// a second virtual hub from the drawing commands the pictures are made of.
#include "tests/integration/panel_fixture.h"

#include <cctype>
#include <cstdio>

using namespace paneltest;
using testsupport::VirtualHub;

namespace {

// Closes the text in each drawing command below that writes a name; urlEncoded sends it as %1B.
const std::string kEsc = "\x1b";

// Percent-encodes each byte outside the short list, so a command survives in the request line:
// "(USB" becomes "%28USB" and a space "%20". The unsigned char matters, as isalnum is undefined
// for negative values and a sign-extended byte would print more than two digits.
std::string urlEncoded(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == ',' || c == '-' || c == '.' || c == '@') {
            out += static_cast<char>(c);
        } else {
            // Exactly enough for the percent sign, two digits and the terminating null.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The screen a list of display commands gives, drawn on a hub of its own.
class Reference {
  public:
    bool start() { return hub_.start(); }
    // Sends the commands one at a time, in order, since later ones draw over earlier ones. The
    // same hub serves each picture, so each list below opens with "Z" rather than building on the
    // last drawing.
    std::vector<std::string> picture(const std::vector<std::string> &commands) {
        for (const std::string &command : commands)
            testsupport::tcpExchange(
                hub_.httpPort(),
                "GET /bySerial/TSCRN016-6E7F8/api/display/command?command=" + urlEncoded(command) +
                    " HTTP/1.1\r\nConnection: close\r\n\r\n");
        return hub_.screenRows();
    }
    std::vector<std::string> name(const std::string &first, const std::string &second) {
        return picture({"Z", "1T0,8,3," + first + kEsc, "1T0,16,3," + second + kEsc});
    }
    // The frame runs from x 23 to 73 and end is the right edge of the filled part. At 50% that is
    // 23 + 50 * 50 / 100 = 48, the value the test passes.
    std::vector<std::string> bar(const std::string &first, int end) {
        return picture({"Z", "1T0,8,3," + first + kEsc, "1R23,10,73,15",
                        "1B23,10," + std::to_string(end) + ",15"});
    }
    // The block from x 80 to 95 covers the last 16 of the screen's 96 columns. It comes after the
    // text, so a long second line is covered there before the symbol is drawn on top.
    std::vector<std::string> muted(const std::string &first, const std::string &second) {
        return picture({"Z", "1T0,8,3," + first + kEsc, "1T0,16,3," + second + kEsc,
                        "1c000000B80,0,95,15",
                        "1cffffff@84,5-87,5-90,2-90,13-87,10-84,10-84,5@80,0-95,15"});
    }

  private:
    VirtualHub hub_;
};

std::string rowsText(const std::vector<std::string> &rows) {
    std::string text;
    for (const std::string &row : rows) text += row + "\n";
    return text;
}

} // namespace

class PanelScreen : public ::testing::TestWithParam<HubAddress> {};

TEST_P(PanelScreen, ShowsNameVolumeBarAndMuteSymbol) {
    Reference reference;
    ASSERT_TRUE(reference.start());
    PanelRun run;
    ASSERT_TRUE(run.start({}, GetParam())) << run.failure();
    ASSERT_TRUE(run.waitUntilRunning()) << run.diagnostics();
    // Polls because the program draws in its own time; the expected picture is finished before the
    // polling starts.
    auto shows = [&](const std::vector<std::string> &expected, int timeoutMs = 5000) {
        return eventually([&] { return run.hub.screenRows() == expected; }, timeoutMs);
    };

    const auto speakers = reference.name("Speakers ", "(USB Audio)");
    EXPECT_TRUE(shows(speakers)) << rowsText(run.hub.screenRows()) << run.diagnostics();
    ASSERT_TRUE(run.hub.turn(1, 1));
    EXPECT_TRUE(shows(reference.name("Headphones ", "(High Definition Audio Device)")))
        << rowsText(run.hub.screenRows());

    // The volume is set through PulseAudio and not with the knob, so the bar has to come from the
    // program noticing the change.
    ASSERT_EQ(run.pulse.pactl({"set-sink-volume", "hp", "50%"}), 0);
    const auto bar = reference.bar("Headphones ", 48);
    EXPECT_TRUE(shows(bar)) << rowsText(run.hub.screenRows());
    // A single comparison after the pause, without polling: a bar that had already gone would fail
    // here. The longer limit below leaves time for it to go by itself.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(run.hub.screenRows(), bar) << "the bar stays a while";
    EXPECT_TRUE(shows(reference.name("Headphones ", "(High Definition Audio Device)"), 10000))
        << "and then goes";

    ASSERT_TRUE(run.hub.press(8, 15));
    EXPECT_TRUE(shows(reference.muted("Headphones ", "(High Definition Audio Device)")))
        << rowsText(run.hub.screenRows());
    // The release takes the button away from 15 so that the second press is a new one. The volume
    // is still 50%, so the same bar picture is expected.
    ASSERT_TRUE(run.hub.release(8, 1000));
    ASSERT_TRUE(run.hub.press(8, 15));
    EXPECT_TRUE(shows(bar)) << "unmuted: the bar shows again\n" << rowsText(run.hub.screenRows());
}

INSTANTIATE_TEST_SUITE_P(Addresses, PanelScreen,
                         ::testing::Values(HubAddress::Http, HubAddress::Bare), addressLabel);
