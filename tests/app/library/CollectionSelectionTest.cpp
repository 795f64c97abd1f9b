/*
 * Checks how a selection survives keyed archiving: which values are written, what comes back, and
 * how values of the wrong type are refused. The tests share archive() and decode() as their round
 * trip, and HostileSelection writes a single chosen key under the real class name to reach states
 * that a real selection would not write. The sort order is also tied to a user default that
 * outlives a single object, so the fixture clears it before and after a test.
 */
#include "app/library/CollectionSelection.h"

#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSIndexPathObject.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/PropertyList.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

class CollectionSelectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureCollectionSelectionRegistered();
        // Decoding an archive that holds a sort order writes this default, and a new selection
        // reads it. A leftover value would change the 0 that a fresh selection is expected to
        // start with.
        defaults().removeObjectForKey(kSortOrderDefaultKey);
    }
    void TearDown() override { defaults().removeObjectForKey(kSortOrderDefaultKey); }
    static NSUserDefaults& defaults() { return NSUserDefaults::standardUserDefaults(); }

    // Archives a copy, because the archiver takes a shared pointer while the tests keep their
    // selections on the stack. No error is asked for, so a failure can be seen only in the data
    // returned.
    static QByteArray archive(const CollectionSelection& selection)
    {
        return NSKeyedArchiver::archivedDataWithRootObject(std::make_shared<CollectionSelection>(selection), true, nullptr);
    }
    // Gives null when decoding fails; pass an error to learn the reason.
    static std::shared_ptr<CollectionSelection> decode(const QByteArray& data, NSError* error = nullptr)
    {
        return NSKeyedUnarchiver::unarchivedObjectOfClass<CollectionSelection>(data, error);
    }
};

// An archive written by hand: what a damaged or hostile window configuration may hold.
class HostileSelection : public NSObject, public NSSecureCoding {
public:
    // Claims the name of the real class, so that the decoder builds a CollectionSelection from
    // whatever this object wrote.
    static QString staticClassName() { return QStringLiteral("CollectionSelection"); }
    QString className() const override { return staticClassName(); }
    // Key and value of the one entry that is written; the other keys of a selection are absent
    // from such an archive.
    QString key;
    QVariant value;
    void encodeWithCoder(NSCoder& coder) const override { coder.encodeObject(value, key); }
};

} // namespace

TEST_F(CollectionSelectionTest, RoundTripsItsSixKeys)
{
    CollectionSelection selection;
    selection.setSelectionIdentifier("/Users/me/Pictures/Trip");
    selection.setPrimarySelection(NSIndexPath{0, 4});
    selection.setSelectionArray(QList<NSIndexPath>{{0, 1}, {0, 4}, {0, 9}});
    selection.setSortOrder(2);
    selection.setFiltersOn(true);
    selection.setFilterAny(true);
    auto rating = std::make_shared<RatingFilter>();
    rating->setEnabled(true);
    rating->setRatingToCompare(3);
    auto flag = std::make_shared<FlagFilter>();
    // The flag filter is left as constructed and narrows nothing by itself. It still comes back at
    // index 1, because the enabled rating filter beside it keeps the array from being dropped.
    selection.setFilters(std::make_shared<CollectionSelection::FilterArray>(CollectionSelection::FilterArray{rating, flag}));

    const QByteArray data = archive(selection);
    ASSERT_FALSE(data.isEmpty());
    // The names are searched for as raw bytes, which pins the written format: a value archived
    // under one key would not be found again if the key were renamed.
    for (const char* text : {"CollectionSelection", "partial path", "primary selection", "selection array", "sort order",
                             "filtersOn", "browserFilters", "RatingFilter", "FlagFilter", "NSIndexPath"})
        EXPECT_TRUE(data.contains(text)) << text;
    EXPECT_FALSE(data.contains("filterAny"));

    NSError error;
    const auto decoded = decode(data, &error);
    ASSERT_TRUE(decoded) << qPrintable(error.localizedDescription());
    EXPECT_EQ(decoded->selectionIdentifier(), "/Users/me/Pictures/Trip");
    EXPECT_EQ(decoded->primarySelection(), (NSIndexPath{0, 4}));
    EXPECT_EQ(decoded->selectionArray(), (QList<NSIndexPath>{{0, 1}, {0, 4}, {0, 9}}));
    EXPECT_EQ(decoded->sortOrder(), 2);
    EXPECT_TRUE(decoded->filtersOn());
    EXPECT_FALSE(decoded->filterAny()) << "never archived";
    ASSERT_TRUE(decoded->filters());
    ASSERT_EQ(decoded->filters()->size(), 2);
    const auto decodedRating = std::dynamic_pointer_cast<RatingFilter>(decoded->filters()->at(0));
    ASSERT_TRUE(decodedRating);
    EXPECT_EQ(decodedRating->ratingToCompare(), 3);
    EXPECT_TRUE(std::dynamic_pointer_cast<FlagFilter>(decoded->filters()->at(1)));
    // The description gives only the last index of the path {0, 4} and shows the flag as 1.
    EXPECT_TRUE(decoded->description().contains("sortOrder = 2, primarySelection = 4, filtersOn = 1"));

    // Nothing set: everything comes back none.
    const auto bare = decode(archive(CollectionSelection()));
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->selectionIdentifier().isNull());
    EXPECT_FALSE(bare->primarySelection() || bare->selectionArray() || bare->filters());
    EXPECT_TRUE(bare->description().endsWith("primarySelection = nil, no filters"));
}

