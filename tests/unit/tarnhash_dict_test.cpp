/*
 * Tests the table that turns texts into small references and back, and the blocks handed out from
 * the same table. The low eight bits of a text's hash choose its bucket; when the bucket head is
 * taken, the text is chained in an entry beyond the heads. Lookups pass 1 as the last argument of
 * tarnDictPut, which finds a text without adding it and otherwise gives TARN_INVALID_REF. Failures
 * inside the table are observed through the captured assertion log.
 */
#include "core/tarnhash_table.h"

#include "tarnapi_fixture.h"

#include <string>

using tarntest::CoreTest;
using tarntest::intern;
using tarntest::LogCapture;
using tarntest::textOf;

class TarnDict : public CoreTest {};

TEST_F(TarnDict, FixedTextsLandOnTheirReferences) {
    // These texts must be in the table before the test does anything, since the lookup adds
    // nothing. Each reference is the low byte of the hash: "Module" hashes to 26656 = 104 * 256 +
    // 32 and gets 32.
    struct Case {
        const char *text;
        tarnStrRef ref;
    } cases[] = {{"", 255}, {"Module", 32}, {"module", 163}, {"HubPort", 214}, {"Sensor", 1}};
    for (const Case &c : cases) {
        EXPECT_EQ(tarnDictPut(c.text, -1, 1), c.ref) << c.text;
        EXPECT_EQ(textOf(c.ref), c.text);
    }
    EXPECT_EQ(LogCapture::count("TARNPANIC"), 0);
}

TEST_F(TarnDict, HashFollowsTheRunsAndFolds) {
    // Values worked out by hand from the rule, including texts that span two runs of 21.
    struct Case {
        std::string text;
        uint16_t hash;
    } cases[] = {
        {"", 0xFFFF},
        {"Module", 26656},
        {"HubPort", 50902},
        {"KNOBDECK-12345", 28681},
        {"abcdefghijklmnopqrstuvwxy", 45000},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ01", 18484},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ01 and beyond", 18484},
    };
    // The full length is passed, yet the last two texts agree: only the first 28 characters count,
    // and " and beyond" starts at the 29th.
    for (const Case &c : cases)
        EXPECT_EQ(tarnDictHash(c.text.data(), (int)c.text.size()), c.hash) << c.text;
}

TEST_F(TarnDict, InternsOnceAndLooksUpWithoutAdding) {
    tarnStrRef first = intern("KNOBDECK-12345");
    EXPECT_EQ(intern("KNOBDECK-12345"), first);
    EXPECT_EQ(tarnDictPut("KNOBDECK-12345", -1, 1), first);
    // A mere prefix of an interned text must not match, so the length has to be compared too.
    EXPECT_EQ(tarnDictPut("KNOBDECK-1234", -1, 1), TARN_INVALID_REF);

    // A 30-character text is kept as its first 28, and the 28-character prefix finds it.
    std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    tarnStrRef cut = intern(thirty);
    EXPECT_EQ(textOf(cut), thirty.substr(0, 28));
    EXPECT_EQ(tarnDictPut(thirty.substr(0, 28).c_str(), -1, 1), cut);
    EXPECT_EQ(tarnDictPut(thirty.substr(0, 27).c_str(), -1, 1), TARN_INVALID_REF);

    int used = tarnDictEntriesUsed();
    for (int i = 0; i < 1000; i++) {
        std::string query = "never-interned-" + std::to_string(i);
        ASSERT_EQ(tarnDictPut(query.c_str(), -1, 1), TARN_INVALID_REF);
    }
    EXPECT_EQ(tarnDictEntriesUsed(), used);
    EXPECT_EQ(tarnDictPut("never-interned-0", -1, 1), TARN_INVALID_REF);
}

TEST_F(TarnDict, TextsSharingABucketAllResolve) {
    // All three hash to bucket 57: the first takes the bucket head, the others are chained.
    const char *texts[] = {"serial0", "serial178", "serial259"};
    tarnStrRef refs[3];
    for (int i = 0; i < 3; i++) {
        // Guards the premise of the test: with another hash the texts might no longer collide, and
        // the chain would go untested.
        ASSERT_EQ(tarnDictHash(texts[i], (int)strlen(texts[i])) & 0xFF, 57);
        refs[i] = intern(texts[i]);
    }
    EXPECT_EQ(refs[0], 57);
    // References below TARN_DICT_BUCKETS are bucket heads, so a chained text lies at or above that
    // limit, and later ones get higher numbers.
    EXPECT_GE(refs[1], TARN_DICT_BUCKETS);
    EXPECT_GT(refs[2], refs[1]);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(tarnDictPut(texts[i], -1, 1), refs[i]);
        EXPECT_EQ(textOf(refs[i]), texts[i]);
    }
}

