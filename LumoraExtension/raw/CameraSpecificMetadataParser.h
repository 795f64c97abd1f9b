#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

/// The DNG calibration of one camera model. Absent arrays are empty.
struct CameraModelTable {
    QList<int> activeArea;
    QList<int> defaultCropOrigin;
    QList<int> defaultCropSize;
    double baselineExposure = 0.5;
    qint64 illuminant1 = 17;
    qint64 illuminant2 = 21;
    QList<double> colorMatrix1;
    QList<double> colorMatrix2;
    QList<double> noiseProfile;
    std::optional<int> cfaLayout;
    QList<int> cfaPlaneColor;
    QList<int> cfaPattern;
};

/// The per-file levels the RAW decoder reports: the common and per-channel black levels,
/// an optional black pattern (rows × columns values), the white level and the as-shot
/// camera multipliers.
struct RAWSensorLevels {
    unsigned black = 0;
    unsigned channelBlack[4] = { 0, 0, 0, 0 };
    unsigned patternRows = 0;
    unsigned patternColumns = 0;
    std::vector<unsigned> pattern;
    unsigned maximum = 0;
    float cameraMultipliers[3] = { 0, 0, 0 };
};

/// Base and factory of the per-model calibration tables of the fallback RAW path.
class CameraSpecificMetadataParser {
public:
    CameraSpecificMetadataParser(QString make, QString model);
    virtual ~CameraSpecificMetadataParser() = default;

    /// The parser of the model (exact, case-sensitive match; the make is not looked at),
    /// or nullptr for a camera outside the tables.
    static std::unique_ptr<CameraSpecificMetadataParser> parserForMake(const QString& make, const QString& model);

    const QString& make() const { return m_make; }
    const QString& model() const { return m_model; }
    const CameraModelTable& calibratedValuesTable() const { return m_table; }
    void setCalibratedValuesTable(const CameraModelTable& table) { m_table = table; }

    /// numerator / multiplier per channel. A multiplier of 0 (or not finite) means the
    /// decoder knows no as-shot white balance: the answer is empty rather than infinite.
    static QList<double> asShotNeutralArray(const float multipliers[3], double numerator);
    virtual QList<double> asShotNeutralArray(const RAWSensorLevels& levels) const;
    /// Four entries (common + per-channel), or rows × columns entries with a black pattern.
    static QList<unsigned> blackLevel(const RAWSensorLevels& levels);
    static QList<unsigned> whiteLevel(const RAWSensorLevels& levels) { return { levels.maximum }; }
    /// Make, one space, model.
    QString cameraModel() const { return m_make + QLatin1Char(' ') + m_model; }

protected:
    CameraModelTable m_table;

private:
    QString m_make;
    QString m_model;
};

/// Fuji (and the cameras sharing its white-balance scale): AsShotNeutral is 302 / multiplier.
class FujiFilmParser : public CameraSpecificMetadataParser {
public:
    using CameraSpecificMetadataParser::CameraSpecificMetadataParser;
    QList<double> asShotNeutralArray(const RAWSensorLevels& levels) const override;
};
