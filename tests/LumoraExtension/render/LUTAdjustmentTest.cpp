/*
 * Follows a LUT adjustment from its settings, through archiving and loading, to rendered pixels.
 * Most tests start from a small cube built in memory, then hand it over directly, as text in the
 * user LUT folder, or inside an archive made for the purpose. The user folder belongs to the
 * shared LUTSupport, so the fixture empties it around each test. Several tests depend on call
 * order, because reading the cube through its getter also loads the file and settles the file
 * state.
 */
#include "LumoraExtension/foundation/Utilities.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/render/LUTAdjustment.h"
#include "tests/support/CubeMath.h"
#include "LumoraExtension/render/LUTReader.h"
#include "LumoraExtension/render/LUTSupport.h"
#include "LumoraExtension/render/RenderRegistration.h"
#include "platform/coreimage/CIContext.h"
#include "platform/foundation/NSCoder.h"
#include "tests/LumoraExtension/render/KeyedArchiveStandIn.h"
#include "platform/foundation/NSKeyedArchiver.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Pixel = std::array<float, 4>;

// Used both to build archives and to search the raw bytes of encoded ones for a stored cube.
const QString kCubeKey = QStringLiteral("Cube Data and Size");

// A 2-point cube that maps every colour to (r, g, b) → (1 − r, g, b): a visible change.
QByteArray invertRedCube()
{
    // Eight points of four floats make 128 bytes. The loops below fill all of them, so the buffer
    // can start uninitialised.
    QByteArray data(8 * 16, Qt::Uninitialized);
    auto* p = reinterpret_cast<float*>(data.data());
    // Red runs fastest, then green, then blue, so point (r, g, b) sits at index r + 2g + 4b. The
    // first entry, for black, is (1, 0, 0, 1).
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r) {
                *p++ = 1.f - r;
                *p++ = float(g);
                *p++ = float(b);
                *p++ = 1.f;
            }
    return data;
}

// Writes the cube as text without its alpha. Nine significant digits bring a float back exactly,
// so a cube loaded from this text can be compared byte for byte with its source. The array must
// hold size³ points, since nothing here checks its length.
QByteArray cubeFileText(const QByteArray& cube, int size)
{
    QByteArray text = "LUT_3D_SIZE " + QByteArray::number(size) + "\n";
    const auto* p = reinterpret_cast<const float*>(cube.constData());
    for (int i = 0; i < size * size * size; ++i)
        text += QByteArray::number(p[4 * i], 'g', 9) + ' ' + QByteArray::number(p[4 * i + 1], 'g', 9) + ' ' +
                QByteArray::number(p[4 * i + 2], 'g', 9) + '\n';
    return text;
}

// Creates missing parent folders and replaces old contents. A failed ASSERT leaves only this
// helper, so the calling test carries on and fails later on the absent file. The file is closed
// when the helper returns, so the bytes can be read straight away.
void writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// Compares addresses, not bytes. Copies of a QByteArray share one buffer until one is changed, so
// a match here means one loaded cube was handed round, while equal bytes loaded twice would
// differ.
bool sameObject(const QByteArray& a, const QByteArray& b) { return a.constData() == b.constData(); }

QByteArray foreignArchive(const QVariantMap& values)
{
    return keyedArchiveWithValues(QStringLiteral("LUTAdjustment"), values);
}

// The archive names its class by text, so the classes are registered before it is read. The error
// is dropped: a refused archive shows only as a null result.
std::shared_ptr<LUTAdjustment> decode(const QByteArray& data)
{
    ensureRenderClassesRegistered();
    return Utilities::unarchivedObjectOfClass<LUTAdjustment>(true, data, nullptr);
}

QByteArray encode(const std::shared_ptr<LUTAdjustment>& adjustment)
{
    return Utilities::archivedDataWithRootObject(adjustment, true, nullptr);
}

