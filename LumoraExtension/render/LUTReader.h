#pragma once

#include "LumoraExtension/render/CubeLUT.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <iosfwd>
#include <memory>

class LUTReader;
using LUTReaderPtr = std::shared_ptr<LUTReader>;

/// Turns a ".cube" text file or a compressed "lumoraCubeData" file into cube data: size³
/// entries of four floats (red, green, blue, alpha 1), red fastest, then green, then blue.
/// A reader belongs to the thread that made it.
class LUTReader {
public:
    /// By the path extension: "cube" in any letter case reads the text form, exactly
    /// "lumoraCubeData" the compressed form; anything else answers nullptr.
    static LUTReaderPtr initWithURL(const QUrl& url);
    /// nullptr when the file cannot be opened or does not parse. A 1D table gives a reader
    /// with no cube data and size 0. The domain is checked but the cube always spans 0..1.
    static LUTReaderPtr initWithTextFileURL(const QUrl& url);
    /// The text form from a stream, as a file's is read; nullptr when it does not parse.
    static LUTReaderPtr initWithTextStream(std::istream& text);
    /// nullptr unless the file expands to cube data of a valid size and length.
    static LUTReaderPtr initWithCompressedCubeDataFile(const QString& path);
    static LUTReaderPtr initWithCubeData(const QByteArray& cubeData, qint64 cubeSize);

    /// Writes the compressed form atomically; answers whether the write succeeded.
    bool compressCubeDataToFile(const QString& path) const;

    /// LZFSE of a binary property list {"cubeData", "cubeSize"}; empty data for no cube or
    /// size 0; a null QByteArray when compression fails.
    static QByteArray compressedCubeData(const QByteArray& cubeData, qint64 cubeSize);
    /// `data` nullptr answers false and sets nothing; empty data gives no cube and size 0.
    /// Otherwise answers true only for a stream that expands within the size of the largest
    /// cube to a dictionary whose size is 2..256 and whose data holds exactly size³ entries;
    /// on false the outputs are left as they were.
    static bool decompressData(const QByteArray* data, QByteArray* cubeData, qint64* cubeSize);
    /// Whether the pair describes one usable cube: size 2..256 and exactly size³ entries.
    static bool isValidCube(const QByteArray& cubeData, qint64 cubeSize);

    const QByteArray& cubeData() const { return m_cubeData; }
    qint64 cubeSize() const { return m_cubeSize; }
    /// The parser of a text load; it exists only while that load runs.
    const CubeLUT* cubeLutReader() const { return m_cubeLutReader.get(); }

private:
    QByteArray m_cubeData;
    qint64 m_cubeSize = 0;
    std::unique_ptr<CubeLUT> m_cubeLutReader;
};
