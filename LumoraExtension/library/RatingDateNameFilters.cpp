/*
 * Implements three browser filters, by star rating, by creation date and by file name, each taking
 * a set of asset identifiers and giving back those that pass. The rating filter supplies database
 * query strings and combines their results as sets; the other two test the assets themselves.
 * Their settings are plain fields that are archived, copied and reset along with the base class
 * part, so a new field has to be added to the decode, encode, copy and reset methods alike.
 */
#include "LumoraExtension/library/RatingDateNameFilters.h"

#include "LumoraExtension/foundation/FilesAndPlaces.h"
#include "LumoraExtension/library/PHMetadataDBManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSLog.h"

#include <QFileInfo>
#include <QTimeZone>

namespace {

// These keys name the values inside archived filters. Changing one makes the matching setting in
// filters already saved unreadable.
const QString kOperatorKey = QStringLiteral("Rating Filter Operator");
const QString kRatingKey = QStringLiteral("Rating Filter Rating");
const QString kFromKey = QStringLiteral("Date Filter From Date As Time Interval");
const QString kToKey = QStringLiteral("Date Filter To Date As Time Interval");
const QString kContainerStartKey = QStringLiteral("Date Filter Container Start Date As Time Interval");
const QString kContainerEndKey = QStringLiteral("Date Filter Container End Date As Time Interval");
const QString kComparisonKey = QStringLiteral("File Name Filter Operation");
const QString kPatternKey = QStringLiteral("File Name Filter File Pattern");
const QString kLeafKey = QStringLiteral("File Name Filter Limit to Leaf");

// Intervals count from the start of 2001 in UTC, which is 978307200000 milliseconds after the 1970
// epoch that QDateTime uses.
const qint64 kReferenceDateMs = QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();

QDateTime todayStart() { return startOfDayForDate(QDateTime::currentDateTime(), QTimeZone::systemTimeZone()); }

} // namespace

// RatingFilter --------------------------------------------------------------------------------

std::shared_ptr<RatingFilter> RatingFilter::initWithCoder(NSCoder& coder)
{
    auto filter = std::make_shared<RatingFilter>();
    filter->decodeBase(coder);
    // The operator is archived as a signed integer and not checked here. Codes above 5 are kept,
    // and the methods below treat them as matching nothing.
    filter->m_operator = quint64(coder.decodeInt64ForKey(kOperatorKey));
    filter->m_ratingToCompare = coder.decodeInt64ForKey(kRatingKey);
    return filter;
}

void RatingFilter::encodeWithCoder(NSCoder& coder) const
{
    BrowserFilter::encodeWithCoder(coder);
    coder.encodeInt64(qint64(m_operator), kOperatorKey);
    coder.encodeInt64(m_ratingToCompare, kRatingKey);
}

NSObjectPtr RatingFilter::copyObject() const
{
    auto copy = baseCopy<RatingFilter>();
    copy->m_operator = m_operator;
    copy->m_ratingToCompare = m_ratingToCompare;
    return copy;
}

QString RatingFilter::description() const
{
    return QStringLiteral("%1 operator = %2, rating = %3").arg(BrowserFilter::description()).arg(qint64(m_operator)).arg(m_ratingToCompare);
}

QString RatingFilter::localizedString() const
{
    if (!enabled())
        return {};
    return fillFormat(localizedString_("Rating Description"), {operatorString(), QString::number(m_ratingToCompare)});
}

void RatingFilter::reset()
{
    // The default reads as "at least 0": it lets unrated assets and those with stars through, but
    // not a rating of -1.
    m_operator = 3;
    m_ratingToCompare = 0;
    BrowserFilter::reset();
}

QString RatingFilter::operatorString() const
{
    // The position is the operator code and must agree with the cases in ratingPasses. The text
    // also goes into the database query, hence "<>" for unequal.
    static const char* const kStrings[] = {"<", "<=", ">", ">=", "=", "<>"};
    return m_operator <= 5 ? QString::fromLatin1(kStrings[m_operator]) : QString();
}

bool RatingFilter::ratingPasses(qint64 rating, quint64 operatorCode, qint64 compared)
{
    switch (operatorCode) {
    case 0: return rating < compared;
    case 1: return rating <= compared;
    case 2: return rating > compared;
    case 3: return rating >= compared;
    case 4: return rating == compared;
    case 5: return rating != compared;
    default: return false;
    }
}

