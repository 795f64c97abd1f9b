/*
 * Declares the conditions that narrow a container's assets: a base class and one subclass per kind
 * of value tested. Evaluation takes two steps. A query string is made for a given database
 * manager, then the identifiers that query found go with the input set into a processed-set
 * method, which returns a new set or no value. The base holds the switch that decides whether a
 * filter counts as active, while each subclass adds one value of its own and overrides the query
 * and dictionary steps. Switch and value are independent, so setting a value does not activate a
 * filter.
 */
#pragma once

#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSObject.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// Forward declarations suffice because these types appear here only as references, pointers or
// shared_ptr arguments; code that uses their members has to include their headers.
class MetadataDBManager;
class NSCoder;
class PHAsset;
class PHURLAsset;

using IdentifierSet = QSet<QString>;
/// Identifier -> asset, for the filters that test the assets themselves.
using IdentifierDict = QHash<QString, std::shared_ptr<PHAsset>>;

/// One archivable condition on a container's assets. The combination step asks an active
/// filter for its SQL fragment (built from column names and numbers only), matches it
/// through the database manager, and lets the filter turn the answer into the identifiers
/// that pass. A filter never changes the sets it is given.
///
/// Thread-safety: plain values; evaluation only reads them (callers hand copies around).
class BrowserFilter : public NSObject, public NSSecureCoding {
    LM_OBJECT(BrowserFilter)
public:
    // Subclasses must stay default-constructible too, because baseCopy creates the new object with
    // make_shared<T>() and no arguments.
    BrowserFilter() = default;
    // Static, so a subclass's function of the same name hides this one instead of overriding it;
    // the class named in the call decides which one runs.
    static std::shared_ptr<BrowserFilter> initWithCoder(NSCoder& coder);
    // An override has to keep the base's key in the archive as well as its own, since decodeBase
    // reads that key back.
    void encodeWithCoder(NSCoder& coder) const override;
    // A subclass that adds a field needs its own override, because baseCopy carries over nothing
    // but the enabled switch.
    NSObjectPtr copyObject() const override;
    QString description() const override;

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // Looks at the switch alone and is not virtual, so a value cannot make a filter inactive: an
    // enabled TagFilter with an empty name still counts as active.
    bool filterIsNOP() const { return !m_enabled; }
    // Clears only the switch. A subclass whose value should also return to its default has to
    // override this.
    virtual void reset() { m_enabled = false; }
    /// The user-facing text; empty while disabled.
    virtual QString localizedString() const { return {}; }

    // The manager is passed on each call and not stored, so one filter can be archived, copied and
    // evaluated against different databases.
    virtual QString queryStringForDatabaseManager(const MetadataDBManager& manager) const;
    // None of the subclasses declared below overrides this or the matching
    // processedAssetSetWithAdditionalQuerySet; they work through the main query and the dictionary
    // variant.
    virtual QString additionalQueryStringForDatabaseManager(const MetadataDBManager& manager) const;
    // No value and an empty set are different answers: an empty set says that no identifier
    // passed, no value says that this call produced no set. Test the optional before reading it.
    virtual std::optional<IdentifierSet> processedAssetSetWithAdditionalQuerySet(const IdentifierSet& queryResult,
                                                                                const IdentifierSet& input,
                                                                                const IdentifierSet& additional,
                                                                                const MetadataDBManager& manager) const;
    // The variant every subclass below overrides. The dictionary gives access to the asset
    // objects, for conditions that the query result alone cannot settle.
    virtual std::optional<IdentifierSet> processedAssetSetWithIdentifierDict(const IdentifierSet& queryResult,
                                                                            const IdentifierSet& input,
                                                                            const IdentifierDict& identifierDict,
                                                                            const MetadataDBManager& manager) const;

