#pragma once

#include "platform/foundation/NSCoding.h"
#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGGeometry.h"

#include <QList>
#include <memory>

class NSBundle;
class NSColor;
class QColor;
using NSColorPtr = std::shared_ptr<NSColor>;

/// A colour value as settings files archive it: RGB (red, green, blue, alpha) or grey
/// (white, alpha). Components lie in 0…1; calibrated and device spaces are both read as
/// sRGB and gamma-2.2 grey, which is what they meant on the machines that wrote them.
/// Immutable once made.
///
/// System colours that depend on the appearance (controlAccentColor, controlColor,
/// textColor, labelColor, named colours with a dark variant) are resolved for
/// NSAppearance::currentAppearance() when made: a view keeping one makes it again when the
/// effective appearance changes.
class NSColor : public NSObject, public NSSecureCoding {
    LM_OBJECT(NSColor)
public:
    enum class Model { RGB, White };

    NSColor(Model model, QList<CGFloat> components);

    static NSColorPtr colorWithSRGBRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
    static NSColorPtr colorWithWhite(CGFloat white, CGFloat alpha);
    /// The generic and calibrated forms: the same values here (see above).
    static NSColorPtr colorWithRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
    static NSColorPtr colorWithCalibratedRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
    static NSColorPtr colorWithCalibratedWhite(CGFloat white, CGFloat alpha);
    /// An RGB colour from hue (0…1, a full turn; 1 is red again), saturation and
    /// brightness (the HSV model).
    static NSColorPtr colorWithHue(CGFloat hue, CGFloat saturation, CGFloat brightness, CGFloat alpha);
    static NSColorPtr colorWithCalibratedHue(CGFloat hue, CGFloat saturation, CGFloat brightness, CGFloat alpha);

    /// The platform's fixed system colours: grey ones (white, black, clear, and the greys of
    /// 1/3, 1/2, 2/3) and RGB primaries.
    static NSColorPtr whiteColor();
    static NSColorPtr blackColor();
    static NSColorPtr clearColor();
    static NSColorPtr darkGrayColor();
    static NSColorPtr grayColor();
    static NSColorPtr lightGrayColor();
    static NSColorPtr redColor();
    static NSColorPtr greenColor();
    static NSColorPtr blueColor();
    static NSColorPtr yellowColor();
    /// Appearance colours, for the current appearance: the accent of controls (the
    /// platform's blue, lighter in the dark appearance), the face of controls, and the
    /// colours of text and labels.
    static NSColorPtr controlAccentColor();
    static NSColorPtr controlColor();
    static NSColorPtr textColor();
    static NSColorPtr labelColor();
    /// A colour of the bundle's "NamedColors.plist" (the main bundle when null): a
    /// dictionary from colour name to components ("r g b a", "w a", or an array of numbers),
    /// or to a dictionary of such per appearance name ("NSAppearanceNameAqua",
    /// "NSAppearanceNameDarkAqua", "Any"), resolved for the current appearance. nullptr and
    /// a log line for an unknown name or unreadable components.
    static NSColorPtr colorNamed(const QString& name, const NSBundle* bundle = nullptr);

    Model model() const { return m_model; }
    /// Colour components followed by alpha: 4 for RGB, 2 for grey.
    int numberOfComponents() const { return int(m_components.size()); }
    const QList<CGFloat>& components() const { return m_components; }
    CGFloat alphaComponent() const { return m_components.back(); }
    /// The same colour with another alpha.
    NSColorPtr colorWithAlphaComponent(CGFloat alpha) const;
    /// sRGB red, green, blue and alpha (grey repeated in the three).
    void getRGBA(CGFloat rgba[4]) const;
    CGFloat redComponent() const;
    CGFloat greenComponent() const;
    CGFloat blueComponent() const;
    /// Hue (0 up to but not including 1; 0 for greys), saturation and brightness of the RGB
    /// components, and alpha.
    void getHue(CGFloat* hue, CGFloat* saturation, CGFloat* brightness, CGFloat* alpha) const;
    CGFloat hueComponent() const;
    CGFloat saturationComponent() const;
    CGFloat brightnessComponent() const;
    /// The colour for Qt's palettes, style sheets and painters (sRGB, straight alpha).
    QColor qtColor() const;

    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
    QString description() const override;
    NSObjectPtr copyObject() const override;

    void encodeWithCoder(NSCoder& coder) const override;
    /// nullptr (and the coder's error) for an unknown colour space or unreadable components.
    static NSColorPtr initWithCoder(NSCoder& coder);
    static bool supportsSecureCoding() { return true; }

private:
    Model m_model;
    QList<CGFloat> m_components;
};
