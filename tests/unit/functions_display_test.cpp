/*
 * Checks how drawing on display layers turns into command texts, and when those texts are sent.
 * Each layer collects its settings in a buffer of its own; on a visible layer the next drawing
 * call sends them along, while a hidden layer goes on collecting. Swapping layers, resetting the
 * display and starting a recording push out what is still buffered, so the order of calls decides
 * what the module receives. While a sequence is recorded, commands are gathered for one upload
 * instead. Layer lookup, bitmaps and the attributes are covered as well.
 */
#include "functions/tarndisplay.h"

#include "tests/unit/functions_test_panel.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using functionstest::FunctionsTest;
using Display = FunctionsTest;
using Strings = std::vector<std::string>;

// Tests call this repeatedly and expect the display and its layers to keep their state, such as a
// hidden layer or a filled buffer, between calls.
TarnDisplay *display() {
    return TarnDisplay::find("TSCRN016-77A01.display");
}

TEST_F(Display, LayerCallsOnAVisibleLayerSendTheirText) {
    struct Case {
        const char *what;
        std::function<void(TarnDisplayLayer *)> calls;
        Strings sent;
    } cases[] = {
        {"pen colour rides with the next drawing",
         [](TarnDisplayLayer *l) {
             // Setting the colour sends nothing by itself. The pixel then sends both as one
             // command: layer 2, colour ffffff, pixel at 3,4.
             l->setPenColor(0xFFFFFF);
             l->drawPixel(3, 4);
         },
         {"2cffffffP3,4"}},
        {"every buffered setting, then a line",
         [](TarnDisplayLayer *l) {
             // Settings go out in call order and are not merged: antialiasing on, then off, gives
             // a1a0. Pen colours are padded to six hex digits, and the font name ends with ESC
             // because its length is open. The line at the end triggers the sending.
             l->setPenColor(0x000000);
             l->setPenGray(7);
             l->setEraser();
             l->setAntialiasing(true);
             l->setAntialiasing(false);
             l->moveTo(1, 2);
             l->setFont("Small.yfm");
             l->setConsoleMargins(0, 0, 95, 15);
             l->setConsoleBackground(0);
             l->setConsoleWordWrap(true);
             l->lineTo(10, 12);
         },
         {"2c000000g7ea1a0@1,2&Small.yfm\x1bm0,0,95,15b0w1-10,12"}},
        {"shapes",
         [](TarnDisplayLayer *l) {
             l->drawRect(0, 1, 10, 11);
             l->fillRect(2, 3, 4, 5);
             l->drawCircle(8, 8, 4);
             l->fillCircle(-1, 9, 2);
         },
         {"2R0,1,10,11", "2B2,3,4,5", "2C8,8,4", "2D-1,9,2"}},
        {"texts end with ESC",
         [](TarnDisplayLayer *l) {
             // ESC marks where a text ends, so one inside the text would end it early and leave
             // the rest to be read as commands. In the next case the five bytes a, ESC, x, NUL, b
             // therefore arrive as axb.
             l->drawText(0, 8, 3, "Speakers");
             l->drawImage(1, 2, "logo.png");
             l->consoleWrite("hello");
         },
         {"2T0,8,3,Speakers\x1b", "2*1,2,logo.png\x1b", "2!hello\x1b"}},
        {"ESC and NUL inside a text are left out",
         [](TarnDisplayLayer *l) { l->drawText(0, 8, 3, std::string("a\x1bx\0b", 5)); },
         {"2T0,8,3,axb\x1b"}},
        {"clearing, console, moves",
         [](TarnDisplayLayer *l) {
             l->clear();
             l->clearConsole();
             l->moveLayer(-96, 0, 500);
         },
         {"2x", "2^", "2#-96,0,500"}},
        {"reset, show and hide",
         [](TarnDisplayLayer *l) {
             // The second reset comes after hide and is still sent at once, unlike drawing on a
             // hidden layer.
             l->reset();
             l->show();
             l->hide();
             l->reset();
         },
         {"2X", "2s", "2h", "2X"}},
    };
    for (const Case &c : cases) {
        // The cases share one layer, so the log is emptied for each. The buffer needs no such
        // step, as each case ends with a call that sends it.
        devices.clearLog();
        TarnDisplayLayer *layer = display()->layer(2);
        ASSERT_NE(layer, nullptr);
        c.calls(layer);
        EXPECT_EQ(displayCommands(), c.sent) << c.what;
    }
}

