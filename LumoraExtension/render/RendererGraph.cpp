// The filter graph of every request: the linear stage and the post-linear stage.

#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/CurvesAdjustment.h"
#include "LumoraExtension/model/DepthAdjustment.h"
#include "LumoraExtension/model/LevelsAdjustment.h"
#include "LumoraExtension/model/RFTAdjustment.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "LumoraExtension/model/WhiteBalanceAdjustment.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/render/filters/LevelsCurves.h"
#include "LumoraExtension/render/filters/LinearComboFilter.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/coreimage/CIVector.h"
#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSUserDefaults.h"

#include <algorithm>
#include <cmath>

namespace {

// Null and infinite rectangles have no origin or size to calculate with, so callers test this
// before they move or scale by an extent.
bool isFinitePlane(const CGRect& rect) { return !CGRectIsNull(rect) && !CGRectIsInfinite(rect); }

CIFilterPtr translationFilter(double dx, double dy)
{
    CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("CIAffineTransform"));
    if (filter)
        filter->setValue(QVariant::fromValue(CGAffineTransformMakeTranslation(dx, dy)), kCIInputTransformKey);
    return filter;
}

CIFilterPtr cropFilter(const CGRect& rect)
{
    CIFilterPtr filter = CIFilter::filterWithName(QStringLiteral("CICrop"));
    if (filter)
        filter->setValue(variantFromObject(CIVector::vectorWithCGRect(rect)), kCIInputRectangleKey);
    return filter;
}

} // namespace

void Renderer::setFilterTrace(FilterTrace trace)
{
    std::lock_guard lock(m_stateMutex);
    m_filterTrace = std::move(trace);
}

// The callback is copied under the lock and called outside it, so it may itself call Renderer
// methods that take m_stateMutex, such as setFilterTrace.
void Renderer::trace(const CIFilterPtr& filter) const
{
    FilterTrace traceCall;
    {
        std::lock_guard lock(m_stateMutex);
        traceCall = m_filterTrace;
    }
    if (traceCall && filter)
        traceCall(filter);
}

// Gives null when the filter or the image is missing, so a failed step carries through a chain of
// calls. The trace sees the filter with its input set; the input is cleared once the output image
// exists.
CIImagePtr Renderer::applied(const CIFilterPtr& filter, const CIImagePtr& image) const
{
    if (!filter || !image)
        return nullptr;
    filter->setValue(variantFromObject(image), kCIInputImageKey);
    trace(filter);
    CIImagePtr output = filter->outputImage();
    filter->setValue(QVariant(), kCIInputImageKey);
    return output;
}

// ---- Linear stage ----

void Renderer::_applyRAWParameters(const EditModelPtr& model, bool originalOnly, const CIFilterPtr& rawFilter) const
{
    if (!model || !rawFilter)
        return;
    const std::shared_ptr<RFTAdjustment> rft = model->rftAdjustment();
    // The filter is reused from request to request and keeps its old values. The exposure, balance
    // and orientation below are therefore written each time, even when they are zero or defaults.
    if (sourceFlagsOf(rawFilter.get()).isRAW && rft)
        rft->configureRAWFilter(rawFilter, originalOnly);

    const auto tone = std::dynamic_pointer_cast<ToneAdjustment>(model->firstToneAdjustment());
    const double ev = (!originalOnly && tone && tone->applied()) ? tone->exposure() : 0.0;
    rawFilter->setValue(ev, kCIInputEVKey);

    const auto wb = std::dynamic_pointer_cast<WhiteBalanceAdjustment>(model->firstWhiteBalanceAdjustment());
    double temperature = 0.0;
    double tint = 0.0;
    // A temperature above zero marks a stored balance. With 5200 stored and a default of 4800, an
    // adjustment that is switched off, or a request for the original, gets 4800. Only when there
    // is no stored balance are the keys of the RAW adjustment consulted.
    if (wb && wb->temperature() > 0) {
        const bool useDefaults = originalOnly || !wb->applied();
        temperature = useDefaults ? wb->temperatureDefault() : wb->temperature();
        tint = useDefaults ? wb->tintDefault() : wb->tint();
    } else if (rft) {
        temperature = rft->rawKeys().value(kCIInputNeutralTemperatureKey).toDouble();
        tint = rft->rawKeys().value(kCIInputNeutralTintKey).toDouble();
    }
    // No stored balance (a model whose RAW adjustment was never filled): the file's own,
    // rather than the coldest temperature the decoder knows.
    if (!(temperature > 0)) {
        if (const auto* raw = dynamic_cast<const CIRAWFilter*>(rawFilter.get())) {
            temperature = raw->asShotTemperature();
            tint = raw->asShotTint();
        }
    }
    rawFilter->setValue(temperature, kCIInputNeutralTemperatureKey);
    rawFilter->setValue(tint, kCIInputNeutralTintKey);
    // The decoder's output comes out already turned to the model's orientation. An image taken
    // from inside its linear chain does not, which is why _imageWithLinearFiltersApplied turns
    // that one itself.
    rawFilter->setValue(int(model->tiffOrientation()), kCIInputImageOrientationKey);
}

