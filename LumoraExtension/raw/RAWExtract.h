#pragma once

#include "platform/coreimage/CIFilter.h"
#include "platform/foundation/NSError.h"

#include <QByteArray>
#include <QUrl>
#include <QVariantMap>
#include <memory>

class LibRaw;

/// The fallback RAW decoder behind the platform RAW filter: reads the sensor mosaic of the
/// cameras of the calibration tables with LibRaw, describes it DNG-style and asks Core
/// Image to develop it; also reads embedded JPEG thumbnails. It is switched off: every user
/// asks canRun first and goes no further when it answers NO.
///
/// Status codes: 0 success, 1 switched off, 2 not opened or camera without a table, 3 not
/// unpacked, 4 neither a colour-filter array nor monochrome. One open file at a time: each
/// user serialises its object on one queue and ends every use with recycle().
class RAWExtract {
public:
    /// The fallback switch: NO, always.
    static bool canRun() { return false; }

    RAWExtract();
    ~RAWExtract();
    RAWExtract(const RAWExtract&) = delete;
    RAWExtract& operator=(const RAWExtract&) = delete;

    void recycle();

    /// The mosaic (16 bits per sample, rows packed: "RAW Pitch" is raw width × 2) and its
    /// property dictionary; the last success of each kind of source is cached.
    int rawDataForURL(const QUrl& url, bool verbose, QVariantMap* metadata, QByteArray* rawData);
    int rawDataForFileData(const QByteArray& data, bool verbose, QVariantMap* metadata, QByteArray* rawData);
    int readThumbnailDataForFilePath(const QString& path, bool verbose, QByteArray* thumbnail, QVariantMap* metadata,
        int* orientationToApply);
    int readThumbnailDataForFullSizeData(const QByteArray& data, bool verbose, QByteArray* thumbnail,
        QVariantMap* metadata, int* orientationToApply);

    CIFilterPtr rawFilterWithRAWData(
        const QByteArray& rawData, const QVariantMap& metadata, const QString& uti, NSError* error);
    /// nullptr with the error of status 1 while the path is switched off.
    CIFilterPtr rawFilterWithContentsOfURL(const QUrl& url, NSError* error);
    CIFilterPtr rawFilterWithContentsOfData(const QByteArray& data, const QString& uti, NSError* error);

    /// The four-character pixel format for "Filter Pattern" (BGGR has its own).
    static unsigned pixelFormatFromProperties(const QVariantMap& properties);
    /// LibRaw's flip value to EXIF orientation: 3→3, 4→1, 5→8, 6→6, else 1.
    static int cgOrientationFromLibRawOrientation(int flip);
    /// "%d:%02d:%02d %02d:%02d:%02d" in local time.
    static QString stringFromTime(qint64 seconds);
    static NSError errorForStatus(int status);

private:
    int rawDataWithVerbose(bool verbose, QVariantMap* metadata, QByteArray* rawData);
    int readThumbnailDataVerbose(bool verbose, QByteArray* thumbnail, QVariantMap* metadata, int* orientation);
    QVariantMap generateRAWOutputDictionary();
    bool mustApplyOrientationToThumbnail() const;

    std::unique_ptr<LibRaw> m_libRaw;
};
