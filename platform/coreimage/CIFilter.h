#pragma once

#include "platform/coreimage/CIImage.h"
#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSError.h"

#include <QList>
#include <QMetaType>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <limits>
#include <memory>

Q_DECLARE_METATYPE(CGAffineTransform)

class CIFilter;
using CIFilterPtr = std::shared_ptr<CIFilter>;

// Keys of the platform's filters.
inline const QString kCIInputImageKey = QStringLiteral("inputImage");
inline const QString kCIOutputImageKey = QStringLiteral("outputImage");
inline const QString kCIInputBackgroundImageKey = QStringLiteral("inputBackgroundImage");
inline const QString kCIInputMaskImageKey = QStringLiteral("inputMaskImage");
inline const QString kCIInputTransformKey = QStringLiteral("inputTransform");
inline const QString kCIInputScaleKey = QStringLiteral("inputScale");
inline const QString kCIInputAspectRatioKey = QStringLiteral("inputAspectRatio");
inline const QString kCIInputCenterKey = QStringLiteral("inputCenter");
inline const QString kCIInputRadiusKey = QStringLiteral("inputRadius");
inline const QString kCIInputAngleKey = QStringLiteral("inputAngle");
inline const QString kCIInputWidthKey = QStringLiteral("inputWidth");
inline const QString kCIInputSharpnessKey = QStringLiteral("inputSharpness");
inline const QString kCIInputIntensityKey = QStringLiteral("inputIntensity");
inline const QString kCIInputEVKey = QStringLiteral("inputEV");
inline const QString kCIInputSaturationKey = QStringLiteral("inputSaturation");
inline const QString kCIInputColorKey = QStringLiteral("inputColor");
inline const QString kCIInputBrightnessKey = QStringLiteral("inputBrightness");
inline const QString kCIInputContrastKey = QStringLiteral("inputContrast");
inline const QString kCIInputExtentKey = QStringLiteral("inputExtent");
inline const QString kCIInputRectangleKey = QStringLiteral("inputRectangle");

// Attribute keys.
inline const QString kCIAttributeFilterName = QStringLiteral("CIAttributeFilterName");
inline const QString kCIAttributeFilterDisplayName = QStringLiteral("CIAttributeFilterDisplayName");
inline const QString kCIAttributeFilterCategories = QStringLiteral("CIAttributeFilterCategories");
inline const QString kCIAttributeClass = QStringLiteral("CIAttributeClass");
inline const QString kCIAttributeType = QStringLiteral("CIAttributeType");
inline const QString kCIAttributeDefault = QStringLiteral("CIAttributeDefault");
inline const QString kCIAttributeMin = QStringLiteral("CIAttributeMin");
inline const QString kCIAttributeMax = QStringLiteral("CIAttributeMax");
inline const QString kCIAttributeSliderMin = QStringLiteral("CIAttributeSliderMin");
inline const QString kCIAttributeSliderMax = QStringLiteral("CIAttributeSliderMax");
inline const QString kCICategoryBuiltIn = QStringLiteral("CICategoryBuiltIn");

inline const QString CIFilterErrorDomain = QStringLiteral("CIFilterErrorDomain");
enum CIFilterErrorCode : int { CIFilterErrorUnknownKey = 1, CIFilterErrorWrongType = 2 };

/// The value kinds of filter inputs. Values travel as QVariants: images, vectors, colours
/// and other objects as NSObjectPtr (variantFromObject); numbers as double (int, float and
/// bool are accepted); data as QByteArray; strings as QString; transforms as
/// CGAffineTransform (or a CIVector of a, b, c, d, tx, ty); arrays as QVariantList. An
/// invalid QVariant is nil and clears an input.
enum class CIInputType { Image, Number, Vector, Color, Data, String, Transform, Array, Object };

/// One row of a filter's input table.
struct CIFilterInput {
    QString key;
    CIInputType type = CIInputType::Number;
    /// What setDefaults stores; invalid for inputs it leaves nil.
    QVariant defaultValue = {};
    double minimum = std::numeric_limits<double>::quiet_NaN();
    double maximum = std::numeric_limits<double>::quiet_NaN();
};

/// A filter class in the registry.
struct CIFilterRegistration {
    QString name;
    std::function<CIFilterPtr()> factory;
    QList<CIFilterInput> inputs;
    QStringList categories;
};

