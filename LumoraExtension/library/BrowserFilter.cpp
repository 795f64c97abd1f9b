/*
 * Turns the browser's filter choices into sets of asset identifiers that pass. A filter first
 * supplies a query string taken from the database manager, then receives the query's result, the
 * input set and a dictionary from identifier to asset, and returns the passing set. Some filters
 * use the query result or its complement, while others ignore it and ask the asset objects; for
 * file type, favorite and location the kind of manager decides the path. Filters also save and
 * restore themselves under fixed keys, through classes registered by the function at the end.
 */
#include "LumoraExtension/library/BrowserFilter.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/RatingDateNameFilters.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// These strings are part of the saved format: encoding and decoding meet through them, so with a
// changed key the value in an older archive is no longer found. kFileTypeKey holds the whole type
// code, not a yes or no.
const QString kEnabledKey = QStringLiteral("Browser Filter Enabled");
const QString kFlagOnKey = QStringLiteral("Flag Filter Flag On");
const QString kAdjustedKey = QStringLiteral("Adjusted Filter");
const QString kFileTypeKey = QStringLiteral("File Type Filter RAWs");
const QString kFavoriteKey = QStringLiteral("Favorite Filter");
const QString kLocationKey = QStringLiteral("Location Filter Has Location Data");
const QString kTagNameKey = QStringLiteral("Tag Filter Tag Name");

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

QString boolString(bool value) { return value ? QStringLiteral("YES") : QStringLiteral("NO"); }

} // namespace

// BrowserFilter -------------------------------------------------------------------------------

std::shared_ptr<BrowserFilter> BrowserFilter::initWithCoder(NSCoder& coder)
{
    auto filter = std::make_shared<BrowserFilter>();
    filter->decodeBase(coder);
    return filter;
}

// Separate from initWithCoder() because that function creates a plain BrowserFilter: a subclass
// makes an object of its own type and then calls this for the shared enabled flag.
void BrowserFilter::decodeBase(NSCoder& coder) { m_enabled = coder.decodeBoolForKey(kEnabledKey); }

void BrowserFilter::encodeWithCoder(NSCoder& coder) const { coder.encodeBool(m_enabled, kEnabledKey); }

// A subclass with a field of its own overrides this and sets that field on the copy after
// baseCopy(), as the filters below do; a new field needs the same line.
NSObjectPtr BrowserFilter::copyObject() const { return baseCopy<BrowserFilter>(); }

QString BrowserFilter::description() const
{
    return QString::asprintf("%s <%p> enabled = %s", qPrintable(className()), static_cast<const void*>(this), yesNo(m_enabled));
}

QString BrowserFilter::queryStringForDatabaseManager(const MetadataDBManager&) const { return {}; }

QString BrowserFilter::additionalQueryStringForDatabaseManager(const MetadataDBManager&) const { return {}; }

std::optional<IdentifierSet> BrowserFilter::processedAssetSetWithAdditionalQuerySet(const IdentifierSet&, const IdentifierSet&,
                                                                                   const IdentifierSet&,
                                                                                   const MetadataDBManager&) const
{
    // No value means that no set was worked out here, which differs from an empty set, where no
    // asset passes.
    return std::nullopt;
}

std::optional<IdentifierSet> BrowserFilter::processedAssetSetWithIdentifierDict(const IdentifierSet&, const IdentifierSet&,
                                                                               const IdentifierDict&,
                                                                               const MetadataDBManager&) const
{
    return std::nullopt;
}

// The query finds the assets that have the property, so the opposite choice is a subtraction. With
// input {a, b, c} and query result {b}, true gives {b} and false gives {a, c}. For true the query
// result comes back as it is, without being cut down to the input.
IdentifierSet BrowserFilter::processedAssetSetForBoolean(const IdentifierSet& queryResult, const IdentifierSet& input, bool value)
{
    if (value)
        return queryResult;
    IdentifierSet result = input;
    result.subtract(queryResult);
    return result;
}

