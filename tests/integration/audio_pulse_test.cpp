// The audio directory against a real, private PulseAudio daemon, checked with pactl.
#include "app/audio_com_error.h"
#include "app/audio_endpoint_directory.h"
#include "app/audio_text.h"
#include "app/posix/audio_platform_pulse.h"
#include "tests/support/pulse_daemon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>

using namespace sonvane;
using testsupport::PulseDaemon;

namespace {

// Change callbacks as they come from the directory's notification thread.
class ChangeWaiter {
  public:
    AudioEndpointDirectory::ChangeHandler handler() {
        return [this](int kind) {
            std::lock_guard<std::mutex> guard(mutex_);
            kinds_.push_back(kind);
            arrived_.notify_all();
        };
    }
    int count(int kind) const {
        std::lock_guard<std::mutex> guard(mutex_);
        int n = 0;
        for (int k : kinds_) n += k == kind ? 1 : 0;
        return n;
    }
    // Waits (bounded) until there are more than `seen` callbacks of the kind and the
    // condition holds.
    bool waitFor(
        int kind, int seen, const std::function<bool()> &condition = [] { return true; }) {
        std::unique_lock<std::mutex> lock(mutex_);
        // One deadline for the whole wait, so callbacks that do not satisfy the test cannot extend
        // it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // The condition is called with mutex_ held, so it may query the directory but must not
        // call count(); new callbacks wait in the handler meanwhile.
        return arrived_.wait_until(lock, deadline, [&] {
            int n = 0;
            for (int k : kinds_) n += k == kind ? 1 : 0;
            return n > seen && condition();
        });
    }

  private:
    // Mutable so that the const count() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<int> kinds_;
};

std::vector<std::string> sinkNames(const std::vector<AudioEndpoint> &list) {
    std::vector<std::string> names;
    for (const AudioEndpoint &e : list) names.push_back(audioTextToUtf8(e.id));
    return names;
}

// Joins every marked id, so a list with two defaults gives "spk,hp" and fails a comparison with a
// single name.
std::string markedDefault(const std::vector<AudioEndpoint> &list) {
    std::string marked;
    for (const AudioEndpoint &e : list)
        if (e.isDefault) marked += (marked.empty() ? "" : ",") + audioTextToUtf8(e.id);
    return marked;
}

bool listed(const std::vector<AudioEndpoint> &list, const std::string &name) {
    for (const AudioEndpoint &e : list)
        if (audioTextToUtf8(e.id) == name) return true;
    return false;
}

class AudioPulseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed start ends SetUp here and googletest then skips the test body, so no test runs
        // with a null directory.
        ASSERT_TRUE(daemon.start(TARN_SOURCE_DIR "/scripts/lib/null-sinks.pa")) << daemon.error();
        directory = std::make_unique<AudioEndpointDirectory>(
            createPulseAudioPlatform(daemon.server()), changes.handler());
    }

    // The second column of `pactl list short sinks`.
    std::vector<std::string> pactlSinks() const {
        std::istringstream lines(daemon.pactlText({"list", "short", "sinks"}));
        std::vector<std::string> names;
        for (std::string line; std::getline(lines, line);) {
            // Splits at white space; the index is read only to get to the name.
            std::istringstream fields(line);
            std::string index, name;
            if (fields >> index >> name) names.push_back(name);
        }
        return names;
    }

    // Members are destroyed from the last to the first: the directory goes while its handler's
    // waiter and the daemon are still there.
    PulseDaemon daemon;
    ChangeWaiter changes;
    std::unique_ptr<AudioEndpointDirectory> directory;
};

TEST_F(AudioPulseTest, ListsExactlyTheSinksPactlListsAndMarksItsDefault) {
    std::vector<AudioEndpoint> list = directory->endpoints();
    EXPECT_EQ(sinkNames(list), pactlSinks());
    EXPECT_EQ(markedDefault(list), daemon.pactlText({"get-default-sink"}));
    // The list must have these sinks in this order; both text fields carry the sink's description.
    const struct {
        const char *name, *description;
    } expected[] = {
        {"spk", "Speakers (USB Audio)"},
        {"hp", "Headphones (High Definition Audio Device)"},
        {"line", "Line Out (2- Dock)"},
    };
    // Fatal, because the loop indexes expected by the list's size.
    ASSERT_EQ(list.size(), 3u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(audioTextToUtf8(list[i].id), expected[i].name);
        EXPECT_EQ(audioTextToUtf8(list[i].friendlyName), expected[i].description);
        EXPECT_EQ(audioTextToUtf8(list[i].description), expected[i].description);
    }
    // Creating the directory and reading the list must have given exactly one callback of this
    // kind.
    EXPECT_EQ(changes.count(AudioEndpointDirectory::kChangeListed), 1);
}

TEST_F(AudioPulseTest, SetDefaultEndpointMovesTheServerDefault) {
    directory->setDefaultEndpoint(u"hp");
    ASSERT_TRUE(
        changes.waitFor(1, 0, [&] { return markedDefault(directory->endpoints()) == "hp"; }));
    EXPECT_EQ(daemon.pactlText({"get-default-sink"}), "hp");

    // The refusal must come as an exception from the call itself, with PulseAudio's own error
    // text, and must leave hp as the default.
    try {
        directory->setDefaultEndpoint(u"no-such-sink");
        ADD_FAILURE() << "an unknown sink became the default";
    } catch (const AudioPlatformError &e) {
        EXPECT_STREQ(e.what(), "No such entity");
    }
    EXPECT_EQ(daemon.pactlText({"get-default-sink"}), "hp");

    // A default set from outside arrives the same way.
    const int seen = changes.count(1);
    ASSERT_EQ(daemon.pactl({"set-default-sink", "line"}), 0);
    EXPECT_TRUE(
        changes.waitFor(1, seen, [&] { return markedDefault(directory->endpoints()) == "line"; }));
}