// A w × h opaque image of working-space values, varied so the cube's cells differ.
CIImagePtr syntheticImage(int w, int h, std::vector<Pixel>* pixels)
{
    QByteArray data(w * h * 16, Qt::Uninitialized);
    auto* p = reinterpret_cast<float*>(data.data());
    // Emptied first, so that entry i of the list is pixel i of the image and the tests can work
    // out the expected result from it.
    pixels->clear();
    // Past the first pixel, red climbs along a row and green from row to row, while blue steps
    // through seven values. In a 5 × 4 image pixel 7 is column 2 of row 1: red 0.15 + 0.7 · 2/5 =
    // 0.43, green 0.2 + 0.6 · 1/4 = 0.35, blue 0.9.
    for (int i = 0; i < w * h; ++i) {
        // The first pixel is near black, where the fixture's look answers negative values.
        const Pixel v = i == 0 ? Pixel{0.002f, 0.001f, 0.003f, 1.f}
                               : Pixel{0.15f + 0.7f * float(i % w) / float(w), 0.2f + 0.6f * float(i / w) / float(h),
                                       0.9f - 0.05f * float(i % 7), 1.f};
        pixels->push_back(v);
        std::memcpy(p + 4 * i, v.data(), 16);
    }
    return CIImage::imageWithBitmapData(data, w * 16, CGSizeMake(w, h), kCIFormatRGBAf, nullptr);
}

// Reads back raw floats. The output colour space is explicitly null, so no conversion is applied
// and the result can be compared with arithmetic on working-space values. The context is static,
// so all renders share one.
std::vector<Pixel> render(const CIImagePtr& image, int w, int h)
{
    static const CIContextPtr context = CIContext::contextWithOptions({{kCIContextOutputColorSpace, QVariant()}});
    std::vector<Pixel> out(std::size_t(w) * h);
    context->render(image, out.data(), std::size_t(w) * 16, CGRectMake(0, 0, w, h), kCIFormatRGBAf, nullptr);
    return out;
}

using lumora::test::lookUp;
using lumora::test::srgbDecode;
using lumora::test::srgbEncode;

class LUTAdjustmentTest : public testing::Test {
protected:
    void SetUp() override
    {
        user = LUTSupport::shared().userLUTDirectory();
        QDir(user).removeRecursively();
        // Asked for again after the removal, because the blend test copies a file straight into
        // the folder and QFile::copy creates no missing folders.
        user = LUTSupport::shared().userLUTDirectory();
    }
    void TearDown() override { QDir(LUTSupport::shared().userLUTDirectory()).removeRecursively(); }

    QString user;
};

} // namespace

TEST_F(LUTAdjustmentTest, ContributesAFilterOnlyWithAmountAndCube)
{
    ensureRenderClassesRegistered();
    LUTAdjustment fresh;
    EXPECT_EQ(fresh.name(), "LUT");
    EXPECT_EQ(fresh.amount(), 1.0);
    EXPECT_TRUE(fresh.dontEncodeLUTData());
    EXPECT_TRUE(fresh.configuredFiltersForImage(nullptr, false, false, 1).isEmpty());
    EXPECT_TRUE(fresh.cubeData().isNull());
    EXPECT_FALSE(fresh.fileDataLoaded());

    struct Case {
        const char* label;
        double amount;
        QByteArray cube;
        qint64 size;
        int filters;
    };
    // The cube has 128 bytes, which is 2³ points of 16 bytes; size 3 would need 27 · 16 = 432. The
    // single point of the last case does fit its length, so there the size alone rules it out. A
    // NaN amount still yields a filter, unlike 0.
    const std::vector<Case> cases{
        {"full", 1.0, invertRedCube(), 2, 1},
        {"not a number counts", std::nan(""), invertRedCube(), 2, 1},
        {"amount 0", 0.0, invertRedCube(), 2, 0},
        {"size 0", 1.0, invertRedCube(), 0, 0},
        {"length does not fit size", 1.0, invertRedCube(), 3, 0},
        {"size 1", 1.0, invertRedCube().left(16), 1, 0},
    };
    // No file path is set, so the outcome rests on the values given here and no cube can come from
    // disk.
    for (const Case& c : cases) {
        LUTAdjustment lut;
        lut.setAmount(c.amount);
        lut.setCubeData(c.cube);
        lut.setCubeSize(c.size);
        EXPECT_EQ(lut.configuredFiltersForImage(nullptr, false, false, 1).size(), c.filters) << c.label;
        // For RAW images the LUT runs in the linear stage instead.
        EXPECT_TRUE(lut.configuredFiltersForImage(nullptr, true, false, 1).isEmpty()) << c.label;
        // Both stages must agree on when there is something to apply, or a RAW image and an
        // ordinary one would treat the same settings differently.
        EXPECT_EQ(lut.configuredLinearFilters().size(), c.filters) << c.label;
    }
}