// The factor is output size over input size, so 0.5 halves each side. High quality uses Lanczos
// resampling, otherwise a plain affine transform. The result is null if the filter cannot be
// created, and the input is left for the caller to set.
CIFilterPtr Renderer::_scaleFilter(double factor, bool highQuality)
{
    if (highQuality) {
        CIFilterPtr lanczos = CIFilter::filterWithName(QStringLiteral("CILanczosScaleTransform"));
        if (lanczos) {
            lanczos->setValue(factor, kCIInputScaleKey);
            lanczos->setValue(1.0, kCIInputAspectRatioKey);
        }
        return lanczos;
    }
    CIFilterPtr affine = CIFilter::filterWithName(QStringLiteral("CIAffineTransform"));
    if (affine)
        affine->setValue(QVariant::fromValue(CGAffineTransformMakeScale(factor, factor)), kCIInputTransformKey);
    return affine;
}

bool Renderer::runClampingFiltersAfterLinear(const EditModelPtr& model) const
{
    return clampingFiltersAfterLinear(model, oldOSProRAW());
}

// Decides which stage runs the adjustments that report isClampingFilter(). When true, the linear
// chain leaves them out and _image passes them isRAW as false. Both stages have to work from the
// same answer for one image, so they take oldOSProRAW from the source flags of that image's
// filter.
bool Renderer::clampingFiltersAfterLinear(const EditModelPtr& model, bool oldOSProRAW)
{
    if (oldOSProRAW)
        return true;
    const std::shared_ptr<RFTAdjustment> rft = model ? model->rftAdjustment() : nullptr;
    return rft && rft->localToneMapping() != 0;
}

std::shared_ptr<LinearComboFilter> Renderer::_linearFilterWithAdjustmentsApplied(const EditModelPtr& model, double,
                                                                                const AdjustmentPtr&,
                                                                                double linearScale,
                                                                                bool originalOnly) const
{
    return linearFilterWithAdjustmentsApplied(model, linearScale, originalOnly, oldOSProRAW());
}

// Builds the chain that the RAW decoder runs in its linear space. A linearScale of 0 means no
// scaling; otherwise the scale filter goes first, so the adjustments work on the reduced image.
// For the original, or without a model, the chain holds the scaling at most.
std::shared_ptr<LinearComboFilter> Renderer::linearFilterWithAdjustmentsApplied(const EditModelPtr& model,
                                                                               double linearScale, bool originalOnly,
                                                                               bool oldOSProRAW)
{
    auto combo = std::dynamic_pointer_cast<LinearComboFilter>(
        CIFilter::filterWithName(LinearComboFilter::staticClassName()));
    if (!combo)
        return nullptr;
    if (linearScale != 0)
        combo->appendCIFilter(_scaleFilter(linearScale, true));
    if (originalOnly || !model)
        return combo;
    const bool clampingAfter = clampingFiltersAfterLinear(model, oldOSProRAW);
    for (const AdjustmentPtr& adjustment : model->adjustments()) {
        if (!adjustment || !adjustment->applied())
            continue;
        if (adjustment->isClampingFilter() && clampingAfter)
            continue;
        for (const CIFilterPtr& filter : adjustment->configuredLinearFilters())
            if (filter)
                combo->appendCIFilter(filter);
    }
    return combo;
}