TEST_F(Display, DisplayCommands) {
    // Display commands carry no leading layer number. Running and halting a sequence share the
    // letter S, and without a name it means halt.
    struct Case {
        std::function<void(TarnDisplay *)> call;
        std::string text;
    } cases[] = {
        {[](TarnDisplay *d) { d->resetDisplay(); }, "Z"},
        {[](TarnDisplay *d) { d->fadeBrightness(50, 1000); }, "+50,1000"},
        {[](TarnDisplay *d) { d->runSequence("intro"); }, "Sintro"},
        {[](TarnDisplay *d) { d->insertPause(250); }, "W250"},
        {[](TarnDisplay *d) { d->haltSequence(); }, "S"},
        {[](TarnDisplay *d) { d->copyLayer(1, 3); }, "o1,3"},
        {[](TarnDisplay *d) { d->swapLayers(1, 2); }, "E1,2"},
    };
    Strings expected;
    for (const Case &c : cases) {
        c.call(display());
        expected.push_back(c.text);
    }
    EXPECT_EQ(displayCommands(), expected);
    EXPECT_NE(devices.requestsOf(true).back().find("/api/display/command?command=E1,2&. "),
              std::string::npos);
}

TEST_F(Display, AHiddenLayerKeepsItsDrawingUntilTheSwap) {
    TarnDisplayLayer *front = display()->layer(1);
    TarnDisplayLayer *back = display()->layer(2);
    back->setPenColor(0x000000);
    back->hide();
    EXPECT_EQ(displayCommands(), Strings{"2c000000h"}) << "hiding sends what was buffered";

    devices.clearLog();
    // From here to the swap, everything drawn on the back layer stays in its buffer, the line
    // included, though a line on a visible layer would be sent at once.
    back->clear();
    back->setPenColor(0xFFFFFF);
    back->drawText(0, 8, 3, "Speakers");
    back->lineTo(5, 5);
    front->drawPixel(1, 1);
    EXPECT_EQ(displayCommands(), Strings{"1P1,1"}) << "only the visible layer draws";

    display()->swapLayers(1, 2);
    // The swap first sends the whole hidden picture as one batch and only then E1,2, so the layer
    // is complete when it comes to the front. The log was not cleared, hence the pixel at the
    // start.
    EXPECT_EQ(displayCommands(), (Strings{"1P1,1", "2xcffffffT0,8,3,Speakers\x1b-5,5", "E1,2"}));

    // The layer stays hidden: the next picture is kept as well.
    devices.clearLog();
    back->clear();
    EXPECT_TRUE(displayCommands().empty());
    display()->resetDisplay();
    // The reset also sends what was waiting before its own Z.
    EXPECT_EQ(displayCommands(), (Strings{"2x", "Z"}));
    devices.clearLog();
    back->clear();
    EXPECT_EQ(displayCommands(), Strings{"2x"}) << "a reset display shows every layer";
}

