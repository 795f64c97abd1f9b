/*
 * Delivers changes of an object's keys to registered handlers. addObserver stores a handler under
 * a token, removeObserver drops it by that token, and didChangeValueForKey copies the matching
 * registrations under m_lock and then calls them without it. Because the handlers run outside the
 * lock, a handler may add or remove observers itself.
 */
#include "platform/foundation/NSKeyValueObserving.h"

#include <algorithm>
#include <atomic>

namespace {
// One counter serves every observable in the process, so two objects do not hand out the same
// token; starting at 1 leaves 0 to mean no registration.
std::atomic<NSKeyValueObservationToken> nextToken { 1 };

QVariantMap changeFor(unsigned options, const QVariant& newValue, const QVariant* oldValue)
{
    QVariantMap change { { NSKeyValueChangeKindKey, NSKeyValueChangeSetting } };
    if (options & NSKeyValueObservingOptionNew)
        change.insert(NSKeyValueChangeNewKey, newValue);
    // A null oldValue means there is no previous value, as in the initial delivery, so the old key
    // is left out even when asked for.
    if (oldValue && (options & NSKeyValueObservingOptionOld))
        change.insert(NSKeyValueChangeOldKey, *oldValue);
    return change;
}
} // namespace

NSKeyValueObservable::~NSKeyValueObservable() = default;

NSKeyValueObservationToken NSKeyValueObservable::addObserver(
    const QString& keyPath, unsigned options, NSKeyValueObserverBlock block)
{
    if (!block)
        return 0;
    // Copies of the registration share this one block, so it outlives a removal made while it
    // runs.
    auto shared = std::make_shared<NSKeyValueObserverBlock>(std::move(block));
    const NSKeyValueObservationToken token = nextToken++;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_registrations.push_back({ token, keyPath, options, shared });
    }
    // The initial delivery carries the value as new, whatever the other options say.
    if (options & NSKeyValueObservingOptionInitial)
        (*shared)(keyPath, changeFor(options | NSKeyValueObservingOptionNew, valueForKey(keyPath), nullptr));
    return token;
}

void NSKeyValueObservable::removeObserver(NSKeyValueObservationToken token)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::erase_if(m_registrations, [token](const Registration& r) { return r.token == token; });
}

std::size_t NSKeyValueObservable::observerCount(const QString& keyPath) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (keyPath.isEmpty())
        return m_registrations.size();
    return std::size_t(std::count_if(m_registrations.begin(), m_registrations.end(),
        [&](const Registration& r) { return r.keyPath == keyPath; }));
}

void NSKeyValueObservable::didChangeValueForKey(const QString& key, const QVariant& oldValue)
{
    std::vector<Registration> targets;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const Registration& r : m_registrations)
            if (r.keyPath == key)
                targets.push_back(r);
    }
    if (targets.empty())
        return;
    // Read once for the whole announcement, so its handlers get the same new value even if an
    // earlier one sets the key again.
    const QVariant newValue = valueForKey(key);
    for (const Registration& r : targets) {
        // A handler may remove later ones (a view stops observing while it is told).
        bool live = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            live = std::any_of(m_registrations.begin(), m_registrations.end(),
                [&](const Registration& other) { return other.token == r.token; });
        }
        if (live)
            (*r.block)(key, changeFor(r.options, newValue, &oldValue));
    }
}
