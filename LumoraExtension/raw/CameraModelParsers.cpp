/*
 * Builds one calibration table per camera and stores it in the parser for that camera. Each
 * constructor hands make and model to its base class, then assigns m_table from the local table()
 * helper, which turns positional arguments into a CameraModelTable. Matrices, noise values and CFA
 * patterns shared by several cameras sit in constants of the unnamed namespace, and the
 * constructors copy them. Those constants are filled during static initialisation, so a parser
 * must not be constructed by a static object of another file. The finished table is read through
 * calibratedValuesTable().
 */
#include "LumoraExtension/raw/CameraModelParsers.h"

namespace {

using Matrix = QList<double>;

// Shared matrix pairs (XYZ to camera, row-major) of the models so marked.
const Matrix kSetA1 { 1.339, -0.731, 0.0216, -0.3983, 1.1994, 0.2238, -0.0435, 0.1035, 0.6328 };
const Matrix kSetA2 { 1.1434, -0.4948, -0.121, -0.3746, 1.2042, 0.1903, -0.0666, 0.1479, 0.5235 };
const Matrix kSetB1 { 1.3426, -0.6334, -0.0177, -0.4244, 1.2136, 0.2371, -0.0778, 0.1229, 0.5667 };
const Matrix kSetB2 { 1.1809, -0.4638, -0.0946, -0.4144, 1.2307, 0.2094, -0.0832, 0.1556, 0.5211 };

// Six rows of six colour indices, stored row by row; the first row is 1, 1, 0, 1, 1, 2. In total
// there are 20 cells of 1 and 8 each of 0 and 2, and the count must stay at 36.
const QList<int> kXTransPattern { 1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1, 1, 1, 2, 1, 1, 0, 1, 1, 0,
    1, 1, 2, 0, 2, 1, 2, 0, 1 };
// Two rows of two: 0, 1 above 1, 2.
const QList<int> kBayerPattern { 0, 1, 1, 2 };

enum class CFA { None, XTrans, Bayer };

// Argument order matters, because lists of one type stand side by side and the compiler accepts
// them swapped. activeArea is top, left, bottom, right as in the DNG tag, while crop origin and
// size put the horizontal value first. For { 0, 0, 4182, 6248 } with origin { 4, 11 } and size {
// 6240, 4160 } the crop ends at column 6244 and row 4171, inside the area.
CameraModelTable table(QList<int> activeArea, QList<int> cropOrigin, QList<int> cropSize, double baseline,
    Matrix matrix1, Matrix matrix2, QList<double> noise, CFA cfa, qint64 illuminant1 = 17, qint64 illuminant2 = 21)
{
    CameraModelTable t;
    t.activeArea = std::move(activeArea);
    t.defaultCropOrigin = std::move(cropOrigin);
    t.defaultCropSize = std::move(cropSize);
    t.baselineExposure = baseline;
    t.illuminant1 = illuminant1;
    t.illuminant2 = illuminant2;
    t.colorMatrix1 = std::move(matrix1);
    t.colorMatrix2 = std::move(matrix2);
    t.noiseProfile = std::move(noise);
    // With CFA::None the CFA fields keep their defaults, an unset cfaLayout and two empty lists,
    // so a reader must test for them.
    if (cfa != CFA::None) {
        t.cfaLayout = 1;
        t.cfaPlaneColor = { 0, 1, 2 };
        t.cfaPattern = cfa == CFA::XTrans ? kXTransPattern : kBayerPattern;
    }
    return t;
}

// Used by both XT3 and XT30, so a change here reaches both. Six numbers are three pairs, one per
// colour plane; a table with two numbers gives a single pair for the planes together.
const QList<double> kXT3Noise { 0.0003137652, 2.145371e-07, 0.0003092207, 1.982415e-07, 0.0003054728, 1.931842e-07 };

} // namespace