// Sets up the source filter for one request, takes its output and brings it to renderScale. For a
// RAW file the adjustments' linear filters run inside the decoder. When stop names a curves or
// levels adjustment, the result can be the input of that adjustment's filter instead of the
// finished linear image.
CIImagePtr Renderer::_imageWithLinearFiltersApplied(const EditModelPtr& model, CGSize, bool originalOnly,
                                                    const AdjustmentPtr& stop, const CIFilterPtr& rawFilter,
                                                    double renderScale, bool previewMode)
{
    // Nothing could be decoded (or a minimal renderer lacks this consumer's filter).
    if (!rawFilter || !model)
        return nullptr;
    // The filter's own flags: after a rebuild it may come from an original of another type.
    const SourceFlags flags = sourceFlagsOf(rawFilter.get());
    const bool maxQuality = sharedDefaults().boolForKey(kMaximumScaleQualityKey);
    // The source is not asked to enlarge. A renderScale of 2 decodes at 1 and doubles the image
    // afterwards.
    const double clamped = std::min(renderScale, 1.0);
    _applyRAWParameters(model, originalOnly, rawFilter);

    // A request with a stop gets a full decode even in preview mode, so the histogram input is not
    // measured from a draft.
    const bool draft = previewMode && !stop;
    // True when a reduction is left to Lanczos, in the linear chain for RAW and after decoding for
    // other files, while the source itself decodes at full size.
    const bool linearScaling = maxQuality && !draft && renderScale < 1.0;
    double sourceScale = clamped;
    // A non-RAW source on the render queue may stay at a larger held scale than the one requested.
    // With 0.5 held and 0.25 requested, it decodes at 0.5 and the remaining factor 0.25 / 0.5 =
    // 0.5 is applied below.
    if (const double held = m_heldSourceScale; held > clamped && !linearScaling && !flags.isRAW
        && rawFilter == renderQueueRAWFilter())
        sourceScale = held;
    rawFilter->setValue((sourceScale < 1.0 && !linearScaling) ? sourceScale : 1.0, kCIInputScaleFactorKey);
    rawFilter->setValue(draft, kCIInputAllowDraftModeKey);
    rawFilter->setValue(QVariant(), kCIInputLinearSpaceFilter);

    std::shared_ptr<LinearComboFilter> linear;
    if (flags.isRAW) {
        linear = linearFilterWithAdjustmentsApplied(model, linearScaling ? clamped : 0.0, originalOnly,
                                                    flags.oldOSProRAW);
        rawFilter->setValue(variantFromObject(linear), kCIInputLinearSpaceFilter);
    }
    trace(rawFilter);
    CIImagePtr image = rawFilter->outputImage();
    // The image holds what it needs; the long-lived source filter keeps no chain (and no
    // image saved inside it) until the next request.
    rawFilter->setValue(QVariant(), kCIInputLinearSpaceFilter);

    // Only when the clamping filters stay in the linear chain is the input looked for there.
    // Otherwise the ordinary output goes on to _image, which stops just ahead of the matching
    // filter.
    if (stop && flags.isRAW && !clampingFiltersAfterLinear(model, flags.oldOSProRAW)) {
        // The saved input lives in the decoder's unrotated space.
        image = _saveInputImageFromAdjustment(stop, linear, model);
        if (image)
            image = image->imageByApplyingOrientation(model->tiffOrientation());
    }
    // At most one scale filter follows: an enlargement for a renderScale above 1, the full
    // reduction for a non-RAW file under linear scaling, or the remainder left by a held source
    // scale. A RAW file under linear scaling has already been reduced in its chain.
    if (!image)
        return nullptr;

    if (renderScale > clamped)
        image = applied(_scaleFilter(renderScale, false), image);
    else if (!flags.isRAW && linearScaling)
        image = applied(_scaleFilter(clamped, true), image);
    else if (sourceScale != clamped)
        image = applied(_scaleFilter(clamped / sourceScale, true), image);
    // The post-linear stage must treat the image as this filter's, not as the current original's.
    rememberSourceFlags(image, flags);
    return image;
}