// An unrated asset counts as 0, so "<= 2" includes it (0 <= 2) and "= 3" does not. Unknown
// operators and comparison values below -1 answer false.
bool RatingFilter::queryIncludesUnrated() const
{
    if (m_operator > 5 || m_ratingToCompare < -1)
        return false;
    return ratingPasses(0, m_operator, m_ratingToCompare);
}

QString RatingFilter::queryStringForDatabaseManager(const MetadataDBManager& manager) const
{
    if (m_operator > 5)
        return {};
    return manager.ratedQueryString(m_ratingToCompare, operatorString());
}

// Asks for the rows that carry a rating, so that processedAssetSetWithAdditionalQuerySet can take
// them away from the input and keep the unrated rest. This is needed only when 0 passes the
// filter, because an asset without a row cannot be returned by the main query. A
// PHMetadataDBManager gets no second query.
QString RatingFilter::additionalQueryStringForDatabaseManager(const MetadataDBManager& manager) const
{
    if (m_operator > 5 || !queryIncludesUnrated() || dynamic_cast<const PHMetadataDBManager*>(&manager))
        return {};
    return QStringLiteral(" %1 <> 0").arg(kRatingColumnName);
}

std::optional<IdentifierSet> RatingFilter::processedAssetSetWithIdentifierDict(const IdentifierSet& queryResult,
                                                                              const IdentifierSet&, const IdentifierDict&,
                                                                              const MetadataDBManager&) const
{
    if (m_operator > 5)
        return IdentifierSet();
    return queryResult;
}

// Combines unrated assets with the matches. Take "<= 2" and input A, B, C, with A rated 1, B rated
// 4 and C without a row: the query gives A and the additional set is A, B. Subtracting leaves C,
// and uniting gives A, C. In the reverse order A would be lost, since it is in the additional set
// too.
std::optional<IdentifierSet> RatingFilter::processedAssetSetWithAdditionalQuerySet(const IdentifierSet& queryResult,
                                                                                  const IdentifierSet& input,
                                                                                  const IdentifierSet& additional,
                                                                                  const MetadataDBManager&) const
{
    if (m_operator > 5)
        return IdentifierSet();
    IdentifierSet result = input;
    result.subtract(additional);
    result.unite(queryResult);
    return result;
}

// DateFilter ----------------------------------------------------------------------------------

double DateFilter::timeIntervalSinceReferenceDate(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch() - kReferenceDateMs) / 1000.0;
}

QDateTime DateFilter::dateWithTimeIntervalSinceReferenceDate(double interval)
{
    // The fraction survives to the millisecond and anything finer is cut off: 1.5 becomes one and
    // a half seconds past the start of 2001, in UTC.
    return QDateTime::fromMSecsSinceEpoch(kReferenceDateMs + qint64(interval * 1000.0), QTimeZone::utc());
}

DateFilter::DateFilter() : DateFilter(QDateTime(), QDateTime()) {}

// A valid date sets both the current bound and the container bound that reset returns to. An
// invalid one means the start or end of today for the current bound and leaves the container bound
// alone, so each side can be given separately.
DateFilter::DateFilter(const QDateTime& startDate, const QDateTime& endDate)
{
    const QDateTime start = todayStart();
    const QDateTime end = endOfDayForDate(start);
    if (startDate.isValid()) {
        fromDateAsTimeInterval = containerStartTimeInterval = timeIntervalSinceReferenceDate(startDate);
    } else {
        fromDateAsTimeInterval = timeIntervalSinceReferenceDate(start);
    }
    if (endDate.isValid()) {
        toDateAsTimeInterval = containerEndTimeInterval = timeIntervalSinceReferenceDate(endDate);
    } else {
        toDateAsTimeInterval = timeIntervalSinceReferenceDate(end);
    }
}

std::shared_ptr<DateFilter> DateFilter::dateFilterWithStartDate(const QDateTime& startDate, const QDateTime& endDate)
{
    return std::make_shared<DateFilter>(startDate, endDate);
}

std::shared_ptr<DateFilter> DateFilter::initWithCoder(NSCoder& coder)
{
    // The constructor first fills in today's range; the decoded values then replace all four
    // fields.
    auto filter = std::make_shared<DateFilter>();
    filter->decodeBase(coder);
    filter->fromDateAsTimeInterval = coder.decodeDoubleForKey(kFromKey);
    filter->toDateAsTimeInterval = coder.decodeDoubleForKey(kToKey);
    filter->containerStartTimeInterval = coder.decodeDoubleForKey(kContainerStartKey);
    filter->containerEndTimeInterval = coder.decodeDoubleForKey(kContainerEndKey);
    return filter;
}

