#include "platform/coreimage/CIDetector.h"

#include "platform/coreimage/CIContext.h"
#include "platform/coreimage/CIImage.h"
#include "platform/foundation/NSLog.h"
#include "platform/graphics/CGColorSpace.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <QFile>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#ifndef LUMORA_FACE_MODELS_DIR
#define LUMORA_FACE_MODELS_DIR "/usr/share/opencv4"
#endif

/// A loaded cascade. A classifier keeps scratch state while it searches, so searches on one
/// model take turns.
struct CIDetector::Model {
    cv::CascadeClassifier classifier;
    std::mutex searching;
    int minNeighbours = 4;
};

namespace {

/// The smallest face searched for, in pixels of the searched image: the models' own window.
constexpr int kMinimumFaceSide = 24;
/// Scale step between the classifier's passes.
constexpr double kPyramidStep = 1.1;

/// The model of an accuracy, loaded once for the process; nullptr when it cannot be read.
std::shared_ptr<CIDetector::Model> modelForAccuracy(bool high)
{
    static std::mutex lock;
    static std::map<bool, std::shared_ptr<CIDetector::Model>> models;
    const std::lock_guard<std::mutex> guard(lock);
    if (const auto found = models.find(high); found != models.end())
        return found->second;
    // The Haar model finds faces more reliably; the LBP one is several times cheaper.
    const QString path = QStringLiteral(LUMORA_FACE_MODELS_DIR)
                         + (high ? QStringLiteral("/haarcascades/haarcascade_frontalface_alt2.xml")
                                 : QStringLiteral("/lbpcascades/lbpcascade_frontalface_improved.xml"));
    auto model = std::make_shared<CIDetector::Model>();
    bool loaded = false;
    if (QFile::exists(path)) {
        try {
            loaded = model->classifier.load(path.toStdString()) && !model->classifier.empty();
        } catch (const cv::Exception& error) {
            NSLog(QStringLiteral("CIDetector: %1: %2").arg(path, QString::fromStdString(error.what())));
        }
    }
    if (!loaded) {
        NSLog(QStringLiteral("CIDetector: cannot load the face model %1").arg(path));
        model.reset();
    }
    models[high] = model;
    return model;
}

const CIContextPtr& privateContext()
{
    static const CIContextPtr context = CIContext::contextWithOptions({{kCIContextCacheIntermediates, false}});
    return context;
}

} // namespace

CIDetector::CIDetector(std::shared_ptr<Model> model, CIContextPtr context, double minFeatureSize)
    : m_model(std::move(model)), m_context(std::move(context)), m_minFeatureSize(minFeatureSize)
{
}

CIDetector::~CIDetector() = default;

CIDetectorPtr CIDetector::detectorOfType(const QString& type, const CIContextPtr& context, const QVariantMap& options)
{
    if (type != CIDetectorTypeFace)
        return nullptr;
    const bool high = options.value(CIDetectorAccuracy).toString() == CIDetectorAccuracyHigh;
    std::shared_ptr<Model> model = modelForAccuracy(high);
    if (!model)
        return nullptr;
    const double minFeatureSize = std::clamp(options.value(CIDetectorMinFeatureSize, 0.0).toDouble(), 0.0, 1.0);
    return std::make_shared<CIDetector>(std::move(model), context ? context : privateContext(),
                                        std::isfinite(minFeatureSize) ? minFeatureSize : 0.0);
}

QList<CIFeaturePtr> CIDetector::featuresInImage(const CIImagePtr& image, const QVariantMap& options) const
{
    if (!image)
        return {};
    const CGRect extent = image->extent();
    if (CGRectIsNull(extent) || CGRectIsEmpty(extent) || CGRectIsInfinite(extent)
        || !std::isfinite(extent.size.width * extent.size.height))
        return {};

    // Search the upright image, at most kSearchSide on its long side, moved to the origin.
    int orientation = options.value(CIDetectorImageOrientation, 1).toInt();
    if (orientation < 1 || orientation > 8)
        orientation = 1;
    const CGAffineTransform toUpright = image->imageTransformForOrientation(orientation);
    const CIImagePtr upright = image->imageByApplyingOrientation(orientation);
    const CGRect uprightExtent = upright->extent();
    const double scale =
        std::min(1.0, kSearchSide / std::max(uprightExtent.size.width, uprightExtent.size.height));
    const CGAffineTransform toSearch = CGAffineTransformConcat(
        CGAffineTransformMakeTranslation(-uprightExtent.origin.x, -uprightExtent.origin.y),
        CGAffineTransformMakeScale(scale, scale));
    const int width = static_cast<int>(std::floor(uprightExtent.size.width * scale));
    const int height = static_cast<int>(std::floor(uprightExtent.size.height * scale));
    const int minSide = std::max(kMinimumFaceSide, static_cast<int>(m_minFeatureSize * std::min(width, height)));
    if (width < minSide || height < minSide)
        return {};

    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    if (!m_context->render(upright->imageByApplyingTransform(toSearch), pixels.data(), std::ptrdiff_t(width) * 4,
                           CGRectMake(0, 0, width, height), kCIFormatRGBA8,
                           CGColorSpaceCreateWithName(kCGColorSpaceSRGB)))
        return {};

    std::vector<cv::Rect> found;
    try {
        const cv::Mat rgba(height, width, CV_8UC4, pixels.data());
        cv::Mat grey;
        cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
        // Even out the exposure: the models were trained on normalised faces.
        cv::equalizeHist(grey, grey);
        const std::lock_guard<std::mutex> guard(m_model->searching);
        m_model->classifier.detectMultiScale(grey, found, kPyramidStep, m_model->minNeighbours, 0,
                                             cv::Size(minSide, minSide));
    } catch (const cv::Exception& error) {
        NSLog(QStringLiteral("CIDetector: face search failed: %1").arg(QString::fromStdString(error.what())));
        return {};
    }
    std::sort(found.begin(), found.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });

    // Bitmap rows run top down; the image's coordinates run up. Back through the search
    // scale and the orientation into the image's own coordinates.
    const CGAffineTransform back =
        CGAffineTransformConcat(CGAffineTransformInvert(toSearch), CGAffineTransformInvert(toUpright));
    QList<CIFeaturePtr> features;
    for (const cv::Rect& r : found) {
        const CGRect inSearch = CGRectMake(r.x, height - (r.y + r.height), r.width, r.height);
        features.append(std::make_shared<CIFaceFeature>(CGRectApplyAffineTransform(inSearch, back)));
    }
    return features;
}