// Drives the filter directly with values the adjustment would not pass on. The result is compared
// as an image object, not by pixels: the filter has to hand back its input itself and add nothing
// to the graph.
TEST_F(LUTAdjustmentTest, FilterAnswersItsInputWhenItHasNothingToDo)
{
    ensureRenderClassesRegistered();
    std::vector<Pixel> pixels;
    const CIImagePtr input = syntheticImage(2, 2, &pixels);
    struct Case {
        double amount;
        double size;
        QByteArray cube;
    };
    // 1e-50 is above zero as a double but becomes 0 as a float. The 64 bytes are half of what size
    // 2 needs. The odd sizes travel as doubles, and converting NaN or 1e30 to an integer is
    // undefined in C++, so they have to be turned away before any such conversion.
    const std::vector<Case> cases{{0.0, 2, invertRedCube()},          {-0.5, 2, invertRedCube()},
                                  {1e-50, 2, invertRedCube()},        {1.0, 2, invertRedCube().left(64)},
                                  {1.0, 2.5, invertRedCube()},        {1.0, std::nan(""), invertRedCube()},
                                  {1.0, 1e30, invertRedCube()},       {1.0, -1e30, invertRedCube()}};
    for (const auto& [amount, size, cube] : cases) {
        const CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("LUTFilter"));
        ASSERT_TRUE(filter);
        filter->setValue(amount, QStringLiteral("inputAmount"));
        filter->setValue(size, QStringLiteral("inputCubeSize"));
        filter->setValue(cube, QStringLiteral("inputCubeData"));
        filter->setValue(variantFromObject(input), kCIInputImageKey);
        EXPECT_EQ(filter->outputImage(), input) << amount << " " << size;
    }
}

TEST_F(LUTAdjustmentTest, BlendMixesInputAndLUTByAmount)
{
    LUMORA_REQUIRE_FIXTURE(fixture, "lut/TEAL_ORANGE.cube");
    // The adjustment reads this copy through its encoded path, while the reader below opens the
    // fixture itself and serves as the reference.
    ASSERT_TRUE(QFile::copy(fixture, user + "/TEAL_ORANGE.cube"));
    const LUTReaderPtr reader = LUTReader::initWithURL(QUrl::fromLocalFile(fixture));
    ASSERT_TRUE(reader);
    const int n = int(reader->cubeSize());

    constexpr int W = 5, H = 4;
    std::vector<Pixel> pixels;
    const CIImagePtr input = syntheticImage(W, H, &pixels);
    // At 0.5 swapped weights would go unnoticed; 0.25 catches them, and 1.0 must give the pure
    // look.
    for (double amount : {0.25, 0.5, 1.0}) {
        LUTAdjustment lut;
        lut.setEncodedFilePath(QStringLiteral("($USER_LUT)/TEAL_ORANGE.cube"));
        lut.setAmount(amount);
        const QList<CIFilterPtr> filters = lut.configuredFiltersForImage(input, false, false, 1);
        ASSERT_EQ(filters.size(), 1);
        // No cube was set by hand, so asking for the filters must have loaded the file.
        EXPECT_TRUE(lut.fileDataLoaded());
        filters[0]->setValue(variantFromObject(input), kCIInputImageKey);
        const std::vector<Pixel> out = render(filters[0]->outputImage(), W, H);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // The cube is looked up in sRGB; the mix happens on working-space values.
            const Pixel& in = pixels[i];
            const auto looked = lookUp(reader->cubeData(), n, {srgbEncode(in[0]), srgbEncode(in[1]), srgbEncode(in[2])});
            const Pixel& got = out[i];
            for (int c = 0; c < 3; ++c) {
                // With an input of 0.4, a decoded look of 0.8 and amount 0.25 this gives 0.4 ·
                // 0.75 + 0.8 · 0.25 = 0.5. Mixing the sRGB values instead would give another
                // number, which is why the look is decoded first.
                const double expected = in[c] * (1 - amount) + srgbDecode(looked[c]) * amount;
                EXPECT_NEAR(got[c], expected, 2e-3) << "amount " << amount << " pixel " << i << " channel " << c;
            }
            EXPECT_NEAR(got[3], 1.0, 1e-5);
        }
    }
}