// Takes the histogram input of a curves or levels adjustment out of the linear chain and stores it
// in the field for that kind. Any other adjustment returns null and leaves both fields alone. A
// search that finds nothing still overwrites the field with null.
CIImagePtr Renderer::_saveInputImageFromAdjustment(const AdjustmentPtr& adjustment,
                                                   const std::shared_ptr<LinearComboFilter>& linearSpaceFilter,
                                                   const EditModelPtr& model)
{
    CIImagePtr Renderer::*field = nullptr;
    QString filterClass;
    if (isKindOf<CurvesAdjustment>(adjustment.get())) {
        field = &Renderer::m_lastCurvesHistogramInputImage;
        filterClass = Curves::staticClassName();
    } else if (isKindOf<LevelsAdjustment>(adjustment.get())) {
        field = &Renderer::m_lastLevelsHistogramInputImage;
        filterClass = Levels::staticClassName();
    } else {
        return nullptr;
    }
    const CIImagePtr saved = _saveInputImageForAdjustment(adjustment, filterClass, linearSpaceFilter, model);
    // Locked only after the search has finished. The returned pointer is copied before the guard
    // releases the mutex, so it is the image stored here even if another thread replaces the field
    // next.
    std::lock_guard lock(m_stateMutex);
    this->*field = saved;
    return this->*field;
}

// Searches the chain for the first filter of the wanted class and takes over the image it saved.
// The first match ends the search, even if it has nothing saved.
CIImagePtr Renderer::_saveInputImageForAdjustment(const AdjustmentPtr& adjustment, const QString& filterClass,
                                                  const std::shared_ptr<LinearComboFilter>& linearSpaceFilter,
                                                  const EditModelPtr&)
{
    if (!adjustment || !adjustment->applied() || !linearSpaceFilter)
        return nullptr;
    for (const CIFilterPtr& filter : linearSpaceFilter->ciFilterArray()) {
        auto* levelsCurves = dynamic_cast<LevelsCurves*>(filter.get());
        if (!levelsCurves)
            continue;
        const bool ofClass = filterClass == Curves::staticClassName() ? isKindOf<Curves>(levelsCurves)
                                                                       : isKindOf<Levels>(levelsCurves);
        if (!ofClass)
            continue;
        CIImagePtr saved = levelsCurves->savedInputImageForHistogram();
        // The filter gives up its reference once the image is handed over, so the chain does not
        // keep it alive.
        levelsCurves->clearSavedInputImageForHistogram();
        return saved;
    }
    return nullptr;
}

// ---- Post-linear stage ----

CIImagePtr Renderer::_applyFilter(const CIFilterPtr& filter, const CIImagePtr& image, double, bool applyCrop,
                                  bool alignToOrigin) const
{
    // Here a missing filter leaves the image as it is, whereas applied would answer null and the
    // caller would take that as a failure.
    if (!filter)
        return image;
    // The test is on the filter's name, so with applyCrop off a CICrop filter is passed over
    // whichever adjustment supplied it.
    if (!applyCrop && filter->name() == QStringLiteral("CICrop"))
        return image;
    CIImagePtr output = applied(filter, image);
    if (!output || !alignToOrigin)
        return output;
    // Moves the result back to the origin, so the next filter finds its image starting at (0, 0).
    // A crop whose extent starts at (120, 80) is shifted by (-120, -80).
    const CGRect extent = output->extent();
    if (isFinitePlane(extent) && (extent.origin.x != 0 || extent.origin.y != 0))
        output = applied(translationFilter(-extent.origin.x, -extent.origin.y), output);
    return output;
}

// Scales the image until it covers rect, then cuts the middle out and moves it to the origin. For
// a 1000 × 800 image and an 800 × 600 rect, k is min(1.25, 1.33) = 1.25, the scaled image is 800 ×
// 640, and the crop starts 20 rows in. An empty rect or an unusable extent returns the image
// unchanged.
CIImagePtr Renderer::scaleImage(const CIImagePtr& image, CGRect rect, bool previewMode) const
{
    if (!image || !(rect.size.width > 0) || !(rect.size.height > 0))
        return image;
    const CGRect extent = image->extent();
    if (!isFinitePlane(extent) || !(extent.size.width > 0) || !(extent.size.height > 0))
        return image;
    // The smaller ratio gives the larger scale, so neither side falls short of rect; the larger
    // ratio would leave one side uncovered.
    const double k = std::min(extent.size.width / rect.size.width, extent.size.height / rect.size.height);
    const CIImagePtr scaled = applied(_scaleFilter(1.0 / k, !previewMode), image);
    if (!scaled)
        return nullptr;
    const CGSize scaledSize = scaled->extent().size;
    // The rectangle is measured from (0, 0), so it counts on an image that starts there, as
    // _applyFilter leaves it when it aligns.
    const CGRect cropRect = CGRectMake(std::trunc((scaledSize.width - rect.size.width) / 2),
                                       std::trunc((scaledSize.height - rect.size.height) / 2),
                                       std::trunc(rect.size.width), std::trunc(rect.size.height));
    CIImagePtr cropped = applied(cropFilter(cropRect), scaled);
    if (!cropped)
        return nullptr;
    const CGRect croppedExtent = cropped->extent();
    if (isFinitePlane(croppedExtent) && (croppedExtent.origin.x != 0 || croppedExtent.origin.y != 0))
        cropped = applied(translationFilter(-croppedExtent.origin.x, -croppedExtent.origin.y), cropped);
    return cropped;
}

