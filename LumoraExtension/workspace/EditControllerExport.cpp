// The one routine that renders an edit into an image file, and the file's metadata.
#include "LumoraExtension/workspace/EditController.h"

#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/foundation/Utilities.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/AssetInfo.h"
#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/PHAssetOV.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "LumoraExtension/render/Renderer.h"
#include "LumoraExtension/render/RendererDefaults.h"
#include "LumoraExtension/workspace/ImageView2.h"
#include "LumoraExtension/export/watermark/WatermarkImageGenerator.h"
#include "LumoraExtension/export/watermark/WatermarkModel.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/CGImageProperties.h"
#include "platform/photos/PHAsset.h"

#include <QFileInfo>
#include <cmath>
#include <mutex>

namespace {

const QString kCompressionQualityKey = QStringLiteral("Compression Quality Percentage");
const QString kDPIKey = QStringLiteral("DPI");
const QString kMetadataTagKey = QStringLiteral("Last Export Metadata Information Tag");
const QString kCopyrightKey = QStringLiteral("Last Export Copyright String");

// These name the nested dictionaries inside the image properties; each one is itself a map stored
// under its key.
const QString kTIFF = QStringLiteral("{TIFF}");
const QString kExif = QStringLiteral("{Exif}");
const QString kExifAux = QStringLiteral("{ExifAux}");
const QString kIPTC = QStringLiteral("{IPTC}");
const QString kGPS = QStringLiteral("{GPS}");

// Guards rendererFactory(), which is set and read through separate static and member calls. The
// function-local static is built on first use, so it does not depend on the initialization order
// of other globals.
std::mutex& factoryLock()
{
    static std::mutex lock;
    return lock;
}

// Hold factoryLock() for as long as the returned reference is used. An empty function means that
// no replacement is installed.
EditController::RendererFactory& rendererFactory()
{
    static EditController::RendererFactory factory;
    return factory;
}

NSUserDefaults& sharedSuite()
{
    return NSUserDefaults::sharedSuite(kLumoraSharedDefaultsSuite);
}

// A dictionary entry as a copy, or a new one when the key holds none.
QVariantMap subdictionary(const QVariantMap& properties, const QString& key)
{
    // Since the result is a copy, callers must insert the changed map back under its key or their
    // edit is lost.
    return properties.value(key).toMap();
}

// Reads a user-set number defensively: a value that is not finite or far out of range gives
// `fallback` rather than an undefined conversion.
qint64 truncatedSetting(double value, qint64 fallback)
{
    // The range check has to come before the cast: 72.9 becomes 72, while NaN, infinity or 5e9
    // give the fallback.
    if (!std::isfinite(value) || std::fabs(value) > 1.0e9)
        return fallback;
    return static_cast<qint64>(std::trunc(value));
}

} // namespace

void EditController::setRendererFactoryForTesting(RendererFactory factory)
{
    std::lock_guard<std::mutex> guard(factoryLock());
    // Passing an empty function takes the replacement out again, and rendererForExport goes back
    // to the ordinary renderer class.
    rendererFactory() = std::move(factory);
}

QString EditController::exportTypeForURL(const QUrl& url)
{
    // Only the last suffix counts and case is ignored, so "photo.TIF" gives public.tiff. A URL
    // that is not a local file has an empty path here and ends up as JPEG.
    const QString extension = QFileInfo(url.toLocalFile()).suffix().toLower();
    if (extension == QLatin1String("tiff") || extension == QLatin1String("tif"))
        return QStringLiteral("public.tiff");
    if (extension == QLatin1String("png"))
        return QStringLiteral("public.png");
    if (extension == QLatin1String("heic"))
        return QStringLiteral("public.heic");
    return QStringLiteral("public.jpeg");
}

