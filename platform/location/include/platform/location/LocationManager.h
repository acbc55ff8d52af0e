#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::location {

using foundation::Date;

enum class AuthorizationStatus { NotDetermined, Restricted, Denied, AuthorizedAlways, AuthorizedWhenInUse };

// Desired accuracies, in metres (best is a marker, not a distance).
inline constexpr double kAccuracyBest = -1;
inline constexpr double kAccuracyNearestTenMeters = 10;
inline constexpr double kAccuracyHundredMeters = 100;
inline constexpr double kAccuracyKilometer = 1000;

inline constexpr const char* kErrorDomain = "kCLErrorDomain";
inline constexpr int kErrorLocationUnknown = 0;
inline constexpr int kErrorDenied = 1;

// A position fix. Negative accuracies, course or speed mean "not known".
struct Location {
    double latitude = 0, longitude = 0;
    double altitude = 0;  // metres above sea level
    double horizontalAccuracy = 5, verticalAccuracy = 5;
    double course = -1, speed = -1;
    Date timestamp{};
    bool operator==(const Location&) const = default;
};

// The simulated world the managers read: whether location services are on, what the user
// has allowed (and answers when asked), and where the phone is. The position starts at the
// device profile's "location" ({latitude, longitude, altitude}) or none. Any thread.
class SimulatedLocation {
public:
    static void setServicesEnabled(bool enabled);
    static void setAuthorizationStatus(AuthorizationStatus status);
    static AuthorizationStatus authorizationStatus();
    // What the user answers to the next permission request (default: while in use).
    static void setAnswerToRequest(AuthorizationStatus answer);
    // The phone is now here: every manager that is updating takes the fix at once, on the
    // calling thread, and reports it to its callback on the main queue.
    static void moveTo(Location fix);
    static std::optional<Location> currentFix();
    // Defaults again: services on, authorised while in use, the profile's position.
    static void resetForTesting();
};

// Location services as the app sees them. location() may be read from any thread while
// fixes arrive on another; callbacks run on the main queue.
class LocationManager {
public:
    LocationManager();
    ~LocationManager();
    LocationManager(const LocationManager&) = delete;
    LocationManager& operator=(const LocationManager&) = delete;

    static bool locationServicesEnabled();
    AuthorizationStatus authorizationStatus() const;
    // Asks the user when nothing was decided yet; the answer reaches onAuthorizationChanged.
    void requestWhenInUseAuthorization();

    double desiredAccuracy() const;
    void setDesiredAccuracy(double metres);

    // Takes fixes until stopped: the current one at once, then each move. Refused with a
    // "denied" error (to onError) when services are off or not authorised.
    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdatingLocation() const;
    // The last fix taken, none before the first.
    std::optional<Location> location() const;

    // Set before starting; called on the main queue.
    std::function<void(const std::vector<Location>&)> onLocationsUpdated;
    std::function<void(const foundation::Error&)> onError;
    std::function<void(AuthorizationStatus)> onAuthorizationChanged;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform::location
