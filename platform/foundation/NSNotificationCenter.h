#pragma once

#include "platform/dispatch/Dispatch.h"

#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

struct NSNotification {
    QString name;
    /// The sender, compared by identity only (never dereferenced by the centre).
    const void* object = nullptr;
    QVariantMap userInfo;
};

class NSObserverHandle;
/// Keeps an observer registered. Destroying the last copy removes the observer, with the
/// same guarantee as NSNotificationCenter::removeObserver; keep it in the owner so the
/// observer dies with it.
using NSObserverToken = std::shared_ptr<NSObserverHandle>;

/// Broadcasts notifications to the observers whose name and object match.
/// Thread-safe: any thread may add, remove and post, also from inside an observer block.
class NSNotificationCenter {
public:
    using Block = std::function<void(const NSNotification&)>;

    NSNotificationCenter();
    ~NSNotificationCenter();
    NSNotificationCenter(const NSNotificationCenter&) = delete;
    NSNotificationCenter& operator=(const NSNotificationCenter&) = delete;

    static NSNotificationCenter& defaultCenter();

    /// An empty name matches every name, a null object every sender. A null queue delivers
    /// on the posting thread during the post, as does a post from a block of `queue` itself
    /// (or from the main thread for the main queue); otherwise the delivery is queued on
    /// `queue` and skipped if the observer is removed before it runs. A null block observes
    /// nothing.
    [[nodiscard]] NSObserverToken addObserverForName(const QString& name, const void* object, dispatch_queue_t queue,
                                                     Block block);
    /// Stops deliveries: returns once no delivery to this observer is running on another
    /// thread (one running on the calling thread, i.e. removal from inside the block, goes on).
    /// Removing twice or a null token does nothing.
    void removeObserver(const NSObserverToken& token);

    /// Delivers to the observers registered when the post starts, in registration order.
    void postNotificationName(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {});
    void postNotification(const NSNotification& notification);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

class NSObserverHandle {
public:
    ~NSObserverHandle();
    NSObserverHandle(const NSObserverHandle&) = delete;
    NSObserverHandle& operator=(const NSObserverHandle&) = delete;

    /// Removes the observer now (as NSNotificationCenter::removeObserver).
    void remove();
    bool isRemoved() const;

    struct Observer;

private:
    friend class NSNotificationCenter;
    NSObserverHandle(std::weak_ptr<NSNotificationCenter::Shared> center, std::shared_ptr<Observer> observer);
    std::weak_ptr<NSNotificationCenter::Shared> m_center;
    std::shared_ptr<Observer> m_observer;
};
