#include "LumoraExtension/render/filters/LevelsCurves.h"

#include "platform/coreimage/CIKernel.h"
#include "platform/coreimage/CISampler.h"
#include "platform/coreimage/CISamplerView.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

const QString kImageIsGammaCorrected = QStringLiteral("imageIsGammaCorrected");
const QString kApplyGammaCorrection = QStringLiteral("applyGammaCorrection");
const QString kOperateOnGray = QStringLiteral("operateOnGray");
const QString kCurveData = QStringLiteral("curveData");
constexpr int kTableEntries = 257;

// Linear interpolation in the table at level v (clamped to 0..1); `channel` picks the float.
// The table is one row, so its entries are read directly: four of these run per pixel, and
// the sampler's general two-dimensional path cost more than the rest of the kernel.
inline float lookUp(const CISamplerView& table, float lastIndex, float v, int channel)
{
    const float position = std::clamp(v, 0.f, 1.f) * lastIndex;
    const int i = static_cast<int>(position);
    const float t = position - static_cast<float>(i);
    if (!table.contains(i, 0) || !table.contains(i + 1, 0)) {
        float out[4];
        table.sample(position + 0.5f, 0.5f, out);
        return out[channel];
    }
    const float* entry = table.pixel(i, 0);
    return entry[channel] + (entry[4 + channel] - entry[channel]) * t;
}

inline const float* pixelAt(const CISamplerView& image, int x, int y)
{
    static const float zero[4] = {0.f, 0.f, 0.f, 0.f};
    return image.contains(x, y) ? image.pixel(x, y) : zero;
}

// The same lookup when the whole table is known to be in memory: no bounds checks. The
// last entry is reached with t = 1 from the one before it.
struct DirectTable {
    const float* entries;
    float lastIndex;
    int lastCell;

    float operator()(float v, int channel) const
    {
        const float position = std::clamp(v, 0.f, 1.f) * lastIndex;
        const int i = std::min(static_cast<int>(position), lastCell);
        const float t = position - static_cast<float>(i);
        const float* entry = entries + 4 * i;
        return entry[channel] + (entry[4 + channel] - entry[channel]) * t;
    }
};

// One pixel of unpremultiplied colour through the curves; Look is either lookup form.
template <bool Gray, class Look>
inline void curvePixel(const float* __restrict p, float* __restrict out, const Look& look)
{
    const float a = p[3];
    if (a <= 0.f) {
        out[0] = out[1] = out[2] = out[3] = 0.f;
        return;
    }
    const float inverse = 1.f / a;
    float r = look(p[0] * inverse, 0);
    float g = look(p[1] * inverse, 1);
    float b = look(p[2] * inverse, 2);
    if (Gray) {
        // The master curve moves the grey level; the shift keeps the channels' spread.
        const float luminance = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        const float shift = look(luminance, 3) - luminance;
        r += shift;
        g += shift;
        b += shift;
    } else {
        r = look(r, 3);
        g = look(g, 3);
        b = look(b, 3);
    }
    out[0] = r * a;
    out[1] = g * a;
    out[2] = b * a;
    out[3] = a;
}

// Curves work on unpremultiplied colour; alpha passes through.
template <bool Gray>
void curvesRoutine(float* __restrict dst, const CISamplerView* __restrict samplers, const float* __restrict params,
                   int count, int x, int y)
{
    const CISamplerView& image = samplers[0];
    const CISamplerView& table = samplers[1];
    const float lastIndex = params[0];
    const int last = static_cast<int>(lastIndex);
    // The usual case: the row and the whole table in memory, read without per-pixel checks.
    if (count > 0 && last >= 1 && table.contains(0, 0) && table.contains(last, 0) && image.contains(x, y)
        && image.contains(x + count - 1, y)) {
        const DirectTable look{table.pixel(0, 0), lastIndex, last - 1};
        const float* row = image.pixel(x, y);
        for (int i = 0; i < count; ++i)
            curvePixel<Gray>(row + 4 * i, dst + 4 * i, look);
        return;
    }
    const auto look = [&table, lastIndex](float v, int channel) { return lookUp(table, lastIndex, v, channel); };
    for (int i = 0; i < count; ++i)
        curvePixel<Gray>(pixelAt(image, x + i, y), dst + 4 * i, look);
}

} // namespace