TEST_F(TarnDict, ReadingAReferenceThatNamesNoEntryAsserts) {
    tarnStrRef beyond = (tarnStrRef)tarnDictEntriesUsed();
    // Three ways to name no entry: a bucket head nobody has used, the first number after the
    // entries in use, and the invalid reference itself.
    for (tarnStrRef ref : {(tarnStrRef)57, beyond, (tarnStrRef)TARN_INVALID_REF}) {
        LogCapture::clear();
        EXPECT_EQ(tarnDictRaw(ref), nullptr) << ref;
        // Starts non-empty to show that the failing call clears the buffer.
        char text[8] = "x";
        EXPECT_EQ(tarnDictText(ref, text, sizeof text), -1);
        EXPECT_STREQ(text, "");
        // One from tarnDictRaw and one from tarnDictText; the log is cleared for each reference,
        // so the counts do not add up.
        EXPECT_EQ(LogCapture::count("ASSERT FAILED:tarnhash:"), 2);
    }
}

TEST_F(TarnDict, RefusesNewTextsOnceTheTableIsFullWithoutWritingPastIt) {
    std::vector<std::pair<tarnStrRef, std::string>> kept;
    tarnStrRef refused = 0;
    int attempts = 0;
    // The bound of twice the table size ends the loop even if no text is ever refused.
    for (; attempts < 2 * TARN_DICT_ENTRIES && refused != TARN_INVALID_REF; attempts++) {
        std::string text = "filler-" + std::to_string(attempts);
        refused = intern(text);
        // Every 97th text is kept as a sample to be read back once the table is full.
        if (refused != TARN_INVALID_REF && attempts % 97 == 0) kept.emplace_back(refused, text);
    }
    ASSERT_EQ(refused, TARN_INVALID_REF);
    EXPECT_EQ(tarnDictEntriesUsed(), TARN_DICT_ENTRIES);
    EXPECT_EQ(LogCapture::count("ASSERT FAILED:tarnhash:"), 1);

    // Chained texts keep failing; everything interned before stays readable.
    EXPECT_EQ(intern("serial178"), TARN_INVALID_REF);
    EXPECT_EQ(tarnDictEntriesUsed(), TARN_DICT_ENTRIES);
    for (auto &k : kept) {
        EXPECT_EQ(textOf(k.first), k.second);
        EXPECT_EQ(tarnDictPut(k.second.c_str(), -1, 1), k.first);
    }
    EXPECT_EQ(tarnDictPut("Module", -1, 1), TARN_REF_MODULE_CLASS);

    // The directory cannot grow either, and says so instead of failing silently.
    int result = 0;
    for (size_t i = 0; i < kept.size() && result >= 0; i++)
        result = tarnWpRegister(kept[i].first, -1, -1, 0, TARN_INVALID_REF, -1);
    EXPECT_EQ(result, TARN_EXHAUSTED);
    // What was registered before the refusal stands: kept[0], the first one entered, still has
    // device index 0.
    EXPECT_EQ(tarnWpDeviceIndex(kept[0].first), 0);
}

TEST_F(TarnDict, BlocksComeInPairsAndAreReused) {
    uint16_t a = tarnBlockAlloc();
    uint16_t b = tarnBlockAlloc();
    ASSERT_NE(a, 0);
    // Blocks are numbered by halves of an entry, 2n and 2n + 1 for entry n, so this bound says
    // that no block is carved out of a bucket head.
    EXPECT_GE(a, 2 * TARN_DICT_BUCKETS);
    EXPECT_EQ(b, a + 1); // the second half of the same entry
    // Leaves traces in the header, so that the zeros found after the block is reused prove it was
    // cleared. Block b stays allocated meanwhile, as each half is freed on its own.
    tarnBlockAt(a)->head.kind = TARN_BLK_YP;
    tarnBlockAt(a)->head.link = b;
    tarnBlockFree(a);
    uint16_t again = tarnBlockAlloc();
    EXPECT_EQ(again, a);
    EXPECT_EQ(tarnBlockAt(again)->head.kind, 0);
    EXPECT_EQ(tarnBlockAt(again)->head.link, 0);

    LogCapture::clear();
    tarnBlockAt(b)->head.kind = TARN_BLK_YP;
    tarnBlockFree(b);
    // The second free has to be reported and otherwise ignored. Had it put b on the free list
    // twice, the last two allocations below would both return b.
    tarnBlockFree(b);
    EXPECT_EQ(LogCapture::count("ASSERT FAILED:tarnhash:"), 1);
    EXPECT_EQ(tarnBlockAlloc(), b);
    EXPECT_NE(tarnBlockAlloc(), b);
}
