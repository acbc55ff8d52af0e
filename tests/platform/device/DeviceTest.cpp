/*
 * Checks the built-in phone profile and the parsing of profile JSON. This covers numeric
 * comparison of system versions, errors that name the offending field, and profile lookups by name
 * that must fail.
 */
#include <gtest/gtest.h>

#include "platform/device/Device.h"

using namespace platform::device;

TEST(DeviceProfile, BuiltInDefaultIsARecentPhone) {
    const auto& p = DeviceProfile::builtInDefault();
    EXPECT_FALSE(p.modelIdentifier().empty());
    EXPECT_TRUE(p.systemVersionAtLeast(17));
    EXPECT_GT(p.physicalMemory(), 1u << 30);
    EXPECT_GT(p.screen().width, 0);
    EXPECT_TRUE(p.profile().contains("cameras"));
}

TEST(DeviceProfile, SystemVersionComparesNumerically) {
    struct Case {
        const char* version;
        int major, minor;
        bool atLeast;
    };
    // Parts compare as numbers: 16.10 meets 16.9 although it sorts lower as text, 18 with no minor
    // still exceeds 17.6, and 17.6.1 meets 17.6.
    const Case cases[] = {{"17.5", 17, 0, true},   {"17.5", 18, 0, false}, {"16.10", 16, 9, true},
                          {"16.2", 16, 10, false}, {"18", 17, 6, true},    {"17.6.1", 17, 6, true}};
    for (const auto& c : cases) {
        auto json = std::string(R"({"modelIdentifier":"x","systemVersion":")") + c.version +
                    R"(","physicalMemory":4e9,"screen":{"width":1,"height":2,"scale":3}})";
        auto p = DeviceProfile::fromJson(json);
        ASSERT_TRUE(p) << p.error().description;
        EXPECT_EQ(p->systemVersionAtLeast(c.major, c.minor), c.atLeast) << c.version;
    }
}

TEST(DeviceProfile, BadProfilesNameTheProblem) {
    struct Case {
        const char* json;
        const char* mentions;
    };
    const Case cases[] = {{"[]", "object"},
                          {"{", "JSON"},
                          {R"({"systemVersion":"17"})", "modelIdentifier"},
                          {R"({"modelIdentifier":"x","systemVersion":"17","physicalMemory":"8GB"})", "physicalMemory"},
                          {R"({"modelIdentifier":"x","systemVersion":"17","physicalMemory":1,"screen":{}})", "screen"}};
    for (const auto& c : cases) {
        auto p = DeviceProfile::fromJson(c.json);
        ASSERT_FALSE(p) << c.json;
        EXPECT_NE(p.error().description.find(c.mentions), std::string::npos) << p.error().description;
    }
    // Neither a path-like name nor an unknown name yields a profile.
    EXPECT_FALSE(findProfile("../../etc/passwd-not-json"));
    EXPECT_FALSE(findProfile("no-such-phone"));
}