// Tells whether this filter is the one whose input is wanted. A levels stop matches only Levels
// and a curves stop only Curves; a stop of another kind matches nothing.
bool Renderer::stopProcessingForAdjustment(const AdjustmentPtr& stop, const CIFilterPtr& filter)
{
    if (!stop || !filter)
        return false;
    if (isKindOf<LevelsAdjustment>(stop.get()) && isKindOf<Levels>(filter.get()))
        return true;
    return isKindOf<CurvesAdjustment>(stop.get()) && isKindOf<Curves>(filter.get());
}

namespace {

/// Screen-sized inputs only: a full-size export would keep hundreds of megabytes.
constexpr double kMostUpstreamPixels = 8e6;
// Both lists are ordered by last use, newest first, and drop their last entry when they grow past
// these limits.
constexpr std::size_t kUpstreamImagesKept = 2;
constexpr std::size_t kPostLinearRequestsKept = 4;

// Takes copies because the model's adjustments can change after the request. Stored pointers would
// compare equal to themselves and hide the change. Null entries stay in place so that indexes
// still line up.
QList<AdjustmentPtr> copiedAdjustments(const QList<AdjustmentPtr>& list, qsizetype count)
{
    QList<AdjustmentPtr> copies;
    copies.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        copies << (list[i] ? std::dynamic_pointer_cast<Adjustment>(list[i]->copy()) : nullptr);
    return copies;
}

/// Equal for rendering: the parameters, and the quality flag that some filters read.
bool equalAdjustment(const AdjustmentPtr& a, const AdjustmentPtr& b)
{
    // The pointer comparison also makes two null entries equal.
    return a == b || (a && b && a->isEqual(b.get()) && a->highQualityMode() == b->highQualityMode());
}

/// Adjustments whose filters only map their input image to another: those that keep state
/// of their own between renders (the crop writes its rectangle back) or read other images
/// (the depth effect) are never passed over.
bool passableAdjustment(const AdjustmentPtr& adjustment)
{
    return !adjustment || !(isKindOf<CropAdjustment>(adjustment.get()) || isKindOf<DepthAdjustment>(adjustment.get()));
}

} // namespace