QVariantMap EditController::exportProperties(const QVariantMap& originalProperties, const QString& typeIdentifier,
                                             qint64 rating, const QVariantMap& gpsDictionary, qint64 compression,
                                             qint64 dpi, bool overrideMetadata)
{
    QVariantMap properties = originalProperties;
    // These entries describe the original's pixels and profile, which need not match the rendered
    // image.
    for (const char* key : {"ProfileName", "{PictureStyle}", "PixelHeight", "PixelWidth", "Depth", "Orientation"})
        properties.remove(QLatin1String(key));
    // The rendered pixels are upright already, so the file carries no orientation tag.
    if (properties.contains(kTIFF)) {
        QVariantMap tiff = subdictionary(properties, kTIFF);
        tiff.remove(QStringLiteral("Orientation"));
        // The source's compression must not carry over to the new file; a TIFF gets its own value
        // further down.
        tiff.remove(QStringLiteral("Compression"));
        properties.insert(kTIFF, tiff);
    }
    // A rating of 0 adds nothing, so a StarRating already in the original's IPTC data stays.
    if (rating != 0) {
        QVariantMap iptc = subdictionary(properties, kIPTC);
        iptc.insert(QStringLiteral("StarRating"), rating);
        properties.insert(kIPTC, iptc);
    }
    if (!gpsDictionary.isEmpty())
        properties.insert(kCGImagePropertyGPSDictionary, gpsDictionary);

    const bool tiffFile = typeIdentifier == QLatin1String("public.tiff");
    const bool lossy = typeIdentifier == QLatin1String("public.jpeg") || typeIdentifier == QLatin1String("public.heic");
    NSUserDefaults& suite = sharedSuite();
    if (tiffFile) {
        QVariantMap tiff = subdictionary(properties, kTIFF);
        // In the TIFF standard, 1 means uncompressed.
        tiff.insert(QStringLiteral("Compression"), 1);
        properties.insert(kTIFF, tiff);
    } else if (lossy) {
        // A nonzero argument wins over the saved setting; 99 is used only when the saved number is
        // unusable, not finite or out of range.
        const qint64 quality = compression != 0
                                   ? compression
                                   : truncatedSetting(suite.doubleForKey(kCompressionQualityKey), 99);
        // The setting is a percentage and the destination takes a fraction, so 85 becomes 0.85.
        // Without the conversion to double, the integer division would give 0.
        properties.insert(kCGImageDestinationLossyCompressionQuality, double(quality) / 100.0);
    }

    // As with compression, 0 means "use the saved setting". If that is not positive either, both
    // DPI entries are left as the original had them.
    const qint64 resolution = dpi != 0 ? dpi : truncatedSetting(suite.doubleForKey(kDPIKey), 0);
    if (resolution > 0) {
        properties.insert(QStringLiteral("DPIWidth"), resolution);
        properties.insert(QStringLiteral("DPIHeight"), resolution);
    }

    NSUserDefaults& standard = NSUserDefaults::standardUserDefaults();
    const qint64 tag = standard.integerForKey(kMetadataTagKey);
    // Tag 1, or overrideMetadata, keeps everything. Every other tag loses GPS; 0 and 3 also lose
    // both Exif dictionaries and most of TIFF; 0 alone loses IPTC as well. With tag 3, for
    // example, the star rating survives but the location does not.
    if (!overrideMetadata && tag != 1) {
        properties.remove(kGPS);
        if (tag == 0 || tag == 3) {
            properties.remove(kExif);
            properties.remove(kExifAux);
            const QVariantMap tiff = subdictionary(properties, kTIFF);
            // Builds the TIFF dictionary anew from a short list of technical entries, so any entry
            // not named here, such as a camera model or artist, is dropped. Compression is on the
            // list because the value set above for a TIFF file must survive.
            QVariantMap kept;
            for (const char* key : {"PhotometricInterpretation", "Orientation", "Compression", "XResolution",
                                    "YResolution", "ResolutionUnit"}) {
                const auto it = tiff.constFind(QLatin1String(key));
                if (it != tiff.cend())
                    kept.insert(it.key(), it.value());
            }
            properties.insert(kTIFF, kept);
        }
        // This also takes out the star rating inserted earlier.
        if (tag == 0)
            properties.remove(kIPTC);
    }

    const QString copyright = standard.stringForKey(kCopyrightKey);
    if (!copyright.isEmpty()) {
        QVariantMap tiff = subdictionary(properties, kTIFF);
        tiff.insert(QStringLiteral("Copyright"), copyright);
        properties.insert(kTIFF, tiff);
    }
    return properties;
}

std::shared_ptr<Renderer> EditController::rendererForExport(const EditModelPtr& model,
                                                            const std::shared_ptr<PHAsset>& asset) const
{
    // Both stay empty for a URL asset, a null asset, an older system or missing asset info; the
    // renderer is then made with only the model's original URL to go by.
    QByteArray rawData;
    QString uti;
    if (asset && !isURLAsset(asset) && catalinaOrLater()) {
        if (const auto info = LibraryServices::shared()->assetInfoForAsset(asset, false)) {
            rawData = info->rawImageData();
            uti = info->uti();
        }
    }
    // The factory is copied under the lock and called after it is released, so a slow factory does
    // not block others, and one that calls setRendererFactoryForTesting does not deadlock on the
    // non-recursive mutex.
    RendererFactory factory;
    {
        std::lock_guard<std::mutex> guard(factoryLock());
        factory = rendererFactory();
    }
    if (factory)
        return factory(model, model->originalURL(), rawData, uti);
    return Renderer::rendererWithClassName(Renderer::rendererClassToUse(), model, model->originalURL(), rawData, uti,
                                           true, true);
}

void EditController::exportToURL(const QUrl& url, const std::shared_ptr<PHAsset>& asset,
                                 const CGColorSpaceRef& colorSpace, qint64 depth, CGSize outputSize,
                                 qint64 compression, qint64 dpi, qint64 finalSize, bool overrideMetadata,
                                 const QString& watermarkName, std::function<void(double)> progressBlock,
                                 ExportCompletion completion)
{
    // The view's renderer is only read on the main thread; a call from elsewhere renders with
    // a fresh export renderer of its own.
    std::shared_ptr<Renderer> viewRenderer;
    if (isMainThread() && imageView)
        viewRenderer = imageView->renderer();
    exportEditModel(editModel(), viewRenderer, url, asset, colorSpace, depth, outputSize, compression, dpi, finalSize,
                    overrideMetadata, watermarkName, std::move(progressBlock), std::move(completion));
}