X100V::X100V(const QString& make, const QString& model)
    : FujiFilmParser(make, model)
{
    m_table = table({ 0, 0, 4182, 6248 }, { 4, 11 }, { 6240, 4160 }, 1.07,
        { 1.3523, -0.6249, -0.0321, -0.4083, 1.2087, 0.2213, -0.0716, 0.1218, 0.5780 },
        { 1.1976, -0.4581, -0.1043, -0.4023, 1.2263, 0.1953, -0.0801, 0.1513, 0.5338 },
        { 0.0002911484, 1.804729e-07, 0.0002873361, 1.712936e-07, 0.0002846203, 1.690214e-07 }, CFA::XTrans);
}

X100F::X100F(const QString& make, const QString& model)
    : FujiFilmParser(make, model)
{
    // Geometry and matrices equal those of XT2 and XPro2; baseline exposure and noise differ.
    m_table = table({ 0, 0, 4038, 6048 }, { 16, 21 }, { 6000, 4000 }, 1.15, kSetA1, kSetA2,
        { 0.0009008213, 6.671237e-07, 0.0008956081, 6.276835e-07, 0.0008888197, 6.149283e-07 }, CFA::XTrans);
}

XT2::XT2(const QString& make, const QString& model)
    : FujiFilmParser(make, model)
{
    m_table = table({ 0, 0, 4038, 6048 }, { 16, 21 }, { 6000, 4000 }, 0.15, kSetA1, kSetA2,
        { 0.0004521378, 2.903165e-07 }, CFA::XTrans);
}

XT3::XT3(const QString& make, const QString& model)
    : FujiFilmParser(make, model)
{
    m_table = table({ 0, 0, 4182, 6384 }, { 6, 13 }, { 6240, 4160 }, 0.07, kSetB1, kSetB2, kXT3Noise, CFA::XTrans);
}

XT4::XT4(const QString& make, const QString& model)
    : FujiFilmParser(make, model)
{
    m_table = table({ 0, 0, 4182, 6384 }, { 6, 13 }, { 6240, 4160 }, 0.07, kSetB1, kSetB2,
        { 0.0003021845, 2.011673e-07, 0.0002987410, 1.903392e-07, 0.0002954316, 1.867205e-07 }, CFA::XTrans);
}

XT30::XT30(const QString& make, const QString& model)
    : FujiFilmParser(make, model)
{
    m_table = table({ 0, 0, 4182, 6384 }, { 6, 13 }, { 6240, 4160 }, 0.12, kSetB1, kSetB2, kXT3Noise, CFA::XTrans);
}

GFX50s::GFX50s(const QString& make, const QString& model)
    : FujiFilmParser(make, model)
{
    // The crop covers the whole active area, so its size is the area's last two numbers in swapped
    // order.
    m_table = table({ 0, 0, 6192, 8256 }, { 0, 0 }, { 8256, 6192 }, 1.22,
        { 1.2407, -0.5222, -0.1196, -0.4154, 1.2146, 0.2286, -0.0813, 0.1588, 0.6101 },
        { 1.1019, -0.3947, -0.1333, -0.4252, 1.2381, 0.2090, -0.0916, 0.1779, 0.5538 },
        { 4.812635e-05, 1.863417e-08, 4.773921e-05, 1.741092e-08, 4.738302e-05, 1.702584e-08 }, CFA::Bayer);
}

GFX100::GFX100(const QString& make, const QString& model)
    : FujiFilmParser(make, model)
{
    m_table = table({ 0, 0, 8736, 11648 }, { 0, 0 }, { 11648, 8736 }, -0.01,
        { 1.6212, -0.8423, -0.1583, -0.4336, 1.2583, 0.1937, -0.0195, 0.0726, 0.6199 },
        { 1.5101, -0.7492, -0.1815, -0.4432, 1.2701, 0.1884, -0.0454, 0.1208, 0.5674 },
        { 2.741925e-05, 1.012438e-08, 2.712604e-05, 9.906146e-09, 2.683299e-05, 9.683722e-09 }, CFA::Bayer);
}

