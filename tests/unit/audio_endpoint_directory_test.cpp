#include "app/audio_endpoint_directory.h"

#include "app/audio_com_error.h"
#include "tests/support/memory_audio_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace sonvane;
using testsupport::MemoryAudioPlatform;
using Call = MemoryAudioPlatform::Call;

namespace {

const AudioResult kDeviceInvalidated = audioResultFromBits(0x88890004u);

class ChangeLog {
  public:
    AudioEndpointDirectory::ChangeHandler handler() {
        return [this](int kind) {
            std::function<void(int)> extra;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                kinds_.push_back(kind);
                extra = extra_;
            }
            if (extra) extra(kind);
        };
    }
    std::vector<int> kinds() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return kinds_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        kinds_.clear();
    }
    void alsoRun(std::function<void(int)> extra) {
        std::lock_guard<std::mutex> guard(mutex_);
        extra_ = std::move(extra);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<int> kinds_;
    std::function<void(int)> extra_;
};

MemoryAudioPlatform::Endpoint makeEndpoint(const std::u16string &id, const std::u16string &name,
                                           const std::u16string &description) {
    MemoryAudioPlatform::Endpoint e;
    e.id = id;
    e.friendlyName = name;
    e.description = description;
    return e;
}

std::vector<std::u16string> idsOf(const std::vector<AudioEndpoint> &list) {
    std::vector<std::u16string> ids;
    for (const AudioEndpoint &e : list) ids.push_back(e.id);
    return ids;
}

std::vector<std::u16string> markedDefault(const std::vector<AudioEndpoint> &list) {
    std::vector<std::u16string> ids;
    for (const AudioEndpoint &e : list)
        if (e.isDefault) ids.push_back(e.id);
    return ids;
}

class AudioEndpointDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Deliberately not in name order: the platform's order is kept.
        platform->setEndpoints(
            {makeEndpoint(u"{spk}", u"Speakers (USB Audio)", u"Speakers"),
             makeEndpoint(u"{hp}", u"Headphones (High Definition Audio Device)", u"Headphones"),
             makeEndpoint(u"{line}", u"Line Out (2- Dock)", u"Line Out")});
        platform->setDefault(u"{hp}");
    }

    std::unique_ptr<AudioEndpointDirectory> open() {
        return std::make_unique<AudioEndpointDirectory>(platform, changes.handler());
    }

    std::shared_ptr<MemoryAudioPlatform> platform = std::make_shared<MemoryAudioPlatform>();
    ChangeLog changes;
};

TEST_F(AudioEndpointDirectoryTest, ListsEndpointsInPlatformOrderAndMarksTheDefault) {
    auto directory = open();
    std::vector<AudioEndpoint> list = directory->endpoints();
    ASSERT_EQ(list.size(), 3u);
    const struct {
        const char16_t *id, *friendlyName, *description;
        bool isDefault;
    } expected[] = {
        {u"{spk}", u"Speakers (USB Audio)", u"Speakers", false},
        {u"{hp}", u"Headphones (High Definition Audio Device)", u"Headphones", true},
        {u"{line}", u"Line Out (2- Dock)", u"Line Out", false},
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].id, expected[i].id);
        EXPECT_EQ(list[i].friendlyName, expected[i].friendlyName);
        EXPECT_EQ(list[i].description, expected[i].description);
        EXPECT_EQ(list[i].isDefault, expected[i].isDefault) << i;
    }
    EXPECT_EQ(changes.kinds(), std::vector<int>{AudioEndpointDirectory::kChangeListed});

    MemoryAudioPlatform::Arguments used = platform->arguments();
    EXPECT_EQ(used.enumFlow, 0);       // eRender
    EXPECT_EQ(used.enumStateMask, 1u); // DEVICE_STATE_ACTIVE
    EXPECT_EQ(used.defaultFlow, 0);
    EXPECT_EQ(used.defaultRole, 1); // eMultimedia
    EXPECT_EQ(platform->volumeSinkCount(u"{hp}"), 1);
}

TEST_F(AudioEndpointDirectoryTest, EqualFriendlyNamesAreToldApartById) {
    platform->setEndpoints({makeEndpoint(u"{a}", u"Speakers (USB Audio)", u"Speakers"),
                            makeEndpoint(u"{b}", u"Speakers (USB Audio)", u"Speakers")});
    platform->setDefault(u"{b}");
    auto directory = open();
    EXPECT_EQ(idsOf(directory->endpoints()), (std::vector<std::u16string>{u"{a}", u"{b}"}));
    EXPECT_EQ(markedDefault(directory->endpoints()), std::vector<std::u16string>{u"{b}"});
}

