/*
 * Exercises which posts reach which observers, on which thread, and what happens when an observer
 * goes away meanwhile. An observer is registered with an optional name, sender and queue, and
 * lasts until its token is removed or dropped. With a null queue the block runs inside the post;
 * with a queue, delivery may wait until that queue runs. The tests use centres of their own, so
 * observers do not carry over between them, but the main queue is common to the process and has to
 * be drained by hand.
 */
#include "platform/foundation/NSNotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

const QString kChanged = QStringLiteral("Adjustments Changed Notification");
const QString kRendered = QStringLiteral("New Rendered Image For Viewer");

} // namespace

TEST(NotificationCenter, MatchesNamesExactlyAndSendersByIdentity)
{
    NSNotificationCenter center;
    int windowA = 0, windowB = 0;
    // A null name or a null object is a wildcard. The expected counts are indexed by post, so {1,
    // 0, 1, 0, 1} for any name from windowA means that the first, third and fifth posts arrive.
    struct Case {
        QString name;
        const void* object;
        std::vector<int> expected; // deliveries per post below
    };
    // Posts: (changed, A), (changed, B), (rendered, A), (changed, nil), ("adjustments changed notification", A)
    const std::vector<Case> cases{
        {kChanged, nullptr, {1, 1, 0, 1, 0}},
        {kChanged, &windowA, {1, 0, 0, 0, 0}},
        {QString(), &windowA, {1, 0, 1, 0, 1}},
        {QString(), nullptr, {1, 1, 1, 1, 1}},
    };
    // Indexed as counts[observer][post]. The blocks read post by reference while the post call is
    // running, so incrementing it between two posts files each delivery in its own column.
    std::vector<std::vector<int>> counts(cases.size(), std::vector<int>(5, 0));
    int post = 0;
    QVariantMap seenInfo;
    // The tokens have to be kept: a discarded token would end its observation before the first
    // post.
    std::vector<NSObserverToken> tokens;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        tokens.push_back(center.addObserverForName(cases[c].name, cases[c].object, nullptr,
                                                   [&, c](const NSNotification& note) {
                                                       ++counts[c][post];
                                                       seenInfo = note.userInfo;
                                                   }));
    }
    const QVariantMap info{{QStringLiteral("scale"), 0.5}};
    center.postNotificationName(kChanged, &windowA, info);
    EXPECT_EQ(seenInfo, info);
    ++post;
    center.postNotificationName(kChanged, &windowB);
    ++post;
    center.postNotificationName(kRendered, &windowA);
    ++post;
    // A post without a sender reaches only the observers that did not ask for one, hence the 0 in
    // the fourth column of both windowA cases.
    center.postNotification(NSNotification{kChanged, nullptr, {}});
    ++post;
    center.postNotificationName(QStringLiteral("adjustments changed notification"), &windowA);
    for (std::size_t c = 0; c < cases.size(); ++c)
        EXPECT_EQ(counts[c], cases[c].expected) << "observer " << c;
}

TEST(NotificationCenter, TokensRemoveTheirObserver)
{
    NSNotificationCenter center;
    int hits = 0;
    NSObserverToken token = center.addObserverForName(kChanged, nullptr, nullptr, [&](const NSNotification&) { ++hits; });
    center.postNotificationName(kChanged);
    center.removeObserver(token);
    center.removeObserver(token); // twice is harmless
    center.removeObserver(nullptr);
    EXPECT_TRUE(token->isRemoved());
    center.postNotificationName(kChanged);
    EXPECT_EQ(hits, 1);

    // Dropping the token removes the observer.
    token = center.addObserverForName(kChanged, nullptr, nullptr, [&](const NSNotification&) { ++hits; });
    token.reset();
    center.postNotificationName(kChanged);
    EXPECT_EQ(hits, 1);

    // Removal from inside its own block returns at once and stops later deliveries;
    // a post from inside a block is delivered too.
    int nested = 0;
    // Declared before the block that captures it by reference. The block first runs during a post
    // further down, when self has already been assigned.
    NSObserverToken self;
    self = center.addObserverForName(kChanged, nullptr, nullptr, [&](const NSNotification&) {
        ++hits;
        center.removeObserver(self);
        center.postNotificationName(kRendered);
    });
    NSObserverToken other = center.addObserverForName(kRendered, nullptr, nullptr, [&](const NSNotification&) { ++nested; });
    // The first post takes hits from 1 to 2, removes the observer and delivers the nested post to
    // the other one. The second post finds no observer for this name, so both counts stay as they
    // are.
    center.postNotificationName(kChanged);
    center.postNotificationName(kChanged);
    EXPECT_EQ(hits, 2);
    EXPECT_EQ(nested, 1);

    // A token may outlive its centre.
    auto privateCenter = std::make_unique<NSNotificationCenter>();
    NSObserverToken orphan = privateCenter->addObserverForName(kChanged, nullptr, nullptr, [](const NSNotification&) {});
    privateCenter.reset();
    orphan.reset();
}