LM_REGISTER_GENERAL_KERNEL("kernel vec4 lmCurvesGray(sampler image, sampler curve, float lastIndex)",
                           curvesRoutine<true>)
LM_REGISTER_GENERAL_KERNEL("kernel vec4 lmCurvesColor(sampler image, sampler curve, float lastIndex)",
                           curvesRoutine<false>)

namespace {

const QList<CIKernelPtr>& curvesKernels()
{
    // Read once: after a failure no kernel exists for the rest of the process.
    static const QList<CIKernelPtr> kernels = [] {
        QFile file(QDir(NSBundle::mainBundle().resourcePath()).filePath(QStringLiteral("CurvesFilter.txt")));
        if (!file.open(QIODevice::ReadOnly)) {
            NSLog(QStringLiteral("error loading Curves filter = %1").arg(file.errorString()));
            return QList<CIKernelPtr>();
        }
        return CIKernel::kernelsWithString(QString::fromUtf8(file.readAll()));
    }();
    return kernels;
}

} // namespace

LM_REGISTER_CIFILTER(Curves)
LM_REGISTER_CIFILTER(Levels)

// The entries above run with this object file; calling this makes sure it is linked.
void registerLevelsCurvesFilters() {}

QList<CIFilterInput> LevelsCurves::inputTable()
{
    return {{kCIInputImageKey, CIInputType::Image},
            {kImageIsGammaCorrected, CIInputType::Number},
            {kApplyGammaCorrection, CIInputType::Number},
            {kOperateOnGray, CIInputType::Number},
            {kCurveData, CIInputType::Data}};
}

void LevelsCurves::setImageIsGammaCorrected(bool flag) { setValue(flag, kImageIsGammaCorrected); }
void LevelsCurves::setApplyGammaCorrection(bool flag) { setValue(flag, kApplyGammaCorrection); }
bool LevelsCurves::applyGammaCorrection() const { return numberValue(kApplyGammaCorrection) != 0.0; }
void LevelsCurves::setOperateOnGray(bool flag) { setValue(flag, kOperateOnGray); }
bool LevelsCurves::operateOnGray() const { return numberValue(kOperateOnGray) != 0.0; }
void LevelsCurves::setCurveData(const QByteArray& data) { setValue(data.isEmpty() ? QVariant() : QVariant(data), kCurveData); }
QByteArray LevelsCurves::curveData() const { return dataValue(kCurveData); }

CIImagePtr LevelsCurves::outputImage()
{
    const CIImagePtr input = imageValue(kCIInputImageKey);
    m_savedInputImage = input;
    const QByteArray table = curveData();
    if (!input || table.isEmpty())
        return input;
    if (table.size() != kTableEntries * 4 * static_cast<qsizetype>(sizeof(float))) {
        NSLog(QStringLiteral("%1: curve data of %2 bytes is not a 257-entry table").arg(className()).arg(table.size()));
        return nullptr;
    }
    const QList<CIKernelPtr>& kernels = curvesKernels();
    const qsizetype index = operateOnGray() ? 0 : 1;
    const CIKernelPtr kernel = index < kernels.size() ? kernels[index] : nullptr;
    if (!kernel)
        return nullptr;

    const bool gamma = applyGammaCorrection();
    CIImagePtr working = input;
    if (gamma)
        working = input->imageByApplyingFilter(QStringLiteral("CIGammaAdjust"),
                                               {{QStringLiteral("inputPower"), 1.0 / 2.2}});
    if (!working)
        return nullptr;
    const CIImagePtr tableImage = CIImage::imageWithBitmapData(table, kTableEntries * 16, CGSizeMake(kTableEntries, 1),
                                                               kCIFormatRGBAf, CGColorSpaceRef());
    if (!tableImage)
        return nullptr;
    const CISamplerPtr sampler =
        CISampler::samplerWithImage(tableImage, {{kCISamplerFilterMode, kCISamplerFilterLinear}});
    const CGRect tableExtent = tableImage->extent();
    const CIImagePtr result = kernel->applyWithExtent(
        working->extent(), [tableExtent](int index, CGRect rect) { return index == 0 ? rect : tableExtent; },
        {variantFromObject(working), variantFromObject(sampler), static_cast<double>(kTableEntries - 1)});
    if (!result || !gamma)
        return result;
    return result->imageByApplyingFilter(QStringLiteral("CIGammaAdjust"), {{QStringLiteral("inputPower"), 2.2}});
}