// Null entries are ignored, so an empty list or a list of nulls counts as having no effect.
bool BrowserFilter::filterArrayIsNOP(const QList<std::shared_ptr<BrowserFilter>>& filters)
{
    for (const auto& filter : filters)
        if (filter && !filter->filterIsNOP())
            return false;
    return true;
}

QString BrowserFilter::localizedString_(const char* key) { return ::localizedString(QString::fromUtf8(key)); }

// Fills the placeholders in one pass from left to right: "%@ of %ld" with "3" and "10" becomes "3
// of 10". Inserted text is not scanned again, so a tag name that contains "%@" comes out
// unchanged.
QString BrowserFilter::fillFormat(const QString& format, const QStringList& arguments)
{
    QString result;
    int next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) == QLatin1Char('%')) {
            if (format.mid(i, 2) == QLatin1String("%@")) {
                // value() gives an empty string past the end of the list, so a placeholder without
                // an argument disappears instead of reading out of range.
                result += arguments.value(next++);
                // Together with the loop's own step this skips both characters of the placeholder;
                // the three-character form below adds 2 for the same reason.
                i += 1;
                continue;
            }
            if (format.mid(i, 3) == QLatin1String("%ld")) {
                result += arguments.value(next++);
                i += 2;
                continue;
            }
        }
        // A percent sign that starts neither placeholder is ordinary text, so "100%" stays whole.
        result += format.at(i);
    }
    return result;
}

// An identifier that is missing from the dictionary, or maps to null, is dropped without calling
// the test. It therefore fails a negative choice such as "Not Favorite" as well as the positive
// one.
IdentifierSet BrowserFilter::passingAssets(const IdentifierSet& input, const IdentifierDict& identifierDict,
                                           const std::function<bool(const PHAsset&)>& test)
{
    IdentifierSet result;
    result.reserve(input.size());
    for (const QString& identifier : input) {
        // Looked up in place: copying the pointer out would touch its count for every asset.
        const auto found = identifierDict.constFind(identifier);
        if (found != identifierDict.cend() && *found && test(**found))
            result.insert(identifier);
    }
    return result;
}

// Gives the same set as passingAssets(), but calls the test from several threads at once for large
// inputs, so the test must not change shared state without its own protection.
IdentifierSet BrowserFilter::passingAssetsConcurrently(const IdentifierSet& input, const IdentifierDict& identifierDict,
                                                       const std::function<bool(const PHAsset&)>& test)
{
    // Below a few thousand assets the threads cost more than they save.
    constexpr qsizetype kSerialBelow = 4096;
    constexpr std::size_t kRun = 512;
    if (input.size() < kSerialBelow)
        return passingAssets(input, identifierDict, test);
    // A set cannot be divided by index, so its elements are listed first. The pointers refer into
    // input, which must stay unchanged until the result is filled.
    std::vector<const QString*> identifiers;
    identifiers.reserve(std::size_t(input.size()));
    for (const QString& identifier : input)
        identifiers.push_back(&identifier);
    // One byte per asset, written by one thread each; the set is filled afterwards on this one.
    std::vector<char> passes(identifiers.size(), 0);
    // Rounded up so that the remainder gets a run: 5000 identifiers make (5000 + 511) / 512 = 10
    // runs, and the last covers 4608 to 4999.
    const std::size_t runs = (identifiers.size() + kRun - 1) / kRun;
    // dispatch_apply returns after the last run has finished, which makes it valid to capture the
    // locals by reference and to read passes below without a lock.
    dispatch_apply(runs, dispatch_get_global_queue(), [&](std::size_t run) {
        const std::size_t end = std::min(identifiers.size(), (run + 1) * kRun);
        for (std::size_t i = run * kRun; i < end; ++i) {
            // The lookup goes through a const dictionary and so does not detach it, which lets the
            // threads read it together.
            const auto found = identifierDict.constFind(*identifiers[i]);
            passes[i] = found != identifierDict.cend() && *found && test(**found);
        }
    });
    IdentifierSet result;
    result.reserve(qsizetype(std::count(passes.cbegin(), passes.cend(), 1)));
    for (std::size_t i = 0; i < identifiers.size(); ++i)
        if (passes[i])
            result.insert(*identifiers[i]);
    return result;
}

