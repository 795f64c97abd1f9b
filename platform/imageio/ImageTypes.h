#pragma once

// Internal to the image I/O layer: recognising file types and naming them by type identifier.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace lumora::imageio {

enum class ImageFormat { Unknown, JPEG, PNG, TIFF, GIF, HEIF, RAW };

struct DetectedType {
    ImageFormat format = ImageFormat::Unknown;
    QString typeIdentifier;
};

/// The type of the bytes, from their signature; `hint` (a type identifier) settles what the
/// signature leaves open (a TIFF container may hold a camera RAW file).
/// When the bytes are a camera file LibRaw reads, `rawInfo` (may be null) receives what it read.
struct RAWInfo;
DetectedType detectImageType(const QByteArray& data, const QString& hint, RAWInfo* rawInfo = nullptr,
                             bool* rawInfoValid = nullptr);
/// The type identifier of a file-name extension ("jpg" → "public.jpeg"); empty when unknown.
QString typeIdentifierForExtension(const QString& extension);
/// The format written for a destination type identifier, or Unknown.
ImageFormat formatForTypeIdentifier(const QString& typeIdentifier);
bool isRAWTypeIdentifier(const QString& typeIdentifier);
QStringList readableTypeIdentifiers();

} // namespace lumora::imageio
