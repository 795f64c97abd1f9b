/*
 * Keeps a list of observers and hands a posted notification to the matching ones, directly on the
 * posting thread or through their dispatch queue. A post first copies its targets out of the list,
 * so blocks run without the list lock held. Each observer has a mutex of its own for its removed
 * flag and its running deliveries. Removal takes the observer off the list, then retires it, which
 * waits for deliveries on other threads. Handles refer to the list weakly and so can outlive the
 * centre.
 */
#include "platform/foundation/NSNotificationCenter.h"

#include "platform/foundation/NSLog.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

struct NSObserverHandle::Observer {
    QString name;
    const void* object = nullptr;
    dispatch_queue_t queue;
    NSNotificationCenter::Block block;

    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;
    // One entry per delivery in progress, so removal can tell its own thread's from others'.
    std::vector<std::thread::id> delivering;

    bool matches(const NSNotification& notification) const
    {
        return (name.isEmpty() || name == notification.name) && (!object || object == notification.object);
    }

    void deliver(const NSNotification& notification)
    {
        const std::thread::id self = std::this_thread::get_id();
        {
            // The flag is tested when the delivery runs, not when it is queued, so one still
            // waiting in a queue at removal does nothing.
            std::unique_lock lock(mutex);
            if (removed)
                return;
            delivering.push_back(self);
        }
        // An exception must not leave this method: the entry added above would stay, and a
        // retire() on another thread would wait for ever.
        try {
            block(notification);
        } catch (const std::exception& e) {
            NSLogf("NSNotificationCenter: an observer of \"%s\" threw: %s", qPrintable(notification.name), e.what());
        } catch (...) {
            NSLogf("NSNotificationCenter: an observer of \"%s\" threw", qPrintable(notification.name));
        }
        std::unique_lock lock(mutex);
        // Erases a single entry, because a block that posts to itself has its thread listed twice
        // and the outer delivery is still running.
        delivering.erase(std::find(delivering.begin(), delivering.end(), self));
        idle.notify_all();
    }

    // Stops further deliveries and waits for those running on other threads.
    void retire()
    {
        const std::thread::id self = std::this_thread::get_id();
        std::unique_lock lock(mutex);
        removed = true;
        // The calling thread's own entries are ignored, or a block removing its own observer would
        // wait for itself. With deliveries on threads A and B, a call from A waits only until B's
        // entry is gone.
        idle.wait(lock, [&] {
            return std::all_of(delivering.begin(), delivering.end(), [&](std::thread::id id) { return id == self; });
        });
        // Drop what the block holds, unless it is running on this very thread.
        if (delivering.empty()) {
            // The block is swapped out and destroyed after the unlock, since destroying its
            // captures can run code that locks this mutex again, such as the last handle to this
            // observer.
            NSNotificationCenter::Block released;
            released.swap(block);
            lock.unlock();
        }
    }
};

struct NSNotificationCenter::Shared {
    std::mutex mutex;
    std::vector<std::shared_ptr<NSObserverHandle::Observer>> observers;

    void remove(const std::shared_ptr<NSObserverHandle::Observer>& observer)
    {
        {
            std::unique_lock lock(mutex);
            auto it = std::find(observers.begin(), observers.end(), observer);
            if (it != observers.end())
                observers.erase(it);
        }
        // Runs even when the observer was no longer listed, so a second remover also waits for
        // running deliveries. The list lock is already released, because a running block may need
        // it to post or add before it can finish.
        observer->retire();
    }
};

NSNotificationCenter::NSNotificationCenter() : m_shared(std::make_shared<Shared>()) {}

NSNotificationCenter::~NSNotificationCenter()
{
    std::vector<std::shared_ptr<NSObserverHandle::Observer>> observers;
    {
        std::unique_lock lock(m_shared->mutex);
        observers.swap(m_shared->observers);
    }
    for (const auto& observer : observers)
        observer->retire();
}

NSNotificationCenter& NSNotificationCenter::defaultCenter()
{
    // Never destroyed: observers and queued deliveries may outlive static destruction.
    static NSNotificationCenter* center = new NSNotificationCenter;
    return *center;
}

NSObserverToken NSNotificationCenter::addObserverForName(const QString& name, const void* object,
                                                         dispatch_queue_t queue, Block block)
{
    auto observer = std::make_shared<NSObserverHandle::Observer>();
    observer->name = name;
    observer->object = object;
    observer->queue = std::move(queue);
    observer->block = std::move(block);
    // Without a block the observer never enters the list, and its handle reports isRemoved() from
    // the start.
    if (!observer->block)
        observer->removed = true;
    else {
        std::unique_lock lock(m_shared->mutex);
        m_shared->observers.push_back(observer);
    }
    return NSObserverToken(new NSObserverHandle(m_shared, observer));
}

void NSNotificationCenter::removeObserver(const NSObserverToken& token)
{
    if (token)
        token->remove();
}

void NSNotificationCenter::postNotificationName(const QString& name, const void* object, const QVariantMap& userInfo)
{
    postNotification(NSNotification{name, object, userInfo});
}

void NSNotificationCenter::postNotification(const NSNotification& notification)
{
    std::vector<std::shared_ptr<NSObserverHandle::Observer>> targets;
    {
        std::unique_lock lock(m_shared->mutex);
        for (const auto& observer : m_shared->observers) {
            if (observer->matches(notification))
                targets.push_back(observer);
        }
    }
    // An observer removed after the copy was made is still in targets; deliver() then sees its
    // removed flag and skips it.
    for (const auto& observer : targets) {
        // Posting from the observer's own queue delivers at once, as a post on the posting
        // thread would; other queues get the delivery queued.
        if (!observer->queue || dispatch_queue_is_current(observer->queue))
            observer->deliver(notification);
        else
            dispatch_async(observer->queue, [observer, notification] { observer->deliver(notification); });
    }
}

NSObserverHandle::NSObserverHandle(std::weak_ptr<NSNotificationCenter::Shared> center,
                                   std::shared_ptr<Observer> observer)
    : m_center(std::move(center)), m_observer(std::move(observer))
{
}

NSObserverHandle::~NSObserverHandle()
{
    remove();
}

void NSObserverHandle::remove()
{
    // Once the centre's list is gone there is nothing to erase, but retiring still stops queued
    // deliveries and waits for running ones.
    if (auto center = m_center.lock())
        center->remove(m_observer);
    else
        m_observer->retire();
}

bool NSObserverHandle::isRemoved() const
{
    std::unique_lock lock(m_observer->mutex);
    return m_observer->removed;
}