// Finds a stored image that already contains the leading adjustments, or the place where one is
// worth storing. Say the third of four adjustments is being dragged: the second request differs
// from the first at index 2, so keepAt is 2 and _image stores the result of the first two. The
// third request matches those two, gets that image with start 2, and runs only the rest.
CIImagePtr Renderer::upstreamImageFor(const CIImagePtr& input, const QList<AdjustmentPtr>& adjustments,
                                      bool previewMode, double scaleFactor, bool isRAW, bool clampingAfter,
                                      qsizetype* start, qsizetype* keepAt)
{
    *start = 0;
    *keepAt = -1;
    const CGRect extent = input->extent();
    // The product is in pixels: 4000 × 2000 just passes and 4000 × 3000 does not. Larger inputs
    // return before the request is recorded, so they do not push out the entries of smaller ones.
    if (CGRectIsInfinite(extent) || CGRectIsNull(extent) || extent.size.width * extent.size.height > kMostUpstreamPixels)
        return nullptr;
    // One mutex guards both lists. It is released on return, and _image takes it again when it
    // stores an image.
    std::lock_guard lock(m_upstreamMutex);
    CIImagePtr kept;
    for (auto it = m_upstreamImages.begin(); it != m_upstreamImages.end() && !kept; ++it) {
        const qsizetype n = it->ahead.size();
        // An entry has to cover fewer adjustments than the model has, and agree on everything else
        // that shapes the filters: preview mode, scale, RAW flags and input.
        if (it->previewMode != previewMode || it->scaleFactor != scaleFactor || it->isRAW != isRAW
            || it->clampingAfter != clampingAfter || n >= adjustments.size() || !CIImagesRenderAlike(it->input, input))
            continue;
        bool same = true;
        for (qsizetype i = 0; i < n && same; ++i)
            same = equalAdjustment(it->ahead[i], adjustments[i]);
        if (same) {
            kept = it->image;
            *start = n;
            // The entry that was used moves to the front, so the one dropped from the back is the
            // least recently used.
            std::rotate(m_upstreamImages.begin(), it, it + 1);
        }
    }
    // The first adjustment that changed since the last request of this kind: while it
    // keeps changing, everything ahead of it is the same each time.
    auto previous = m_postLinearRequests.begin();
    while (previous != m_postLinearRequests.end()
           && !(previous->previewMode == previewMode && previous->scaleFactor == scaleFactor
                && CIImagesRenderAlike(previous->input, input)))
        ++previous;
    // Positions are compared one by one, so a list that gained or lost an adjustment since the
    // last request gives no hint.
    if (!kept && previous != m_postLinearRequests.end() && previous->adjustments.size() == adjustments.size()) {
        qsizetype changed = 0;
        while (changed < adjustments.size() && equalAdjustment(previous->adjustments[changed], adjustments[changed])
               && passableAdjustment(adjustments[changed]))
            ++changed;
        // Index 0 has nothing ahead of it to store, and an unchanged request ends at the list's
        // size. The last test rules out a loop that ended at an unchanged crop or depth adjustment
        // instead of at a change.
        if (changed > 0 && changed < adjustments.size() && !equalAdjustment(previous->adjustments[changed], adjustments[changed]))
            *keepAt = changed;
    }
    // The old entry goes before the new one is added, so repeated requests of one kind take up a
    // single place.
    if (previous != m_postLinearRequests.end())
        m_postLinearRequests.erase(previous);
    m_postLinearRequests.insert(m_postLinearRequests.begin(),
                                {input, copiedAdjustments(adjustments, adjustments.size()), previewMode, scaleFactor});
    if (m_postLinearRequests.size() > kPostLinearRequestsKept)
        m_postLinearRequests.pop_back();
    return kept;
}