// A default that is missing or not active marks nothing and is no failure.
TEST_F(AudioEndpointDirectoryTest, WithoutAnActiveDefaultNothingIsMarked) {
    for (const char16_t *defaultId : {u"", u"{unplugged}"}) {
        platform->setDefault(defaultId);
        changes.clear();
        auto directory = open();
        EXPECT_EQ(directory->endpoints().size(), 3u);
        EXPECT_TRUE(markedDefault(directory->endpoints()).empty()) << "default " << *defaultId;
        EXPECT_EQ(changes.kinds(), std::vector<int>{0});
    }
}

TEST_F(AudioEndpointDirectoryTest, NotificationsRebuildTheListAndReportTheirKind) {
    const std::vector<int> none;
    const struct {
        const char *name;
        std::function<void(MemoryAudioPlatform &)> notify;
        std::vector<int> kinds; // empty: no rebuild either
    } cases[] = {
        {"default changed", [](auto &p) { p.notifyDefaultDeviceChanged(); }, {1}},
        {"added", [](auto &p) { p.notifyDeviceAdded(u"{usb}"); }, {1}},
        {"removed", [](auto &p) { p.notifyDeviceRemoved(u"{line}"); }, {1}},
        {"state changed", [](auto &p) { p.notifyDeviceStateChanged(u"{usb}", 1); }, {1}},
        {"volume", [](auto &p) { p.notifyVolume(u"{hp}", true); }, {2}},
        {"volume without data",
         [](auto &p) {
             EXPECT_EQ(p.notifyVolume(u"{hp}", false),
                       std::vector<AudioResult>{kAudioErrorInvalidArg});
         },
         none},
        {"property changed", [](auto &p) { p.notifyPropertyValueChanged(u"{hp}"); }, none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        changes.clear();
        auto directory = open();
        changes.clear();
        // The platform changes behind the directory's back; only a rebuild shows it.
        platform->setEndpoints({makeEndpoint(u"{spk}", u"Speakers (USB Audio)", u"Speakers"),
                                makeEndpoint(u"{usb}", u"USB Headset", u"Headset")});
        platform->setDefault(u"{usb}");
        c.notify(*platform);
        EXPECT_EQ(changes.kinds(), c.kinds);
        std::vector<AudioEndpoint> list = directory->endpoints();
        if (c.kinds.empty()) {
            EXPECT_EQ(idsOf(list), (std::vector<std::u16string>{u"{spk}", u"{hp}", u"{line}"}));
        } else {
            EXPECT_EQ(idsOf(list), (std::vector<std::u16string>{u"{spk}", u"{usb}"}));
            EXPECT_EQ(markedDefault(list), std::vector<std::u16string>{u"{usb}"});
        }
    }
}

TEST_F(AudioEndpointDirectoryTest, VolumeNotificationsFollowTheDefaultEndpoint) {
    auto directory = open();
    platform->setDefault(u"{spk}");
    platform->notifyDefaultDeviceChanged();
    EXPECT_EQ(platform->volumeSinkCount(u"{hp}"), 0);
    EXPECT_EQ(platform->volumeSinkCount(u"{spk}"), 1);
    changes.clear();
    EXPECT_TRUE(platform->notifyVolume(u"{hp}", true).empty());
    EXPECT_EQ(platform->notifyVolume(u"{spk}", true), std::vector<AudioResult>{kAudioOk});
    EXPECT_EQ(changes.kinds(), std::vector<int>{2});
}

TEST_F(AudioEndpointDirectoryTest, FailingPlatformCallKeepsThePreviousList) {
    platform->setErrorText(kDeviceInvalidated,
                           u"The audio endpoint device has been unplugged.\r\n");
    for (Call call : {Call::EnumAudioEndpoints, Call::GetDefaultAudioEndpoint, Call::GetId,
                      Call::GetState, Call::GetProperty, Call::ActivateVolume,
                      Call::RegisterControlChangeNotify, Call::GetCount, Call::Item}) {
        SCOPED_TRACE(static_cast<int>(call));
        SetUp();
        auto directory = open();
        const std::vector<AudioEndpoint> before = directory->endpoints();
        platform->setEndpoints({makeEndpoint(u"{usb}", u"USB Headset", u"Headset")});
        platform->setDefault(u"{usb}");
        platform->failCall(call, kDeviceInvalidated);
        try {
            directory->refresh();
            ADD_FAILURE() << "refresh did not fail";
        } catch (const AudioPlatformError &e) {
            EXPECT_EQ(e.code(), kDeviceInvalidated);
            EXPECT_STREQ(e.what(), "The audio endpoint device has been unplugged.");
        }
        EXPECT_EQ(idsOf(directory->endpoints()), idsOf(before));
        EXPECT_EQ(markedDefault(directory->endpoints()), markedDefault(before));

        // On a notification thread the failure has no one to reach: no callback, no crash.
        changes.clear();
        platform->notifyDeviceAdded(u"{usb}");
        EXPECT_TRUE(changes.kinds().empty());
        EXPECT_EQ(idsOf(directory->endpoints()), idsOf(before));

        platform->clearFailures();
        platform->notifyDeviceAdded(u"{usb}");
        EXPECT_EQ(changes.kinds(), std::vector<int>{1});
        EXPECT_EQ(markedDefault(directory->endpoints()), std::vector<std::u16string>{u"{usb}"});
        EXPECT_EQ(platform->volumeSinkCount(u"{usb}"), 1);
    }
}

TEST_F(AudioEndpointDirectoryTest, ConstructionFailsWhenThePlatformCannotBeReached) {
    for (Call call :
         {Call::InitializeThread, Call::CreateDeviceEnumerator, Call::EnumAudioEndpoints}) {
        SCOPED_TRACE(static_cast<int>(call));
        platform->clearFailures();
        platform->failCall(call, kAudioErrorClassNotRegistered);
        changes.clear();
        EXPECT_THROW(
            {
                try {
                    open();
                } catch (const AudioPlatformError &e) {
                    EXPECT_STREQ(e.what(), "Unknown error 0x80040154");
                    throw;
                }
            },
            AudioPlatformError);
        EXPECT_EQ(platform->endpointSinkCount(), 0);
        EXPECT_EQ(platform->volumeSinkCount(u"{hp}"), 0);
        EXPECT_TRUE(changes.kinds().empty());
    }
}

TEST(AudioComErrorText, FallsBackWhenTheSystemHasNoText) {
    const struct {
        std::uint32_t code;
        std::optional<std::u16string> systemText;
        const char *expected;
    } cases[] = {
        {0x80040201u, std::nullopt, "IDispatch error #1"},
        {0x80040200u, std::nullopt, "Unknown error 0x80040200"},
        {0x8004FFFFu, std::nullopt, "IDispatch error #65023"},
        {0x800401FFu, std::nullopt, "Unknown error 0x800401FF"},
        {0x80050201u, std::nullopt, "Unknown error 0x80050201"},
        {0x80040154u, std::nullopt, "Unknown error 0x80040154"},
        {0x00000001u, std::nullopt, "Unknown error 0x1"},
        {0x80040201u, u"", "IDispatch error #1"},
        // One line end comes off, nothing else.
        {0x80004001u, u"Not implemented.\r\n", "Not implemented."},
        {0x80004001u, u"Two lines\r\n\r\n", "Two lines\r\n"},
        {0x80004001u, u"Only a feed\n", "Only a feed"},
        {0x80004001u, u"No line end", "No line end"},
        // Texts of other languages survive as UTF-8.
        {0x80070057u, u"Falscher Parameter f\u00fcr \u4e0d.\r\n",
         "Falscher Parameter f\xc3\xbcr \xe4\xb8\x8d."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(comErrorText(audioResultFromBits(c.code), c.systemText), c.expected)
            << std::hex << c.code;
}

TEST_F(AudioEndpointDirectoryTest, SetDefaultEndpointMovesTheDefaultWhenThePlatformReportsIt) {
    auto directory = open();
    changes.clear();
    directory->setDefaultEndpoint(u"{line}");
    EXPECT_EQ(platform->defaultId(), u"{line}");
    EXPECT_EQ(platform->arguments().policyRole, 1);
    EXPECT_EQ(changes.kinds(), std::vector<int>{1});
    EXPECT_EQ(markedDefault(directory->endpoints()), std::vector<std::u16string>{u"{line}"});
}

TEST_F(AudioEndpointDirectoryTest, SetDefaultEndpointRaisesPlatformFailures) {
    platform->setErrorText(kAudioErrorInvalidArg, u"The parameter is incorrect.\r\n");
    const struct {
        Call call;
        AudioResult code;
        const char *text;
    } cases[] = {
        {Call::CreatePolicyConfig, kAudioErrorClassNotRegistered, "Unknown error 0x80040154"},
        {Call::SetDefaultEndpoint, kAudioErrorInvalidArg, "The parameter is incorrect."},
    };
    auto directory = open();
    for (const auto &c : cases) {
        platform->clearFailures();
        platform->failCall(c.call, c.code);
        changes.clear();
        try {
            directory->setDefaultEndpoint(u"{line}");
            ADD_FAILURE() << "no failure for " << c.text;
        } catch (const AudioPlatformError &e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_EQ(platform->defaultId(), u"{hp}");
        EXPECT_TRUE(changes.kinds().empty());
    }
}

TEST_F(AudioEndpointDirectoryTest, VolumeControlActsOnTheDefaultAndOutlivesRebuilds) {
    auto directory = open();
    changes.clear();
    AudioEndpointVolume volume = directory->defaultEndpointVolume();
    volume.setMasterVolumeLevelScalar(0.25f);
    EXPECT_FLOAT_EQ(platform->endpoint(u"{hp}").volume, 0.25f);
    EXPECT_FLOAT_EQ(volume.getMasterVolumeLevelScalar(), 0.25f);
    volume.setMute(true);
    EXPECT_TRUE(volume.getMute());
    EXPECT_EQ(changes.kinds(), (std::vector<int>{2, 2}));

    // The default moves on and the list is rebuilt; the control handed out still works on
    // its own endpoint, which no longer reports volume changes to the directory.
    platform->setDefault(u"{spk}");
    platform->notifyDefaultDeviceChanged();
    changes.clear();
    volume.setMasterVolumeLevelScalar(0.75f);
    EXPECT_FLOAT_EQ(platform->endpoint(u"{hp}").volume, 0.75f);
    EXPECT_TRUE(changes.kinds().empty());
    directory.reset();
    EXPECT_FLOAT_EQ(volume.getMasterVolumeLevelScalar(), 0.75f);
}

TEST_F(AudioEndpointDirectoryTest, VolumeFailuresAreRaisedWithTheirText) {
    auto directory = open();
    AudioEndpointVolume volume = directory->defaultEndpointVolume();
    platform->failCall(Call::GetMasterVolume, kAudioErrorNotImplemented);
    platform->failCall(Call::SetMute, kAudioErrorNotImplemented);
    platform->setErrorText(kAudioErrorNotImplemented, u"Not implemented.\r\n");
    EXPECT_THROW(volume.getMasterVolumeLevelScalar(), AudioPlatformError);
    try {
        volume.setMute(true);
        ADD_FAILURE();
    } catch (const AudioPlatformError &e) {
        EXPECT_STREQ(e.what(), "Not implemented.");
    }
    EXPECT_THROW(volume.setMasterVolumeLevelScalar(1.5f), AudioPlatformError);

    platform->setDefault(u"");
    EXPECT_THROW(directory->defaultEndpointVolume(), AudioPlatformError);
}

TEST_F(AudioEndpointDirectoryTest, ShutdownUnregistersAndEmptiesTheList) {
    auto directory = open();
    EXPECT_EQ(platform->endpointSinkCount(), 1);
    directory->shutdown();
    EXPECT_EQ(platform->endpointSinkCount(), 0);
    EXPECT_EQ(platform->volumeSinkCount(u"{hp}"), 0);
    EXPECT_TRUE(directory->endpoints().empty());
    changes.clear();
    platform->notifyDefaultDeviceChanged();
    directory->refresh();
    EXPECT_TRUE(changes.kinds().empty());
    EXPECT_TRUE(directory->endpoints().empty());
    directory->shutdown();
    // Only the construction's initialisation of the thread stays; every rebuild balanced its own.
    EXPECT_EQ(platform->initializedThreads(), 1);
}

TEST_F(AudioEndpointDirectoryTest, OverlongNamesAreCutToTheConversionBuffer) {
    const std::u16string longName(200, u'x');
    std::u16string pairAtTheEdge(126, u'y');
    pairAtTheEdge += u"\U0001F50A tail";
    platform->setEndpoints({makeEndpoint(u"{a}", longName, pairAtTheEdge)});
    platform->setDefault(u"{a}");
    auto directory = open();
    std::vector<AudioEndpoint> list = directory->endpoints();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].friendlyName, std::u16string(127, u'x'));
    EXPECT_EQ(list[0].description, std::u16string(126, u'y'));
}

// The controller's handler may read the list or ask for a rebuild from any thread: the
// directory holds no lock of its own while the handler runs.
TEST_F(AudioEndpointDirectoryTest, ChangeHandlerRunsWithoutAnyDirectoryLock) {
    auto directory = open();
    std::atomic<int> answered{0};
    std::atomic<bool> deadlocked{false};
    changes.alsoRun([&](int) {
        std::packaged_task<void()> task([&] {
            directory->endpoints();
            directory->refresh();
        });
        std::future<void> done = task.get_future();
        std::thread other(std::move(task));
        if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
            other.join();
            ++answered;
        } else {
            deadlocked = true;
            other.detach();
        }
    });
    platform->notifyDeviceAdded(u"{usb}");
    platform->notifyVolume(u"{hp}", true);
    changes.alsoRun(nullptr);
    ASSERT_FALSE(deadlocked);
    EXPECT_EQ(answered, 2);
}

// Notifications rebuild the list on two other threads while the controller reads it and
// rebuilds it itself. Every list read must be one whole generation of the platform's.
TEST(AudioEndpointDirectoryStress, ConcurrentNotificationsRebuildWhileTheControllerReads) {
    auto platform = std::make_shared<MemoryAudioPlatform>();
    auto generation = [](int g) {
        std::vector<MemoryAudioPlatform::Endpoint> endpoints;
        const int count = g % 3 + 1;
        for (int i = 0; i < count; ++i) {
            std::u16string id = u"g" + std::u16string(1, static_cast<char16_t>(u'A' + g % 26)) +
                                u"-" + std::u16string(1, static_cast<char16_t>(u'0' + i));
            endpoints.push_back(makeEndpoint(id, u"Output " + id, u"Output"));
        }
        return endpoints;
    };
    platform->setEndpoints(generation(0));
    platform->setDefault(generation(0)[0].id);
    ChangeLog changes;
    AudioEndpointDirectory directory(platform, changes.handler());

    constexpr int kGenerations = 400;
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        for (int g = 1; g <= kGenerations; ++g) {
            auto endpoints = generation(g);
            platform->setEndpoints(endpoints);
            platform->setDefault(endpoints[g % endpoints.size()].id);
            if (g % 2 == 0)
                platform->notifyDefaultDeviceChanged();
            else
                platform->notifyDeviceAdded(endpoints.back().id);
        }
        writerDone = true;
    });
    std::thread volumes([&] {
        for (int i = 0; i < kGenerations && !writerDone; ++i)
            platform->notifyVolume(platform->defaultId(), true);
    });

    int reads = 0;
    std::string problem;
    while (!writerDone && reads < 1000000 && problem.empty()) {
        std::vector<AudioEndpoint> list = directory.endpoints();
        ++reads;
        if (list.empty()) problem = "empty list";
        int marked = 0;
        for (const AudioEndpoint &e : list) {
            if (e.id.substr(0, 2) != list[0].id.substr(0, 2)) problem = "mixed generations";
            if (e.friendlyName != u"Output " + e.id) problem = "name of another endpoint";
            marked += e.isDefault ? 1 : 0;
        }
        if (marked > 1) problem = "two defaults";
        if (reads % 64 == 0) {
            directory.refresh();
            // The default may have just left the platform's list: that failure is its own.
            try {
                directory.defaultEndpointVolume().getMute();
            } catch (const AudioPlatformError &) {
            }
        }
    }
    writer.join();
    volumes.join();
    ASSERT_EQ(problem, "");

    directory.refresh();
    const auto last = generation(kGenerations);
    EXPECT_EQ(idsOf(directory.endpoints()), idsOf([&] {
                  std::vector<AudioEndpoint> l;
                  for (const auto &e : last)
                      l.push_back(AudioEndpoint{e.friendlyName, e.id, {}, false});
                  return l;
              }()));
    EXPECT_EQ(markedDefault(directory.endpoints()),
              std::vector<std::u16string>{last[kGenerations % last.size()].id});
    int kindOne = 0;
    for (int kind : changes.kinds()) {
        EXPECT_TRUE(kind >= 0 && kind <= 2);
        kindOne += kind == 1 ? 1 : 0;
    }
    EXPECT_EQ(kindOne, kGenerations);
    EXPECT_EQ(platform->volumeSinkCount(last[kGenerations % last.size()].id), 1);
}

} // namespace
