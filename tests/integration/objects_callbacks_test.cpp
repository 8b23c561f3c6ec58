// Callbacks on the application's thread: values the hub pushes, and modules that come and go.
#include "tests/integration/objects_hub_test.h"

#include "functions/tarnquadraturedecoder.h"

#include <thread>

using namespace objectstest;

namespace {

class ObjectsCallbacks : public ObjectsOnVirtualHub {};

struct Delivery {
    std::thread::id thread;
    std::string serial, value;
};

bool contains(const std::vector<Delivery> &deliveries, const std::string &serial,
              const std::string &value = "") {
    for (const Delivery &d : deliveries)
        if (d.serial == serial && (value.empty() || d.value == value)) return true;
    return false;
}

TEST_F(ObjectsCallbacks, ADecoderValueArrivesOnTheCallingThreadWithThePushedValue) {
    std::vector<Delivery> deliveries;
    TarnQuadratureDecoder *first = TarnQuadratureDecoder::find(kKnobSerial + ".quadratureDecoder1");
    TarnQuadratureDecoder *second =
        TarnQuadratureDecoder::find(kKnobSerial + ".quadratureDecoder2");
    ASSERT_EQ(
        first->setValueCallback([&](TarnQuadratureDecoder *decoder, const std::string &value) {
            deliveries.push_back({std::this_thread::get_id(), decoder->hardwareId(), value});
        }),
        0);
    // Registration hands over the value the function has now.
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].value, "0");

    // The second knob has no callback: its turn reaches nobody, and does not reach the first.
    ASSERT_TRUE(hub.turn(2, -2));
    ASSERT_TRUE(hub.turn(1, 3));
    ASSERT_TRUE(pumpUntil([&] { return contains(deliveries, first->hardwareId(), "3"); }))
        << deliveries.size() << " deliveries";
    for (const Delivery &d : deliveries) {
        EXPECT_EQ(d.thread, std::this_thread::get_id());
        EXPECT_EQ(d.serial, kKnobSerial + ".quadratureDecoder1");
        EXPECT_NE(d.value, "-2");
    }
    EXPECT_EQ(second->advertisedValue(), "-2");

    // Once cleared, nothing more is delivered.
    ASSERT_EQ(first->setValueCallback(nullptr), 0);
    const size_t before = deliveries.size();
    ASSERT_TRUE(hub.turn(1, 1));
    ASSERT_TRUE(pumpUntil([&] { return first->advertisedValue() == "4"; }));
    std::string errmsg;
    ASSERT_EQ(TarnAPI::waitAndHandleEvents(100, errmsg), 0) << errmsg;
    EXPECT_EQ(deliveries.size(), before);
}

TEST_F(ObjectsCallbacks, ArrivalAndRemovalFollowAPowerCycle) {
    std::vector<Delivery> arrivals, removals;
    TarnAPI::setArrivalHandler([&](TarnModule *module) {
        arrivals.push_back({std::this_thread::get_id(), module->serialNumber(), ""});
    });
    TarnAPI::setRemovalHandler([&](TarnModule *module) {
        // The module is gone from the hub: only what the library knew of it is left to ask.
        removals.push_back({std::this_thread::get_id(), module->getFunc(), ""});
    });
    // Modules already present are announced by the next refresh.
    ASSERT_TRUE(pumpUntil([&] { return arrivals.size() >= 3; }));
    for (const std::string &serial : {kHubSerial, kKnobSerial, kScreenSerial})
        EXPECT_TRUE(contains(arrivals, serial)) << serial;
    EXPECT_EQ(arrivals.size(), 3u);
    EXPECT_TRUE(removals.empty());

    arrivals.clear();
    ASSERT_TRUE(hub.powerCycle("knob", 1500));
    ASSERT_TRUE(pumpUntil([&] { return !removals.empty(); }));
    EXPECT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0].serial, kKnobSerial + ".module");
    TarnQuadratureDecoder *decoder =
        TarnQuadratureDecoder::find(kKnobSerial + ".quadratureDecoder1");
    EXPECT_FALSE(decoder->isOnline());

    ASSERT_TRUE(pumpUntil([&] { return contains(arrivals, kKnobSerial); }));
    EXPECT_EQ(arrivals.size(), 1u);
    for (const auto *list : {&arrivals, &removals})
        for (const Delivery &d : *list) EXPECT_EQ(d.thread, std::this_thread::get_id());
    // The returning module is reached afresh.
    EXPECT_TRUE(decoder->isOnline());
    EXPECT_EQ(TarnModule::find(kKnobSerial)->productName(), "Tarn-KnobDeck");
}

} // namespace
