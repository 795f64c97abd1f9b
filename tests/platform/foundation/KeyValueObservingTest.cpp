/*
 * Checks how an observable object reports changes to its observers, using a small counter whose
 * setter stores a value and then announces the change with the old one. Handlers capture test
 * locals by reference and record what they receive, so the expectations can read those locals
 * right after a call. This relies on delivery being synchronous.
 */
#include "platform/foundation/NSKeyValueObserving.h"

#include <gtest/gtest.h>

namespace {
class Counter : public NSKeyValueObservable {
public:
    QVariant valueForKey(const QString& key) const override { return key == "count" ? QVariant(m_count) : QVariant(); }
    void setCount(int count)
    {
        // Read before the store, because the announcement comes after it and must still carry the
        // previous value.
        const int old = m_count;
        m_count = count;
        didChangeValueForKey(QStringLiteral("count"), old);
    }

private:
    // Differs from a default integer, so the initial notification is seen to carry the real value.
    int m_count = 7;
};
} // namespace

TEST(KeyValueObserving, OptionsShapeTheChangeAndRemovalStopsDelivery)
{
    Counter counter;
    QList<QVariantMap> initialAndNew;
    QList<QVariantMap> oldOnly;
    const auto first = counter.addObserver(QStringLiteral("count"), NSKeyValueObservingOptionInitial | NSKeyValueObservingOptionNew,
        [&](const QString& key, const QVariantMap& change) {
            EXPECT_EQ(key, "count");
            initialAndNew << change;
        });
    // The initial value arrives at once, as new, before any change.
    ASSERT_EQ(initialAndNew.size(), 1);
    EXPECT_EQ(initialAndNew[0].value(NSKeyValueChangeNewKey), 7);
    EXPECT_FALSE(initialAndNew[0].contains(NSKeyValueChangeOldKey));
    counter.addObserver(QStringLiteral("count"), NSKeyValueObservingOptionOld,
        [&](const QString&, const QVariantMap& change) { oldOnly << change; });
    counter.addObserver(QStringLiteral("other"), NSKeyValueObservingOptionNew, [&](const QString&, const QVariantMap&) {
        ADD_FAILURE() << "a change of another key";
    });

    counter.setCount(8);
    ASSERT_EQ(initialAndNew.size(), 2);
    EXPECT_EQ(initialAndNew[1].value(NSKeyValueChangeNewKey), 8);
    EXPECT_EQ(initialAndNew[1].value(NSKeyValueChangeKindKey), NSKeyValueChangeSetting);
    ASSERT_EQ(oldOnly.size(), 1);
    EXPECT_EQ(oldOnly[0].value(NSKeyValueChangeOldKey), 7);
    EXPECT_FALSE(oldOnly[0].contains(NSKeyValueChangeNewKey));

    counter.removeObserver(first);
    counter.setCount(9);
    EXPECT_EQ(initialAndNew.size(), 2);
    // The two entries come from 7 to 8 and 8 to 9; removing the first observer left this one
    // registered.
    EXPECT_EQ(oldOnly.size(), 2);
    EXPECT_EQ(counter.observerCount(QStringLiteral("count")), 1u);
    // A registration with an empty handler is answered with token 0.
    EXPECT_EQ(counter.addObserver(QStringLiteral("count"), 0, {}), 0u);
}

TEST(KeyValueObserving, AHandlerThatRemovesALaterOneStopsItAtOnce)
{
    Counter counter;
    // Declared ahead of the first handler, which captures it by reference and so sees the token
    // assigned afterwards.
    NSKeyValueObservationToken later = 0;
    int laterCalls = 0;
    counter.addObserver(QStringLiteral("count"), NSKeyValueObservingOptionNew,
        [&](const QString&, const QVariantMap&) { counter.removeObserver(later); });
    later = counter.addObserver(QStringLiteral("count"), NSKeyValueObservingOptionNew,
        [&](const QString&, const QVariantMap&) { ++laterCalls; });
    counter.setCount(1);
    EXPECT_EQ(laterCalls, 0);
}
