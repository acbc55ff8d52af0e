/*
 * Checks how an intent's parameters, bound by key through its static parameters() tuple, are
 * filled from a Dict, read back, rejected as a whole when any entry is bad, and described.
 */
#include <gtest/gtest.h>

#include "platform/widgetkit/AppIntents.h"

using namespace platform::widgetkit;

namespace {
struct TestIntent {
    static constexpr std::string_view title = "Test";
    IntentParameter<std::string> name{"Name", "none"};
    IntentParameter<std::int64_t> count{"Count", 3};
    // The keys "name" and "count" bind to the two members, and the description lists them in this
    // order.
    static constexpr auto parameters() {
        return std::tuple{parameter("name", &TestIntent::name), parameter("count", &TestIntent::count)};
    }
};
}  // namespace

TEST(AppIntents, ValuesApplyByKeyAndKeysLeftOutKeepTheirDefault) {
    TestIntent intent;
    // Only "count" is given, so "name" keeps its default.
    ASSERT_TRUE(applyParameterValues(intent, Dict{{"count", 7}}));
    EXPECT_EQ(intent.count.value(), 7);
    EXPECT_EQ(intent.name.value(), "none");
    EXPECT_EQ(parameterValues(intent), (Dict{{"name", "none"}, {"count", 7}}));
}

TEST(AppIntents, AnUnknownKeyOrAWrongTypeIsAnErrorAndChangesNothing) {
    struct Case {
        Dict values;
        const char* mentions;
    };
    // Each case includes a valid "name" first, so an unchanged name shows nothing was applied
    // before the error. The message must mention either the unknown key or the expected type.
    const Case cases[] = {
        {Dict{{"name", "set"}, {"colour", "red"}}, "colour"},
        {Dict{{"name", "set"}, {"count", "seven"}}, "integer"},
        {Dict{{"name", 5}}, "string"},
    };
    for (const auto& c : cases) {
        TestIntent intent;
        auto status = applyParameterValues(intent, c.values);
        ASSERT_FALSE(status);
        EXPECT_NE(status.error().description.find(c.mentions), std::string::npos) << status.error().description;
        EXPECT_EQ(intent.name.value(), "none");
        EXPECT_EQ(intent.count.value(), 3);
    }
}

TEST(AppIntents, DescriptionListsTitleAndParameters) {
    auto d = describeIntent<TestIntent>();
    EXPECT_EQ(*d.get("title").string(), "Test");
    auto params = *d.get("parameters").array();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(*params[0].dict()->get("title").string(), "Name");
    EXPECT_EQ(*params[1].dict()->get("default").integer(), 3);
}
