/*
 * Turns coordinates into place names using the shared map resources. A request is counted, looked
 * up on one serial queue and answered by a block on the main queue. Both blocks share ownership of
 * State, so they can still run after the geocoder is gone and find alive cleared.
 */
#include "platform/services/CLGeocoder.h"

#include "platform/dispatch/Dispatch.h"
#include "platform/services/MapPlaceIndex.h"

#include <atomic>

struct CLGeocoder::State {
    // Main thread only.
    int pending = 0;
    int requests = 0;
    // Bumped by cancelGeocode: answers of an older generation report cancellation.
    std::uint64_t generation = 0;
    bool alive = true;
};

namespace {

dispatch_queue_t geocodingQueue()
{
    // One serial queue for every geocoder keeps each one's answers in request order.
    static dispatch_queue_t queue = dispatch_queue_create(QStringLiteral("Geocoder"));
    return queue;
}

} // namespace

CLGeocoder::CLGeocoder() : m_state(std::make_shared<State>()) {}

CLGeocoder::~CLGeocoder()
{
    m_state->alive = false;
}

QList<CLPlacemark> CLGeocoder::placemarksForCoordinate(double latitude, double longitude)
{
    const auto resources = MapResources::shared();
    if (!resources->hasPlaces || !resources->index)
        return {};
    const MapLookupResult found = resources->index->lookup(latitude, longitude);
    if (found.isEmpty())
        return {};
    CLPlacemark placemark;
    if (found.place) {
        placemark.name = found.place->name;
        placemark.locality = found.place->name;
        placemark.administrativeArea = found.place->region;
        placemark.country = found.place->country;
    } else {
        placemark.name = found.ocean;
        placemark.ocean = found.ocean;
    }
    return {placemark};
}

void CLGeocoder::reverseGeocodeLocation(const CLLocation& location, CompletionHandler completion)
{
    ++m_state->pending;
    ++m_state->requests;
    const auto state = m_state;
    // Taken at request time: a request made at generation 0 and cancelled finds 1 on its return
    // and reports the cancellation, while one made after the cancel carries 1 and is answered
    // normally.
    const std::uint64_t generation = state->generation;
    const CLLocationCoordinate2D c = location.coordinate();
    dispatch_async(geocodingQueue(), [state, generation, c, completion = std::move(completion)]() mutable {
        QList<CLPlacemark> placemarks;
        // An invalid coordinate skips the lookup, leaves the list empty and so ends as
        // kCLErrorGeocodeFoundNoResult.
        if (CLLocation::CLLocationCoordinate2DIsValid(c))
            placemarks = placemarksForCoordinate(c.latitude, c.longitude);
        dispatch_async(dispatch_get_main_queue(), [state, generation, placemarks, completion = std::move(completion)] {
            if (!state->alive)
                return;
            // Counted down before the completion runs, so isGeocoding() called from inside it no
            // longer includes this request.
            --state->pending;
            if (!completion)
                return;
            if (generation != state->generation)
                completion({}, NSError(kCLErrorDomain, kCLErrorGeocodeCanceled));
            else if (placemarks.isEmpty())
                completion({}, NSError(kCLErrorDomain, kCLErrorGeocodeFoundNoResult));
            else
                completion(placemarks, NSError());
        });
    });
}

bool CLGeocoder::isGeocoding() const
{
    return m_state->pending > 0;
}

void CLGeocoder::cancelGeocode()
{
    // Queued lookups are not stopped; they still run, and count as pending until their main-queue
    // block reports the cancellation.
    ++m_state->generation;
}

int CLGeocoder::requestCount() const
{
    return m_state->requests;
}