bool BrowserFilter::isFilesDatabase(const MetadataDBManager& manager)
{
    // Goes by the manager's dynamic type, so a class derived from FBMetadataDBManager counts as a
    // files database too.
    return dynamic_cast<const FBMetadataDBManager*>(&manager) != nullptr;
}

// FlagFilter ----------------------------------------------------------------------------------

std::shared_ptr<FlagFilter> FlagFilter::initWithCoder(NSCoder& coder)
{
    auto filter = std::make_shared<FlagFilter>();
    filter->decodeBase(coder);
    filter->m_flagOn = coder.decodeBoolForKey(kFlagOnKey);
    return filter;
}

void FlagFilter::encodeWithCoder(NSCoder& coder) const
{
    BrowserFilter::encodeWithCoder(coder);
    coder.encodeBool(m_flagOn, kFlagOnKey);
}

NSObjectPtr FlagFilter::copyObject() const
{
    auto copy = baseCopy<FlagFilter>();
    copy->m_flagOn = m_flagOn;
    return copy;
}

QString FlagFilter::description() const
{
    return QString::asprintf("%s flagged = %s", qPrintable(BrowserFilter::description()), yesNo(m_flagOn));
}

QString FlagFilter::localizedString() const
{
    // A disabled filter has no caption, whatever its stored choice is; the other filters here
    // follow the same rule.
    if (!enabled())
        return {};
    return localizedString_(m_flagOn ? "Flagged" : "Not Flagged");
}

void FlagFilter::reset()
{
    m_flagOn = false;
    BrowserFilter::reset();
}

// Asks for the flagged assets even when m_flagOn is false. The choice is applied afterwards, in
// processedAssetSetWithIdentifierDict(), so the two functions have to be used together.
QString FlagFilter::queryStringForDatabaseManager(const MetadataDBManager& manager) const { return manager.isFlaggedQueryString(); }

std::optional<IdentifierSet> FlagFilter::processedAssetSetWithIdentifierDict(const IdentifierSet& queryResult,
                                                                            const IdentifierSet& input, const IdentifierDict&,
                                                                            const MetadataDBManager&) const
{
    return processedAssetSetForBoolean(queryResult, input, m_flagOn);
}

// AdjustmentFilter ----------------------------------------------------------------------------

std::shared_ptr<AdjustmentFilter> AdjustmentFilter::initWithCoder(NSCoder& coder)
{
    auto filter = std::make_shared<AdjustmentFilter>();
    filter->decodeBase(coder);
    filter->m_adjusted = coder.decodeBoolForKey(kAdjustedKey);
    return filter;
}

void AdjustmentFilter::encodeWithCoder(NSCoder& coder) const
{
    BrowserFilter::encodeWithCoder(coder);
    coder.encodeBool(m_adjusted, kAdjustedKey);
}

NSObjectPtr AdjustmentFilter::copyObject() const
{
    auto copy = baseCopy<AdjustmentFilter>();
    copy->m_adjusted = m_adjusted;
    return copy;
}

QString AdjustmentFilter::description() const
{
    return QString::asprintf("%s adjusted = %s", qPrintable(BrowserFilter::description()), yesNo(m_adjusted));
}

QString AdjustmentFilter::localizedString() const
{
    if (!enabled())
        return {};
    return localizedString_(m_adjusted ? "Adjusted" : "Not Adjusted");
}

void AdjustmentFilter::reset()
{
    m_adjusted = false;
    BrowserFilter::reset();
}

