#pragma once

#include "LumoraExtension/model/AdjustmentParameters.h"
#include "platform/coreimage/CIFilter.h"
#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSObject.h"

#include <QList>
#include <QString>
#include <initializer_list>
#include <memory>
#include <utility>

class Adjustment;
using AdjustmentPtr = std::shared_ptr<Adjustment>;

/// Declares what every concrete adjustment class needs besides its members: its class
/// name, its parameter table `kParameters` (defined once in its .cpp) and the decoding
/// factory the coding registry calls. Register the class in its .cpp with
/// LM_REGISTER_CODING_CLASS(Class, Superclass).
#define LM_ADJUSTMENT(Class)                                                                \
    LM_OBJECT(Class)                                                                        \
public:                                                                                     \
    static const ParameterTable<Class> kParameters;                                         \
    const AdjustmentParameters& parameters() const override { return kParameters; }         \
    static std::shared_ptr<Class> initWithCoder(NSCoder& coder)                             \
    {                                                                                       \
        return Adjustment::decodeAs<Class>(coder);                                          \
    }                                                                                       \
                                                                                            \
private:

/// One step of an edit: the base of every adjustment kind. It holds the fixed name (the
/// key of the application order and of the disclosure default), the applied and disclosed
/// flags, and walks the subclass's parameter table for copying, equality, coding,
/// description and parameter replacement. Subclasses override only real differences.
///
/// Plain values without locking: panels change them on the main thread, renderers read
/// copies on their queues.
class Adjustment : public NSObject, public NSSecureCoding {
    LM_OBJECT(Adjustment)
public:
    ~Adjustment() override;

    /// The table of the concrete class.
    virtual const AdjustmentParameters& parameters() const = 0;

    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    bool applied() const { return m_applied; }
    void setApplied(bool applied) { m_applied = applied; }
    virtual bool disclosed() const { return m_disclosed; }
    void setDisclosed(bool disclosed) { m_disclosed = disclosed; }
    bool highQualityMode() const { return m_highQualityMode; }
    void setHighQualityMode(bool flag) { m_highQualityMode = flag; }

    /// The standard user default under openAdjustmentByDefaultKey; YES when missing.
    bool openByDefault() const;
    /// "<name>_openAdjustmentByDefault".
    QString openAdjustmentByDefaultKey() const;
    void updateDefaultsForDisclosure(bool disclosed) const;

    virtual bool allowsMultipleInstances() const { return false; }
    virtual bool isAdvancedAdjustment() const { return false; }
    virtual bool isAdvancedAdjustment2() const { return false; }
    virtual bool isClampingFilter() const { return false; }
    virtual bool needsAutoCalculation() const { return false; }
    virtual bool canBeAddedToPresetOrClipboard() const { return true; }
    virtual bool needsScaleAndCropToInput() const { return false; }
    virtual bool dontArchive() const { return false; }
    static bool supportsSecureCoding() { return true; }

    /// localizedString(name).
    virtual QString localizedName() const;
    /// The localized name, followed by " (Auto)" localized when needsAutoCalculation.
    QString localizedNameForPresetUI() const;

    // Filter factories: configured filters without their input image, chained by the
    // renderer in array order. The base contributes nothing.
    virtual CIFilterPtr configuredFilterForImage(const CIImagePtr& image, bool isRAW) const;
    virtual QList<CIFilterPtr> configuredFiltersForImage(const CIImagePtr& image, bool isRAW, bool previewMode,
                                                         double scaleFactor) const;
    /// Filters for the RAW filter's linear stage.
    virtual QList<CIFilterPtr> configuredLinearFilters() const;
    virtual QList<CIFilterPtr> configuredPostCropFilters(const CIImagePtr& image, bool previewMode,
                                                         double scaleFactor, const CGRect& cropRect) const;

    /// Takes `other`'s name, applied flag and replaceable parameters when `other` is of
    /// exactly this class; otherwise logs and changes nothing.
    virtual void replaceParameters(const Adjustment& other);
    void replaceParameters(const AdjustmentPtr& other)
    {
        if (other)
            replaceParameters(*other);
    }

    /// A parameter by its archive key (panels, presets, key-value access); nil for
    /// unknown keys. setParameterValue answers false for unknown keys or wrong types.
    QVariant parameterValue(const QString& key) const;
    bool setParameterValue(const QString& key, const QVariant& value);
    /// A parameter by its property name ("exposure"), as the panels address it. An unknown
    /// name is logged with the class and answers nil (getter) or false (setter); so does a
    /// value of the wrong type or a number that is not finite, which no archive could hold.
    virtual QVariant valueForKey(const QString& property) const;
    virtual bool setValueForKey(const QVariant& value, const QString& property);

    // NSObject
    QString description() const override;
    /// Same class (or a subclass), same applied flag, equal names and equal parameters;
    /// disclosed never counts.
    bool isEqual(const NSObject* other) const override;
    bool isEqualTo(const NSObject* other) const { return isEqual(other); }
    /// From the name alone.
    std::size_t hash() const override;
    /// A new instance of the same class (its init), then name, flags and every parameter.
    NSObjectPtr copyObject() const override;
    AdjustmentPtr copy() const { return std::static_pointer_cast<Adjustment>(copyObject()); }
    /// The copy kept in the stored previous edit: kinds that carry bulky data (a LUT's
    /// cube) leave it out and keep only what names it.
    virtual AdjustmentPtr copyForStoredEdit() const { return copy(); }

    // NSCoding: the base keys, then the table's keys.
    void encodeWithCoder(NSCoder& coder) const override;

    /// Decoding into a fresh instance of class A: nullptr (and the coder's error) when a
    /// value is refused.
    template <typename A>
    static std::shared_ptr<A> decodeAs(NSCoder& coder)
    {
        auto adjustment = std::make_shared<A>();
        if (!static_cast<Adjustment&>(*adjustment).decodeWithCoder(coder))
            return nullptr;
        return adjustment;
    }

protected:
    /// initWithName: — applied NO, disclosed from the user defaults. Subclass constructors
    /// then set their defaults (kParameters.setDefaults(*this)).
    explicit Adjustment(const QString& name);
    Adjustment(const Adjustment&) = default;

    /// initWithCoder: on an instance made by init. The base reads "name", "applied",
    /// "disclosed", then the table's keys; overrides call it first.
    virtual bool decodeWithCoder(NSCoder& coder);
    /// Extensions of copyObject for state outside the table.
    virtual void copyExtraStateTo(Adjustment& copy) const { Q_UNUSED(copy); }

    /// A filter by name, the program's own filters included.
    static CIFilterPtr filterWithName(const QString& name);
    /// Appends the named filter with its inputs set. An unknown filter is logged and a refused
    /// input by setValue; either way the filter is left out rather than added half-configured.
    static void appendFilter(QList<CIFilterPtr>& filters, const QString& name,
                             std::initializer_list<std::pair<QString, QVariant>> inputs);

private:
    QString m_name;
    bool m_applied = false;
    bool m_disclosed = true;
    bool m_highQualityMode = false;
};
