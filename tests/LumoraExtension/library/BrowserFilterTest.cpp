#include "MetadataStoreFixture.h"

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/BrowserFilter.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "platform/foundation/NSKeyedUnarchiver.h"

#include <QTimeZone>

using namespace lumora::test;

namespace {

BrowserFilterPtr roundTrip(const BrowserFilterPtr& filter, QByteArray* archive = nullptr)
{
    ensureBrowserFiltersRegistered();
    NSError error;
    const QByteArray data = NSKeyedArchiver::archivedDataWithRootObject(filter, true, &error);
    if (archive)
        *archive = data;
    return NSKeyedUnarchiver::unarchivedObjectOfClass<BrowserFilter>(data, &error);
}

// Stands for a configuration written with a file type beyond 32 bits.
class HugeFileType : public FileTypeFilter {
    LM_OBJECT(HugeFileType)
public:
    void encodeWithCoder(NSCoder& coder) const override
    {
        coder.encodeBool(true, QStringLiteral("Browser Filter Enabled"));
        coder.encodeInt64(qint64(1) << 40 | 1, QStringLiteral("File Type Filter RAWs"));
    }
};

template <typename T>
std::shared_ptr<T> enabled(std::shared_ptr<T> filter)
{
    filter->setEnabled(true);
    return filter;
}

} // namespace

