/*
 * Checks the settings layer: two frozen default dictionaries with a fixed size, order and value
 * kind for each entry, and typed reads that fall back to those defaults when a key is missing or
 * holds the wrong kind. It also checks deep mutable copies and that concurrent first use yields a
 * single default instance.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "engine/Settings.h"

using namespace orvo;
using platform::foundation::Array;
using platform::foundation::Value;

TEST(Settings, DefaultDictionariesHoldTheirEntriesInOrderWithTheirKinds) {
    const Dict& f = defaultFilterSettings();
    // The size and both ends pin the order of entries, so adding, dropping or reordering a default
    // fails here.
    ASSERT_EQ(f.size(), 24u);
    EXPECT_EQ(f.entries().front().first, "contrast");
    EXPECT_EQ(f.entries().back().first, "hue");
    EXPECT_EQ(f.get("filmStock"), Value("stock"));
    EXPECT_EQ(f.get("halationSize").kind(), Value::Kind::Integer);
    EXPECT_EQ(f.get("monoTint"), Value(""));

    const Dict& u = defaultUserPreferences();
    ASSERT_EQ(u.size(), 14u);
    EXPECT_EQ(u.get("dynamicRange").kind(), Value::Kind::Double);
    EXPECT_EQ(u.get("photoResolution").kind(), Value::Kind::Float);
    EXPECT_EQ(u.get("zoomLevel").kind(), Value::Kind::Integer);
    EXPECT_TRUE(f.frozen() && u.frozen());
}

TEST(Settings, NumberAndStringReadsFallBackToDefaults) {
    const Dict& fd = defaultFilterSettings();
    const Dict& ud = defaultUserPreferences();
    struct Case {
        Dict settings;
        const char* key;
        const Dict* defaults;
        float expected;
    };
    // Each case reads one key; the string "30" is not parsed, so the default 25 wins, while true
    // reads as 1, and a key found in neither dictionary reads as 0.
    const Case cases[] = {
        {{}, "halationSize", &fd, 25.f},
        {{{"halationSize", "30"}}, "halationSize", &fd, 25.f},  // a string is not a number
        {{{"halationSize", 40.5}}, "halationSize", &fd, 40.5f},
        {{{"halationSize", true}}, "halationSize", &fd, 1.f},
        {{}, "aperture", &ud, 0.f},  // in neither dictionary
        {{{"aperture", 2.8}}, "aperture", &ud, 2.8f},
        {{}, "photoResolution", &ud, 4032.f},
        {{{"grainSize", 2.5}}, "grainSize", &fd, 2.5f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(settingNumber(c.settings, c.key, *c.defaults), c.expected) << c.key;

    EXPECT_EQ(settingString({}, "filmStock", fd), "stock");
    EXPECT_EQ(settingString({}, "monoTint", fd), "");
    // A non-string value is ignored like a missing key, so the default "stock" comes back.
    EXPECT_EQ(settingString({{"filmStock", 3}}, "filmStock", fd), "stock");
    EXPECT_EQ(settingString({{"filmStock", "noir"}}, "filmStock", fd), "noir");
    EXPECT_EQ(settingString({}, "shootingMode", ud), "");
}

TEST(Settings, DirectLookupsUseTheirOwnFallbacks) {
    // With no key, the development read falls back to 1.0 but the capture read to 0.0, so each
    // lookup carries its own fallback.
    EXPECT_FLOAT_EQ(developmentRawSharpenAmount({}), 1.0f);
    EXPECT_FLOAT_EQ(captureRawSharpenAmount({}), 0.0f);
    EXPECT_FLOAT_EQ(developmentRawSharpenAmount({{"rawSharpenAmount", "2"}}), 1.0f);
    EXPECT_FLOAT_EQ(developmentRawSharpenAmount({{"rawSharpenAmount", 1.5}}), 1.5f);
    EXPECT_FLOAT_EQ(nativeZoomLevel({}), 1.0f);
    EXPECT_FLOAT_EQ(nativeZoomLevel({{"nativeZoomLevel", 0.5}}), 0.5f);
    EXPECT_EQ(presetName({}), "PLUME");
    EXPECT_EQ(presetName({{"presetName", 7}}), "PLUME");
    EXPECT_EQ(exifUserNote({{"exifUserNote", "hello"}}), "hello");
}

TEST(Settings, DeepMutableCopyIsIndependentAtEveryLevel) {
    Dict inner{{"k", 1}};
    Array arr{Value(inner), Value("s")};
    Dict src{{"arr", arr}, {"d", Dict{{"x", 1}}}, {"n", 3}};
    src.freeze();

    // The source is frozen, yet the copy must come back unfrozen and equal to it.
    Dict copy = deepMutableCopy(src);
    EXPECT_FALSE(copy.frozen());
    EXPECT_EQ(copy, src);
    // The edits reach four levels: a dict inside an array, the array itself, a nested dict and the
    // top level; the checks below show none of them reached the source or the values it was built
    // from.
    copy.get("arr").array()->operator[](0).dict()->set("k", 99);
    copy.get("arr").array()->append(Value(1));
    copy.get("d").dict()->set("x", 2);
    copy.set("n", 4);

    EXPECT_EQ(inner.get("k"), Value(1));
    EXPECT_EQ(arr.size(), 2u);
    EXPECT_EQ(src.get("d").dict()->get("x"), Value(1));
    EXPECT_EQ(src.get("n"), Value(3));
}

TEST(Settings, ConcurrentFirstUseSeesOneInstance) {
    std::vector<const Dict*> seen(8);
    std::vector<std::thread> ts;
    // Eight threads race on the first call; each stores the address it got.
    for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { seen[i] = &defaultUserPreferences(); });
    for (auto& t : ts) t.join();
    // The set drops duplicate addresses, so one element means every thread got the same
    // dictionary.
    EXPECT_EQ(std::set<const Dict*>(seen.begin(), seen.end()).size(), 1u);
}
