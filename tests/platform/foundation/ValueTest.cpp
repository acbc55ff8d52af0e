/*
 * Checks which kinds of Value count as numbers and that dictionaries keep insertion order. It also
 * covers shared versus copied storage, frozen dicts, and JSON reading and writing. Parse errors
 * come back as values, not exceptions.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Value.h"

using namespace platform::foundation;

TEST(Value, NumbersAcceptBoolIntegerAndDoubleButNeverStrings) {
    struct Case {
        Value v;
        std::optional<double> n;
    };
    // A numeric string such as "3" is not a number, while bool true counts as 1.0.
    const Case cases[] = {
        {Value(true), 1.0},         {Value(7), 7.0},         {Value(2.5f), 2.5},           {Value(-1.25), -1.25},
        {Value("3"), std::nullopt}, {Value(), std::nullopt}, {Value(Dict{}), std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.v.number(), c.n);
        EXPECT_EQ(c.v.isNumber(), c.n.has_value());
    }
}

TEST(Value, DictKeepsInsertionOrderAndReplacesInPlace) {
    Dict d{{"b", 1}, {"a", 2}};
    d.set("c", 3);
    // Setting an existing key replaces its value in place, so b stays first and c third.
    d.set("b", 9);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d.entries()[0].first, "b");
    EXPECT_EQ(d.get("b"), Value(9));
    EXPECT_EQ(d.entries()[2].first, "c");
    EXPECT_TRUE(d.remove("a"));
    EXPECT_FALSE(d.contains("a"));
    EXPECT_TRUE(d.get("zzz").isNone());
}

TEST(Value, DictsAreSharedReferencesAndCopiesDiffer) {
    Dict inner{{"x", 1}};
    Dict outer{{"inner", inner}};
    // Assigning a Dict shares storage with the source instead of copying it.
    Dict alias = outer;
    alias.set("y", 2);
    EXPECT_TRUE(outer.contains("y"));  // same storage

    Dict shallow = outer.copy();
    shallow.set("z", 3);
    EXPECT_FALSE(outer.contains("z"));
    // copy duplicates only the top level, so the nested Dict is the same object.
    EXPECT_TRUE(shallow.get("inner").dict()->sameStorage(inner));  // nested values shared

    Dict deep = outer.deepCopy();
    // deepCopy also copies nested dicts, so inner keeps x = 1.
    deep.get("inner").dict()->set("x", 42);
    EXPECT_EQ(inner.get("x"), Value(1));
}

TEST(Value, FrozenDictRefusesMutation) {
    Dict d{{"a", 1}};
    d.freeze();
    EXPECT_THROW(d.set("a", 2), std::logic_error);
    EXPECT_THROW(d.remove("a"), std::logic_error);
    // A copy of a frozen dict is mutable again.
    Dict c = d.copy();
    EXPECT_NO_THROW(c.set("a", 2));
    EXPECT_EQ(d.get("a"), Value(1));
}

TEST(Value, JsonRoundTripKeepsKindsAndOrder) {
    auto v = Value::fromJson(R"({"z":1,"a":2.5,"s":"t","b":true,"n":null,"arr":[1,{"k":"v"}]})");
    ASSERT_TRUE(v);
    auto d = v->dict();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->entries()[0].first, "z");
    EXPECT_EQ(d->get("z").kind(), Value::Kind::Integer);
    EXPECT_EQ(d->get("a").kind(), Value::Kind::Double);
    EXPECT_EQ(d->get("b").kind(), Value::Kind::Bool);
    // The output must equal the input exactly, so key order and the split between integer and
    // double both survive.
    EXPECT_EQ(v->toJson(), R"({"z":1,"a":2.5,"s":"t","b":true,"n":null,"arr":[1,{"k":"v"}]})");
}

TEST(Value, JsonErrorsAreValues) {
    for (const char* bad : {"", "{", "{\"a\":}", "[1,2", "nul", "{\"a\":1} trailing"}) {
        auto v = Value::fromJson(bad);
        ASSERT_FALSE(v) << bad;
        EXPECT_EQ(v.error().domain, "JSON");
    }
    // 100000 open brackets must give an error result, not a value.
    std::string deep(100000, '[');
    EXPECT_FALSE(Value::fromJson(deep));
}

TEST(Value, JsonWritesBytesDatesAndNonFiniteSafely) {
    Dict d{{"b", Bytes{'M', 'a', 'n'}},
           {"nan", std::numeric_limits<double>::quiet_NaN()},
           {"t", Date(std::chrono::milliseconds(86400000 + 1500))}};
    // 86400000 ms is one day, so the date is 1970-01-02 at 1.5 s. Bytes are written as base64 and
    // NaN as null.
    EXPECT_EQ(Value(d).toJson(), R"({"b":"TWFu","nan":null,"t":"1970-01-02T00:00:01.500Z"})");
}
