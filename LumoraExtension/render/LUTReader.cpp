/*
 * Converts between the on-disk forms of a 3D LUT and one in-memory layout, and holds the test for
 * a usable cube. initWithURL picks the loader by extension: the text route parses with CubeLUT and
 * repacks its table as RGBA floats, the compressed route expands a property list through
 * decompressData. compressCubeDataToFile goes the other way, so a cube parsed from text can be
 * read back through the compressed route. The text route and initWithCubeData do not apply
 * isValidCube, so a caller that needs a usable cube applies it itself.
 */
#include "LumoraExtension/render/LUTReader.h"

#include "LumoraExtension/foundation/OVExtension.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QVariantMap>
#include <fstream>

namespace {

constexpr qint64 kMinimumCubeSize = 2;
constexpr qint64 kMaximumCubeSize = 256;
constexpr qint64 kBytesPerEntry = 4 * sizeof(float);

// The largest legitimate property list: a 256-point cube plus room for the keys and the
// binary list's header, offsets and trailer.
constexpr quint64 kDecompressedLimit =
    quint64(kMaximumCubeSize * kMaximumCubeSize * kMaximumCubeSize * kBytesPerEntry) + 4096;

// QVariant::toLongLong also converts strings and doubles, so the stored type is tested first: a
// size held as the text "33" or as 33.0 is refused.
bool isIntegerVariant(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

} // namespace

LUTReaderPtr LUTReader::initWithURL(const QUrl& url)
{
    const QString path = url.toLocalFile();
    const QString extension = QFileInfo(path).suffix();
    if (extension.compare(QLatin1String("cube"), Qt::CaseInsensitive) == 0)
        return initWithTextFileURL(url);
    if (extension == QLatin1String("lumoraCubeData"))
        return initWithCompressedCubeDataFile(path);
    return nullptr;
}

LUTReaderPtr LUTReader::initWithTextFileURL(const QUrl& url)
{
    const QString path = url.toLocalFile();
    std::ifstream infile(QFile::encodeName(path).toStdString(), std::ios::in | std::ios::binary);
    if (!infile.is_open())
        return nullptr;
    LUTReaderPtr reader = initWithTextStream(infile);
    if (!reader)
        NSLog(QStringLiteral("unable to load the cube file at %1").arg(path));
    return reader;
}

LUTReaderPtr LUTReader::initWithTextStream(std::istream& infile)
{
    auto reader = std::make_shared<LUTReader>();
    reader->m_cubeLutReader = std::make_unique<CubeLUT>();
    CubeLUT& lut = *reader->m_cubeLutReader;
    if (lut.LoadCubeFile(infile) != CubeLUT::OK)
        return nullptr;

    // A 1D table leaves n at 0, so the loops below do not run. Otherwise entry (r, g, b) lands at
    // index r + n × (g + n × b): for n = 2 the buffer has 8 entries or 128 bytes, and (1, 0, 1) is
    // entry 5, starting at byte 80.
    const std::size_t n = lut.LUT3DSize;
    QByteArray data(qsizetype(n * n * n * kBytesPerEntry), Qt::Uninitialized);
    float* out = reinterpret_cast<float*>(data.data());
    for (std::size_t b = 0; b < n; ++b) {
        for (std::size_t g = 0; g < n; ++g) {
            for (std::size_t r = 0; r < n; ++r) {
                const CubeLUT::tableRow& row = lut.at(r, g, b);
                *out++ = row[0];
                *out++ = row[1];
                *out++ = row[2];
                *out++ = 1.0f;
            }
        }
    }
    reader->m_cubeData = n ? data : QByteArray();
    reader->m_cubeSize = qint64(n);
    // The table has been copied out by now, so the parser's own copy need not live as long as the
    // reader.
    reader->m_cubeLutReader.reset();
    return reader;
}

LUTReaderPtr LUTReader::initWithCompressedCubeDataFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray contents = file.readAll();
    QByteArray cubeData;
    qint64 cubeSize = 0;
    // decompressData accepts empty input as "no cube", so these extra tests are what turns a
    // zero-byte file into a failure.
    if (!decompressData(&contents, &cubeData, &cubeSize) || cubeData.isEmpty() || cubeSize < 1)
        return nullptr;
    return initWithCubeData(cubeData, cubeSize);
}

LUTReaderPtr LUTReader::initWithCubeData(const QByteArray& cubeData, qint64 cubeSize)
{
    auto reader = std::make_shared<LUTReader>();
    reader->m_cubeData = cubeData;
    reader->m_cubeSize = cubeSize;
    return reader;
}

bool LUTReader::compressCubeDataToFile(const QString& path) const
{
    const QByteArray compressed = compressedCubeData(m_cubeData, m_cubeSize);
    // Null means that compression failed. A reader without a cube gives empty but non-null data,
    // which passes this test and is written as an empty file.
    if (compressed.isNull())
        return false;
    return writeDataAtomically(compressed, path);
}

QByteArray LUTReader::compressedCubeData(const QByteArray& cubeData, qint64 cubeSize)
{
    if (cubeData.isNull() || cubeSize == 0)
        return QByteArray("");
    const QVariantMap dictionary{
        {QStringLiteral("cubeData"), cubeData},
        {QStringLiteral("cubeSize"), cubeSize},
    };
    const QByteArray plist = dataFromPropertyList(dictionary, NSPropertyListBinaryFormat_v1_0);
    if (plist.isEmpty())
        return QByteArray();
    return ov_compressedDataUsingAlgorithm(plist, COMPRESSION_LZFSE);
}

bool LUTReader::decompressData(const QByteArray* data, QByteArray* cubeData, qint64* cubeSize)
{
    if (!data)
        return false;
    // The counterpart of the empty data that compressedCubeData gives for no cube: an archive
    // without a cube decodes successfully.
    if (data->isEmpty()) {
        *cubeData = QByteArray();
        *cubeSize = 0;
        return true;
    }

    // Cube data comes from files and edit archives that may be damaged or crafted: the
    // expansion is capped at the largest cube, and whatever does not describe exactly one
    // cube of a usable size is refused rather than handed to a filter.
    const QByteArray plist = ov_decompressedDataUsingAlgorithm(*data, COMPRESSION_LZFSE, nullptr, kDecompressedLimit);
    if (plist.isEmpty())
        return false;
    const QVariant root = propertyListFromData(plist);
    if (root.metaType().id() != QMetaType::QVariantMap)
        return false;
    const QVariantMap dictionary = root.toMap();
    const QVariant dataValue = dictionary.value(QStringLiteral("cubeData"));
    const QVariant sizeValue = dictionary.value(QStringLiteral("cubeSize"));
    if (dataValue.metaType().id() != QMetaType::QByteArray || !isIntegerVariant(sizeValue))
        return false;
    const qint64 size = sizeValue.toLongLong();
    const QByteArray bytes = dataValue.toByteArray();
    if (!isValidCube(bytes, size))
        return false;
    *cubeData = bytes;
    *cubeSize = size;
    return true;
}

bool LUTReader::isValidCube(const QByteArray& cubeData, qint64 cubeSize)
{
    // The range must come before the product, since the cube of an unchecked size such as
    // 3,000,000 overflows 64 bits. Within the range, size 33 needs 35,937 entries of 16 bytes,
    // exactly 574,992 bytes.
    if (cubeSize < kMinimumCubeSize || cubeSize > kMaximumCubeSize)
        return false;
    return cubeData.size() == cubeSize * cubeSize * cubeSize * kBytesPerEntry;
}
