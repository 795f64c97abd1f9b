#pragma once

#include "platform/foundation/NSGeometry.h"
#include "platform/foundation/NSObject.h"
#include "platform/graphics/CGGeometry.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class QFont;
class NSFont;
using NSFontPtr = std::shared_ptr<NSFont>;

/// The platform's weight scale: -1 (lightest) … 0 (regular) … 1 (heaviest).
using NSFontWeight = double;
inline constexpr NSFontWeight NSFontWeightUltraLight = -0.8;
inline constexpr NSFontWeight NSFontWeightThin = -0.6;
inline constexpr NSFontWeight NSFontWeightLight = -0.4;
inline constexpr NSFontWeight NSFontWeightRegular = 0.0;
inline constexpr NSFontWeight NSFontWeightMedium = 0.23;
inline constexpr NSFontWeight NSFontWeightSemibold = 0.3;
inline constexpr NSFontWeight NSFontWeightBold = 0.4;
inline constexpr NSFontWeight NSFontWeightHeavy = 0.56;
inline constexpr NSFontWeight NSFontWeightBlack = 0.62;

/// A face at a size. Sizes are points, the units of view coordinates (a 13-point font's em is
/// 13 view units, whatever the screen's DPI). Immutable; made and used on the main thread
/// (fonts need the GUI application).
///
/// Names: "AppleSystemUIFont" (and ".AppleSystemUIFont") is the desktop's interface font.
/// An installed face is found by its family and style in any of the platform's spellings
/// ("DejaVu Sans Bold", "DejaVuSans-Bold"). A face that is not installed — the theme's
/// "Avenir Medium", "Avenir-Heavy", "Avenir Next Demi Bold" on most desktops — falls back to
/// the interface font at the weight and slant its name asks for, keeping the name asked for.
/// Only the platform's own families (Avenir, Helvetica, Lucida Grande, Menlo, …) fall back;
/// fontWithName answers nullptr, with a log line, for any other face that is not installed.
/// An NSObject so that attribute dictionaries can carry it in a QVariant.
class NSFont : public NSObject {
    LM_OBJECT(NSFont)
public:
    /// nullptr with a log line for an empty name or a size that is not a positive number.
    static NSFontPtr fontWithName(const QString& name, CGFloat size);
    static NSFontPtr systemFontOfSize(CGFloat size, NSFontWeight weight = NSFontWeightRegular);
    static NSFontPtr boldSystemFontOfSize(CGFloat size);
    /// 13 and 11 points, the platform's sizes for controls and small controls.
    static CGFloat systemFontSize() { return 13; }
    static CGFloat smallSystemFontSize() { return 11; }

    /// The name asked for (".AppleSystemUIFont" for the interface font).
    const QString& fontName() const { return m_name; }
    /// The family actually drawn.
    QString familyName() const;
    CGFloat pointSize() const { return m_size; }
    NSFontWeight weight() const { return m_weight; }
    bool isItalic() const;
    /// True when the named face is not installed and the interface font stands in.
    bool isSubstitute() const { return m_substitute; }
    /// The same face at another size.
    NSFontPtr fontWithSize(CGFloat size) const;

    /// Metrics in points: ascender above the baseline (positive), descender below it
    /// (negative), the extra line gap, cap and x heights.
    CGFloat ascender() const;
    CGFloat descender() const;
    CGFloat leading() const;
    CGFloat capHeight() const;
    CGFloat xHeight() const;
    /// The distance between baselines of single-spaced lines: ascender − descender + leading,
    /// rounded up to whole points as text fields lay lines out.
    CGFloat defaultLineHeight() const;
    /// The box any glyph of the face fits in, relative to the baseline origin (y up): x 0,
    /// y = descender, width the widest advance, height ascender − descender.
    NSRect boundingRectForFont() const;
    /// The size of one line of text in this font (its advance width × line height).
    NSSize sizeOfString(const QString& text) const;

    /// The Qt font for widgets and painters (pixel-sized, so points stay view units).
    QFont qtFont() const;

    /// Equal when name, size and weight are.
    bool isEqual(const NSObject* other) const override;
    std::size_t hash() const override;
    /// "<name> <size>pt".
    QString description() const override;

    NSFont(QString name, CGFloat size, NSFontWeight weight, bool substitute, std::shared_ptr<const QFont> font);

private:
    QString m_name;
    CGFloat m_size;
    NSFontWeight m_weight;
    bool m_substitute;
    std::shared_ptr<const QFont> m_font;
};

/// NSFontTraitMask bits the Parts test.
enum : unsigned { NSItalicFontMask = 0x1, NSBoldFontMask = 0x2 };

/// One face of a family, as the font manager lists them.
struct NSFontMember {
    /// The name that finds the face again through NSFont::fontWithName ("DejaVuSans-Bold").
    QString fontName;
    /// The face's own name, as the desktop localises it ("Bold", "Oblique").
    QString styleName;
    /// The platform's 0…15 scale: 5 regular, 9 bold.
    int weight = 5;
    unsigned traits = 0;
};

/// The installed fonts, for font menus. Main thread.
class NSFontManager {
public:
    static NSFontManager& sharedFontManager();

    /// Installed families, sorted, each once.
    QStringList availableFontFamilies() const;
    /// The faces of an installed family, regular ones first then by weight; empty for a
    /// family that is not installed.
    QList<NSFontMember> availableMembersOfFontFamily(const QString& family) const;
};
