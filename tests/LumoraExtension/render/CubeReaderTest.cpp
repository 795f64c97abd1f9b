/*
 * Tests the reading of colour tables in two layers. CubeLUT parses text from a stream and reports
 * one status per file, so its tests feed it strings and compare codes and rows. LUTReader works on
 * files: it picks a format by extension, holds the cube as RGBA floats, and writes and reads a
 * compressed property list of the same data. Its tests use temporary directories and fixture
 * tables, and check that refused input yields no reader and leaves the caller's outputs alone.
 */
#include "LumoraExtension/foundation/OVExtension.h"
#include "LumoraExtension/render/CubeLUT.h"
#include "LumoraExtension/render/LUTReader.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/Fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

// A 2-point table whose rows encode their own indices, red fastest.
std::string twoPointRows(const std::string& separator = "\n")
{
    // Red runs in the innermost loop. The fractions .5 and .25 tell green and blue apart from red:
    // r = 1, g = 0, b = 1 is written as `1 0.5 1.25`.
    std::string rows;
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                rows += std::to_string(r) + " " + std::to_string(g) + ".5 " + std::to_string(b) + ".25" + separator;
    return rows;
}

int load(const std::string& text)
{
    std::istringstream stream(text);
    CubeLUT lut;
    return lut.LoadCubeFile(stream);
}

// The QFile closes when the function returns, so the contents are written out before a reader
// opens the path. Opening for writing truncates, so a name can be reused.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& contents)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
    return path;
}

std::string oneDimensionalTable(int n)
{
    std::string text = "LUT_1D_SIZE " + std::to_string(n) + "\n";
    for (int i = 0; i < n; ++i)
        text += "0.5 0.5 0.5\n";
    return text;
}

struct StatusCase {
    const char* name;
    std::string text;
    int status;
};

TEST(CubeLUTTest, StatusOfEachKindOfFile)
{
    const std::string rows = twoPointRows();
    const std::string crlfRows = twoPointRows("\r\n");
    // With the `#` the first line has 301 characters. A break does follow, but LineError is
    // expected, so the search for a separator gives up before reaching it.
    const std::string longLine(300, 'x');
    // Several rows mark a limit. 3D sizes 1 and 257 are refused; 1D passes at 65536 and fails at
    // 65537. A blank line is accepted between keywords but not inside the table, and a `#` makes a
    // comment only in the first column. The table cut short keeps 7 of its 8 rows: the search from
    // the second last character finds the break that ends row 7.
    const StatusCase cases[] = {
        {"plain", "TITLE \"Plain\"\nLUT_3D_SIZE 2\n" + rows, CubeLUT::OK},
        {"comments and blank lines between keywords",
         "# made by hand\n\nTITLE \"t\"\n   \nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\nLUT_3D_SIZE 2\n# rows\n" + rows,
         CubeLUT::OK},
        {"indented keyword", "   LUT_3D_SIZE 2\n" + rows, CubeLUT::OK},
        {"CR LF", "TITLE \"t\"\r\nLUT_3D_SIZE 2\r\n\r\n" + crlfRows, CubeLUT::OK},
        {"CR LF blank line in table", "LUT_3D_SIZE 2\r\n0 0 0\r\n\r\n" + crlfRows, CubeLUT::CouldNotParseTableData},
        {"bare CR", "LUT_3D_SIZE 2\r" + twoPointRows("\r"), CubeLUT::OK},
        {"last row without separator", "LUT_3D_SIZE 2\n" + rows.substr(0, rows.size() - 1), CubeLUT::OK},
        {"extra numbers on a row", "LUT_3D_SIZE 2\n0 0 0 7 8\n" + rows.substr(rows.find('\n') + 1), CubeLUT::OK},
        {"1D of 65536", oneDimensionalTable(65536), CubeLUT::OK},
        {"no separator in the first line", "#" + longLine + "\nLUT_3D_SIZE 2\n" + rows, CubeLUT::LineError},
        {"keyword values unreadable", "LUT_3D_SIZE two\n" + rows, CubeLUT::ReadError},
        {"domain short of a value", "DOMAIN_MIN 0 0\nLUT_3D_SIZE 2\n" + rows, CubeLUT::ReadError},
        {"table cut short", "LUT_3D_SIZE 2\n" + rows.substr(0, rows.rfind('\n', rows.size() - 2)), CubeLUT::PrematureEndOfFile},
        {"table ends after a separator", "LUT_3D_SIZE 2\n0 0 0\n", CubeLUT::PrematureEndOfFile},
        {"no table at all", "TITLE \"t\"\nLUT_3D_SIZE 2\n", CubeLUT::PrematureEndOfFile},
        {"unknown keyword", "LUT_3D_SIZE 2\nLUT_IN_VIDEO_RANGE\n" + rows, CubeLUT::UnknownOrRepeatedKeyword},
        {"indented hash is no comment", "  # note\nLUT_3D_SIZE 2\n" + rows, CubeLUT::UnknownOrRepeatedKeyword},
        {"repeated title", "TITLE \"a\"\nTITLE \"b\"\nLUT_3D_SIZE 2\n" + rows, CubeLUT::UnknownOrRepeatedKeyword},
        {"second size keyword", "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n" + rows, CubeLUT::UnknownOrRepeatedKeyword},
        {"title without quote", "TITLE Plain\nLUT_3D_SIZE 2\n" + rows, CubeLUT::TitleMissingQuote},
        {"domain reversed on blue", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 0\nLUT_3D_SIZE 2\n" + rows,
         CubeLUT::DomainBoundsReversed},
        {"3D size 1", "LUT_3D_SIZE 1\n0 0 0\n", CubeLUT::LUTSizeOutOfRange},
        {"3D size 257", "LUT_3D_SIZE 257\n" + rows, CubeLUT::LUTSizeOutOfRange},
        {"1D size 65537", "LUT_1D_SIZE 65537\n" + rows, CubeLUT::LUTSizeOutOfRange},
        {"no size keyword", "TITLE \"t\"\n" + rows, CubeLUT::LUTSizeOutOfRange},
        {"row with a word", "LUT_3D_SIZE 2\n0 0 zero\n" + rows, CubeLUT::CouldNotParseTableData},
        {"blank-only row", "LUT_3D_SIZE 2\n0 0 0\n   \n" + rows, CubeLUT::CouldNotParseTableData},
    };
    for (const StatusCase& c : cases)
        EXPECT_EQ(load(c.text), c.status) << c.name;
}