void EditController::exportEditModel(const EditModelPtr& model, const std::shared_ptr<Renderer>& viewRenderer,
                                     const QUrl& url, const std::shared_ptr<PHAsset>& asset,
                                     const CGColorSpaceRef& colorSpace, qint64 depth, CGSize outputSize,
                                     qint64 compression, qint64 dpi, qint64 finalSize, bool overrideMetadata,
                                     const QString& watermarkName, std::function<void(double)> /*progressBlock*/,
                                     ExportCompletion completion)
{
    // Lets callers pass no completion. It holds its own copy of the callback, so it can be
    // captured by the render block and outlive this call.
    const auto finish = [completion](const QByteArray& data, const NSError& error, bool success) {
        if (completion)
            completion(data, error, success);
    };
    // This failure and the next one run the completion synchronously on the calling thread, before
    // the exporting flag is raised, so there is nothing to lower.
    if (!model)
        return finish(QByteArray(), errorWithCode(kExportErrorNoRenderer), false);
    std::shared_ptr<Renderer> renderer = viewRenderer ? viewRenderer : rendererForExport(model, asset);
    // A zero-width extent counts as having no usable renderer; going on would leave no native size
    // to fall back on.
    if (!renderer || renderer->imageExtent().size.width == 0)
        return finish(QByteArray(), errorWithCode(kExportErrorNoRenderer), false);

    NSError archiveError;
    const QByteArray archive = Utilities::archivedDataWithRootObject(model, true, &archiveError);
    if (archive.isEmpty())
        NSLogf("export: could not archive the edit model, error = %s", qPrintable(archiveError.localizedDescription()));
    const QString type = exportTypeForURL(url);
    // While this is set, okayToReduceResolutionWhenRendering() answers false. From here on, the
    // render block is what lowers it.
    m_exporting->store(true);

    CGSize size = outputSize;
    // A width of 0 asks for the renderer's full extent; the height is not looked at.
    if (size.width == 0)
        size = renderer->imageExtent().size;
    // Applies to a size given by the caller as well as to the renderer's own.
    if (model->rotatedFromFile())
        size = swapSize(size);

    std::shared_ptr<WatermarkImageGenerator> watermark;
    if (!watermarkName.isEmpty()) {
        watermark = WatermarkImageGenerator::initWithModel(WatermarkModel::watermarkModelFromData());
        watermark->setWatermarkToUse(watermarkName);
    }
    // The rating, location and properties are read before rendering and captured by value. The
    // block does not capture this, because the controller may be gone when it runs.
    const qint64 rating = asset ? PHAssetOV::rating(asset) : 0;
    const QVariantMap gps = asset ? PHAssetOV::GPSDictionaryForLocation(asset->location(), nullptr) : QVariantMap();
    const QVariantMap original = metadataProperties();

    // The completion keeps the renderer alive until it has run; a fresh renderer is released
    // off its own queue afterwards.
    auto keep = std::make_shared<std::shared_ptr<Renderer>>(renderer);
    // The renderer draws 8 or 16 bits: a 10-bit HEIC is drawn at 16 so the writer keeps its 10.
    renderer->renderCGImageAtSize(
        size, model, colorSpace, 1.0, finalSize, depth > 8 ? 16 : depth, watermark,
        [exporting = m_exporting, keep, url, type, archive, original, rating, gps, compression, dpi, overrideMetadata,
         finish](const CGImageRef& image, const NSError* renderError, bool success) {
            NSError error;
            // A reported success without an image is treated as a failure, and the error is filled
            // in even if the renderer gave none.
            if (!success || !image) {
                error = renderError && !renderError->isNull() ? *renderError : errorWithCode(kExportErrorRenderFailed);
                success = false;
            } else if (const auto destination = CGImageDestinationCreateWithURL(url, type, 1)) {
                CGImageDestinationAddImage(destination, image,
                                           exportProperties(original, type, rating, gps, compression, dpi,
                                                            overrideMetadata));
                // Adding the image does not complete the file; only a successful finalize counts
                // as a written one.
                if (!CGImageDestinationFinalize(destination)) {
                    error = errorWithCode(kExportErrorFinalize);
                    success = false;
                }
            } else {
                error = errorWithCode(kExportErrorDestination);
                success = false;
            }
            // Lowered before the completion runs, so a callback that checks exporting() does not
            // see this write as still running.
            exporting->store(false);
            finish(archive, error, success);
            // Emptying the shared box releases the renderer even if copies of this block are still
            // held somewhere, possibly by the renderer itself.
            dispatch_async(dispatch_get_global_queue(), [keep] { keep->reset(); });
        });
}
