/*
 * Runs the quillet executable through the shell and checks its exit status and combined output.
 * The checks cover timeline JSON for a given time and emoji, a rendered PNG, named errors for bad
 * arguments, refusal of a phone below the widget's minimum system, help, and write failures. Each
 * run sets TZ, to Berlin unless told otherwise, so times and offsets are fixed. The fixture gives
 * each test a temporary directory that is removed afterwards.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "TimeZone.h"
#include "platform/foundation/Value.h"
#include "platform/imageio/ImageSource.h"

namespace fs = std::filesystem;
using platform::foundation::Value;

namespace {

struct Run {
    // Stays -1 when popen fails or the process does not exit normally.
    int status = -1;
    std::string out;  // standard output and error together
};

// Single-quoted for the shell.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        // A quote ends the quoted run, adds an escaped quote and reopens it, so it's becomes
        // 'it'\''s'.
        if (c == '\'')
            q.append("'\\''");
        else
            q.push_back(c);
    }
    q.push_back('\'');
    return q;
}

Run quillet(const std::vector<std::string>& args, const char* tz = kBerlin) {
    std::string cmd = "TZ=";
    cmd += quoted(tz);
    cmd += ' ';
    cmd += quoted(QUILLET_EXE);
    for (const auto& a : args) {
        cmd.push_back(' ');
        cmd.append(quoted(a));
    }
    // Standard error goes into the same pipe, so error messages land in out as well.
    cmd += " 2>&1";
    Run r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    int st = pclose(p);
    // A process ended by a signal reports -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

class QuilletCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        // Named after the process id, so test programs running at once use different directories.
        // Tests within one process reuse the name, which TearDown clears each time.
        dir_ = fs::temp_directory_path() / ("quillet_cli_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

}  // namespace

TEST_F(QuilletCommandLine, TimelinePrintsTheEntriesAndThePolicy) {
    // 10:17 in Berlin on 29 March 2026 falls after that night's clock change. The offsets are
    // therefore +02:00, and the renewal equals the fifth entry, four hours on.
    auto r = quillet({"timeline", "--at", "2026-03-29T10:17", "--emoji", "\U0001F98A"});
    ASSERT_EQ(r.status, 0) << r.out;
    auto json = Value::fromJson(r.out);
    ASSERT_TRUE(json) << r.out;
    auto d = *json->dict();
    EXPECT_EQ(*d.get("kind").string(), "Lock_Screen_Widget");
    EXPECT_EQ(*d.get("family").string(), "accessoryCircular");
    EXPECT_EQ(*d.get("policy").string(), "atEnd");
    EXPECT_EQ(*d.get("renewsAt").string(), "2026-03-29T14:17:00+02:00");
    auto entries = *d.get("entries").array();
    ASSERT_EQ(entries.size(), 5u);
    const char* expected[] = {"2026-03-29T10:17:00+02:00", "2026-03-29T11:17:00+02:00", "2026-03-29T12:17:00+02:00",
                              "2026-03-29T13:17:00+02:00", "2026-03-29T14:17:00+02:00"};
    for (std::size_t i = 0; i < 5; ++i) {
        auto e = *entries[i].dict();
        EXPECT_EQ(*e.get("date").string(), expected[i]);
        EXPECT_EQ(*e.get("configuration").dict()->get("favoriteEmoji").string(), "\U0001F98A");
    }
}

TEST_F(QuilletCommandLine, RenderWritesTheCircularWidgetAsPng) {
    const auto out = dir_ / "widget.png";
    auto r = quillet({"render", "--family", "accessoryCircular", out.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    auto src = platform::imageio::ImageSource::fromFile(out);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->type(), platform::imageio::types::png);
    auto props = src->properties();
    ASSERT_TRUE(props);
    EXPECT_EQ(*props->get("PixelWidth").integer(), 216);
    EXPECT_EQ(*props->get("PixelHeight").integer(), 216);
}

TEST_F(QuilletCommandLine, BadArgumentsAreNamedAndExitWithStatusTwo) {
    const std::string png = (dir_ / "x.png").string();
    struct Case {
        std::vector<std::string> args;
        const char* mentions;
    };
    const Case cases[] = {
        {{}, "usage"},
        {{"frobnicate"}, "unknown command"},
        {{"timeline", "--at", "noon"}, "--at"},
        {{"timeline", "--at", "2026-03-29T02:30"}, "--at"},  // skipped by the clock change
        {{"timeline", "--emoji"}, "needs a value"},
        {{"timeline", "--emoji", "\xff\xfe"}, "UTF-8"},
        {{"timeline", "--colour", "red"}, "unknown option"},
        {{"timeline", "extra"}, "no file"},
        {{"timeline", "--at", "10:17", "--at", "11:17"}, "twice"},
        {{"render"}, "output"},
        {{"render", "--family", "systemSmall", png}, "not offered"},
        {{"render", "--family", "accessoryRound", png}, "unknown widget family"},
        {{"render", "--device", "no-such-phone", png}, "no-such-phone"},
    };
    // Every case must exit with status 2 and name its problem, and none may create the output
    // file.
    for (const auto& c : cases) {
        auto r = quillet(c.args);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(c.mentions), std::string::npos) << r.out;
    }
    EXPECT_FALSE(fs::exists(png));
}

TEST_F(QuilletCommandLine, APhoneBelowTheMinimumSystemDoesNotGetTheWidget) {
    const auto png = dir_ / "x.png";
    auto old = quillet({"render", "--device", "iphone15pro", png.string()});  // iOS 17.5
    // Status 3 means the system is too old, and the message names the 17.6 minimum.
    EXPECT_EQ(old.status, 3) << old.out;
    EXPECT_NE(old.out.find("17.6"), std::string::npos) << old.out;
    EXPECT_FALSE(fs::exists(png));

    const auto profile = dir_ / "newer.json";
    FILE* f = std::fopen(profile.c_str(), "w");
    ASSERT_TRUE(f);
    // A minimal profile at exactly 17.6, with a larger screen than the built-in phone.
    std::fputs(R"({"name":"Newer","modelIdentifier":"x","systemVersion":"17.6","physicalMemory":6e9,)"
               R"("screen":{"width":430,"height":932,"scale":3}})",
               f);
    std::fclose(f);
    auto newer = quillet({"render", "--device", profile.string(), png.string()});
    EXPECT_EQ(newer.status, 0) << newer.out;
    EXPECT_NE(newer.out.find("228x228"), std::string::npos) << newer.out;  // 76 points at 3×
}

TEST_F(QuilletCommandLine, HelpAndWriteFailures) {
    auto help = quillet({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("timeline [--at TIME]"), std::string::npos);
    // The parent directories do not exist, so writing fails with status 1 and says so.
    auto unwritable = quillet({"render", (dir_ / "no" / "such" / "dir" / "x.png").string()});
    EXPECT_EQ(unwritable.status, 1) << unwritable.out;
    EXPECT_NE(unwritable.out.find("cannot write"), std::string::npos) << unwritable.out;
}
