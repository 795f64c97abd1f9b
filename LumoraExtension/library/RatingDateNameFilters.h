#pragma once

#include "LumoraExtension/library/BrowserFilter.h"

#include <QDateTime>

/// Compares the rating with a number. Assets without a non-zero rating count as unrated, so
/// over files it asks a second condition ("rating <> 0") when unrated assets pass.
class RatingFilter : public BrowserFilter {
    LM_OBJECT(RatingFilter)
public:
    static std::shared_ptr<RatingFilter> initWithCoder(NSCoder& coder);
    void encodeWithCoder(NSCoder& coder) const override;
    NSObjectPtr copyObject() const override;
    QString description() const override;
    QString localizedString() const override;
    void reset() override;
    /// Whether an unrated asset satisfies the comparison; NO for codes outside 0..5.
    bool queryIncludesUnrated() const;
    /// "<", "<=", ">", ">=", "=", "<>"; empty for other codes.
    QString operatorString() const;
    static bool ratingPasses(qint64 rating, quint64 operatorCode, qint64 compared);
    /// Empty for a code outside 0..5: such a filter (say, from a damaged configuration) runs
    /// no SQL and passes no asset; its code is kept as stored.
    QString queryStringForDatabaseManager(const MetadataDBManager& manager) const override;
    QString additionalQueryStringForDatabaseManager(const MetadataDBManager& manager) const override;
    std::optional<IdentifierSet> processedAssetSetWithIdentifierDict(const IdentifierSet& queryResult,
                                                                    const IdentifierSet& input, const IdentifierDict&,
                                                                    const MetadataDBManager&) const override;
    std::optional<IdentifierSet> processedAssetSetWithAdditionalQuerySet(const IdentifierSet& queryResult,
                                                                        const IdentifierSet& input,
                                                                        const IdentifierSet& additional,
                                                                        const MetadataDBManager&) const override;
    quint64 operatorCode() const { return m_operator; }
    void setOperatorCode(quint64 code) { m_operator = code; }
    qint64 ratingToCompare() const { return m_ratingToCompare; }
    void setRatingToCompare(qint64 rating) { m_ratingToCompare = rating; }

private:
    quint64 m_operator = 3;
    qint64 m_ratingToCompare = 0;
};

/// Keeps the assets created within an inclusive range; a file of unknown creation date passes.
class DateFilter : public BrowserFilter {
    LM_OBJECT(DateFilter)
public:
    DateFilter();
    /// Today (local time) for a missing end; the given ends are also the container's.
    DateFilter(const QDateTime& startDate, const QDateTime& endDate);
    static std::shared_ptr<DateFilter> dateFilterWithStartDate(const QDateTime& startDate, const QDateTime& endDate);
    static std::shared_ptr<DateFilter> initWithCoder(NSCoder& coder);
    void encodeWithCoder(NSCoder& coder) const override;
    NSObjectPtr copyObject() const override;
    QString description() const override;
    QString localizedString() const override;
    void reset() override;
    static bool matchURLAsset(const PHAsset& asset, const QDateTime& fromDate, const QDateTime& toDate);
    std::optional<IdentifierSet> processedAssetSetWithIdentifierDict(const IdentifierSet& queryResult,
                                                                    const IdentifierSet& input,
                                                                    const IdentifierDict& identifierDict,
                                                                    const MetadataDBManager& manager) const override;

    /// Seconds since 1 January 2001 00:00 UTC.
    static double timeIntervalSinceReferenceDate(const QDateTime& date);
    static QDateTime dateWithTimeIntervalSinceReferenceDate(double interval);

    double fromDateAsTimeInterval = 0;
    double toDateAsTimeInterval = 0;
    double containerStartTimeInterval = 0;
    double containerEndTimeInterval = 0;
};

/// Compares a file's name or path with a pattern, ignoring case: 4 equal, 5 not equal,
/// 8 begins with, 9 ends with, 99 contains.
class FileNameFilter : public BrowserFilter {
    LM_OBJECT(FileNameFilter)
public:
    static std::shared_ptr<FileNameFilter> initWithCoder(NSCoder& coder);
    void encodeWithCoder(NSCoder& coder) const override;
    NSObjectPtr copyObject() const override;
    QString description() const override;
    QString localizedString() const override;
    void reset() override;
    bool matchURLAsset(const PHURLAsset& asset) const;
    std::optional<IdentifierSet> processedAssetSetWithIdentifierDict(const IdentifierSet& queryResult,
                                                                    const IdentifierSet& input,
                                                                    const IdentifierDict& identifierDict,
                                                                    const MetadataDBManager& manager) const override;

    quint64 comparison = 99;
    QString filePattern = QStringLiteral("");
    bool limitToLeafName = false;
};
