#pragma once

#include "LumoraExtension/model/Adjustment.h"

#include <QByteArray>
#include <QString>

/// Applies a 3D colour lookup table and mixes it with the unfiltered image by `amount`.
/// The LUT is named by an encoded storage path and a display name; its cube is loaded
/// from the file (through the shared cube cache) when it is first needed. An archive holds
/// the cube itself only while dontEncodeLUTData is NO, and a decoded adjustment never
/// writes it again.
///
/// No lock of its own: one instance serves one thread at a time (renderers read copies).
class LUTAdjustment : public Adjustment {
    LM_ADJUSTMENT(LUTAdjustment)
public:
    LUTAdjustment();

    double amount() const { return m_amount; }
    void setAmount(double amount) { m_amount = amount; }
    /// The cube: size³ RGBA float entries, red fastest. Loads it from the LUT file while it
    /// is absent, so a missing file is tried again at every request.
    QByteArray cubeData() const;
    qint64 cubeSize() const;
    /// Stored as given; only a valid cube (size 2..256, size³ entries) ever reaches a filter.
    void setCubeData(const QByteArray& data) { m_cubeData = data; }
    void setCubeSize(qint64 size) { m_cubeSize = size; }
    const QString& encodedFilePath() const { return m_encodedFilePath; }
    void setEncodedFilePath(const QString& path) { m_encodedFilePath = path; }
    const QString& lutName() const { return m_lutName; }
    void setLutName(const QString& name) { m_lutName = name; }
    bool dontEncodeLUTData() const { return m_dontEncodeLUTData; }
    void setDontEncodeLUTData(bool flag) { m_dontEncodeLUTData = flag; }
    bool fileDataLoaded() const { return m_fileDataLoaded; }
    void setFileDataLoaded(bool flag) { m_fileDataLoaded = flag; }
    bool fileDataStateSet() const { return m_fileDataStateSet; }
    void setFileDataStateSet(bool flag) { m_fileDataStateSet = flag; }

    /// Loads the cube from the file the path names, settling fileDataLoaded; nothing
    /// happens without a path.
    void faultInCubeDataAndSize() const;
    /// Settles fileDataLoaded once (until replaceParameters): a path, a cube and its file.
    void updateFileDataLoadedState();
    /// Two null strings are equal; a null string and "" are not.
    static bool isEqualString(const QString& string1, const QString& string2);

    QList<CIFilterPtr> configuredFiltersForImage(const CIImagePtr& image, bool isRAW, bool previewMode,
                                                 double scaleFactor) const override;
    QList<CIFilterPtr> configuredLinearFilters() const override;
    /// Also takes the cube, then settles the file state anew.
    void replaceParameters(const Adjustment& other) override;
    using Adjustment::replaceParameters;
    /// Without the cube in its archive.
    AdjustmentPtr copyForStoredEdit() const override;

    QString description() const override;
    /// The cube must be the same data object, not merely equal bytes; dontEncodeLUTData
    /// and the file state do not count.
    bool isEqual(const NSObject* other) const override;
    void encodeWithCoder(NSCoder& coder) const override;

protected:
    bool decodeWithCoder(NSCoder& coder) override;
    void copyExtraStateTo(Adjustment& copy) const override;

private:
    QList<CIFilterPtr> configuredFiltersForRAW(bool isRAW) const;

    double m_amount = 1.0;
    // The cube and the file state are filled in lazily by the loading getters.
    mutable QByteArray m_cubeData;
    mutable qint64 m_cubeSize = 0;
    QString m_encodedFilePath;
    QString m_lutName;
    bool m_dontEncodeLUTData = true;
    mutable bool m_fileDataLoaded = false;
    mutable bool m_fileDataStateSet = false;
};