QString AdjustmentFilter::queryStringForDatabaseManager(const MetadataDBManager& manager) const
{
    return manager.isAdjustedQueryString();
}

std::optional<IdentifierSet> AdjustmentFilter::processedAssetSetWithIdentifierDict(const IdentifierSet& queryResult,
                                                                                  const IdentifierSet& input,
                                                                                  const IdentifierDict&,
                                                                                  const MetadataDBManager&) const
{
    // If 2 of 10 input assets are in the query result, "Adjusted" returns those 2 and "Not
    // Adjusted" the other 8.
    return processedAssetSetForBoolean(queryResult, input, m_adjusted);
}

// FileTypeFilter ------------------------------------------------------------------------------

std::shared_ptr<FileTypeFilter> FileTypeFilter::initWithCoder(NSCoder& coder)
{
    auto filter = std::make_shared<FileTypeFilter>();
    filter->decodeBase(coder);
    // Kept in 32 bits; a stored value beyond them becomes a code without a meaning rather
    // than wrapping round to a real one.
    const qint64 stored = coder.decodeInt64ForKey(kFileTypeKey);
    // A stored 4294967297 would be cut to 1 and read as RAWs; it becomes -1 instead, which has no
    // name in fileTypeString() and matches no file in urlAssetMatchesFilter().
    filter->m_fileType = (stored < std::numeric_limits<qint32>::min() || stored > std::numeric_limits<qint32>::max())
                             ? -1
                             : static_cast<qint32>(stored);
    return filter;
}

void FileTypeFilter::encodeWithCoder(NSCoder& coder) const
{
    BrowserFilter::encodeWithCoder(coder);
    coder.encodeInt64(m_fileType, kFileTypeKey);
}

NSObjectPtr FileTypeFilter::copyObject() const
{
    auto copy = baseCopy<FileTypeFilter>();
    copy->m_fileType = m_fileType;
    return copy;
}

QString FileTypeFilter::fileTypeString(qint32 fileType)
{
    // The saved code is the index into this table, so reordering the names would change the
    // meaning of filters already stored. The range check below has to grow with the table.
    static const char* const kNames[] = {"Non-RAWs", "RAWs", "RAW + JPEGs", "Photos", "Videos"};
    if (fileType < 0 || fileType > 4)
        return {};
    return localizedString_(kNames[fileType]);
}

QString FileTypeFilter::description() const
{
    return QStringLiteral("%1 fileType = %2").arg(BrowserFilter::description(), fileTypeString(m_fileType));
}

QString FileTypeFilter::localizedString() const { return enabled() ? fileTypeString(m_fileType) : QString(); }

void FileTypeFilter::reset()
{
    m_fileType = 0;
    BrowserFilter::reset();
}

QString FileTypeFilter::queryStringForDatabaseManager(const MetadataDBManager& manager) const
{
    return manager.queryStringForFileType(m_fileType);
}

// Judges a single file by its own properties. Code 0 tests nothing but the RAW state, so a file
// that is no image can pass it; code 2 and unknown codes reach the default and match no file.
bool FileTypeFilter::urlAssetMatchesFilter(const PHURLAsset& asset, qint32 fileType)
{
    switch (fileType) {
    case 0: return !asset.isRAW();
    case 1: return asset.isRAW();
    case 3: return asset.isImage();
    case 4: return asset.isMovie();
    default: return false;
    }
}

std::optional<IdentifierSet> FileTypeFilter::processedAssetSetWithIdentifierDict(const IdentifierSet& queryResult,
                                                                                const IdentifierSet& input,
                                                                                const IdentifierDict& identifierDict,
                                                                                const MetadataDBManager& manager) const
{
    // For other managers the query has already selected by type and its answer is final. For a
    // files database the query result is ignored and the input's assets are tested one by one.
    if (!isFilesDatabase(manager))
        return queryResult;
    return passingAssets(input, identifierDict, [this](const PHAsset& asset) {
        // The dictionary holds the general asset type; an entry that is not a file asset gives
        // null here and does not pass.
        const auto* file = dynamic_cast<const PHURLAsset*>(&asset);
        return file && urlAssetMatchesFilter(*file, m_fileType);
    });
}

