#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

/// A library made with the tool from the shared fixtures, with known dates and flags:
///   sony      the camera JPEG (taken 2014-04-18 20:33:53), favourite
///   f1 … f8   the orientation JPEGs, dated 2020-01-0N 12:00 UTC; f2 favourite, f3 hidden
///   pair      a RAW+JPEG pair (CR2 header + f6 JPEG), dated 2019-06-01
///   heic      the HEIC photo, dated 2018-03-03
///   clip      a movie file (not decoded), dated 2021-07-07
/// Album "Trip" holds f5, f1, sony in that order; folder "Travel" holds album "Inner" (f2) and
/// folder "Nested". The service is pointed at the library.
struct PhotosTestLibrary {
    QString path;
    QHash<QString, QString> ids; // name → local identifier
    QHash<QString, QDateTime> dates;
    QString trip, inner, travel, nested;
    bool ready = false;
    QString problem;

    /// Made once per process (in $LUMORA_HOME); later calls re-point the service at it.
    static PhotosTestLibrary& shared();
    /// A fresh, empty library of its own.
    static QString makeEmptyLibrary(const QString& name);
    /// Copies a fixture to `name` inside a scratch folder with the given modification time.
    static QString stageFile(const QString& fixture, const QString& name, const QDateTime& date);
    /// A fresh library holding one fixture file (staged under `name`), the service pointed at it:
    /// the new asset's identifier, "" when the fixture is absent or the import fails.
    static QString libraryWithFixture(const QString& name, const QString& fixture, QString* library);
    /// The same for a file the caller made.
    static QString libraryWithFile(const QString& name, const QString& file, QString* library);
    /// Points the service at `path` and forgets its previous connection.
    static void useLibrary(const QString& path);
};

#define REQUIRE_TEST_LIBRARY(var)                                                       \
    PhotosTestLibrary& var = PhotosTestLibrary::shared();                               \
    if (!var.ready)                                                                     \
        GTEST_SKIP() << qPrintable(var.problem)