// A file that declares a large cube and holds a few rows (a damaged or hostile one) is refused as
// cut short before a table of millions of rows is made and filled for it.
TEST(CubeLUTTest, ADeclaredSizeFarBeyondTheRowsIsRefusedBeforeItsTableIsMade)
{
    // All three sizes lie within the allowed range, so the status must be a short file and not a
    // size out of range. 256 cubed is 16777216 rows, against the eight supplied.
    for (const char* size : {"LUT_3D_SIZE 206\n", "LUT_3D_SIZE 256\n", "LUT_1D_SIZE 65536\n"}) {
        std::istringstream stream(size + twoPointRows());
        CubeLUT lut;
        EXPECT_EQ(lut.LoadCubeFile(stream), CubeLUT::PrematureEndOfFile) << size;
        EXPECT_TRUE(lut.LUT3D.empty()) << size;
    }
}

// Table rows are parsed without streams; each must read as a stream of three floats reads it.
TEST(CubeLUTTest, TableRowNumbersReadAsAStreamReadsThem)
{
    // No outcome is written beside a row; the reference stream below decides it. `0,5 0 0` fails
    // there at the comma, and `0 0` fails for lack of a third number.
    const std::string rows[] = {
        "0.5 0.25 1",      "+0.5 -0.25 1e-2",  ".5 1. -.5",       "1E2 -3.5e+1 0",  "\t0\t0.5\t1\t",
        "0 0 0.5abc",      "1.1754944e-38 3.4e38 -0", "0.123456789012345 2 3", "0 0",  "0 0 nan",
        "0 0 inf",         "0 0 -inf",         "0 0 1e999",       "0,5 0 0",        "0 0 --1",
        "0 0 +-1",         "0 0 x1",           "0 0 .",           "0 0 +",          "0x1p3 0 0",
    };
    for (const std::string& row : rows) {
        // The row under test comes first and seven zero rows complete the 2 × 2 × 2 table, so a
        // parsing failure can only come from that row.
        std::string text = "LUT_3D_SIZE 2\n" + row + "\n";
        for (int i = 1; i < 8; ++i)
            text += "0 0 0\n";
        std::istringstream stream(text);
        CubeLUT lut;
        const int status = lut.LoadCubeFile(stream);

        std::istringstream reference(row);
        float expected[3] = {0, 0, 0};
        reference >> expected[0] >> expected[1] >> expected[2];
        if (reference.fail()) {
            EXPECT_EQ(status, CubeLUT::CouldNotParseTableData) << row;
            continue;
        }
        ASSERT_EQ(status, CubeLUT::OK) << row;
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(lut.LUT3D[0][c], expected[c]) << row << " channel " << c;
            // `-0` equals 0 in the comparison above; only the sign bit shows whether the minus was
            // kept.
            EXPECT_EQ(std::signbit(lut.LUT3D[0][c]), std::signbit(expected[c])) << row << " channel " << c;
        }
    }
}