// FavoriteFilter ------------------------------------------------------------------------------

std::shared_ptr<FavoriteFilter> FavoriteFilter::initWithCoder(NSCoder& coder)
{
    auto filter = std::make_shared<FavoriteFilter>();
    filter->decodeBase(coder);
    filter->m_favorited = coder.decodeBoolForKey(kFavoriteKey);
    return filter;
}

void FavoriteFilter::encodeWithCoder(NSCoder& coder) const
{
    BrowserFilter::encodeWithCoder(coder);
    coder.encodeBool(m_favorited, kFavoriteKey);
}

NSObjectPtr FavoriteFilter::copyObject() const
{
    auto copy = baseCopy<FavoriteFilter>();
    copy->m_favorited = m_favorited;
    return copy;
}

QString FavoriteFilter::description() const
{
    return QStringLiteral("%1 favorite = %2").arg(BrowserFilter::description(), boolString(m_favorited));
}

QString FavoriteFilter::localizedString() const
{
    if (!enabled())
        return {};
    return localizedString_(m_favorited ? "Favorite" : "Not Favorite");
}

void FavoriteFilter::reset()
{
    m_favorited = false;
    BrowserFilter::reset();
}

QString FavoriteFilter::queryStringForDatabaseManager(const MetadataDBManager& manager) const
{
    return manager.queryStringForFavorite();
}

std::optional<IdentifierSet> FavoriteFilter::processedAssetSetWithIdentifierDict(const IdentifierSet&,
                                                                                const IdentifierSet& input,
                                                                                const IdentifierDict& identifierDict,
                                                                                const MetadataDBManager& manager) const
{
    // A files database yields the empty set for both states, so no file passes "Not Favorite"
    // either.
    if (isFilesDatabase(manager))
        return IdentifierSet();
    // The library's assets in the dictionary answer their favourite state themselves.
    return passingAssets(input, identifierDict, [this](const PHAsset& asset) { return asset.isFavorite() == m_favorited; });
}

// LocationFilter ------------------------------------------------------------------------------

std::shared_ptr<LocationFilter> LocationFilter::initWithCoder(NSCoder& coder)
{
    auto filter = std::make_shared<LocationFilter>();
    filter->decodeBase(coder);
    filter->m_hasLocationData = coder.decodeBoolForKey(kLocationKey);
    return filter;
}

void LocationFilter::encodeWithCoder(NSCoder& coder) const
{
    BrowserFilter::encodeWithCoder(coder);
    coder.encodeBool(m_hasLocationData, kLocationKey);
}

NSObjectPtr LocationFilter::copyObject() const
{
    auto copy = baseCopy<LocationFilter>();
    copy->m_hasLocationData = m_hasLocationData;
    return copy;
}

QString LocationFilter::description() const
{
    return QStringLiteral("%1 hasLocationData = %2").arg(BrowserFilter::description(), boolString(m_hasLocationData));
}

QString LocationFilter::localizedString() const
{
    if (!enabled())
        return {};
    return localizedString_(m_hasLocationData ? "Has Location" : "No Location");
}

void LocationFilter::reset()
{
    m_hasLocationData = false;
    BrowserFilter::reset();
}

QString LocationFilter::queryStringForDatabaseManager(const MetadataDBManager& manager) const
{
    return manager.queryStringForFavorite();
}

std::optional<IdentifierSet> LocationFilter::processedAssetSetWithIdentifierDict(const IdentifierSet&,
                                                                                const IdentifierSet& input,
                                                                                const IdentifierDict& identifierDict,
                                                                                const MetadataDBManager& manager) const
{
    // As with favorites, a files database lets nothing pass, even when the choice is "No
    // Location".
    if (isFilesDatabase(manager))
        return IdentifierSet();
    // Comparing the two booleans serves both choices: an asset without a location gives false,
    // which passes when m_hasLocationData is false and fails when it is true.
    return passingAssets(input, identifierDict,
                         [this](const PHAsset& asset) { return asset.location().has_value() == m_hasLocationData; });
}