TEST_F(CollectionSelectionTest, SortOrderDefaultKey)
{
    EXPECT_EQ(CollectionSelection().sortOrder(), 0) << "unset";
    defaults().setInteger(1, kSortOrderDefaultKey);
    EXPECT_EQ(CollectionSelection().sortOrder(), 1);

    // Without "sort order" the default is taken and left alone.
    HostileSelection noSortOrder;
    noSortOrder.key = "partial path";
    noSortOrder.value = QStringLiteral("/x");
    registerCodingClass<CollectionSelection>();
    const auto withoutKey = decode(NSKeyedArchiver::archivedDataWithRootObject(std::make_shared<HostileSelection>(noSortOrder), true, nullptr));
    ASSERT_TRUE(withoutKey);
    EXPECT_EQ(withoutKey->sortOrder(), 1);
    EXPECT_EQ(defaults().integerForKey(kSortOrderDefaultKey), 1);

    // With it, the value decoded becomes the default of later containers.
    CollectionSelection two;
    two.setSortOrder(2);
    // Set back to 0 after the sort order of 2 was assigned, so the 2 expected below cannot be left
    // over from setSortOrder().
    defaults().setInteger(0, kSortOrderDefaultKey);
    const auto decoded = decode(archive(two));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->sortOrder(), 2);
    EXPECT_EQ(defaults().integerForKey(kSortOrderDefaultKey), 2);
    EXPECT_EQ(CollectionSelection().sortOrder(), 2);
}

TEST_F(CollectionSelectionTest, NoOpFiltersDecodeToNoneAndCopiesShareTheArray)
{
    CollectionSelection selection;
    // Both filters keep the state they are constructed in, where they narrow nothing.
    selection.setFilters(std::make_shared<CollectionSelection::FilterArray>(
        CollectionSelection::FilterArray{std::make_shared<RatingFilter>(), std::make_shared<FlagFilter>()}));
    const auto decoded = decode(archive(selection));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->filters()) << "filters that all do nothing are none";

    // Three cases are told apart: no array stays none, an array of idle filters becomes none, and
    // an array without filters stays an empty array. The last needs care, because the statement
    // that all filters are idle is also true of an empty list.
    selection.setFilters(std::make_shared<CollectionSelection::FilterArray>());
    const auto empty = decode(archive(selection));
    ASSERT_TRUE(empty && empty->filters());
    EXPECT_TRUE(empty->filters()->isEmpty()) << "an empty array is kept";

    selection.setFilterAny(true);
    selection.setSelectionArray(QList<NSIndexPath>{{0, 2}});
    const auto copy = std::static_pointer_cast<CollectionSelection>(selection.copyObject());
    // Compares pointers, not contents: a filter changed through one selection is changed for the
    // other as well.
    EXPECT_EQ(copy->filters(), selection.filters()) << "the very same array";
    // The flag was set to true above; as with archiving, it does not travel with the copy.
    EXPECT_FALSE(copy->filterAny());
    EXPECT_EQ(copy->selectionArray(), selection.selectionArray());
    selection.setSelectionArray(QList<NSIndexPath>{{0, 3}});
    EXPECT_EQ(copy->selectionArray(), (QList<NSIndexPath>{{0, 2}})) << "its own array of the same paths";
}

TEST_F(CollectionSelectionTest, HostileArchivesFailSecureDecoding)
{
    // Well-formed values of the wrong type under real keys. A string such as 0-4 is not taken for
    // an index path, and a list is judged by its elements too: a list of strings is no selection
    // array, and a list of index paths holds no filters.
    const struct {
        const char* key;
        QVariant value;
    } cases[] = {
        {"partial path", QVariant(QDateTime::currentDateTimeUtc())},
        {"primary selection", QVariant(QStringLiteral("0-4"))},
        {"selection array", QVariant(QVariantList{QVariant(QStringLiteral("not a path"))})},
        {"selection array", variantFromObject(std::make_shared<RatingFilter>())},
        {"browserFilters", QVariant(QVariantList{variantFromObject(std::make_shared<NSIndexPathObject>(NSIndexPath{0, 1}))})},
        {"browserFilters", variantFromObject(std::make_shared<CollectionSelection>())},
    };
    for (const auto& c : cases) {
        HostileSelection hostile;
        hostile.key = QString::fromLatin1(c.key);
        hostile.value = c.value;
        // Secure coding is not demanded on the writing side, so the wrong types get into the
        // archive and the refusal is left to decode().
        const QByteArray data = NSKeyedArchiver::archivedDataWithRootObject(std::make_shared<HostileSelection>(hostile), false, nullptr);
        ASSERT_FALSE(data.isEmpty()) << c.key;
        NSError error;
        EXPECT_FALSE(decode(data, &error)) << c.key;
        EXPECT_FALSE(error.isNull()) << c.key;
    }
    // Bytes that are no archive at all.
    NSError error;
    // Starts like a binary property list but has no valid body, so a check of the first bytes
    // alone would not be enough.
    EXPECT_FALSE(decode(QByteArray("bplist00 broken"), &error));
    EXPECT_FALSE(error.isNull());
}