TEST(CubeLUTTest, KeepsTitleDomainAndRowsInFileOrder)
{
    CubeLUT lut;
    EXPECT_EQ(lut.status, CubeLUT::NotInitialized);
    std::istringstream stream("TITLE \"Warm look\"\nDOMAIN_MIN -0.5 0 0\nDOMAIN_MAX 2 1 1\nLUT_3D_SIZE 2\n" +
                              twoPointRows());
    ASSERT_EQ(lut.LoadCubeFile(stream), CubeLUT::OK);
    EXPECT_EQ(lut.title, "Warm look");
    EXPECT_FLOAT_EQ(lut.domainMin[0], -0.5f);
    EXPECT_FLOAT_EQ(lut.domainMax[0], 2.0f);
    EXPECT_EQ(lut.LUT3DSize, 2u);
    EXPECT_TRUE(lut.LUT1D.empty());
    // Red 1, green 0, blue 1 is row 1 + 0 × 2 + 1 × 4 = 5 counted from 0, written as `1 0.5 1.25`.
    const CubeLUT::tableRow& row = lut.at(1, 0, 1);
    EXPECT_FLOAT_EQ(row[0], 1.0f);
    EXPECT_FLOAT_EQ(row[1], 0.5f);
    EXPECT_FLOAT_EQ(row[2], 1.25f);
}

TEST(LUTReaderTest, TwoPointCubeGivesEightEntriesRedFastest)
{
    QTemporaryDir dir;
    // The upper-case extension has to work as well as .cube.
    const QString path = writeFile(dir, "two.CUBE", QByteArray::fromStdString("LUT_3D_SIZE 2\n" + twoPointRows()));
    const LUTReaderPtr reader = LUTReader::initWithURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->cubeSize(), 2);
    EXPECT_EQ(reader->cubeLutReader(), nullptr);
    // 8 entries of 4 floats with 4 bytes each make 128; the fourth float is an alpha of 1 that the
    // file does not contain.
    ASSERT_EQ(reader->cubeData().size(), 128);
    float entries[8][4];
    std::memcpy(entries, reader->cubeData().constData(), sizeof entries);
    // The index is r + 2g + 4b, so its bits give back the channels: entry 5 is red 1, green 0 and
    // blue 1.
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(entries[i][0], float(i & 1)) << i;
        EXPECT_FLOAT_EQ(entries[i][1], float((i >> 1) & 1) + 0.5f) << i;
        EXPECT_FLOAT_EQ(entries[i][2], float(i >> 2) + 0.25f) << i;
        EXPECT_FLOAT_EQ(entries[i][3], 1.0f) << i;
    }
}