// TagFilter -----------------------------------------------------------------------------------

std::shared_ptr<TagFilter> TagFilter::initWithCoder(NSCoder& coder)
{
    auto filter = std::make_shared<TagFilter>();
    filter->decodeBase(coder);
    filter->m_tagName = coder.decodeStringForKey(kTagNameKey);
    return filter;
}

void TagFilter::encodeWithCoder(NSCoder& coder) const
{
    BrowserFilter::encodeWithCoder(coder);
    coder.encodeObject(QVariant(m_tagName), kTagNameKey);
}

NSObjectPtr TagFilter::copyObject() const
{
    auto copy = baseCopy<TagFilter>();
    copy->m_tagName = m_tagName;
    return copy;
}

QString TagFilter::description() const
{
    return QStringLiteral("%1 tag Name = %2").arg(BrowserFilter::description(), m_tagName);
}

QString TagFilter::localizedString() const
{
    // Without a tag name there is nothing to put into the format, so an enabled filter with an
    // empty name has no caption either.
    if (!enabled() || m_tagName.isEmpty())
        return {};
    return fillFormat(localizedString_("Tag Description"), {m_tagName});
}

QString TagFilter::queryStringForDatabaseManager(const MetadataDBManager& manager) const
{
    return manager.isTaggedQueryString(m_tagName);
}

bool TagFilter::assetContainsTag(const PHAsset* asset, const QString& name)
{
    // The cast turns a null asset into null as well, so callers may pass the result of a failed
    // lookup. An empty name matches no file, whatever its tags are.
    const auto* file = dynamic_cast<const PHURLAsset*>(asset);
    return file && !name.isEmpty() && file->tags().contains(name);
}

std::optional<IdentifierSet> TagFilter::processedAssetSetWithIdentifierDict(const IdentifierSet& queryResult,
                                                                           const IdentifierSet&,
                                                                           const IdentifierDict& identifierDict,
                                                                           const MetadataDBManager&) const
{
    IdentifierSet result;
    // Starts from the query result, not from the input, and keeps the files whose own tag list
    // confirms the name. If the query returns {a, b} and only a carries the tag, the result is
    // {a}. An identifier missing from the dictionary yields a null pointer and is dropped.
    for (const QString& identifier : queryResult)
        if (assetContainsTag(identifierDict.value(identifier).get(), m_tagName))
            result.insert(identifier);
    return result;
}

void ensureBrowserFiltersRegistered()
{
    // The static initializer runs the registrations once, even when several threads make the first
    // call; later calls do nothing. The rating, date and file name filters are declared in another
    // header but are registered here too, so one call before decoding covers them.
    static const bool registered = [] {
        registerCodingClass<BrowserFilter>();
        registerCodingClass<FlagFilter>(QStringLiteral("BrowserFilter"));
        registerCodingClass<AdjustmentFilter>(QStringLiteral("BrowserFilter"));
        registerCodingClass<FileTypeFilter>(QStringLiteral("BrowserFilter"));
        registerCodingClass<FavoriteFilter>(QStringLiteral("BrowserFilter"));
        registerCodingClass<LocationFilter>(QStringLiteral("BrowserFilter"));
        registerCodingClass<TagFilter>(QStringLiteral("BrowserFilter"));
        registerCodingClass<RatingFilter>(QStringLiteral("BrowserFilter"));
        registerCodingClass<DateFilter>(QStringLiteral("BrowserFilter"));
        registerCodingClass<FileNameFilter>(QStringLiteral("BrowserFilter"));
        return true;
    }();
    (void)registered;
}
