/*
 * Builds photo libraries for tests. Fixture files are copied into a staging folder with chosen
 * modification times, imported through PhotosTool, and the service is then pointed at the result.
 * The shared library is built on first use and stops at the first failed step, leaving the reason
 * in `problem`. Identifiers from the import are matched to names by position alone, so the order
 * of the file list must stay in step with the lookups after it.
 */
#include "PhotosTestLibrary.h"

#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <QUuid>

namespace {

// Noon UTC falls on the same calendar day in zones from UTC-12 to UTC+11. Minutes are fixed at
// zero; a finer time needs addSecs on the result.
QDateTime utc(int y, int m, int d, int h = 12)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0), QTimeZone::utc());
}

QString scratch()
{
    const QString dir = QDir(lumora::test::testHome()).filePath(QStringLiteral("staging"));
    QDir().mkpath(dir);
    return dir;
}

} // namespace

// Returns "" if any step fails. Staged files share one folder, so a second call with the same name
// replaces the first file; the old one is removed because QFile::copy refuses to overwrite.
QString PhotosTestLibrary::stageFile(const QString& fixture, const QString& name, const QDateTime& date)
{
    const QString source = lumora::test::fixturePath(fixture);
    if (source.isEmpty())
        return {};
    const QString target = QDir(scratch()).filePath(name);
    QFile::remove(target);
    if (!QFile::copy(source, target))
        return {};
    // QFile::copy carries over the source's permissions, so a read-only fixture would give a copy
    // that cannot be opened for writing. setFileTime works only on an open file.
    QFile file(target);
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(date, QFileDevice::FileModificationTime))
        return {};
    return target;
}

// The UUID keeps two calls with the same name apart. Returns "" when the library cannot be
// created.
QString PhotosTestLibrary::makeEmptyLibrary(const QString& name)
{
    const QString path = QDir(lumora::test::testHome()).filePath(
        name + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".photoslibrary"));
    NSError error;
    if (!PhotosTool::createLibrary(path, &error))
        return {};
    return path;
}

// `library` must not be null. It is filled in before the checks, so it can hold a valid path even
// when the returned identifier is empty.
QString PhotosTestLibrary::libraryWithFile(const QString& name, const QString& file, QString* library)
{
    *library = makeEmptyLibrary(name);
    if (library->isEmpty() || file.isEmpty())
        return {};
    NSError error;
    const QStringList ids = PhotosTool::importFiles(*library, {file}, {}, &error);
    useLibrary(*library);
    // value(0) gives "" when nothing was imported, where an index would be out of range.
    return ids.value(0);
}

QString PhotosTestLibrary::libraryWithFixture(const QString& name, const QString& fixture, QString* library)
{
    // The staged file keeps the fixture's extension: name "cam" with "jpeg/sony-a6000.jpg" becomes
    // "cam.jpg".
    const QString file = stageFile(fixture, name + QLatin1Char('.') + fixture.section(QLatin1Char('.'), -1),
                                   QDateTime(QDate(2020, 4, 1), QTime(12, 0), Qt::UTC));
    // `*library` is left untouched on this path, unlike a failure inside libraryWithFile.
    if (file.isEmpty())
        return {};
    return libraryWithFile(name, file, library);
}

void PhotosTestLibrary::useLibrary(const QString& path)
{
    PHPhotoLibrary::setLibraryPath(path);
    PHPhotoLibrary::resetSharedPhotoLibraryForTesting();
}