    static bool filterArrayIsNOP(const QList<std::shared_ptr<BrowserFilter>>& filters);
    static bool filterArrayHasActiveFilters(const QList<std::shared_ptr<BrowserFilter>>& filters)
    {
        // Defined as the plain negation, so the two functions cannot disagree for any list, the
        // empty one included.
        return !filterArrayIsNOP(filters);
    }

protected:
    /// YES: the query result; NO: the input minus it.
    static IdentifierSet processedAssetSetForBoolean(const IdentifierSet& queryResult, const IdentifierSet& input, bool value);
    /// Reads the base's key; subclasses decode their own after it.
    void decodeBase(NSCoder& coder);
    /// A new filter of the same class with `enabled` copied; subclasses copy their field.
    template <typename T>
    std::shared_ptr<T> baseCopy() const
    {
        // The copy starts with the subclass's default value, not the source's. Copying an enabled
        // FlagFilter whose flagOn is false yields enabled true and flagOn true here, until the
        // subclass's copyObject sets flagOn to false.
        auto copy = std::make_shared<T>();
        copy->setEnabled(m_enabled);
        return copy;
    }
    static bool isFilesDatabase(const MetadataDBManager& manager);
    /// The identifiers of `input` whose asset in the dictionary passes the test.
    static IdentifierSet passingAssets(const IdentifierSet& input, const IdentifierDict& identifierDict,
                                       const std::function<bool(const PHAsset&)>& test);
    /// passingAssets for a test that only reads the asset and may run on several threads at
    /// once: a large input is tested side by side, the answer is the same.
    static IdentifierSet passingAssetsConcurrently(const IdentifierSet& input, const IdentifierDict& identifierDict,
                                                   const std::function<bool(const PHAsset&)>& test);
    // The trailing underscore keeps the name apart from localizedString(); under a shared name,
    // the subclasses' overrides would hide this helper from their own code.
    static QString localizedString_(const char* key);
    /// Fills the "%@" and "%ld" places of a localized format in order.
    static QString fillFormat(const QString& format, const QStringList& arguments);

private:
    // New filters start inactive. The field is private, so subclasses go through enabled() and
    // setEnabled().
    bool m_enabled = false;
};

using BrowserFilterPtr = std::shared_ptr<BrowserFilter>;

// Two booleans give three states: disabled, enabled with flagOn true, and enabled with flagOn
// false. The last is an active condition, not a switched-off filter.
class FlagFilter : public BrowserFilter {
    LM_OBJECT(FlagFilter)
public:
    static std::shared_ptr<FlagFilter> initWithCoder(NSCoder& coder);
    void encodeWithCoder(NSCoder& coder) const override;
    NSObjectPtr copyObject() const override;
    QString description() const override;
    QString localizedString() const override;
    void reset() override;
    QString queryStringForDatabaseManager(const MetadataDBManager& manager) const override;
    std::optional<IdentifierSet> processedAssetSetWithIdentifierDict(const IdentifierSet& queryResult,
                                                                    const IdentifierSet& input, const IdentifierDict&,
                                                                    const MetadataDBManager&) const override;
    bool flagOn() const { return m_flagOn; }
    void setFlagOn(bool on) { m_flagOn = on; }

private:
    // Starts true, so enabling a new filter without calling setFlagOn selects the positive
    // condition.
    bool m_flagOn = true;
};

// Built like FlagFilter, with its value starting at true as well.
class AdjustmentFilter : public BrowserFilter {
    LM_OBJECT(AdjustmentFilter)
public:
    static std::shared_ptr<AdjustmentFilter> initWithCoder(NSCoder& coder);
    void encodeWithCoder(NSCoder& coder) const override;
    NSObjectPtr copyObject() const override;
    QString description() const override;
    QString localizedString() const override;
    void reset() override;
    QString queryStringForDatabaseManager(const MetadataDBManager& manager) const override;
    std::optional<IdentifierSet> processedAssetSetWithIdentifierDict(const IdentifierSet& queryResult,
                                                                    const IdentifierSet& input, const IdentifierDict&,
                                                                    const MetadataDBManager&) const override;
    bool adjusted() const { return m_adjusted; }
    void setAdjusted(bool adjusted) { m_adjusted = adjusted; }

private:
    bool m_adjusted = true;
};