/// A filter: inputs set and read by key, an output image built when it is read.
///
/// Filters come from one registry by name: the platform's built-in names ("CICrop", …) and
/// the program's own classes by class name. A class registers itself with one
/// LM_REGISTER_CIFILTER line in its .cpp (no call needed from its users) and declares its
/// inputs in a static `inputTable()`.
///
/// Setting an unknown key, or a value of the wrong kind, is an error naming both (false,
/// error, log line); nothing is stored. Not thread-safe: one filter object serves one
/// thread at a time (copy it for another).
class CIFilter : public NSObject, public NSSecureCoding {
    LM_OBJECT(CIFilter)
public:
    ~CIFilter() override;

    /// A new filter with its defaults set, or nullptr for an unknown name.
    static CIFilterPtr filterWithName(const QString& name);
    /// The same with inputs set; nullptr when an input is refused.
    static CIFilterPtr filterWithName(const QString& name, const QVariantMap& parameters);
    static QStringList filterNames();
    static bool registerFilter(CIFilterRegistration registration);
    template <typename T>
    static bool registerFilterClass(const QString& name, QStringList categories = {});

    /// The name the filter was made by.
    QString name() const;
    /// Stores the defaults of the input table (inputs without one stay as they are).
    virtual void setDefaults();
    virtual bool setValue(const QVariant& value, const QString& key, NSError* error = nullptr);
    /// An input's value (nil when unset); kCIOutputImageKey builds the output image. An
    /// unknown key answers nil and logs.
    virtual QVariant valueForKey(const QString& key);
    /// Built when read, from the inputs as they are now; nullptr when the filter cannot
    /// produce an image (e.g. no input image).
    virtual CIImagePtr outputImage();

    QStringList inputKeys() const;
    QStringList outputKeys() const { return {kCIOutputImageKey}; }
    /// Name, categories and, per input, class, default and range, with customAttributes()
    /// laid over them.
    virtual QVariantMap attributes() const;
    virtual QVariantMap customAttributes() const { return {}; }
    const QList<CIFilterInput>& inputDefinitions() const;

    /// A new filter of the same class with the same inputs (the values are immutable or
    /// copied), independent of this one.
    NSObjectPtr copyObject() const override;
    CIFilterPtr copy() const { return std::static_pointer_cast<CIFilter>(copyObject()); }
    QString description() const override;

    /// Archives the name and every input but images.
    void encodeWithCoder(NSCoder& coder) const override;
    static std::shared_ptr<CIFilter> initWithCoder(NSCoder& coder);

    CIFilter() = default;

protected:
    // Typed readers for subclasses; missing or mistyped values give the fallback.
    bool hasValue(const QString& key) const;
    CIImagePtr imageValue(const QString& key) const;
    double numberValue(const QString& key, double fallback = 0.0) const;
    std::shared_ptr<class CIVector> vectorValue(const QString& key) const;
    std::shared_ptr<class CIColor> colorValue(const QString& key) const;
    QByteArray dataValue(const QString& key) const;
    CGAffineTransform transformValue(const QString& key) const;
    /// Subclasses holding more than their inputs copy it here.
    virtual void copyStateTo(CIFilter& copy) const { Q_UNUSED(copy); }

private:
    static CIFilterPtr instantiate(const CIFilterRegistration& registration);
    static bool registerCoding(const QString& className);

    const CIFilterRegistration* m_registration = nullptr;
    QVariantMap m_values;
};

template <typename T>
bool CIFilter::registerFilterClass(const QString& name, QStringList categories)
{
    CIFilterRegistration registration{name, [] { return std::static_pointer_cast<CIFilter>(std::make_shared<T>()); },
                                      T::inputTable(), std::move(categories)};
    const bool registered = registerFilter(std::move(registration));
    registerCoding(T::staticClassName());
    return registered;
}

#define LM_CIFILTER_CONCAT_(a, b) a##b
#define LM_CIFILTER_CONCAT(a, b) LM_CIFILTER_CONCAT_(a, b)
/// In a filter class's .cpp: registers it under its class name.
#define LM_REGISTER_CIFILTER(Class)                                                     \
    namespace {                                                                          \
    [[maybe_unused]] const bool LM_CIFILTER_CONCAT(lm_filter_, __LINE__) =               \
        CIFilter::registerFilterClass<Class>(Class::staticClassName());                  \
    }
/// Registers a class under another name (the platform's built-in names).
#define LM_REGISTER_CIFILTER_NAMED(Class, Name)                                         \
    namespace {                                                                          \
    [[maybe_unused]] const bool LM_CIFILTER_CONCAT(lm_filter_, __LINE__) =               \
        CIFilter::registerFilterClass<Class>(QStringLiteral(Name), {kCICategoryBuiltIn}); \
    }
