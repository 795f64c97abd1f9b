#pragma once

#include "platform/coreimage/CIFilter.h"
#include "platform/graphics/CVPixelBuffer.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>
#include <memory>

// Keys of the RAW filter. Edits and presets store them: never change a spelling.
inline const QString kCIInputDecoderVersionKey = QStringLiteral("inputDecoderVersion");
inline const QString kCISupportedDecoderVersionsKey = QStringLiteral("inputSupportedDecoderVersions");
inline const QString kCIActiveKeys = QStringLiteral("activeKeys");
inline const QString kCIInputNeutralTemperatureKey = QStringLiteral("inputNeutralTemperature");
inline const QString kCIInputNeutralTintKey = QStringLiteral("inputNeutralTint");
inline const QString kCIInputNeutralLocationKey = QStringLiteral("inputNeutralLocation");
inline const QString kCIInputImageOrientationKey = QStringLiteral("inputImageOrientation");
inline const QString kCIInputScaleFactorKey = QStringLiteral("inputScaleFactor");
inline const QString kCIInputAllowDraftModeKey = QStringLiteral("inputAllowDraftMode");
inline const QString kCIInputLinearSpaceFilter = QStringLiteral("inputLinearSpaceFilter");
inline const QString kCIInputBoostKey = QStringLiteral("inputBoost");
inline const QString kCIInputBoostShadowAmountKey = QStringLiteral("inputBoostShadowAmount");
inline const QString kCIInputBiasKey = QStringLiteral("inputBias");
inline const QString kCIInputNoiseReductionAmountKey = QStringLiteral("inputNoiseReductionAmount");
inline const QString kCIInputLuminanceNoiseReductionAmountKey = QStringLiteral("inputLuminanceNoiseReductionAmount");
inline const QString kCIInputColorNoiseReductionAmountKey = QStringLiteral("inputColorNoiseReductionAmount");
inline const QString kCIInputNoiseReductionSharpnessAmountKey = QStringLiteral("inputNoiseReductionSharpnessAmount");
inline const QString kCIInputNoiseReductionContrastAmountKey = QStringLiteral("inputNoiseReductionContrastAmount");
inline const QString kCIInputNoiseReductionDetailAmountKey = QStringLiteral("inputNoiseReductionDetailAmount");
inline const QString kCIInputMoireAmountKey = QStringLiteral("inputMoireAmount");
inline const QString kCIInputDisableGamutMapKey = QStringLiteral("inputDisableGamutMap");
inline const QString kCIInputEnableVendorLensCorrectionKey = QStringLiteral("inputEnableVendorLensCorrection");
inline const QString kCIInputLocalToneMapAmountKey = QStringLiteral("inputLocalToneMapAmount");

/// The platform's RAW filter: develops a camera RAW file (LibRaw unpacks it; white balance,
/// demosaicing, colour and tone are ours) or, for an ordinary image, applies exposure,
/// neutral temperature and tint, orientation, scale and the linear-space filter to it.
///
/// Output order: sensor levels and the as-shot balance → demosaic (cached per file and size
/// by the rendering context) → decoder downscale → camera to linear sRGB with the chosen
/// white balance (as gains relative to the as-shot one, so the cached demosaic serves every
/// temperature) and exposure → colour moiré reduction → noise reduction (with its detail,
/// then local contrast and sharpness restored) → lens correction (where lensfun's database
/// knows the camera and lens; on by default there, and the key has no value elsewhere) →
/// local tone mapping → linear-space filter → boost, shadow boost and bias → gamut mapping →
/// orientation → enlargement for scale factors above 1. Each of the detail, tone and lens
/// stages is left out at 0. Draft mode and scale factors of 1/2 or less start from a
/// half-size development (one pixel per 2 × 2 sensor cell). Four-colour sensors are
/// developed by LibRaw to linear sRGB, where the white balance then acts.
///
/// A file LibRaw recognises but cannot develop (pixel data missing, unsupported sensor)
/// gives a filter whose supported decoder versions are empty and whose output image is
/// nil. Copies share the immutable sensor data but none of the inputs. Not thread-safe, as
/// every filter: one thread at a time per object.
class CIRAWFilter : public CIFilter {
    LM_OBJECT(CIRAWFilter)
public:
    static QList<CIFilterInput> inputTable();

    /// nullptr when the file cannot be read or is neither an image nor a RAW file.
    static CIFilterPtr filterWithImageURL(const QUrl& url, const QVariantMap& options = {});
    /// Option kCGImageSourceTypeIdentifierHint names the type when the bytes alone do not.
    /// `bytesOwner`, when given, keeps the bytes of a `data` that does not own them (a mapped
    /// file) alive for as long as the filter, or anything made from it, may read them.
    static CIFilterPtr filterWithImageData(const QByteArray& data, const QVariantMap& options = {},
                                           const std::shared_ptr<void>& bytesOwner = {});
    /// A sensor mosaic in a 14-bit Bayer or 16-bit one-component buffer described by
    /// DNG-style properties; nullptr for other buffers.
    static CIFilterPtr filterWithCVPixelBuffer(const CVPixelBufferRef& buffer, const QVariantMap& properties,
                                               const QVariantMap& options = {});
    /// "Make Model" of every camera the decoder knows.
    static QStringList supportedRawCameraModels();
    /// The decoder versions this system has, oldest first.
    static QStringList decoderVersions();

    /// Restores the file's as-shot values (temperature, tint, orientation, newest decoder).
    void setDefaults() override;
    /// Read-only keys (supported versions, active keys) are refused; "inputNeutralLocation"
    /// also sets temperature and tint from the patch at that point of the output image.
    bool setValue(const QVariant& value, const QString& key, NSError* error = nullptr) override;
    QVariant valueForKey(const QString& key) override;
    CIImagePtr outputImage() override;

    /// Empty for ordinary images and for RAW files that cannot be developed.
    QStringList supportedDecoderVersions() const;
    /// The keys that change the output for this file and decoder version.
    QStringList activeKeys() const;
    /// The file's properties in the image-I/O shape.
    QVariantMap properties() const;
    bool isRAW() const;
    /// Why a RAW file gave no image (its sensor data does not decode); empty otherwise.
    QString decodeFailure() const;

    /// The as-shot white balance of the file.
    double asShotTemperature() const;
    double asShotTint() const;

    struct Source;
    CIRAWFilter();
    ~CIRAWFilter() override;

protected:
    void copyStateTo(CIFilter& copy) const override;

private:
    static CIFilterPtr makeWithSource(std::shared_ptr<Source> source);
    bool applyNeutralLocation(double x, double y);

    std::shared_ptr<Source> m_source;
};