void DateFilter::encodeWithCoder(NSCoder& coder) const
{
    BrowserFilter::encodeWithCoder(coder);
    coder.encodeDouble(fromDateAsTimeInterval, kFromKey);
    coder.encodeDouble(toDateAsTimeInterval, kToKey);
    coder.encodeDouble(containerStartTimeInterval, kContainerStartKey);
    coder.encodeDouble(containerEndTimeInterval, kContainerEndKey);
}

NSObjectPtr DateFilter::copyObject() const
{
    auto copy = baseCopy<DateFilter>();
    copy->fromDateAsTimeInterval = fromDateAsTimeInterval;
    copy->toDateAsTimeInterval = toDateAsTimeInterval;
    copy->containerStartTimeInterval = containerStartTimeInterval;
    copy->containerEndTimeInterval = containerEndTimeInterval;
    return copy;
}

QString DateFilter::description() const
{
    return QStringLiteral("%1 from date = %2, to date = %3")
        .arg(BrowserFilter::description(), dateWithTimeIntervalSinceReferenceDate(fromDateAsTimeInterval).toString(Qt::ISODate),
             dateWithTimeIntervalSinceReferenceDate(toDateAsTimeInterval).toString(Qt::ISODate));
}

QString DateFilter::localizedString() const { return enabled() ? localizedString_("Date range") : QString(); }

void DateFilter::reset()
{
    const QDateTime start = todayStart();
    // An interval of 0 stands for no container bound, in which case the range falls back to today.
    // The two ends are decided independently.
    fromDateAsTimeInterval = containerStartTimeInterval != 0 ? containerStartTimeInterval : timeIntervalSinceReferenceDate(start);
    toDateAsTimeInterval =
        containerEndTimeInterval != 0 ? containerEndTimeInterval : timeIntervalSinceReferenceDate(endOfDayForDate(start));
    BrowserFilter::reset();
}

// Both ends belong to the range, so an asset created exactly at toDate passes.
bool DateFilter::matchURLAsset(const PHAsset& asset, const QDateTime& fromDate, const QDateTime& toDate)
{
    const QDateTime created = asset.creationDate();
    if (!created.isValid())
        return true;
    return created >= fromDate && created <= toDate;
}

std::optional<IdentifierSet> DateFilter::processedAssetSetWithIdentifierDict(const IdentifierSet&, const IdentifierSet& input,
                                                                            const IdentifierDict& identifierDict,
                                                                            const MetadataDBManager& manager) const
{
    const QDateTime from = dateWithTimeIntervalSinceReferenceDate(fromDateAsTimeInterval);
    const QDateTime to = dateWithTimeIntervalSinceReferenceDate(toDateAsTimeInterval);
    const bool files = isFilesDatabase(manager);
    // An invalid bound has no usable millisecond value, so this branch compares the date objects
    // themselves.
    if (!from.isValid() || !to.isValid()) {
        return passingAssets(input, identifierDict, [&](const PHAsset& asset) {
            return files ? matchURLAsset(asset, from, to)
                         : (asset.creationDate().isValid() && asset.creationDate() >= from && asset.creationDate() <= to);
        });
    }
    // The bounds as instants once, and each asset's date read and converted once.
    const qint64 fromMs = from.toMSecsSinceEpoch();
    const qint64 toMs = to.toMSecsSinceEpoch();
    return passingAssetsConcurrently(input, identifierDict, [&](const PHAsset& asset) {
        // Stays empty when there is no usable date, which keeps a missing date apart from a real
        // value of 0, the 1970 epoch.
        std::optional<qint64> createdMs;
        // File assets supply milliseconds directly, which saves building a QDateTime for each of
        // them.
        if (const auto* file = asURLAsset(&asset)) {
            createdMs = file->creationDateMSecsSinceEpoch();
        } else {
            const QDateTime created = asset.creationDate();
            if (created.isValid())
                createdMs = created.toMSecsSinceEpoch();
        }
        // A library photo without a date falls outside every range; a file's passes.
        if (!createdMs)
            return files;
        return *createdMs >= fromMs && *createdMs <= toMs;
    });
}

// FileNameFilter ------------------------------------------------------------------------------

