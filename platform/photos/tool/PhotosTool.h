#pragma once

#include "platform/foundation/NSError.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

/// The stand-in's command-line tool: it plays the platform's Photos application, making and
/// filling libraries that the service then reads. Each function opens the library, changes it
/// in one transaction and closes it, so another process using the library notices the change.
/// Identifiers in and out are local identifiers ("UUID/L0/001", "UUID/L0/040", "UUID/L0/020").
namespace PhotosTool {

struct ImportOptions {
    bool favorite = false;
    bool hidden = false;
    /// Keep the originals only in the library's cloud folder, as if never downloaded.
    bool notDownloaded = false;
    /// An album to add the new assets to ("" for none).
    QString albumIdentifier;
};

/// Makes the library folder and its database; an existing library is left as it is.
bool createLibrary(const QString& libraryPath, NSError* error);

/// Imports image, movie and sound files (copying them into the library) and answers the new
/// assets' identifiers in the order of the files. A RAW file and a JPEG file of the same base name in one folder
/// become one asset whose resources are the JPEG (photo) and the RAW (alternate photo). Other
/// files are reported in the error and skipped; nothing is imported when none can be.
QStringList importFiles(const QString& libraryPath, const QStringList& files, const ImportOptions& options,
                        NSError* error);

/// A new album or folder, inside the folder `parentIdentifier` ("" for the top level).
QString createAlbum(const QString& libraryPath, const QString& title, const QString& parentIdentifier, NSError* error);
QString createFolder(const QString& libraryPath, const QString& title, const QString& parentIdentifier, NSError* error);
bool addToAlbum(const QString& libraryPath, const QString& albumIdentifier, const QStringList& assetIdentifiers,
                NSError* error);
bool setFavorite(const QString& libraryPath, const QStringList& assetIdentifiers, bool favorite, NSError* error);
bool setHidden(const QString& libraryPath, const QStringList& assetIdentifiers, bool hidden, NSError* error);
/// Moves the assets' originals into the cloud folder and marks them not downloaded.
bool markNotDownloaded(const QString& libraryPath, const QStringList& assetIdentifiers, NSError* error);
/// Adds `count` assets without files (benchmarks).
bool makeSyntheticAssets(const QString& libraryPath, qint64 count, NSError* error);

/// A listing of the library: assets, their resources, albums and folders, one per line.
QString listLibrary(const QString& libraryPath, NSError* error);

/// The command line: `[--library PATH] COMMAND ARGUMENTS`; answers the exit status.
int run(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace PhotosTool
