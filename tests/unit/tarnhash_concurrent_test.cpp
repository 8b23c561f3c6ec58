#include "core/tarnhash_table.h"

#include "tarnapi_fixture.h"

#include <atomic>
#include <string>
#include <thread>

using tarntest::CoreTest;
using tarntest::intern;

class TarnDirectoryConcurrent : public CoreTest {};

// Hub threads, the USB path and the application all write the directory at once: each thread
// here enters its own devices with functions, updates values by index, resolves, and removes
// every other device it entered, while another thread keeps listing.
TEST_F(TarnDirectoryConcurrent, ThreadsEnteringAndRemovingDevicesLeaveItConsistent) {
    const int threads = 4, devicesEach = 24, functionsEach = 3;
    tarnUrlRef hub = tarntest::hubUrl("127.0.0.1", 4444);
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};

    auto worker = [&](int t) {
        for (int d = 0; d < devicesEach; d++) {
            std::string serial = "T" + std::to_string(t) + "-" + std::to_string(d);
            tarnStrRef ref = intern(serial);
            tarnUrlRef url = tarntest::childUrl(hub, serial);
            if (tarnWpRegister(ref, -1, -1, 0, url, -1) != 3) failures++;
            int index = tarnWpDeviceIndex(ref);
            for (int f = 0; f < functionsEach; f++) {
                std::string id = "anButton" + std::to_string(f);
                if (tarnYpRegister(intern("AnButton"), ref, intern(id), -1, 0, f, nullptr) != 1)
                    failures++;
                tarnFunctionDescriptor desc;
                tarnYpSetValueByIndex(index, f, "000000", &desc);
                if (desc != (tarnFunctionDescriptor)(ref | (uint32_t)intern(id) << 16)) failures++;
            }
            if (tarnYpResolve("AnButton", (serial + ".anButton2").c_str()) < 0) failures++;
            if (d % 2) tarnWpMarkForRemoval(ref);
        }
    };
    std::thread reader([&] {
        tarnFunctionDescriptor buffer[64];
        while (!done) {
            int needed;
            tarnYpList("AnButton", -1, 0, buffer, sizeof buffer, &needed);
            tarnWpListByHub(hub, nullptr);
        }
    });
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) pool.emplace_back(worker, t);
    for (auto &th : pool) th.join();
    done = true;
    reader.join();

    EXPECT_EQ(failures, 0);
    int kept = threads * devicesEach / 2;
    EXPECT_EQ(tarnWpListByHub(hub, nullptr), kept);
    int needed = 0;
    tarnYpList("AnButton", -1, 0, nullptr, 0, &needed);
    EXPECT_EQ(needed, 4 * kept * functionsEach);
    // The device indexes of the removed devices went back to the pool: the kept ones use
    // exactly the lowest indexes plus whatever the interleaving left free.
    int inUse = 0;
    for (int i = 0; i < TARN_MAX_DEVICES; i++)
        inUse += (tarnDir.deviceInUse[i >> 5] >> (i & 31)) & 1;
    EXPECT_EQ(inUse, kept);
}
