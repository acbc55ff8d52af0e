/*
 * Tests LocationManager against SimulatedLocation, a shared simulated position, services switch
 * and permission state that the fixture resets before and after every test. A manager takes fixes
 * as the simulation moves while it is updating. Its callbacks reach the test only when the main
 * RunLoop runs its pending work, so tests call runPending before checking reports. The device
 * profile is shared too: one test installs its own, and TearDown puts the built-in default back
 * before resetting the simulation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/device/Device.h"
#include "platform/foundation/RunLoop.h"
#include "platform/location/LocationManager.h"

using namespace std::chrono_literals;
using namespace platform::location;
using platform::foundation::RunLoop;

namespace {

class LocationManagerTest : public ::testing::Test {
protected:
    void SetUp() override { SimulatedLocation::resetForTesting(); }
    // Restores the default profile first and resets after it, so the simulated position starts
    // again from the default profile and not from one a test installed.
    void TearDown() override {
        platform::device::setCurrent(platform::device::DeviceProfile::builtInDefault());
        SimulatedLocation::resetForTesting();
    }
};

// Builds a fix from the three coordinates only, with other Location fields left at their defaults;
// this matters because fixes are compared whole with EXPECT_EQ.
Location at(double lat, double lon, double alt) {
    Location l;
    l.latitude = lat;
    l.longitude = lon;
    l.altitude = alt;
    return l;
}

TEST_F(LocationManagerTest, FixesArriveWhileUpdatingAndKeepTheirAltitude) {
    LocationManager m;
    std::vector<Location> reported;
    m.onLocationsUpdated = [&](const std::vector<Location>& fixes) {
        EXPECT_TRUE(platform::foundation::isMainThread());
        reported.insert(reported.end(), fixes.begin(), fixes.end());
    };
    m.setDesiredAccuracy(kAccuracyNearestTenMeters);
    EXPECT_EQ(m.desiredAccuracy(), 10);
    EXPECT_FALSE(m.location());  // no fix anywhere yet
    m.startUpdatingLocation();
    EXPECT_TRUE(m.isUpdatingLocation());
    // Starting with no simulated position yet gives no fix, so location() stays empty until the
    // first move.
    EXPECT_FALSE(m.location());

    SimulatedLocation::moveTo(at(48.85, 2.35, 35));
    ASSERT_TRUE(m.location());
    EXPECT_EQ(m.location()->altitude, 35);
    m.stopUpdatingLocation();
    // This move comes after the stop, so m keeps its last fix and reports nothing for it.
    SimulatedLocation::moveTo(at(51.5, -0.12, 11));
    EXPECT_EQ(m.location()->latitude, 48.85);  // the last fix taken stays

    LocationManager late;
    late.startUpdatingLocation();  // takes the current position at once
    ASSERT_TRUE(late.location());
    EXPECT_EQ(late.location()->latitude, 51.5);

    // Only the first move happened while m was updating and had a handler, so exactly one fix is
    // queued; late has no handler.
    RunLoop::main().runPending();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], at(48.85, 2.35, 35));
}

TEST_F(LocationManagerTest, UpdatesNeedServicesAndPermission) {
    struct Case {
        bool servicesOn;
        AuthorizationStatus status;
        bool updates;
    };
    // Updates start only with services on and an authorized status; every other row must fail with
    // kErrorDenied through onError.
    const Case cases[] = {{true, AuthorizationStatus::AuthorizedWhenInUse, true},
                          {true, AuthorizationStatus::AuthorizedAlways, true},
                          {true, AuthorizationStatus::Denied, false},
                          {true, AuthorizationStatus::NotDetermined, false},
                          {false, AuthorizationStatus::AuthorizedWhenInUse, false}};
    // A position exists before every start, so the rows that do update have a fix at once.
    SimulatedLocation::moveTo(at(1, 2, 3));
    for (const auto& c : cases) {
        SimulatedLocation::setServicesEnabled(c.servicesOn);
        SimulatedLocation::setAuthorizationStatus(c.status);
        LocationManager m;
        std::optional<int> errorCode;
        m.onError = [&](const platform::foundation::Error& e) { errorCode = e.code; };
        EXPECT_EQ(LocationManager::locationServicesEnabled(), c.servicesOn);
        m.startUpdatingLocation();
        // The error, if any, comes through the main queue, so the queue is run before errorCode is
        // checked.
        RunLoop::main().runPending();
        EXPECT_EQ(m.isUpdatingLocation(), c.updates);
        EXPECT_EQ(m.location().has_value(), c.updates);
        EXPECT_EQ(errorCode, c.updates ? std::nullopt : std::optional<int>(kErrorDenied));
    }
}

TEST_F(LocationManagerTest, AskingForPermissionTakesTheUsersAnswerOnce) {
    SimulatedLocation::setAuthorizationStatus(AuthorizationStatus::NotDetermined);
    SimulatedLocation::setAnswerToRequest(AuthorizationStatus::Denied);
    LocationManager m;
    std::vector<AuthorizationStatus> changes;
    m.onAuthorizationChanged = [&](AuthorizationStatus s) { changes.push_back(s); };
    m.requestWhenInUseAuthorization();
    m.requestWhenInUseAuthorization();  // decided: not asked again
    // The user's answer arrives through the main queue, and both requests together record only one
    // change.
    RunLoop::main().runPending();
    EXPECT_EQ(m.authorizationStatus(), AuthorizationStatus::Denied);
    EXPECT_EQ(changes, std::vector<AuthorizationStatus>{AuthorizationStatus::Denied});
}

TEST_F(LocationManagerTest, TheProfileNamesWhereThePhoneStarts) {
    // Works on a copy of the default profile's dictionary, so the built-in default is left as it
    // is.
    auto dict = platform::device::DeviceProfile::builtInDefault().profile().deepCopy();
    dict.set("location", platform::foundation::Dict{{"latitude", 35.68}, {"longitude", 139.69}, {"altitude", 40}});
    auto profile = platform::device::DeviceProfile::fromDict(dict);
    ASSERT_TRUE(profile);
    platform::device::setCurrent(*profile);
    // The reset comes after setCurrent, and here it is the reset that takes the starting position
    // from the newly current profile.
    SimulatedLocation::resetForTesting();
    auto fix = SimulatedLocation::currentFix();
    ASSERT_TRUE(fix);
    EXPECT_EQ(fix->latitude, 35.68);
    EXPECT_EQ(fix->altitude, 40);
}

// Fixes land on one thread while two others read the last one: every read is a whole fix.
TEST_F(LocationManagerTest, TheLastFixCanBeReadFromTwoThreadsWhileFixesArrive) {
    LocationManager m;
    m.startUpdatingLocation();
    // Atomic because the readers poll it while the writer thread sets it.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Fix i has latitude i, longitude 2i and altitude 3i, so a fix that mixes two writes
        // breaks those ratios.
        for (int i = 1; i <= 2000; ++i) SimulatedLocation::moveTo(at(i, 2.0 * i, 3.0 * i));
        done = true;
    });
    auto reader = [&] {
        int torn = 0, seen = 0;
        while (!done) {
            if (auto fix = m.location()) {
                ++seen;
                // A read counts as torn when its fields come from different fixes, e.g. latitude 7
                // with longitude 16.
                if (fix->longitude != 2 * fix->latitude || fix->altitude != 3 * fix->latitude) ++torn;
            }
        }
        EXPECT_EQ(torn, 0);
        return seen;
    };
    std::thread a(reader), b(reader);
    writer.join();
    a.join();
    b.join();
    // The last write, i = 2000, is the fix that stays.
    EXPECT_EQ(m.location()->latitude, 2000);
    m.stopUpdatingLocation();
    RunLoop::main().runPending();  // the queued reports find nobody listening
}

}  // namespace