TEST_F(LUTAdjustmentTest, EqualityNeedsTheSameCubeObject)
{
    const QByteArray cube = invertRedCube();
    // Builds adjustments that differ only in the arguments. Passing the same array twice gives
    // both the same buffer.
    const auto make = [](const QByteArray& data, const QString& path) {
        auto lut = std::make_shared<LUTAdjustment>();
        lut->setCubeData(data);
        lut->setCubeSize(2);
        lut->setEncodedFilePath(path);
        lut->setLutName(QStringLiteral("Look"));
        lut->setAmount(0.5);
        return lut;
    };
    const QString path = QStringLiteral("($USER_LUT)/Look.cube");
    EXPECT_TRUE(make(cube, path)->isEqual(make(cube, path).get()));
    QByteArray equalBytes = cube;
    // Without this the assignment above would still share the buffer, and the two cubes would
    // count as the same object.
    equalBytes.detach();
    EXPECT_FALSE(make(cube, path)->isEqual(make(equalBytes, path).get()));
    // Two adjustments without a path are equal as well when they share the cube.
    EXPECT_TRUE(make(cube, QString())->isEqual(make(cube, QString()).get()));
    EXPECT_FALSE(make(cube, QString())->isEqual(make(cube, QStringLiteral("")).get()));

    // Neither the storage flag nor the disclosure counts; a copy is equal and independent.
    const auto original = make(cube, path);
    const auto copy = std::static_pointer_cast<LUTAdjustment>(original->copy());
    copy->setDontEncodeLUTData(false);
    // Set to the opposite of the original, so the two differ whatever the default is.
    copy->setDisclosed(!original->disclosed());
    EXPECT_TRUE(original->isEqual(copy.get()));
    copy->setAmount(0.7);
    EXPECT_EQ(original->amount(), 0.5);
    EXPECT_FALSE(original->isEqual(copy.get()));
}

TEST_F(LUTAdjustmentTest, CodingStoresTheCubeOnlyOnRequest)
{
    auto lut = std::make_shared<LUTAdjustment>();
    lut->setApplied(true);
    lut->setAmount(0.75);
    // No such file exists in the emptied folder, so a decoded adjustment cannot quietly fetch its
    // cube from disk.
    lut->setEncodedFilePath(QStringLiteral("($USER_LUT)/Gone.cube"));
    lut->setLutName(QStringLiteral("Gone"));
    lut->setCubeData(invertRedCube());
    lut->setCubeSize(2);

    // By default only the path, name and amount are archived.
    const QByteArray slim = encode(lut);
    EXPECT_FALSE(slim.contains(kCubeKey.toUtf8()));
    const auto slimBack = decode(slim);
    ASSERT_TRUE(slimBack);
    EXPECT_EQ(slimBack->amount(), 0.75);
    EXPECT_EQ(slimBack->lutName(), "Gone");
    EXPECT_TRUE(slimBack->cubeData().isEmpty());
    EXPECT_FALSE(slimBack->fileDataLoaded());

    lut->setDontEncodeLUTData(false);
    const QByteArray full = encode(lut);
    // This also proves that the byte search can find the key, which gives its absence above a
    // meaning.
    EXPECT_TRUE(full.contains(kCubeKey.toUtf8()));
    const auto back = decode(full);
    ASSERT_TRUE(back);
    // Compared by content, since a decoded cube has a buffer of its own.
    EXPECT_EQ(back->cubeData(), invertRedCube());
    EXPECT_EQ(back->cubeSize(), 2);
    EXPECT_TRUE(back->fileDataLoaded());
    EXPECT_TRUE(back->fileDataStateSet());
    EXPECT_TRUE(back->applied());
    // What arrived with its cube goes out without it.
    EXPECT_TRUE(back->dontEncodeLUTData());
    EXPECT_FALSE(encode(back).contains(kCubeKey.toUtf8()));

    // The stored previous edit leaves the cube out too, without touching the original.
    const auto stored = std::static_pointer_cast<LUTAdjustment>(lut->copyForStoredEdit());
    EXPECT_TRUE(stored->dontEncodeLUTData());
    EXPECT_FALSE(lut->dontEncodeLUTData());
    // Equality needs the same cube object, so this shows that the stored copy shares the buffer
    // rather than duplicating it. The differing flag does not count.
    EXPECT_TRUE(stored->isEqual(lut.get()));
}

