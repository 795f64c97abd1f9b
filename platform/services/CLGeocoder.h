#pragma once

#include "platform/foundation/NSError.h"
#include "platform/photos/CLLocation.h"
#include "platform/services/CLPlacemark.h"

#include <QList>
#include <functional>
#include <memory>

inline const QString kCLErrorDomain = QStringLiteral("kCLErrorDomain");
enum CLError : int { kCLErrorGeocodeFoundNoResult = 8, kCLErrorGeocodeCanceled = 10 };

/// The offline reverse geocoder over the map's place resources. Requests run one at a time in
/// the order they were made, off the main thread; every completion is delivered on the main
/// queue, with placemarks or an error (kCLErrorGeocodeFoundNoResult when nothing is near or
/// the resources are missing). A geocoder destroyed before its answer drops it.
class CLGeocoder {
public:
    using CompletionHandler = std::function<void(const QList<CLPlacemark>& placemarks, const NSError& error)>;

    CLGeocoder();
    ~CLGeocoder();
    CLGeocoder(const CLGeocoder&) = delete;
    CLGeocoder& operator=(const CLGeocoder&) = delete;

    void reverseGeocodeLocation(const CLLocation& location, CompletionHandler completion);
    /// Whether some request has not yet been answered.
    bool isGeocoding() const;
    /// Every waiting request is answered with kCLErrorGeocodeCanceled.
    void cancelGeocode();
    /// How many requests this geocoder was asked for, for callers that cache answers.
    int requestCount() const;

    /// The answer for one coordinate, computed in the calling thread (the worker's step).
    static QList<CLPlacemark> placemarksForCoordinate(double latitude, double longitude);

private:
    struct State;
    std::shared_ptr<State> m_state;
};