std::shared_ptr<FileNameFilter> FileNameFilter::initWithCoder(NSCoder& coder)
{
    auto filter = std::make_shared<FileNameFilter>();
    filter->decodeBase(coder);
    filter->comparison = quint64(coder.decodeInt64ForKey(kComparisonKey));
    filter->filePattern = coder.decodeStringForKey(kPatternKey);
    if (filter->filePattern.isNull())
        filter->filePattern = QStringLiteral("");
    filter->limitToLeafName = coder.decodeBoolForKey(kLeafKey);
    return filter;
}

void FileNameFilter::encodeWithCoder(NSCoder& coder) const
{
    BrowserFilter::encodeWithCoder(coder);
    coder.encodeInt64(qint64(comparison), kComparisonKey);
    coder.encodeObject(QVariant(filePattern), kPatternKey);
    coder.encodeBool(limitToLeafName, kLeafKey);
}

NSObjectPtr FileNameFilter::copyObject() const
{
    auto copy = baseCopy<FileNameFilter>();
    copy->comparison = comparison;
    // Builds the string from its characters, so the copy has a buffer of its own instead of
    // sharing the original's.
    copy->filePattern = QString(filePattern.constData(), filePattern.size());
    copy->limitToLeafName = limitToLeafName;
    return copy;
}

QString FileNameFilter::description() const
{
    return QStringLiteral("%1 comparison = %2, file name = %3, limit = %4")
        .arg(BrowserFilter::description())
        .arg(qint64(comparison))
        .arg(filePattern, limitToLeafName ? QStringLiteral("YES") : QStringLiteral("NO"));
}

QString FileNameFilter::localizedString() const
{
    // An empty pattern lets every file through in matchURLAsset, so there is no restriction to
    // describe.
    if (!enabled() || filePattern.isEmpty())
        return {};
    return localizedString_(limitToLeafName ? "File Name" : "Full Path");
}

void FileNameFilter::reset()
{
    // Code 99 is the "contains" comparison in matchURLAsset.
    comparison = 99;
    filePattern = QStringLiteral("");
    limitToLeafName = false;
    BrowserFilter::reset();
}

bool FileNameFilter::matchURLAsset(const PHURLAsset& asset) const
{
    const QString path = asset.localFilePath();
    // The view points into path, which must therefore stay alive as a local. For "/a/b/c.raw" the
    // last slash is at 4, so the leaf starts at 5 and is "c.raw". Without a slash, lastIndexOf
    // gives -1 and the slice from 0 is the whole path.
    const QStringView subject = limitToLeafName ? QStringView(path).sliced(path.lastIndexOf(QLatin1Char('/')) + 1) : path;
    // Comes before the switch, so an empty pattern passes even with an unequal or unknown
    // comparison. The comparisons below ignore case.
    if (filePattern.isEmpty())
        return true;
    switch (comparison) {
    case 4: return subject.compare(filePattern, Qt::CaseInsensitive) == 0;
    case 5: return subject.compare(filePattern, Qt::CaseInsensitive) != 0;
    case 8: return subject.startsWith(filePattern, Qt::CaseInsensitive);
    case 9: return subject.endsWith(filePattern, Qt::CaseInsensitive);
    case 99: return subject.contains(filePattern, Qt::CaseInsensitive);
    default:
        NSLog(QStringLiteral("not found (%1, contains = %2)").arg(qint64(comparison)).arg(99));
        return false;
    }
}

std::optional<IdentifierSet> FileNameFilter::processedAssetSetWithIdentifierDict(const IdentifierSet&,
                                                                                const IdentifierSet& input,
                                                                                const IdentifierDict& identifierDict,
                                                                                const MetadataDBManager& manager) const
{
    // Only a files database has paths to compare; with another one nothing passes, whatever the
    // pattern.
    if (!isFilesDatabase(manager))
        return IdentifierSet();
    const auto test = [this](const PHAsset& asset) {
        const auto* file = asURLAsset(&asset);
        return file && matchURLAsset(*file);
    };
    // An unknown comparison logs for every asset: those lines stay in order, on one thread.
    const bool known = comparison == 4 || comparison == 5 || comparison == 8 || comparison == 9 || comparison == 99;
    // The codes in known repeat the cases of matchURLAsset. A comparison added there must be added
    // here as well, or it is tested without concurrency. The test runs on several threads at once,
    // so it may only read the filter's fields.
    return known ? passingAssetsConcurrently(input, identifierDict, test) : passingAssets(input, identifierDict, test);
}