// Holds a numeric code instead of a boolean, so its value offers more than two choices.
class FileTypeFilter : public BrowserFilter {
    LM_OBJECT(FileTypeFilter)
public:
    static std::shared_ptr<FileTypeFilter> initWithCoder(NSCoder& coder);
    void encodeWithCoder(NSCoder& coder) const override;
    NSObjectPtr copyObject() const override;
    QString description() const override;
    QString localizedString() const override;
    void reset() override;
    QString queryStringForDatabaseManager(const MetadataDBManager& manager) const override;
    std::optional<IdentifierSet> processedAssetSetWithIdentifierDict(const IdentifierSet& queryResult,
                                                                    const IdentifierSet& input,
                                                                    const IdentifierDict& identifierDict,
                                                                    const MetadataDBManager& manager) const override;
    /// "Non-RAWs", "RAWs", "RAW + JPEGs", "Photos", "Videos"; empty for other codes.
    static QString fileTypeString(qint32 fileType);
    // Takes the code as an argument, so the test depends on no filter object and ignores whether
    // one is enabled.
    static bool urlAssetMatchesFilter(const PHURLAsset& asset, qint32 fileType);
    qint32 fileType() const { return m_fileType; }
    // Stores any code without a range check and leaves the switch as it was.
    void setFileType(qint32 fileType) { m_fileType = fileType; }

private:
    // Zero is just the starting code and does not mean "off"; only the enabled switch does that.
    qint32 m_fileType = 0;
};

// Its value starts at false, unlike FlagFilter: calling only setEnabled(true) on a new object
// leaves favorited() false, so asking for favorites also needs setFavorited(true).
class FavoriteFilter : public BrowserFilter {
    LM_OBJECT(FavoriteFilter)
public:
    static std::shared_ptr<FavoriteFilter> initWithCoder(NSCoder& coder);
    void encodeWithCoder(NSCoder& coder) const override;
    NSObjectPtr copyObject() const override;
    QString description() const override;
    QString localizedString() const override;
    void reset() override;
    QString queryStringForDatabaseManager(const MetadataDBManager& manager) const override;
    std::optional<IdentifierSet> processedAssetSetWithIdentifierDict(const IdentifierSet& queryResult,
                                                                    const IdentifierSet& input,
                                                                    const IdentifierDict& identifierDict,
                                                                    const MetadataDBManager& manager) const override;
    bool favorited() const { return m_favorited; }
    void setFavorited(bool favorited) { m_favorited = favorited; }

private:
    bool m_favorited = false;
};

// Starts at false like FavoriteFilter, so a new filter needs setHasLocationData(true) as well as
// enabling to ask for assets with a location.
class LocationFilter : public BrowserFilter {
    LM_OBJECT(LocationFilter)
public:
    static std::shared_ptr<LocationFilter> initWithCoder(NSCoder& coder);
    void encodeWithCoder(NSCoder& coder) const override;
    NSObjectPtr copyObject() const override;
    QString description() const override;
    QString localizedString() const override;
    void reset() override;
    QString queryStringForDatabaseManager(const MetadataDBManager& manager) const override;
    std::optional<IdentifierSet> processedAssetSetWithIdentifierDict(const IdentifierSet& queryResult,
                                                                    const IdentifierSet& input,
                                                                    const IdentifierDict& identifierDict,
                                                                    const MetadataDBManager& manager) const override;
    bool hasLocationData() const { return m_hasLocationData; }
    void setHasLocationData(bool has) { m_hasLocationData = has; }

private:
    bool m_hasLocationData = false;
};

// The value is free text, while the base's contract limits SQL fragments to column names and
// numbers; the name therefore belongs in the asset test, not in the query string. There is no
// reset override, so reset() disables the filter but keeps the tag name, and enabling it again
// resumes with the same tag.
class TagFilter : public BrowserFilter {
    LM_OBJECT(TagFilter)
public:
    static std::shared_ptr<TagFilter> initWithCoder(NSCoder& coder);
    void encodeWithCoder(NSCoder& coder) const override;
    NSObjectPtr copyObject() const override;
    QString description() const override;
    QString localizedString() const override;
    QString queryStringForDatabaseManager(const MetadataDBManager& manager) const override;
    std::optional<IdentifierSet> processedAssetSetWithIdentifierDict(const IdentifierSet& queryResult,
                                                                    const IdentifierSet& input,
                                                                    const IdentifierDict& identifierDict,
                                                                    const MetadataDBManager& manager) const override;
    static bool assetContainsTag(const PHAsset* asset, const QString& name);
    QString tagName() const { return m_tagName; }
    // Keeps the text exactly as given, with no trimming or case change; an empty name is accepted
    // and does not disable the filter.
    void setTagName(const QString& name) { m_tagName = name; }

private:
    QString m_tagName;
};

/// Registers the filter classes for decoding (the linker keeps them through this call).
void ensureBrowserFiltersRegistered();
