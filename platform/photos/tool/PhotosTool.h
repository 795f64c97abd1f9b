#pragma once

#include "platform/foundation/NSError.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

/// The stand-in's command-line tool: it plays the platform's Photos application, making and
/// filling libraries that the service then reads. Each function opens the library, changes it
/// in one transaction through the service's change requests and closes it, so that change
/// observers in this process or another hear it like any other change. Identifiers in and out
/// are local identifiers ("UUID/L0/001", "UUID/L0/040", "UUID/L0/020"); every one given must
/// name an object in the library, or nothing changes.
namespace PhotosTool {

struct ImportOptions {
    bool favorite = false;
    bool hidden = false;
    /// Keep the originals only in the library's cloud folder, as if never downloaded.
    bool notDownloaded = false;
    /// What the camera reported of the shots (PHAssetMediaSubtypePhotoHDR, …).
    unsigned mediaSubtypes = 0;
    /// An album to add the new assets to ("" for none).
    QString albumIdentifier;
};

/// Makes the library folder and its database; an existing library is left as it is.
bool createLibrary(const QString& libraryPath, NSError* error);

/// Imports image, movie and sound files (copying them into the library) and answers the new
/// assets' identifiers in the order of the files. A RAW file and a JPEG file of the same base name in one folder
/// become one asset whose resources are the JPEG (photo) and the RAW (alternate photo); a photo
/// and a movie of one base name become a live photo (the movie its paired video). Other
/// files are reported in the error and skipped; nothing is imported when none can be.
QStringList importFiles(const QString& libraryPath, const QStringList& files, const ImportOptions& options,
                        NSError* error);

/// A new album or folder, inside the folder `parentIdentifier` ("" for the top level).
QString createAlbum(const QString& libraryPath, const QString& title, const QString& parentIdentifier, NSError* error);
QString createFolder(const QString& libraryPath, const QString& title, const QString& parentIdentifier, NSError* error);
/// Appends the assets not yet in the album.
bool addToAlbum(const QString& libraryPath, const QString& albumIdentifier, const QStringList& assetIdentifiers,
                NSError* error);
/// Puts the assets at `index`, `index`+1, … of the album (appends them for a negative index).
bool insertIntoAlbum(const QString& libraryPath, const QString& albumIdentifier, const QStringList& assetIdentifiers,
                     qsizetype index, NSError* error);
/// Puts albums and folders into the folder ("top" for the library's top level): at `index`
/// onwards, or at the end for a negative index. Each leaves the folder it was in.
bool addToFolder(const QString& libraryPath, const QString& folderIdentifier, const QStringList& childIdentifiers,
                 qsizetype index, NSError* error);
/// Takes albums and folders out of a folder; they go to the top level.
bool removeFromFolder(const QString& libraryPath, const QString& folderIdentifier, const QStringList& childIdentifiers,
                      NSError* error);
/// Moves the child at `fromIndex` of a folder ("top" for the top level) to `toIndex`.
bool moveInFolder(const QString& libraryPath, const QString& folderIdentifier, qsizetype fromIndex, qsizetype toIndex,
                  NSError* error);
bool setFavorite(const QString& libraryPath, const QStringList& assetIdentifiers, bool favorite, NSError* error);
bool setHidden(const QString& libraryPath, const QStringList& assetIdentifiers, bool hidden, NSError* error);
/// Moves the assets' originals into the cloud folder and marks them not downloaded (straight in
/// the database: no change request does this).
bool markNotDownloaded(const QString& libraryPath, const QStringList& assetIdentifiers, NSError* error);
/// Adds `count` assets without files (benchmarks).
bool makeSyntheticAssets(const QString& libraryPath, qint64 count, NSError* error);

/// A listing of the library: assets, their resources, albums and folders, one per line.
QString listLibrary(const QString& libraryPath, NSError* error);

/// The command line: `[--library PATH] COMMAND ARGUMENTS`; answers the exit status.
int run(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace PhotosTool