PhotosTestLibrary& PhotosTestLibrary::shared()
{
    // The initialiser runs once, and a failed build is kept as well: later calls return the same
    // `problem` without trying again.
    static PhotosTestLibrary library = [] {
        PhotosTestLibrary l;
        l.path = makeEmptyLibrary(QStringLiteral("shared"));
        if (l.path.isEmpty()) {
            l.problem = QStringLiteral("could not create a library");
            return l;
        }
        struct Item {
            QString name, fixture, file;
            QDateTime date;
        };
        // 20:00 plus 33 * 60 + 53 = 2033 seconds gives 20:33:53.
        QList<Item> items{{QStringLiteral("sony"), QStringLiteral("jpeg/sony-a6000.jpg"), QStringLiteral("DSC00001.JPG"),
                           utc(2014, 4, 18, 20).addSecs(33 * 60 + 53)},
                          {QStringLiteral("heic"), QStringLiteral("heic/example.heic"), QStringLiteral("example.heic"),
                           utc(2018, 3, 3)}};
        // i = 3 stages f3-exif.jpg as f3.jpg, dated 2020-01-03. With the two above, `items` ends
        // up with ten entries.
        for (int i = 1; i <= 8; ++i)
            items.append({QStringLiteral("f%1").arg(i), QStringLiteral("jpeg/orientation/f%1-exif.jpg").arg(i),
                          QStringLiteral("f%1.jpg").arg(i), utc(2020, 1, i)});
        QStringList files;
        for (Item& item : items) {
            item.file = stageFile(item.fixture, item.file, item.date);
            if (item.file.isEmpty()) {
                l.problem = QStringLiteral("fixture %1 not present").arg(item.fixture);
                return l;
            }
            files << item.file;
            l.dates.insert(item.name, item.date);
        }
        // The two files share the base name IMG_0042 and the date, and are expected to come back
        // from the import as one asset.
        const QString raw = stageFile(QStringLiteral("raw-metadata/CanonRaw.cr2"), QStringLiteral("IMG_0042.CR2"), utc(2019, 6, 1));
        const QString jpeg = stageFile(QStringLiteral("jpeg/orientation/f6-exif.jpg"), QStringLiteral("IMG_0042.JPG"), utc(2019, 6, 1));
        if (raw.isEmpty() || jpeg.isEmpty()) {
            l.problem = QStringLiteral("RAW fixtures not present");
            return l;
        }
        const QString clip = QDir(scratch()).filePath(QStringLiteral("clip.mov"));
        {
            QFile movie(clip);
            // The flush must come before setFileTime: buffered bytes written later, on close,
            // would set the modification time to now.
            if (!movie.open(QIODevice::WriteOnly) || movie.write(QByteArray(4096, 'm')) != 4096 || !movie.flush()
                || !movie.setFileTime(utc(2021, 7, 7), QFileDevice::FileModificationTime)) {
                l.problem = QStringLiteral("cannot stage a movie");
                return l;
            }
        }
        // The clip goes right after the items and the pair last, which is where the identifier
        // lookups below expect them.
        files << clip << raw << jpeg;
        l.dates.insert(QStringLiteral("clip"), utc(2021, 7, 7));
        l.dates.insert(QStringLiteral("pair"), utc(2019, 6, 1));

        NSError error;
        const QStringList ids = PhotosTool::importFiles(l.path, files, {}, &error);
        // Thirteen files must give twelve identifiers: ten items, the clip and one for the pair. A
        // pair imported as two assets fails here, before names could be given to the wrong
        // identifiers.
        if (ids.size() != items.size() + 2) {
            l.problem = QStringLiteral("import failed: %1").arg(error.localizedDescription());
            return l;
        }
        for (int i = 0; i < items.size(); ++i)
            l.ids.insert(items[i].name, ids[i]);
        l.ids.insert(QStringLiteral("clip"), ids[items.size()]);
        l.ids.insert(QStringLiteral("pair"), ids.last());

        bool ok = PhotosTool::setFavorite(l.path, {l.ids["sony"], l.ids["f2"]}, true, &error)
            && PhotosTool::setHidden(l.path, {l.ids["f3"]}, true, &error);
        l.trip = PhotosTool::createAlbum(l.path, QStringLiteral("Trip"), QString(), &error);
        l.travel = PhotosTool::createFolder(l.path, QStringLiteral("Travel"), QString(), &error);
        l.inner = PhotosTool::createAlbum(l.path, QStringLiteral("Inner"), l.travel, &error);
        l.nested = PhotosTool::createFolder(l.path, QStringLiteral("Nested"), l.travel, &error);
        // f5, f1, sony is the reverse of the import order, so a test can tell the album's own
        // order from it.
        ok = ok && !l.trip.isEmpty() && !l.inner.isEmpty() && !l.nested.isEmpty()
            && PhotosTool::addToAlbum(l.path, l.trip, {l.ids["f5"], l.ids["f1"], l.ids["sony"]}, &error)
            && PhotosTool::addToAlbum(l.path, l.inner, {l.ids["f2"]}, &error);
        if (!ok) {
            l.problem = QStringLiteral("library set-up failed: %1").arg(error.localizedDescription());
            return l;
        }
        // Set last, so each early return above leaves it false.
        l.ready = true;
        return l;
    }();
    // Repeated on each call, because another test may have pointed the service at its own library
    // in the meantime.
    if (library.ready)
        useLibrary(library.path);
    return library;
}