// Runs the adjustments' filters in model order on the linear image, then the filters that follow
// the crop, then a final cut to outputSize if no crop shaped the image. A null input gives null,
// so a failed linear stage can be passed straight in.
CIImagePtr Renderer::_image(const CIImagePtr& input, const EditModelPtr& model, CGSize outputSize, bool originalOnly,
                            const AdjustmentPtr& stop, bool, double scaleFactor, bool applyCrop, bool previewMode,
                            bool keepUpstream)
{
    if (!input || !model)
        return nullptr;
    CIImagePtr current = input;
    bool stopped = false;
    std::shared_ptr<CropAdjustment> lastCrop;
    // The flags come from the image, where the linear stage recorded them, not from the renderer's
    // current original.
    const SourceFlags flags = sourceFlagsOf(input.get());
    const bool clampingAfter = clampingFiltersAfterLinear(model, flags.oldOSProRAW);
    const bool showDisparity = hotPixelsMultichannelMode() == 6;

    const QList<AdjustmentPtr> adjustments = model->adjustments();
    qsizetype start = 0;
    qsizetype keepAt = -1;
    // Stored images hold the ordinary edit up to some adjustment. A request for the original, for
    // a histogram input or for the disparity view runs a different set of filters and cannot share
    // them.
    if (keepUpstream && !originalOnly && !stop && !showDisparity) {
        if (CIImagePtr kept = upstreamImageFor(input, adjustments, previewMode, scaleFactor, flags.isRAW,
                                               clampingAfter, &start, &keepAt))
            current = kept;
    }
    for (qsizetype index = start; index < adjustments.size(); ++index) {
        const AdjustmentPtr& adjustment = adjustments[index];
        if (index == keepAt && current) {
            // The rest of this render continues from the same image that is stored. Only the
            // adjustments before index have run by now, so exactly those are recorded with it.
            current = CIImageKeepingPixels(current);
            std::lock_guard lock(m_upstreamMutex);
            m_upstreamImages.insert(m_upstreamImages.begin(),
                                    {input, copiedAdjustments(adjustments, index), previewMode, scaleFactor,
                                     flags.isRAW, clampingAfter, current});
            if (m_upstreamImages.size() > kUpstreamImagesKept)
                m_upstreamImages.pop_back();
        }
        if (!adjustment)
            continue;
        // Crops obey applyCrop alone, so even the original can be shown cropped. All other
        // adjustments are left out of the original.
        const auto crop = std::dynamic_pointer_cast<CropAdjustment>(adjustment);
        bool include;
        if (crop) {
            lastCrop = crop;
            include = applyCrop;
        } else {
            include = !originalOnly;
        }
        const auto depthAdjustment = std::dynamic_pointer_cast<DepthAdjustment>(adjustment);
        const CIImagePtr disparity = depthAdjustment && canApplyDepth() ? upsampledDisparityImage() : nullptr;
        const bool depth = disparity != nullptr;
        // In the disparity view a depth adjustment runs even if it is switched off, as long as
        // there is a map to show.
        if (!((adjustment->applied() && !stopped && include) || (depth && showDisparity)))
            continue;

        CIImagePtr mask;
        if (depth) {
            // The map is first scaled and turned to fit this render, then shaped by the
            // adjustment's strength.
            mask = _adjustDisparityImage(depthAdjustment, disparityImage(disparity, scaleFactor, model));
            current = blurImage(current, mask, scaleFactor, depthAdjustment);
        }
        if (!current)
            return nullptr;
        // Tells a clamping adjustment that was left out of the linear chain to treat its image as
        // non-RAW, in step with the choice made there.
        const bool isRAWArgument = flags.isRAW && !(adjustment->isClampingFilter() && clampingAfter);
        const QList<CIFilterPtr> filters =
            adjustment->configuredFiltersForImage(current, isRAWArgument, previewMode, scaleFactor);
        // With depth, the adjustment's filters become the foreground side of the blend and do not
        // go through the loop below, so they are neither aligned nor checked against stop.
        if (depth) {
            current = adjustImageWithDepth(current, mask, depthAdjustment, filters);
            continue;
        }
        // A crop without a valid rectangle leaves its output where it is instead of moving it to
        // the origin.
        const bool align = crop ? crop->validCropRect() : true;
        for (const CIFilterPtr& filter : filters) {
            // The test comes before the filter runs, so current is the filter's input. The flag
            // then keeps later adjustments from running, crops included, though the loop still
            // notes them in lastCrop.
            if (stop && stopProcessingForAdjustment(stop, filter)) {
                stopped = true;
                break;
            }
            current = _applyFilter(filter, current, scaleFactor, applyCrop, align);
            if (adjustment->needsScaleAndCropToInput())
                current = scaleImage(current, input->extent(), previewMode);
            if (!current)
                return nullptr;
        }
    }

    // This is the last crop in the model, whether applied or not. Stored images do not reach past
    // a crop, because passableAdjustment refuses it, so the loop above meets the crop even when it
    // starts midway.
    const CGRect cropRect = lastCrop ? lastCrop->cropRect() : CGRectZero;
    if (!originalOnly && !stop) {
        // Starts from the first adjustment again, including those covered by a stored image,
        // because that image does not contain their post-crop filters.
        for (const AdjustmentPtr& adjustment : model->adjustments()) {
            if (!adjustment || !adjustment->applied())
                continue;
            for (const CIFilterPtr& filter :
                 adjustment->configuredPostCropFilters(current, previewMode, scaleFactor, cropRect)) {
                // applyCrop is passed as false, so a CICrop among these filters is skipped.
                current = _applyFilter(filter, current, scaleFactor, false, true);
                if (!current)
                    return nullptr;
            }
        }
    }

    if (applyCrop) {
        const auto crop = std::dynamic_pointer_cast<CropAdjustment>(model->cropAdjustment());
        // A crop counts only if it is applied and has either a rectangle with two nonzero sides or
        // a straighten angle. Otherwise the image is cut to outputSize from its own origin: an
        // extent of 1000 × 751 with an output of 1000 × 750 loses one row. An infinite extent is
        // cut from (0, 0).
        const bool shaped = crop && crop->applied()
            && ((crop->cropRect().size.width != 0 && crop->cropRect().size.height != 0) || crop->straightenAngle() != 0);
        if (!shaped) {
            const CGRect extent = current->extent();
            if (!CGRectIsNull(extent))
                current = applied(cropFilter(CGRectMake(CGRectIsInfinite(extent) ? 0 : extent.origin.x,
                                                        CGRectIsInfinite(extent) ? 0 : extent.origin.y,
                                                        outputSize.width, outputSize.height)),
                                  current);
        }
    }
    return current;
}