TEST_F(LUTAdjustmentTest, TravelsInAdjustmentDataByClassName)
{
    ensureRenderClassesRegistered();
    auto lut = std::make_shared<LUTAdjustment>();
    lut->setApplied(true);
    lut->setEncodedFilePath(QStringLiteral("($APP_LUT)/Warm Film.lumoraCubeData"));
    lut->setLutName(QStringLiteral("Warm Film"));
    EditModel model;
    model.setAdjustments({lut});
    NSError error;
    const EditModelPtr back = EditModel::editModelFromAdjustmentData(model.adjustmentData(&error), &error);
    ASSERT_TRUE(back) << qPrintable(error.localizedDescription());
    std::shared_ptr<LUTAdjustment> decoded;
    // The LUT is found by its type, not its position, so the test does not depend on what else the
    // decoded model holds.
    for (const AdjustmentPtr& adjustment : back->adjustments())
        if (auto found = std::dynamic_pointer_cast<LUTAdjustment>(adjustment))
            decoded = found;
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->lutName(), "Warm Film");
    // The built-in look loads by its path.
    EXPECT_EQ(decoded->cubeSize(), 33);
}

TEST_F(LUTAdjustmentTest, DecodingChecksTheStoredCube)
{
    const QString path = QStringLiteral("($USER_LUT)/Look.cube");
    // Holds the same cube as the stored one, so a fallback to the file is recognisable by its
    // content.
    writeFile(user + "/Look.cube", cubeFileText(invertRedCube(), 2));
    // A complete archive except for the cube; each case below adds its own variant under the cube
    // key.
    const QVariantMap common{{"name", QStringLiteral("LUT")}, {"Amount", 1.0}, {"LUT Encoded File Path", path},
                             {"LUT Name", QStringLiteral("Look")}, {"Dont Encode LUT Data", false}};

    // The flag says the cube is stored, but it is not there.
    EXPECT_EQ(decode(foreignArchive(common)), nullptr);
    // Neither is a string in its place.
    QVariantMap wrongType = common;
    // A value of the wrong type refuses the whole archive, whereas data of the right type with bad
    // contents costs only the cube.
    wrongType[kCubeKey] = QStringLiteral("cube");
    EXPECT_EQ(decode(foreignArchive(wrongType)), nullptr);

    // Stored cubes that do not expand, or do not describe one cube, are dropped; the
    // cube then comes from the file the path names.
    QByteArray wrongLength = invertRedCube();
    // Takes away one of the eight points: 112 bytes that are then labelled as size 2, which needs
    // 128.
    wrongLength.chop(16);
    // The three fail at different points: the first does not decompress, the second has too few
    // bytes for its size, and the third claims 300³ = 27,000,000 points but brings one.
    const std::vector<std::pair<const char*, QByteArray>> damaged{
        {"not LZFSE", QByteArray("\x01\x02garbage", 9)},
        {"length does not fit", LUTReader::compressedCubeData(wrongLength, 2)},
        {"size 300", LUTReader::compressedCubeData(QByteArray(16, '\0'), 300)},
    };
    for (const auto& [label, bytes] : damaged) {
        QVariantMap values = common;
        values[kCubeKey] = bytes;
        const auto lut = decode(foreignArchive(values));
        ASSERT_TRUE(lut) << label;
        // Has to be asked before cubeData, whose getter loads the file and would settle the state.
        // Unset here means that decoding dropped the stored cube.
        EXPECT_FALSE(lut->fileDataStateSet()) << label;
        EXPECT_EQ(lut->cubeData(), invertRedCube()) << label;
        EXPECT_TRUE(lut->fileDataLoaded()) << label;
    }

    // Empty stored data is a stored "no cube".
    QVariantMap empty = common;
    empty[kCubeKey] = QByteArray("");
    const auto none = decode(foreignArchive(empty));
    ASSERT_TRUE(none);
    // Also asked before any getter, so the state comes from decoding alone. In the damaged cases
    // it was still unset at this point.
    EXPECT_TRUE(none->fileDataStateSet());
    EXPECT_EQ(none->cubeSize(), 2); // loaded from the file on request
}