XPro2::XPro2(const QString& make, const QString& model)
    : FujiFilmParser(make, model)
{
    m_table = table({ 0, 0, 4038, 6048 }, { 16, 21 }, { 6000, 4000 }, 0.15, kSetA1, kSetA2,
        { 0.0004480126, 2.874352e-07 }, CFA::XTrans);
}

XPro3::XPro3(const QString& make, const QString& model)
    : FujiFilmParser(make, model)
{
    m_table = table({ 0, 0, 4182, 6248 }, { 4, 11 }, { 6240, 4160 }, 0.07, kSetB1, kSetB2,
        { 0.0003066411, 2.073825e-07, 0.0003028162, 1.946271e-07, 0.0002997038, 1.904486e-07 }, CFA::XTrans);
}

EPL10::EPL10(const QString& make, const QString& model)
    : FujiFilmParser(make, model)
{
    m_table = table({ 0, 0, 3472, 4640 }, { 8, 8 }, { 4608, 3456 }, 0.5,
        { 0.8380, -0.2630, -0.0639, -0.2887, 1.0725, 0.2496, -0.0627, 0.1427, 0.5438 },
        { 0.7806, -0.2112, -0.0772, -0.3299, 1.1123, 0.2303, -0.0714, 0.1538, 0.5287 },
        { 0.0001832504, 7.284163e-08 }, CFA::Bayer);
}

TG5::TG5(const QString& make, const QString& model)
    : CameraSpecificMetadataParser(make, model)
{
    m_table = table({ 0, 0, 3016, 4034 }, { 8, 8 }, { 4000, 3000 }, 0.1,
        { 1.0899, -0.3833, -0.1082, -0.2112, 1.0736, 0.3575, -0.0175, 0.1066, 0.6327 },
        { 1.0071, -0.3159, -0.1224, -0.2543, 1.1202, 0.3271, -0.0335, 0.1213, 0.6044 },
        { 0.0002140172, 1.005923e-07, 0.0002118349, 9.816034e-08, 0.0002096617, 9.702458e-08 }, CFA::None);
}

Hero6BlackParser::Hero6BlackParser(const QString& make, const QString& model)
    : CameraSpecificMetadataParser(make, model)
{
    // No area, crop or second matrix is given. illuminant2 is still set to 23, so an empty
    // colorMatrix2, not the illuminant, tells that there is no second calibration. The noise
    // literals pass through float, which keeps their single-precision rounding when they are
    // widened to double.
    m_table = table({}, {}, {}, 0.0, { 1.8331, -0.8166, -0.2478, 0.1391, 0.8961, -0.0367, 0.0822, 0.0662, 0.2597 },
        {}, { double(0.000156201f), double(4.88002e-08f) }, CFA::None, 3, 23);
}

PENTAX_KP::PENTAX_KP(const QString& make, const QString& model)
    : FujiFilmParser(make, model)
{
    // The active area does not start at 0, 0 here: rows 28 to 4060 and columns 54 to 6082 leave
    // 4032 × 6028 cells. The crop origin counts from that corner, so the crop begins at raw column
    // 54 + 6 = 60 and raw row 28 + 16 = 44.
    m_table = table({ 28, 54, 4060, 6082 }, { 6, 16 }, { 6016, 4000 }, -0.5,
        { 0.9398, -0.4463, -0.0076, -0.4084, 1.1671, 0.2749, -0.0458, 0.1022, 0.6596 },
        { 0.8617, -0.3228, -0.1034, -0.4674, 1.2821, 0.2044, -0.0803, 0.1577, 0.5728 },
        { 0.0001167529, 5.213347e-08, 0.0001154410, 5.092618e-08, 0.0001143806, 5.017294e-08 }, CFA::Bayer);
}
