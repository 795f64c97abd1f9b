#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class NSError;

// The platform's identifiers of the types the program meets.
inline const QString kUTTypeItem = QStringLiteral("public.item");
inline const QString kUTTypeContent = QStringLiteral("public.content");
inline const QString kUTTypeData = QStringLiteral("public.data");
inline const QString kUTTypeDirectory = QStringLiteral("public.directory");
inline const QString kUTTypeFolder = QStringLiteral("public.folder");
inline const QString kUTTypeVolume = QStringLiteral("public.volume");
inline const QString kUTTypePackage = QStringLiteral("com.apple.package");
inline const QString kUTTypeImage = QStringLiteral("public.image");
inline const QString kUTTypeJPEG = QStringLiteral("public.jpeg");
inline const QString kUTTypeTIFF = QStringLiteral("public.tiff");
inline const QString kUTTypePNG = QStringLiteral("public.png");
inline const QString kUTTypeGIF = QStringLiteral("com.compuserve.gif");
inline const QString kUTTypeBMP = QStringLiteral("com.microsoft.bmp");
inline const QString kUTTypeHEIC = QStringLiteral("public.heic");
inline const QString kUTTypeHEIF = QStringLiteral("public.heif");
inline const QString kUTTypeRawImage = QStringLiteral("public.camera-raw-image");
inline const QString kUTTypeLivePhoto = QStringLiteral("com.apple.live-photo");
inline const QString kUTTypeAudiovisualContent = QStringLiteral("public.audiovisual-content");
inline const QString kUTTypeMovie = QStringLiteral("public.movie");
inline const QString kUTTypeQuickTimeMovie = QStringLiteral("com.apple.quicktime-movie");
inline const QString kUTTypeMPEG4 = QStringLiteral("public.mpeg-4");
inline const QString kUTTypeAudio = QStringLiteral("public.audio");
inline const QString kUTTypePDF = QStringLiteral("com.adobe.pdf");
inline const QString kUTTypeText = QStringLiteral("public.text");
inline const QString kUTTypePlainText = QStringLiteral("public.plain-text");
inline const QString kUTTypeXML = QStringLiteral("public.xml");
inline const QString kUTTypeJSON = QStringLiteral("public.json");
inline const QString kUTTypePropertyList = QStringLiteral("com.apple.property-list");

inline const QString kUTTagClassFilenameExtension = QStringLiteral("public.filename-extension");
inline const QString kUTTagClassMIMEType = QStringLiteral("public.mime-type");

/// The preferred type for a tag (a file-name extension without the dot, or a MIME type),
/// case-insensitive; with `conformingTo`, the first declared type of the tag that conforms to
/// it. An undeclared tag gets a dynamic identifier ("dyn.…") that conforms to public.data;
/// an empty tag gets an empty string.
QString UTTypeCreatePreferredIdentifierForTag(
    const QString& tagClass, const QString& tag, const QString& conformingTo = QString());
/// Every declared type of the tag, preferred first (a dynamic one when none is declared).
QStringList UTTypeCreateAllIdentifiersForTag(
    const QString& tagClass, const QString& tag, const QString& conformingTo = QString());
/// The preferred extension (lower case) or MIME type of a type; empty when it has none.
QString UTTypeCopyPreferredTagWithClass(const QString& identifier, const QString& tagClass);
/// Every extension or MIME type of a type.
QStringList UTTypeCopyAllTagsWithClass(const QString& identifier, const QString& tagClass);
/// Every extension of the declared types that conform to `identifier` (itself included), each
/// once, in table order; an extension-based dynamic type gives its own extension.
QStringList UTTypeCopyAllExtensionsConformingTo(const QString& identifier);
/// Conformance through the declared parents, transitively; a type conforms to itself.
/// Identifiers compare without regard to case; empty identifiers conform to nothing.
bool UTTypeConformsTo(const QString& identifier, const QString& conformsToIdentifier);
bool UTTypeEqual(const QString& a, const QString& b);
/// The English description ("JPEG image"); empty for an unknown type.
QString UTTypeCopyDescription(const QString& identifier);
bool UTTypeIsDeclared(const QString& identifier);
bool UTTypeIsDynamic(const QString& identifier);

/// The type identifier of a file on disk (the URL resource value NSURLTypeIdentifierKey):
/// public.folder for a folder, public.volume for a mount point's root, else the preferred
/// type of the extension. Empty with NSFileReadNoSuchFileError when nothing is there.
QString typeIdentifierForURL(const QUrl& url, NSError* error = nullptr);