TEST_F(LUTAdjustmentTest, PathsOutsideTheFolderOrWithoutACubeLoadNothing)
{
    // A real LUT beside the user folder, reached by climbing out of it.
    const QString outside = QFileInfo(user).path() + "/Outside.cube";
    // The file is a valid LUT, so only its place can be the reason that it does not load.
    writeFile(outside, cubeFileText(invertRedCube(), 2));
    // A 1D table reads as a file but has no cube to apply.
    writeFile(user + "/Curve.cube", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
    for (const char* path : {"($USER_LUT)/../Outside.cube", "($USER_LUT)/Curve.cube"}) {
        LUTAdjustment lut;
        lut.setEncodedFilePath(QString::fromLatin1(path));
        // As a render asks: the getter alone settles the state.
        EXPECT_TRUE(lut.cubeData().isEmpty()) << path;
        EXPECT_TRUE(lut.fileDataStateSet()) << path;
        EXPECT_FALSE(lut.fileDataLoaded()) << path;
        EXPECT_TRUE(lut.configuredFiltersForImage(nullptr, false, false, 1).isEmpty()) << path;
    }
    // This file lies beside the user folder, so TearDown would leave it there.
    QFile::remove(outside);
}

TEST_F(LUTAdjustmentTest, RendersOfCopiesShareOneLoadedCube)
{
    const QString file = user + "/Shared.cube";
    writeFile(file, cubeFileText(invertRedCube(), 2));
    // Noted before the first load, to be put back once the contents have been swapped.
    const QDateTime written = QFileInfo(file).fileTime(QFileDevice::FileModificationTime);
    LUTAdjustment original;
    original.setEncodedFilePath(QStringLiteral("($USER_LUT)/Shared.cube"));

    // Each render builds its graph from a fresh copy that has not loaded the cube.
    QByteArray first;
    // The original itself is never asked for its cube in this loop, so each copy starts unloaded
    // and has to get it through its path.
    for (int render = 0; render < 20; ++render) {
        const auto copy = std::static_pointer_cast<LUTAdjustment>(original.copy());
        const QList<CIFilterPtr> filters = copy->configuredFiltersForImage(nullptr, false, false, 1);
        ASSERT_EQ(filters.size(), 1);
        const QByteArray cube = copy->cubeData();
        if (render == 0) {
            first = cube;
            // Same size, same time, other bytes: only a re-read would see them.
            QByteArray other = invertRedCube();
            // Turns the red of the first point from 1 to 0. Both print as one digit, so the text
            // keeps its length.
            reinterpret_cast<float*>(other.data())[0] = 0.f;
            ASSERT_EQ(cubeFileText(other, 2).size(), cubeFileText(invertRedCube(), 2).size());
            writeFile(file, cubeFileText(other, 2));
            // Writing moved the modification time. It is set back through an open file, as QFile
            // requires, and ReadWrite leaves the contents alone.
            QFile touched(file);
            ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
            ASSERT_TRUE(touched.setFileTime(written, QFileDevice::FileModificationTime));
        }
        // Equal addresses show that later copies got the first copy's cube and not the bytes now
        // on disk.
        EXPECT_TRUE(sameObject(cube, first)) << render;
    }

    // replaceParameters takes the cube and settles the file state again.
    LUTAdjustment target;
    // The target must end up with the cube of the first render, although the file has held other
    // bytes since then.
    target.replaceParameters(original);
    EXPECT_TRUE(target.fileDataStateSet());
    EXPECT_TRUE(target.fileDataLoaded());
    EXPECT_TRUE(sameObject(target.cubeData(), first));
}
