/*
 * Checks that NotificationCenter delivers posts from several threads only to observers of the
 * posted name. It also checks that removal takes effect at once, both from inside the observer's
 * own callback and when an ObserverRegistration goes out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

using namespace platform::foundation;

TEST(NotificationCenter, PostFromAnyThreadReachesObservers) {
    NotificationCenter center;
    std::atomic<int> hits{0};
    std::atomic<int> wrong{0};
    ObserverRegistration a(center, center.addObserver("logError", [&](const Notification& n) {
        if (n.userInfo.get("error") == Value("boom"))
            hits++;
        else
            wrong++;
    }));
    ObserverRegistration b(center, center.addObserver("other", [&](const Notification&) { wrong++; }));
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            // 4 threads × 50 posts gives the 200 hits expected below.
            for (int k = 0; k < 50; ++k) center.post("logError", Dict{{"error", "boom"}});
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(hits.load(), 200);
    EXPECT_EQ(wrong.load(), 0);
}

TEST(NotificationCenter, RemovedObserversHearNothingEvenFromInsideACallback) {
    NotificationCenter center;
    int calls = 0;
    // token is declared first, so the lambda can capture it by reference and read the value
    // assigned on the next line.
    NotificationCenter::Token token = 0;
    token = center.addObserver("n", [&](const Notification&) {
        calls++;
        center.removeObserver(token);
    });
    center.post("n");
    center.post("n");
    EXPECT_EQ(calls, 1);
    {
        ObserverRegistration r(center, center.addObserver("m", [&](const Notification&) { calls++; }));
    }
    center.post("m");
    EXPECT_EQ(calls, 1);
}