TEST_F(Display, BuffersGoOutBelowOneHundredBytes) {
    TarnDisplayLayer *back = display()->layer(3);
    back->hide();
    devices.clearLog();
    std::string drawn;
    // Texts 0 to 9 take 18 bytes each: 7 for "T0,0,0,", 10 for the words and 1 for ESC. Five of
    // them and the layer number make 91 bytes and a sixth would make 109, so the twelve need
    // several batches.
    for (int i = 0; i < 12; ++i) {
        std::string text = "endpoint " + std::to_string(i);
        back->drawText(0, i, 0, text);
        drawn += "T0," + std::to_string(i) + ",0," + text + "\x1b";
    }
    // A full buffer goes out even while hidden; the module keeps the layer hidden.
    EXPECT_FALSE(displayCommands().empty());
    display()->swapLayers(3, 4);
    Strings all = displayCommands();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.back(), "E3,4");
    std::string joined;
    // Leaves out the last entry, the swap. Taking the layer number off each batch and joining the
    // rest must give back the drawing commands exactly.
    for (size_t i = 0; i + 1 < all.size(); ++i) {
        EXPECT_LT(all[i].size(), 100u) << all[i];
        ASSERT_EQ(all[i].substr(0, 1), "3") << "every batch names its layer";
        joined += all[i].substr(1);
    }
    EXPECT_EQ(joined, drawn) << "in order, nothing lost or repeated";

    // Batches stop short of 100 bytes; a longer command goes out on its own.
    struct Case {
        // The font setting takes 4 bytes with its layer number. With 87 letters the text adds 7 +
        // 87 + 1 = 95, which makes 99 and still fits; 88 letters would make 100, so the font goes
        // first and the text follows in its own batch. With 120 letters the text alone is 129
        // bytes and is sent unsplit.
        size_t textLength;
        Strings sent;
    } cases[] = {
        {87, {"3&f\x1bT0,0,0," + std::string(87, 'w') + "\x1b"}}, // 99 bytes
        {88, {"3&f\x1b", "3T0,0,0," + std::string(88, 'w') + "\x1b"}},
        {120, {"3&f\x1b", "3T0,0,0," + std::string(120, 'w') + "\x1b"}},
    };
    for (const Case &c : cases) {
        devices.clearLog();
        // The layer is still hidden from the first half of the test, so without the swap below the
        // last batch would stay in the buffer.
        back->setFont("f");
        back->drawText(0, 0, 0, std::string(c.textLength, 'w'));
        display()->swapLayers(3, 4);
        Strings expected = c.sent;
        expected.push_back("E3,4");
        EXPECT_EQ(displayCommands(), expected) << c.textLength;
    }
}