TEST(LUTReaderTest, RefusesWhatItCannotRead)
{
    QTemporaryDir dir;
    const QByteArray good = QByteArray::fromStdString("LUT_3D_SIZE 2\n" + twoPointRows());
    // The contents are a compressed cube of matching size, so it is the lower-case spelling that
    // is refused; .lumoraCubeData has to match in case.
    const QString wrongCase = writeFile(dir, "two.lumoracubedata", LUTReader::compressedCubeData(QByteArray(128, 0), 2));
    const QString otherExtension = writeFile(dir, "two.txt", good);
    const QString broken = writeFile(dir, "broken.cube", "LUT_3D_SIZE 2\n0 0 0\n");
    EXPECT_FALSE(LUTReader::initWithURL(QUrl::fromLocalFile(wrongCase)));
    EXPECT_FALSE(LUTReader::initWithURL(QUrl::fromLocalFile(otherExtension)));
    EXPECT_FALSE(LUTReader::initWithURL(QUrl::fromLocalFile(broken)));
    EXPECT_FALSE(LUTReader::initWithURL(QUrl::fromLocalFile(dir.filePath("missing.cube"))));
    EXPECT_FALSE(LUTReader::initWithURL(QUrl::fromLocalFile(dir.filePath("missing.lumoraCubeData"))));
}

TEST(LUTReaderTest, RealTablesParseAndKeepValuesOutsideTheUnitRange)
{
    LUMORA_REQUIRE_FIXTURE(tealOrange, "lut/TEAL_ORANGE.cube");
    LUMORA_REQUIRE_FIXTURE(cinematic, "lut/CINEMATIC.cube");
    LUMORA_REQUIRE_FIXTURE(original, "lut/original.cube");

    for (const QString& path : {tealOrange, cinematic}) {
        const LUTReaderPtr reader = LUTReader::initWithURL(QUrl::fromLocalFile(path));
        ASSERT_TRUE(reader) << qPrintable(path);
        EXPECT_EQ(reader->cubeSize(), 16);
        // 16 cubed entries of 16 bytes each, 65536 bytes.
        EXPECT_EQ(reader->cubeData().size(), 16 * 16 * 16 * 16);
    }

    // The first row of the teal and orange table lies below black on every channel.
    const LUTReaderPtr teal = LUTReader::initWithURL(QUrl::fromLocalFile(tealOrange));
    ASSERT_TRUE(teal);
    float first[4];
    std::memcpy(first, teal->cubeData().constData(), sizeof first);
    EXPECT_FLOAT_EQ(first[0], -0.054618f);
    EXPECT_FLOAT_EQ(first[1], -0.025151f);
    EXPECT_FLOAT_EQ(first[2], -0.015712f);

    const LUTReaderPtr oneDimensional = LUTReader::initWithURL(QUrl::fromLocalFile(original));
    ASSERT_TRUE(oneDimensional);
    // A 1D table still gives a reader, but one without a cube, so callers must check the size and
    // not just the pointer.
    EXPECT_EQ(oneDimensional->cubeSize(), 0);
    EXPECT_TRUE(oneDimensional->cubeData().isEmpty());
}

TEST(LUTReaderTest, CubeDataRoundTripsThroughCompressedFile)
{
    LUMORA_REQUIRE_FIXTURE(tealOrange, "lut/TEAL_ORANGE.cube");
    const LUTReaderPtr reader = LUTReader::initWithURL(QUrl::fromLocalFile(tealOrange));
    ASSERT_TRUE(reader);

    const QByteArray compressed = LUTReader::compressedCubeData(reader->cubeData(), reader->cubeSize());
    ASSERT_FALSE(compressed.isEmpty());
    EXPECT_LT(compressed.size(), reader->cubeData().size());
    QByteArray data;
    qint64 size = 0;
    // First the round trip in memory, then the same through a file, where the extension selects
    // the compressed format.
    ASSERT_TRUE(LUTReader::decompressData(&compressed, &data, &size));
    EXPECT_EQ(size, 16);
    EXPECT_EQ(data, reader->cubeData());

    QTemporaryDir dir;
    const QString path = dir.filePath("TEAL_ORANGE.lumoraCubeData");
    ASSERT_TRUE(reader->compressCubeDataToFile(path));
    const LUTReaderPtr loaded = LUTReader::initWithURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->cubeSize(), 16);
    EXPECT_EQ(loaded->cubeData(), reader->cubeData());
}