TEST_F(AudioPulseTest, VolumeAndMuteOfTheDefaultGoBothWays) {
    AudioEndpointVolume volume = directory->defaultEndpointVolume();
    volume.setMasterVolumeLevelScalar(0.25f);
    // The second argument is the number of kind 2 callbacks already accounted for: 0 here, then 1,
    // 2 and 3, as each change of the default's volume or mute adds one.
    ASSERT_TRUE(changes.waitFor(2, 0));
    EXPECT_NE(daemon.pactlText({"get-sink-volume", "spk"}).find("25%"), std::string::npos)
        << daemon.pactlText({"get-sink-volume", "spk"});
    EXPECT_NEAR(volume.getMasterVolumeLevelScalar(), 0.25f, 0.0001f);

    volume.setMute(true);
    ASSERT_TRUE(changes.waitFor(2, 1));
    EXPECT_EQ(daemon.pactlText({"get-sink-mute", "spk"}), "Mute: yes");
    EXPECT_TRUE(volume.getMute());

    ASSERT_EQ(daemon.pactl({"set-sink-volume", "spk", "40%"}), 0);
    ASSERT_TRUE(changes.waitFor(2, 2));
    // PulseAudio counts volume in whole steps of 1/65536: 40% is 26214.4 steps, so the value read
    // back can differ slightly from 0.40.
    EXPECT_NEAR(volume.getMasterVolumeLevelScalar(), 0.40f, 0.0001f);

    // Events come in order: when the default's change has arrived, the other sink's change
    // before it has been seen and did not count as a volume change of the default.
    ASSERT_EQ(daemon.pactl({"set-sink-volume", "hp", "10%"}), 0);
    ASSERT_EQ(daemon.pactl({"set-sink-mute", "spk", "0"}), 0);
    ASSERT_TRUE(changes.waitFor(2, 3));
    // Three earlier changes and the unmute make four; a callback for hp's 10% would have made
    // five.
    EXPECT_EQ(changes.count(2), 4);
    EXPECT_EQ(changes.count(1), 0);
}

TEST_F(AudioPulseTest, VolumeControlKeepsItsSinkWhenTheDefaultMoves) {
    // Taken while spk is the default; the object must stay with spk after the move, while a newly
    // fetched one controls hp.
    AudioEndpointVolume speakers = directory->defaultEndpointVolume();
    directory->setDefaultEndpoint(u"hp");
    ASSERT_TRUE(
        changes.waitFor(1, 0, [&] { return markedDefault(directory->endpoints()) == "hp"; }));

    speakers.setMasterVolumeLevelScalar(0.3f);
    EXPECT_NE(daemon.pactlText({"get-sink-volume", "spk"}).find("30%"), std::string::npos);
    directory->defaultEndpointVolume().setMasterVolumeLevelScalar(0.7f);
    ASSERT_TRUE(changes.waitFor(2, 0));
    EXPECT_NE(daemon.pactlText({"get-sink-volume", "hp"}).find("70%"), std::string::npos);
    // The 30% on spk gives no callback, as spk is no longer the default; only hp's 70% counts.
    EXPECT_EQ(changes.count(2), 1);
}

TEST_F(AudioPulseTest, SinksLoadedOrUnloadedWithPactlAppearAndDisappear) {
    // Receives what pactl prints: on success the module's index, which unload-module needs below.
    std::string module;
    ASSERT_EQ(daemon.pactl({"load-module", "module-null-sink", "sink_name=usb",
                            "sink_properties='device.description=\"USB Headset\"'"},
                           &module),
              0)
        << module;
    ASSERT_TRUE(changes.waitFor(1, 0, [&] { return listed(directory->endpoints(), "usb"); }));
    EXPECT_EQ(sinkNames(directory->endpoints()), pactlSinks());
    // A newly loaded sink is expected at the end of the list.
    EXPECT_EQ(audioTextToUtf8(directory->endpoints().back().friendlyName), "USB Headset");

    // The default goes away with its sink; the server picks another and the list follows.
    directory->setDefaultEndpoint(u"usb");
    // Loading usb has given at least one callback, so this asks for a second; the condition
    // settles it if more than that came.
    ASSERT_TRUE(
        changes.waitFor(1, 1, [&] { return markedDefault(directory->endpoints()) == "usb"; }));
    const int seen = changes.count(1);
    ASSERT_EQ(daemon.pactl({"unload-module", module}), 0);
    ASSERT_TRUE(changes.waitFor(1, seen, [&] {
        // One snapshot serves both checks. A list without usb but with no default marked yet is
        // not enough.
        auto list = directory->endpoints();
        return !listed(list, "usb") && !markedDefault(list).empty();
    }));
    EXPECT_EQ(sinkNames(directory->endpoints()), pactlSinks());
    EXPECT_EQ(markedDefault(directory->endpoints()), daemon.pactlText({"get-default-sink"}));
}

TEST(AudioPulse, ConstructionFailsWhenNoServerAnswers) {
    testsupport::TempDir dir;
    try {
        // The folder is new and holds no socket, so the connection fails and the constructor must
        // throw.
        AudioEndpointDirectory directory(createPulseAudioPlatform("unix:" + dir.path() + "/native"),
                                         [](int) {});
        ADD_FAILURE() << "a directory without a server";
    } catch (const AudioPlatformError &e) {
        EXPECT_STREQ(e.what(), "Connection refused");
    }
}

} // namespace