TEST_F(Display, LayersExistWithinTheLayerCount) {
    TarnDisplay *screen = display();
    TarnDisplayLayer *first = screen->layer(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(screen->layer(0), first);
    // The module reports five layers, so 0 to 4 are valid, and 5 and -1 are the nearest indexes
    // outside.
    for (int32_t n = 0; n < 5; ++n) {
        ASSERT_NE(screen->layer(n), nullptr);
        EXPECT_EQ(screen->layer(n)->layerIndex(), n);
        EXPECT_EQ(screen->layer(n)->owningDisplay(), screen);
    }
    EXPECT_EQ(first->displayWidth(), 96);
    EXPECT_EQ(first->displayHeight(), 16);
    EXPECT_EQ(first->layerWidth(), 128);
    EXPECT_EQ(first->layerHeight(), 128);

    for (int32_t bad : {5, -1}) {
        // Exceptions are still enabled here, so a bad index must throw; reaching ADD_FAILURE means
        // it did not. After disableExceptions the same mistake gives a null pointer and leaves the
        // message on the display.
        try {
            screen->layer(bad);
            ADD_FAILURE() << "layer " << bad;
        } catch (const TarnAPI_Exception &e) {
            EXPECT_EQ(e.errorCode, TARN_INVALID_ARGUMENT);
            EXPECT_STREQ(e.what(), "invalid DisplayLayer index");
        }
    }
    TarnAPI::disableExceptions();
    EXPECT_EQ(screen->layer(5), nullptr);
    EXPECT_EQ(screen->getLastErrorMsg(), "invalid DisplayLayer index");
}

TEST_F(Display, ARecordedSequenceIsUploadedInsteadOfSent) {
    TarnDisplay *screen = display();
    TarnDisplayLayer *back = screen->layer(2);
    back->hide();
    // The layer is hidden, so this rectangle is still buffered when the recording begins. It must
    // be sent then, or it would become part of the stored sequence.
    back->fillRect(0, 0, 10, 10);
    devices.clearLog();
    screen->beginSequence();
    EXPECT_EQ(displayCommands(), Strings{"2B0,0,10,10"}) << "drawing before the recording is sent";
    back->show();
    back->drawPixel(1, 1);
    screen->swapLayers(1, 2);
    screen->insertPause(100);
    EXPECT_EQ(displayCommands(), Strings{"2B0,0,10,10"}) << "nothing else is written";
    ASSERT_EQ(screen->storeSequence("blink.seq"), 0);
    using Upload = std::pair<std::string, std::string>;
    // The file holds one command to a line, each ended by a newline, in call order. Showing the
    // layer, the pause and the swap are recorded just like drawing.
    EXPECT_EQ(uploads(), (std::vector<Upload>{{"blink.seq", "2s\n2P1,1\nE1,2\nW100\n"}}));
    screen->haltSequence();
    EXPECT_EQ(displayCommands().back(), "S") << "after storing, commands are sent again";
}

TEST_F(Display, ABitmapIsUploadedAtOnce) {
    TarnDisplayLayer *layer = display()->layer(4);
    layer->setPenColor(0xFFFFFF);
    ASSERT_EQ(layer->drawBitmap(1, 2, 8, std::string("\xAA\x55", 2), 0), 0);
    using Upload = std::pair<std::string, std::string>;
    // The path is made of the layer, the width 8, the last argument 0 and the position 1,2. The
    // upload does not pass through the layer's buffer, so the pen colour set before it is still
    // waiting.
    EXPECT_EQ(uploads(), (std::vector<Upload>{{"layer4:8,0@1,2", "\xAA\x55"}}));
    EXPECT_TRUE(displayCommands().empty()) << "the buffered pen colour stays buffered";
}

TEST_F(Display, AttributesAsLoadedAndBeforeAnyLoad) {
    TarnDisplay *screen = display();
    EXPECT_EQ(screen->enabled(), 1);
    EXPECT_EQ(screen->startupSeq(), "logo");
    EXPECT_EQ(screen->brightness(), 50);
    EXPECT_EQ(screen->orientation(), 0);
    EXPECT_EQ(screen->displayType(), 0);
    EXPECT_EQ(screen->command(), "");
    EXPECT_EQ(screen->layerCount(), 5);
    // Sizes are not reloaded on their own; a reload for another attribute updates them.
    devices.documents[functionstest::kScreen] = R"({"module":{},"display":{"displayWidth":128}})";
    screen->invalidateCache();
    // The number of requests so far, to show that the next read of the width causes none although
    // the cache was just invalidated.
    size_t requests = devices.sent().size();
    EXPECT_EQ(screen->displayWidth(), 96);
    EXPECT_EQ(devices.sent().size(), requests);
    // Reading the brightness is what reloads the description. The new one has no brightness, so 50
    // stays, but it brings the width 128 that the next line sees; the width of 96 has to be
    // checked before this read.
    EXPECT_EQ(screen->brightness(), 50) << "an attribute the description leaves out is kept";
    EXPECT_EQ(screen->displayWidth(), 128);

    TarnAPI::disableExceptions();
    TarnDisplay *absent = TarnDisplay::find("ABSENT-1.display");
    EXPECT_EQ(absent->enabled(), -1);
    EXPECT_EQ(absent->startupSeq(), "!INVALID!");
    EXPECT_EQ(absent->brightness(), -1);
    EXPECT_EQ(absent->orientation(), -1);
    EXPECT_EQ(absent->displayType(), -1);
    EXPECT_EQ(absent->command(), "!INVALID!");
    EXPECT_EQ(absent->displayWidth(), -1);
    EXPECT_EQ(absent->displayHeight(), -1);
    EXPECT_EQ(absent->layerWidth(), -1);
    EXPECT_EQ(absent->layerHeight(), -1);
    EXPECT_EQ(absent->layerCount(), -1);
    // With no description loaded, even index 0 gives null.
    EXPECT_EQ(absent->layer(0), nullptr);
}

} // namespace