TEST(LUTReaderTest, NoCubeIsWrittenAsAnEmptyFileThatGivesNoReader)
{
    EXPECT_TRUE(LUTReader::compressedCubeData(QByteArray(), 0).isEmpty());
    QTemporaryDir dir;
    const QString path = dir.filePath("none.lumoraCubeData");
    ASSERT_TRUE(LUTReader::initWithCubeData(QByteArray(), 0)->compressCubeDataToFile(path));
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_FALSE(LUTReader::initWithCompressedCubeDataFile(path));

    // Both outputs start with something in them, so the test shows that an empty input clears them
    // and still counts as success, while a null input pointer is a failure.
    QByteArray data("x");
    qint64 size = 5;
    const QByteArray empty("");
    EXPECT_TRUE(LUTReader::decompressData(&empty, &data, &size));
    EXPECT_TRUE(data.isNull());
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(LUTReader::decompressData(nullptr, &data, &size));
}

// Builds a binary property list compressed with LZFSE, the container the reader expects, so a case
// can be wrong in one entry and still unpack correctly.
QByteArray compressedDictionary(const QVariantMap& dictionary)
{
    return ov_compressedDataUsingAlgorithm(dataFromPropertyList(dictionary, NSPropertyListBinaryFormat_v1_0),
                                           COMPRESSION_LZFSE);
}

TEST(LUTReaderTest, DamagedOrInconsistentCubeDataIsRefused)
{
    const QByteArray good = LUTReader::compressedCubeData(QByteArray(128, 1), 2);
    const QByteArray list = dataFromPropertyList(QVariantList{1, 2}, NSPropertyListBinaryFormat_v1_0);
    // A cube needs size³ × 16 bytes, which is 128 for size 2. The 16 bytes in the size 1 row fit
    // their size, so that row is refused for the size alone; 16 × 27 bytes would be right for size
    // 3. The list unpacks and parses, but is no dictionary.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"truncated stream", good.left(good.size() / 2)},
        {"not a stream", QByteArray("not lzfse at all")},
        {"not a property list", ov_compressedDataUsingAlgorithm("plain text", COMPRESSION_LZFSE)},
        {"not a dictionary", ov_compressedDataUsingAlgorithm(list, COMPRESSION_LZFSE)},
        {"no cube data", compressedDictionary({{"cubeSize", 2}})},
        {"size as text", compressedDictionary({{"cubeData", QByteArray(128, 1)}, {"cubeSize", "2"}})},
        {"size 1", compressedDictionary({{"cubeData", QByteArray(16, 1)}, {"cubeSize", 1}})},
        {"size 257", compressedDictionary({{"cubeData", QByteArray(128, 1)}, {"cubeSize", 257}})},
        {"data too short", compressedDictionary({{"cubeData", QByteArray(127, 1)}, {"cubeSize", 2}})},
        {"data too long", compressedDictionary({{"cubeData", QByteArray(16 * 27, 1)}, {"cubeSize", 2}})},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        // A refusal must leave the caller's values as they were, which is why they start with
        // recognisable contents.
        QByteArray data("kept");
        qint64 size = 7;
        EXPECT_FALSE(LUTReader::decompressData(&c.bytes, &data, &size)) << c.name;
        EXPECT_EQ(data, QByteArray("kept")) << c.name;
        EXPECT_EQ(size, 7) << c.name;
        EXPECT_FALSE(LUTReader::initWithURL(QUrl::fromLocalFile(writeFile(dir, "bad.lumoraCubeData", c.bytes))))
            << c.name;
    }
}

// The largest cube has 256³ entries of 16 bytes, exactly 256 MiB, and the block here is 257 MiB.
TEST(LUTReaderTest, ExpansionBeyondTheLargestCubeIsRefused)
{
    // Zeros compress to almost nothing, so a small file can claim far more than any cube.
    const QByteArray huge(qsizetype(257) * 1024 * 1024, 0);
    const QByteArray bomb = ov_compressedDataUsingAlgorithm(huge, COMPRESSION_LZFSE);
    // An empty input would be accepted as having no cube, so the test first makes sure that there
    // is real data to refuse.
    ASSERT_FALSE(bomb.isEmpty());
    QByteArray data;
    qint64 size = 0;
    EXPECT_FALSE(LUTReader::decompressData(&bomb, &data, &size));
}

} // namespace