TEST(NotificationCenter, NoDeliveryReachesAnObserverAfterItsRemovalWhileOthersPost)
{
    NSNotificationCenter center;
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        // The threads post without pause, so registrations and removals in the loop below keep
        // meeting deliveries in progress.
        posters.emplace_back([&] {
            while (!stop.load()) {
                center.postNotificationName(kChanged, nullptr, {{QStringLiteral("n"), posted.fetch_add(1)}});
                std::this_thread::yield();
            }
        });
    }

    struct Owner {
        std::atomic<int> hits{0};
        std::atomic<bool> dead{false};
        NSObserverToken token;
    };
    std::atomic<int> afterDeath{0};
    std::atomic<int> delivered{0};
    // Keeps the owners alive until the posting threads have been joined. A delivery that comes too
    // late is then counted through raw instead of reading freed memory.
    std::vector<std::unique_ptr<Owner>> graveyard;
    for (int round = 0; round < 300; ++round) {
        auto owner = std::make_unique<Owner>();
        Owner* raw = owner.get();
        owner->token = center.addObserverForName(kChanged, nullptr, nullptr, [raw, &afterDeath, &delivered](const NSNotification&) {
            // Checked on both sides of the sleep: the first check catches a delivery that starts
            // after the removal, the second one that was still running when the removal returned.
            if (raw->dead.load())
                afterDeath.fetch_add(1);
            // Widen the window in which a removal meets a running delivery.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            if (raw->dead.load())
                afterDeath.fetch_add(1);
            raw->hits.fetch_add(1);
            delivered.fetch_add(1);
        });
        // Every third round, beginning with round 0, waits for a delivery, so an observer known to
        // be in use gets removed and delivered ends above 0. The other rounds remove at once,
        // perhaps before any post was seen.
        while (owner->hits.load() == 0 && round % 3 == 0)
            std::this_thread::yield();
        owner->token.reset(); // returns only when no delivery to it is still running
        // Set only after the reset has returned. Setting it earlier would count deliveries that
        // are still allowed to finish.
        owner->dead = true;
        graveyard.push_back(std::move(owner));
    }
    stop = true;
    for (auto& poster : posters)
        poster.join();
    EXPECT_EQ(afterDeath.load(), 0);
    EXPECT_GT(delivered.load(), 0);
    EXPECT_GT(posted.load(), 0);
}

TEST(NotificationCenter, DeliversOnTheGivenQueue)
{
    NSNotificationCenter center;
    auto main = dispatch_get_main_queue();
    std::atomic<int> onMain{0};
    std::atomic<int> offMain{0};
    NSObserverToken token = center.addObserverForName(kRendered, nullptr, main, [&](const NSNotification&) {
        (isMainThread() ? onMain : offMain).fetch_add(1);
    });

    // From the main thread itself the delivery happens during the post.
    center.postNotificationName(kRendered);
    EXPECT_EQ(onMain.load(), 1);

    // The join proves that the post returned, yet the count is still 1: from another thread the
    // delivery is only queued, and it runs in the drain below on this thread.
    std::thread([&] { center.postNotificationName(kRendered); }).join();
    EXPECT_EQ(onMain.load(), 1);
    dispatch_main_queue_drain();
    EXPECT_EQ(onMain.load(), 2);
    EXPECT_EQ(offMain.load(), 0);

    // A queued delivery whose observer goes away first is dropped.
    std::thread([&] { center.postNotificationName(kRendered); }).join();
    token.reset();
    dispatch_main_queue_drain();
    EXPECT_EQ(onMain.load(), 2);

    // On a serial queue the deliveries keep the posting order.
    auto queue = dispatch_queue_create(QStringLiteral("observer queue"));
    std::vector<int> order;
    NSObserverToken ordered = center.addObserverForName(kChanged, nullptr, queue, [&](const NSNotification& note) {
        order.push_back(note.userInfo.value(QStringLiteral("n")).toInt());
    });
    for (int i = 0; i < 50; ++i)
        center.postNotificationName(kChanged, nullptr, {{QStringLiteral("n"), i}});
    // An empty block on the serial queue acts as a barrier. Once it has run, the 50 deliveries
    // queued before it are done, and order can be read here without a lock.
    dispatch_sync(queue, [] {});
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
}