// Every class keeps its archive name and keys, decodes to equal fields, and copies apart.
TEST(BrowserFilterCoding, RoundTripKeysAndIndependentCopies)
{
    auto flag = std::make_shared<FlagFilter>();
    flag->setFlagOn(false);
    auto adjusted = std::make_shared<AdjustmentFilter>();
    auto type = std::make_shared<FileTypeFilter>();
    type->setFileType(2);
    auto favorite = std::make_shared<FavoriteFilter>();
    favorite->setFavorited(true);
    auto location = std::make_shared<LocationFilter>();
    location->setHasLocationData(true);
    auto tag = std::make_shared<TagFilter>();
    tag->setTagName(QStringLiteral("Work"));
    auto rating = std::make_shared<RatingFilter>();
    rating->setOperatorCode(5);
    rating->setRatingToCompare(-1);
    auto date = DateFilter::dateFilterWithStartDate(QDateTime::fromSecsSinceEpoch(1'600'000'000),
                                                    QDateTime::fromSecsSinceEpoch(1'700'000'000));
    auto name = std::make_shared<FileNameFilter>();
    name->comparison = 9;
    name->filePattern = QStringLiteral("jpg");
    name->limitToLeafName = true;

    const struct {
        BrowserFilterPtr filter;
        QStringList keys;
    } cases[] = {
        {flag, {"Flag Filter Flag On"}},
        {adjusted, {"Adjusted Filter"}},
        {type, {"File Type Filter RAWs"}},
        {favorite, {"Favorite Filter"}},
        {location, {"Location Filter Has Location Data"}},
        {tag, {"Tag Filter Tag Name"}},
        {rating, {"Rating Filter Operator", "Rating Filter Rating"}},
        {date, {"Date Filter From Date As Time Interval", "Date Filter To Date As Time Interval",
                "Date Filter Container Start Date As Time Interval", "Date Filter Container End Date As Time Interval"}},
        {name, {"File Name Filter Operation", "File Name Filter File Pattern", "File Name Filter Limit to Leaf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter->className().toStdString());
        c.filter->setEnabled(true);
        QByteArray archive;
        const auto back = roundTrip(c.filter, &archive);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->className(), c.filter->className());
        EXPECT_TRUE(archive.contains(c.filter->className().toUtf8()));
        EXPECT_TRUE(archive.contains("Browser Filter Enabled"));
        for (const QString& key : c.keys)
            EXPECT_TRUE(archive.contains(key.toUtf8())) << key.toStdString();
        EXPECT_EQ(back->description().section(QLatin1Char('>'), 1), c.filter->description().section(QLatin1Char('>'), 1));
        // A copy is its own value.
        auto copy = copyOf(c.filter);
        ASSERT_TRUE(copy);
        copy->reset();
        EXPECT_TRUE(c.filter->enabled());
        EXPECT_EQ(roundTrip(c.filter)->description().section(QLatin1Char('>'), 1),
                  c.filter->description().section(QLatin1Char('>'), 1));
    }
    EXPECT_EQ(std::dynamic_pointer_cast<FileNameFilter>(roundTrip(name))->filePattern, QStringLiteral("jpg"));
    EXPECT_EQ(std::dynamic_pointer_cast<RatingFilter>(roundTrip(rating))->operatorCode(), 5u);
    EXPECT_TRUE(BrowserFilter::filterArrayIsNOP({}));
    EXPECT_FALSE(BrowserFilter::filterArrayIsNOP({std::make_shared<FlagFilter>(), flag}));
    EXPECT_TRUE(FlagFilter().flagOn());
    FlagFilter reset;
    reset.reset();
    EXPECT_FALSE(reset.flagOn());
    EXPECT_EQ(FlagFilter().localizedString(), QString());
}

// The texts the status bar shows after "hidden by filter:" read as words, never as their keys.
TEST(BrowserFilterTexts, FormatsAreFilledFromTheStringTable)
{
    auto rating = enabled(std::make_shared<RatingFilter>());
    rating->setOperatorCode(3);
    rating->setRatingToCompare(4);
    auto tag = enabled(std::make_shared<TagFilter>());
    tag->setTagName(QStringLiteral("Holiday"));
    const struct {
        const char* name;
        BrowserFilterPtr filter;
        QStringList parts;
    } cases[] = {
        {"rating", rating, {QStringLiteral(">="), QStringLiteral("4")}},
        {"tag", tag, {QStringLiteral("Holiday")}},
    };
    for (const auto& c : cases) {
        const QString text = c.filter->localizedString();
        EXPECT_FALSE(text.contains(QStringLiteral("Description"))) << c.name << ": " << qPrintable(text);
        EXPECT_FALSE(text.contains(QLatin1Char('%'))) << c.name << ": " << qPrintable(text);
        for (const QString& part : c.parts)
            EXPECT_TRUE(text.contains(part)) << c.name << ": " << qPrintable(text);
    }
}

TEST(BrowserFilterCoding, HostileArchives)
{
    ensureBrowserFiltersRegistered();
    QByteArray archive;
    roundTrip(enabled(std::make_shared<FlagFilter>()), &archive);
    archive.replace("FlagFilter", "FlagFiltex");
    NSError error;
    EXPECT_FALSE(NSKeyedUnarchiver::unarchivedObjectOfClass<BrowserFilter>(archive, &error));

    NSKeyedArchiver archiver(true);
    archiver.setClassName(QStringLiteral("FileTypeFilter"), QStringLiteral("HugeFileType"));
    archiver.encodeObject(variantFromObject(std::make_shared<HugeFileType>()), QStringLiteral("root"));
    const auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass<BrowserFilter>(archiver.encodedData(), &error);
    // Refused or kept as a code without meaning; either way nothing breaks.
    if (auto type = std::dynamic_pointer_cast<FileTypeFilter>(decoded)) {
        EXPECT_EQ(FileTypeFilter::fileTypeString(type->fileType()), QString());
    }
}

using FileFilters = MetadataStoreTest;

// The rating, date and name examples over files with and without rows.
TEST_F(FileFilters, RatingDateAndNameExamples)
{
    auto store = manager();
    const auto files = store->fbMetadataManager();
    struct File {
        const char* name;
        qint64 rating; // 99: no row
    };
    const File list[] = {{"rejected.jpg", -1}, {"one.jpg", 1}, {"two.jpg", 2}, {"zero.jpg", 0}, {"norow.jpg", 99},
                         {"three.jpg", 3}, {"five.jpg", 5}};
    QStringList ids;
    IdentifierDict dict;
    QHash<QString, QString> byName;
    for (const File& f : list) {
        const auto asset = fileAsset(QString::fromLatin1(f.name));
        if (f.rating != 99) {
            auto entry = files->metadataForAsset(asset);
            entry->setRating(f.rating);
            ASSERT_TRUE(files->updateMetadataCacheEntry(entry));
        }
        const QString id = identifierForAsset(asset);
        ids.append(id);
        dict.insert(id, asset);
        byName.insert(id, QString::fromLatin1(f.name));
    }
    const auto names = [&](const std::optional<QSet<QString>>& result) {
        QStringList out;
        for (const QString& id : result.value_or(QSet<QString>()))
            out.append(byName.value(id));
        out.sort();
        return out.join(QLatin1Char(' '));
    };
    const struct {
        quint64 op;
        qint64 value;
        const char* expected;
    } ratings[] = {
        {0, 3, "norow.jpg one.jpg rejected.jpg two.jpg zero.jpg"},
        {4, 0, "norow.jpg zero.jpg"},
        {2, 0, "five.jpg one.jpg three.jpg two.jpg"},
        {5, 3, "five.jpg norow.jpg one.jpg rejected.jpg two.jpg zero.jpg"},
        {3, 0, "five.jpg norow.jpg one.jpg three.jpg two.jpg zero.jpg"}, // the new filter: all but rejected
        {99, 3, ""},
    };
    for (const auto& r : ratings) {
        auto filter = enabled(std::make_shared<RatingFilter>());
        filter->setOperatorCode(r.op);
        filter->setRatingToCompare(r.value);
        EXPECT_EQ(names(store->matchAssetIdentifiersNow(ids, dict, files, {filter}, false)).toStdString(), r.expected)
            << "operator " << r.op << " value " << r.value;
    }

    const struct {
        quint64 comparison;
        const char* pattern;
        bool leaf;
        const char* expected;
    } patterns[] = {
        {9, "O.JPG", true, "two.jpg zero.jpg"},
        {8, "t", true, "three.jpg two.jpg"},
        {8, "t", false, ""},
        {4, "FIVE.JPG", true, "five.jpg"},
        {99, "", true, "five.jpg norow.jpg one.jpg rejected.jpg three.jpg two.jpg zero.jpg"},
        {42, "x", true, ""},
    };
    for (const auto& p : patterns) {
        auto filter = enabled(std::make_shared<FileNameFilter>());
        filter->comparison = p.comparison;
        filter->filePattern = QString::fromLatin1(p.pattern);
        filter->limitToLeafName = p.leaf;
        EXPECT_EQ(names(store->matchAssetIdentifiersNow(ids, dict, files, {filter}, false)).toStdString(), p.expected)
            << p.comparison << " " << p.pattern;
    }

    // Creation dates: the range ends are inclusive.
    const QDateTime start(QDate(2024, 5, 1), QTime(0, 0), QTimeZone::utc());
    const QDateTime end(QDate(2024, 5, 31), QTime(23, 59, 59), QTimeZone::utc());
    int index = 0;
    for (const QString& id : ids) {
        auto* file = dynamic_cast<PHURLAsset*>(dict.value(id).get());
        file->setCreationDate(index == 0 ? start : index == 1 ? end : start.addDays(-index));
        ++index;
    }
    auto dates = enabled(DateFilter::dateFilterWithStartDate(start, end));
    EXPECT_EQ(names(store->matchAssetIdentifiersNow(ids, dict, files, {dates}, false)), QStringLiteral("one.jpg rejected.jpg"));
    dates->fromDateAsTimeInterval = 0;
    dates->reset();
    EXPECT_EQ(dates->fromDateAsTimeInterval, DateFilter::timeIntervalSinceReferenceDate(start));

    // Together, in any order: all must pass, or any may; the rating filters take both the
    // plain and the unrated-row (additional statement) road.
    const auto rating = [](quint64 op, qint64 value) {
        auto filter = enabled(std::make_shared<RatingFilter>());
        filter->setOperatorCode(op);
        filter->setRatingToCompare(value);
        return filter;
    };
    auto withE = enabled(std::make_shared<FileNameFilter>());
    withE->comparison = 99;
    withE->filePattern = QStringLiteral("e");
    withE->limitToLeafName = true;
    const std::shared_ptr<BrowserFilter> atLeastZero = rating(3, 0), notThree = rating(5, 3), aboveZero = rating(2, 0);
    const std::shared_ptr<BrowserFilter> may = enabled(DateFilter::dateFilterWithStartDate(start, end));
    const struct {
        BrowserFilterList filters;
        bool any;
        const char* expected;
    } combined[] = {
        {{atLeastZero, may, withE}, false, "one.jpg"},
        {{withE, may, atLeastZero}, false, "one.jpg"},
        {{may, withE, notThree}, false, "one.jpg rejected.jpg"},
        {{notThree, withE, may}, false, "one.jpg rejected.jpg"},
        {{aboveZero, withE}, false, "five.jpg one.jpg three.jpg"},
        {{withE, aboveZero, may}, true, "five.jpg one.jpg rejected.jpg three.jpg two.jpg zero.jpg"},
    };
    for (const auto& c : combined)
        EXPECT_EQ(names(store->matchAssetIdentifiersNow(ids, dict, files, c.filters, c.any)).toStdString(), c.expected)
            << c.expected;
    EXPECT_TRUE(m_alerts->messages.isEmpty());
}

// A folder large enough to be matched and tested on several threads answers as each file
// would alone: every row and every asset is looked at once, none lost or doubled.
TEST_F(FileFilters, LargeFolderMatchesEachFileAlone)
{
    auto store = manager();
    const auto files = store->fbMetadataManager();
    constexpr int kCount = 10000;
    const QDateTime first(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());
    const auto ratingOf = [](int i) { return qint64(i % 7 - 1); };
    const auto hasRow = [](int i) { return i % 10 != 0; };
    AssetList assets;
    QList<MetadataCacheEntryPtr> entries;
    for (int i = 0; i < kCount; ++i) {
        auto asset = fileAsset(QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0')));
        asset->setCreationDate(first.addSecs(qint64(i) * 3600));
        if (hasRow(i)) {
            auto entry = files->metadataForAsset(asset);
            entry->setRating(ratingOf(i));
            entries.append(entry);
        }
        assets.append(asset);
    }
    ASSERT_TRUE(files->updateMetadataCacheEntries(entries));
    const auto dict = AssetMetadataManager::identifierDictForAssets(assets);
    ASSERT_EQ(dict.size(), kCount);
    const QStringList ids = dict.keys();

    auto dates = enabled(DateFilter::dateFilterWithStartDate(first.addSecs(1000 * 3600), first.addSecs(8000 * 3600)));
    auto name = enabled(std::make_shared<FileNameFilter>());
    name->comparison = 9;
    name->filePattern = QStringLiteral("3.JPG");
    name->limitToLeafName = true;
    // At least 2 (rows only), and below 2 (which takes the unrated files in as well).
    for (const auto& [op, value] : {std::pair<quint64, qint64>{3, 2}, {0, 2}}) {
        auto rating = enabled(std::make_shared<RatingFilter>());
        rating->setOperatorCode(op);
        rating->setRatingToCompare(value);
        QSet<QString> expectRating, expectAll;
        for (int i = 0; i < kCount; ++i) {
            const QString id = identifierForAsset(assets.at(i));
            if (!RatingFilter::ratingPasses(hasRow(i) ? ratingOf(i) : 0, op, value))
                continue;
            expectRating.insert(id);
            if (i >= 1000 && i <= 8000 && i % 10 == 3)
                expectAll.insert(id);
        }
        EXPECT_EQ(store->matchAssetIdentifiersNow(ids, dict, files, {rating}, false), expectRating) << op;
        EXPECT_EQ(store->matchAssetIdentifiersNow(ids, dict, files, {rating, dates, name}, false), expectAll) << op;
        EXPECT_EQ(store->matchAssetIdentifiersNow(ids, dict, files, {name, dates, rating}, false), expectAll) << op;
        EXPECT_EQ(store->matchAssetIdentifiersNow(ids, dict, files, {dates, rating, name}, false), expectAll) << op;
    }
    EXPECT_TRUE(m_alerts->messages.isEmpty());
}

TEST(DateFilterRange, WithoutDatesCoversToday)
{
    const DateFilter filter{QDateTime(), QDateTime()};
    EXPECT_DOUBLE_EQ(filter.toDateAsTimeInterval - filter.fromDateAsTimeInterval, 86399.0);
    const QDateTime from = DateFilter::dateWithTimeIntervalSinceReferenceDate(filter.fromDateAsTimeInterval).toLocalTime();
    EXPECT_EQ(from.time(), QTime(0, 0));
    EXPECT_EQ(from.date(), QDate::currentDate());
    EXPECT_EQ(filter.containerStartTimeInterval, 0);
}
