// The audio directory on Core Audio, as wine provides it on top of the test run's private
// PulseAudio daemon (sinks "Speakers (USB Audio)", "Headphones (High Definition Audio
// Device)", "Line Out (2- Dock)"). Wine lists the sinks and reports a change of its own
// DefaultOutput setting; it has no policy-configuration object.
#include "app/audio_com_error.h"
#include "app/audio_endpoint_directory.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

using namespace sonvane;

namespace {

// Wine's ntdll exports wine_get_version and the Windows one does not, so the lookup alone decides.
bool runningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Collects the directory's change callbacks, which may come on another thread, and lets the test
// thread wait for one. The handler captures this, so the waiter has to outlive the directory that
// holds the handler.
class ChangeWaiter {
  public:
    AudioEndpointDirectory::ChangeHandler handler() {
        return [this](int kind) {
            std::lock_guard<std::mutex> guard(mutex_);
            kinds_.push_back(kind);
            arrived_.notify_all();
        };
    }
    // Waits (bounded) for a kind-1 callback after which the condition holds.
    bool waitForEndpointChange(const std::function<bool()> &condition) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The predicate runs with mutex_ held, so a callback that arrives while the condition is
        // evaluated blocks in the handler until the check is over. Kinds are never removed: once a
        // kChangeEndpoints has come, every later wake-up tests the condition again, and so does
        // the deadline, after which the last result is returned.
        return arrived_.wait_until(lock, deadline, [&] {
            for (int k : kinds_)
                if (k == AudioEndpointDirectory::kChangeEndpoints) return condition();
            return false;
        });
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<int> kinds_;
};

// wine's choice of default output, put back as it was when the test ends.
class WineDefaultOutput {
  public:
    WineDefaultOutput() {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers\\winepulse.drv", 0, nullptr, 0,
                        KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
        wchar_t buffer[512];
        DWORD size = sizeof buffer;
        // had_ separates a value that existed from one that did not, so the destructor knows
        // whether to write it back or delete it. RRF_RT_REG_SZ accepts only a string, and
        // RegGetValueW makes sure it is terminated.
        had_ = key_ != nullptr && RegGetValueW(key_, nullptr, L"DefaultOutput", RRF_RT_REG_SZ,
                                               nullptr, buffer, &size) == ERROR_SUCCESS;
        if (had_) previous_ = buffer;
    }
    ~WineDefaultOutput() {
        if (key_ == nullptr) return;
        if (had_)
            set(previous_);
        else
            RegDeleteValueW(key_, L"DefaultOutput");
        RegCloseKey(key_);
    }
    // The size is in bytes and includes the terminator: an id of 10 characters is stored as (10 +
    // 1) * 2 = 22 bytes. Without an open key it returns false.
    bool set(const std::wstring &id) {
        return key_ != nullptr &&
               RegSetValueExW(
                   key_, L"DefaultOutput", 0, REG_SZ, reinterpret_cast<const BYTE *>(id.c_str()),
                   static_cast<DWORD>((id.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }

  private:
    HKEY key_ = nullptr;
    bool had_ = false;
    std::wstring previous_;
};

// The result points into the given list, so it is valid only as long as that list lives unchanged.
// Callers therefore keep a copy of endpoints() in a local variable.
const AudioEndpoint *findByName(const std::vector<AudioEndpoint> &list, const char16_t *name) {
    for (const AudioEndpoint &e : list)
        if (e.friendlyName == name) return &e;
    return nullptr;
}

class AudioCoreAudioTest : public ::testing::Test {
  protected:
    // GTEST_SKIP in SetUp also keeps the test body from running, so the bodies may rely on a
    // directory with at least one endpoint.
    void SetUp() override {
        if (!runningUnderWine()) GTEST_SKIP() << "these cases describe wine's Core Audio";
        directory = std::make_unique<AudioEndpointDirectory>(changes.handler());
        if (directory->endpoints().empty()) GTEST_SKIP() << "no render endpoint (no Pulse server)";
    }

    // Declared before directory so that it is destroyed after it: the directory holds a handler
    // that points to this waiter.
    ChangeWaiter changes;
    std::unique_ptr<AudioEndpointDirectory> directory;
};

TEST_F(AudioCoreAudioTest, ListsThePulseSinksByTheirDescriptions) {
    std::vector<AudioEndpoint> list = directory->endpoints();
    for (const char16_t *name :
         {u"Speakers (USB Audio)", u"Headphones (High Definition Audio Device)",
          u"Line Out (2- Dock)"}) {
        const AudioEndpoint *endpoint = findByName(list, name);
        // The name is turned into a printable form because it is UTF-16 and the failure message is
        // a narrow stream.
        ASSERT_NE(endpoint, nullptr) << "missing " << testing::PrintToString(std::u16string(name));
        EXPECT_EQ(endpoint->description, name);
        EXPECT_FALSE(endpoint->id.empty());
    }
}

TEST_F(AudioCoreAudioTest, ChangingWinesDefaultOutputBringsKindOneAndTheNewDefault) {
    std::vector<AudioEndpoint> list = directory->endpoints();
    const AudioEndpoint *target = nullptr;
    // The target must not be the default already, since choosing the current default would change
    // nothing and the wait would run into its deadline. With two candidates at least one is free,
    // whichever sink is the default now.
    for (const char16_t *name :
         {u"Headphones (High Definition Audio Device)", u"Line Out (2- Dock)"}) {
        const AudioEndpoint *candidate = findByName(list, name);
        if (candidate != nullptr && !candidate->isDefault) {
            target = candidate;
            break;
        }
    }
    ASSERT_NE(target, nullptr);
    const std::u16string id = target->id;

    WineDefaultOutput defaultOutput;
    // wchar_t has 16 bits on Windows, so the id can be copied unit by unit from char16_t without
    // conversion.
    ASSERT_TRUE(defaultOutput.set(std::wstring(id.begin(), id.end())));
    // The list is fetched anew at each check, and the first endpoint marked as default decides.
    // The callback alone is not enough: the new default must also be visible through endpoints().
    EXPECT_TRUE(changes.waitForEndpointChange([&] {
        for (const AudioEndpoint &e : directory->endpoints())
            if (e.isDefault) return e.id == id;
        return false;
    }));
}

TEST_F(AudioCoreAudioTest, SetDefaultEndpointFailsWithoutThePolicyConfigurationObject) {
    try {
        directory->setDefaultEndpoint(directory->endpoints().front().id);
        // Reached only if no exception came, which would mean that the call had succeeded.
        ADD_FAILURE() << "wine has no policy-configuration object";
    } catch (const AudioPlatformError &e) {
        // The cast compares the bit pattern: with its top bit set, this code is negative as a
        // signed 32-bit number.
        EXPECT_EQ(static_cast<std::uint32_t>(e.code()), 0x80040154u);
        EXPECT_STREQ(e.what(), "Unknown error 0x80040154");
    }
}

TEST_F(AudioCoreAudioTest, HandsOutAVolumeControlOfTheDefault) {
    AudioEndpointVolume volume = directory->defaultEndpointVolume();
    float level = volume.getMasterVolumeLevelScalar();
    EXPECT_GE(level, 0.0f);
    EXPECT_LE(level, 1.0f);
    // The mute state may be either, so only the call itself is tested: an exception would fail the
    // test.
    volume.getMute();
}

} // namespace
