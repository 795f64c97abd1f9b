/*
 * Fills one string-keyed map with the theme's colours, font names and sizes, then answers lookups
 * from it. The first call of sharedThemeManager runs the constructor, which takes the map from
 * buildThemeDictionary. Colours go in wrapped as NSObjectPtr and colorForKey checks for that type,
 * so the storing helpers and this reader must agree on it. Fonts are not stored as objects:
 * fontForKeys reads a face, a weight and a size and has fontForName make the font at each call.
 */
#include "LumoraExtension/shell/ThemeManager.h"

#include "platform/appkit/NSFont.h"
#include "platform/foundation/NSLog.h"
#include "platform/graphics/NSColor.h"

#include <mutex>

namespace {

// The conversion to NSObjectPtr is what makes a colour findable: colorForKey compares the stored
// type with exactly that one, so a QVariant holding an NSColorPtr would read back as nullptr.
QVariant object(const NSColorPtr& color)
{
    return QVariant::fromValue(NSObjectPtr(color));
}

// Takes a fraction from 0 to 1, and the second argument is opacity, not another channel:
// sRGBGrey(0.8, 0.4) is a light grey at 40 percent.
QVariant sRGBGrey(double grey, double alpha = 1)
{
    return object(NSColor::colorWithSRGBRed(grey, grey, grey, alpha));
}

QVariant sRGB(double red, double green, double blue, double alpha = 1)
{
    return object(NSColor::colorWithSRGBRed(red, green, blue, alpha));
}

constexpr double b(int value)
{
    return value / 255.0;
}

// Writes three entries per row, a set that fontForKeys can take together. The key names follow no
// single pattern ("Title Font Style" but "Info Key Style"), so a new row has to spell out all
// three.
void addFonts(QVariantMap& theme)
{
    const struct {
        const char* faceKey;
        const char* face;
        const char* weightKey;
        const char* sizeKey;
        int size;
    } fonts[] = {
        {"Title Font", "Avenir Medium", "Title Font Style", "Title Font Size", 13},
        {"List Font", "Avenir Medium", "List Font Style", "List Font Size", 14},
        {"List Font Emphasized", "Avenir-Heavy", "List Font Emphasized Style", "List Font Emphasized Size", 14},
        {"Info Key Font", "Avenir Next Regular", "Info Key Style", "Info Key Size", 12},
        {"Info Value Font", "Avenir Next Demi Bold", "Info Value Style", "Info Value Size", 12},
        {"Grid Font", "Avenir Roman", "Grid Style", "Grid Size", 12},
        {"Button Font", "Avenir-Book", "Button Style", "Button Size", 15},
    };
    // The first row, for example, stores "Title Font" as "Avenir Medium", "Title Font Style" as -1
    // and "Title Font Size" as 13.
    for (const auto& f : fonts) {
        theme.insert(QString::fromLatin1(f.faceKey), QString::fromLatin1(f.face));
        // -1: the face as named; a face other than the system font ignores the weight.
        theme.insert(QString::fromLatin1(f.weightKey), -1);
        theme.insert(QString::fromLatin1(f.sizeKey), f.size);
    }
    // A size without a face or weight of its own; fontForKeys can use it only together with the
    // face and weight keys of another entry.
    theme.insert(QStringLiteral("Vertical Button Size"), 14);
}

} // namespace

// Starts from an empty map and reads no manager state, so the constructor can call it while the
// manager is still being made. Inserting under an existing key replaces the value, so a name
// entered twice would keep only the later one.
QVariantMap ThemeManager::buildThemeDictionary(const NSBundle* colourBundle)
{
    QVariantMap t;
    addFonts(t);
    // Being an integer, this entry is turned away by colorForKey despite its name; it has to be
    // read through themeDictionary.
    t.insert(QStringLiteral("Scrolling Color"), 2);

    // Copying the QVariant copies the shared pointer, so the three keys given this value lead to
    // one colour object. Other entries of the same grey, such as "Popup Interior Color", are
    // separate objects: compare colours by value, not by pointer.
    const QVariant general = sRGBGrey(0.2);
    t.insert(QStringLiteral("General Background Color"), general);
    t.insert(QStringLiteral("Tool Background Color"), general);
    t.insert(QStringLiteral("Clipping Indicator Off Color"), sRGBGrey(b(90)));
    t.insert(QStringLiteral("Histogram Background Curve Color"), sRGBGrey(b(30)));
    t.insert(QStringLiteral("Help HUD Background Color"), sRGBGrey(b(55)));
    t.insert(QStringLiteral("Popover Background Color"), sRGBGrey(b(28)));
    t.insert(QStringLiteral("Adjustment Background Color"), general);
    t.insert(QStringLiteral("Adjustment Brick Selection Color"), sRGBGrey(b(60)));
    t.insert(QStringLiteral("Tool Border Color"), sRGBGrey(b(100)));
    t.insert(QStringLiteral("Light Border Color"), sRGBGrey(1));
    t.insert(QStringLiteral("Box Border Color"), sRGBGrey(0.4));
    t.insert(QStringLiteral("Box Highlight Color"), sRGBGrey(0.3));
    t.insert(QStringLiteral("Popup Interior Color"), sRGBGrey(0.2));
    t.insert(QStringLiteral("Disabled Color"), object(NSColor::darkGrayColor()));
    t.insert(QStringLiteral("Text Button Color"), sRGBGrey(b(228)));
    t.insert(QStringLiteral("Text Button Color For Keyboard Input"), object(NSColor::greenColor()));
    t.insert(QStringLiteral("Disabled Text Button Color"), object(NSColor::grayColor()));
    t.insert(QStringLiteral("Dark Text Field Background Color"), sRGBGrey(0.9));
    t.insert(QStringLiteral("Dark Text Field Text Color"), sRGBGrey(0.1));
    t.insert(QStringLiteral("Label Text Field Text Color"), sRGBGrey(b(228)));
    t.insert(QStringLiteral("Disabled Label Text Field Text Color"), sRGBGrey(b(200)));
    t.insert(QStringLiteral("Curves Enabled Point Color"), sRGBGrey(1));
    t.insert(QStringLiteral("Curves Disabled Point Color"), object(NSColor::grayColor()));
    t.insert(QStringLiteral("Bordered Text Button Background Color"), sRGBGrey(0));
    t.insert(QStringLiteral("Bordered Text Button Black Look Color"), sRGBGrey(0));
    t.insert(QStringLiteral("Bordered Text Button White Look Color"), sRGBGrey(0.9));
    t.insert(QStringLiteral("Bordered Text Button Disabled Color"), object(NSColor::grayColor()));
    t.insert(QStringLiteral("Crop Cropped Out Area Color"), sRGBGrey(0.8, 0.4));
    t.insert(QStringLiteral("Straighten Grid Color"), object(NSColor::colorWithRed(1.0, 1.0, 0.0, 1.0)));
    t.insert(QStringLiteral("Custom Slider Enabled Color"), sRGBGrey(0.4));
    t.insert(QStringLiteral("Custom Slider Disabled Color"), object(NSColor::darkGrayColor()));
    t.insert(QStringLiteral("Custom Slider Control On Color"), sRGBGrey(0.5));
    // Slider gradients come as a left and a right key, one for each end; changing one end leaves
    // the other as it is.
    t.insert(QStringLiteral("Temp Slider Left Gradient Color"), sRGB(b(103), b(151), b(180)));
    t.insert(QStringLiteral("Temp Slider Right Gradient Color"), sRGB(b(173), b(154), b(83)));
    t.insert(QStringLiteral("Tint Slider Left Gradient Color"), sRGB(b(105), b(159), b(98)));
    t.insert(QStringLiteral("Tint Slider Right Gradient Color"), sRGB(b(163), b(77), b(176)));
    // The spaces and the slash are part of the key, and lookups match the whole string exactly,
    // including case.
    t.insert(QStringLiteral("CA Red / Cyan Slider Left Gradient Color"), sRGB(b(192), b(89), b(73)));
    t.insert(QStringLiteral("CA Red / Cyan Slider Right Gradient Color"), sRGB(b(108), b(164), b(165)));
    t.insert(QStringLiteral("CA Blue Yellow Slider Left Gradient Color"), sRGB(b(103), b(115), b(175)));
    t.insert(QStringLiteral("CA Blue Yellow Slider Right Gradient Color"), sRGB(b(184), b(182), b(80)));
    // The three BW sliders start from the same grey, 142, and differ only at the right end. The
    // red and blue ends repeat the values of the CA left ends but are objects of their own, so a
    // change there does not carry over.
    t.insert(QStringLiteral("BW Red Slider Left Gradient Color"), sRGBGrey(b(142)));
    t.insert(QStringLiteral("BW Red Slider Right Gradient Color"), sRGB(b(192), b(89), b(73)));
    t.insert(QStringLiteral("BW Green Slider Left Gradient Color"), sRGBGrey(b(142)));
    t.insert(QStringLiteral("BW Green Slider Right Gradient Color"), sRGB(b(110), b(150), b(84)));
    t.insert(QStringLiteral("BW Blue Slider Left Gradient Color"), sRGBGrey(b(142)));
    t.insert(QStringLiteral("BW Blue Slider Right Gradient Color"), sRGB(b(103), b(115), b(175)));
    t.insert(QStringLiteral("Custom Slider Value Color"), sRGB(b(49), b(103), b(222)));
    t.insert(QStringLiteral("Custom Slider Value Control On Color"), sRGB(b(55), b(116), b(247)));
    t.insert(QStringLiteral("Custom Slider Disabled Value Color"), object(NSColor::darkGrayColor()));
    t.insert(QStringLiteral("Black Border Color"), sRGBGrey(0));
    t.insert(QStringLiteral("White Color"), sRGBGrey(1));
    t.insert(QStringLiteral("Gray Color"), object(NSColor::grayColor()));
    t.insert(QStringLiteral("Light Gray Color"), object(NSColor::lightGrayColor()));
    // The second argument is opacity here too: this wash covers at 80 percent, the modal one below
    // at 50, so more shows through the modal one.
    t.insert(QStringLiteral("Wash Interior Color"), object(NSColor::colorWithWhite(0.25, 0.8)));
    t.insert(QStringLiteral("Modal Wash Interior Color"), object(NSColor::colorWithWhite(0.3, 0.5)));
    t.insert(QStringLiteral("Transparent Color"), object(NSColor::clearColor()));
    t.insert(QStringLiteral("Red Channel Color"), sRGB(b(212), b(23), b(20)));
    t.insert(QStringLiteral("Green Channel Color"), sRGB(b(40), b(179), b(30)));
    // The plain 0 needs no conversion, as it is the same on both scales.
    t.insert(QStringLiteral("Blue Channel Color"), sRGB(0, b(136), b(215)));
    t.insert(QStringLiteral("Luminance Channel Color"), sRGBGrey(b(220)));
    t.insert(QStringLiteral("Single Red Channel Color"), sRGB(b(198), b(77), b(81)));
    t.insert(QStringLiteral("Single Green Channel Color"), sRGB(b(63), b(150), b(46)));
    t.insert(QStringLiteral("Single Blue Channel Color"), sRGB(0, b(125), b(198)));
    t.insert(QStringLiteral("Single Luminance Channel Color"), sRGBGrey(b(133)));
    // Plain numbers and b() values mix in these calls. The 1 here is a full channel, whereas b(1)
    // would be almost black; likewise the 0.6 in the green curve equals b(153).
    t.insert(QStringLiteral("Red Channel Curve Color"), sRGB(1, b(166), b(158)));
    t.insert(QStringLiteral("Green Channel Curve Color"), sRGB(0.6, b(247), b(105)));
    t.insert(QStringLiteral("Blue Channel Curve Color"), sRGB(b(159), b(220), 1));
    t.insert(QStringLiteral("Luminance Channel Curve Color"), sRGBGrey(b(213)));
    t.insert(QStringLiteral("Lightroom Plugin Save Background Color"), sRGBGrey(0.2));
    t.insert(QStringLiteral("File Browser Not Current Tab Background Color"), object(NSColor::clearColor()));
    // Held in a variable so that the outline selection and the current browser tab share one
    // object and change together.
    const QVariant selection = sRGB(b(45), b(93), b(203));
    t.insert(QStringLiteral("Outline View Selection Color"), selection);
    t.insert(QStringLiteral("File Browser Current Tab Background Color"), selection);
    t.insert(QStringLiteral("One Up Background Color"), object(NSColor::controlColor()));
    // A damaged or short colour table leaves the key out (nil to readers) rather than
    // storing an empty colour; colorNamed logs the missing name.
    if (const NSColorPtr loading = NSColor::colorNamed(QStringLiteral("Loading Color"), colourBundle))
        t.insert(QStringLiteral("One Up Loading Fill Color"), object(loading));
    t.insert(QStringLiteral("Directory Loading Fill Color"), sRGBGrey(0.3, 0.8));
    t.insert(QStringLiteral("Grid Placeholder Background Color"), object(NSColor::colorWithWhite(0.3, 1)));
    t.insert(QStringLiteral("Grid Placeholder Background Inset Color"), object(NSColor::clearColor()));
    t.insert(QStringLiteral("Grid Status Bar Background Color"), sRGBGrey(0.2));
    t.insert(QStringLiteral("Grid Background Color"), sRGBGrey(0.2));
    t.insert(QStringLiteral("Grid Badge Background Color"), sRGBGrey(0, 0.65));
    t.insert(QStringLiteral("Grid Item Selection Active Color"), sRGBGrey(0.9));
    t.insert(QStringLiteral("Grid Item Selection Inactive Color"), sRGBGrey(0.5));
    t.insert(QStringLiteral("Grid Item Contextual Selection Inactive Color"), sRGB(b(246), b(243), b(155)));
    t.insert(QStringLiteral("Grid Item Contextual Selection Active Color"), sRGBGrey(0.8));
    t.insert(QStringLiteral("Guided Tour Background Color"), object(NSColor::blackColor()));
    t.insert(QStringLiteral("Guided Tour Focus Box Border Color"), object(NSColor::redColor()));
    t.insert(QStringLiteral("Guided Tour Main Wash Color"), sRGBGrey(0.1, 0.7));
    t.insert(QStringLiteral("PEVC Background Color"), object(NSColor::blackColor()));
    t.insert(QStringLiteral("About Wash Color"), sRGBGrey(0, 0.5));
    t.insert(QStringLiteral("Histogram Extended Range Color"), sRGBGrey(b(200)));
    t.insert(QStringLiteral("Histogram Grid Color"), sRGBGrey(0.8, 0.3));
    t.insert(QStringLiteral("Histogram Wash Color"), sRGBGrey(0.3, 0.3));
    t.insert(QStringLiteral("Histogram No Grid Background Color"), object(NSColor::blackColor()));
    // The repeated word belongs to this key and the next; a lookup with a single "Color" finds
    // nothing.
    t.insert(QStringLiteral("Crop Megapixels Text Color Color"), sRGBGrey(1));
    t.insert(QStringLiteral("Crop Low Megapixels Text Color Color"), object(NSColor::redColor()));
    t.insert(QStringLiteral("Presets Row Background Color"), object(NSColor::darkGrayColor()));
    t.insert(QStringLiteral("Presets Row Selected Background Color"), sRGBGrey(0.5));
    t.insert(QStringLiteral("Reconnect Match Disabled Selection Color"), sRGB(b(200), b(200), 1));
    t.insert(QStringLiteral("Reconnect Background Color"), sRGBGrey(0.2));
    t.insert(QStringLiteral("Background Tasks Paused Text Color"), sRGB(b(246), b(237), b(164)));
    return t;
}

ThemeManager::ThemeManager()
    : m_themeDictionary(buildThemeDictionary())
{
}

// The manager is never deleted, so the returned reference stays valid even while other static
// objects are destroyed at exit.
ThemeManager& ThemeManager::sharedThemeManager()
{
    // A function-local static is built once under the compiler's guard, whichever thread asks.
    static ThemeManager* manager = new ThemeManager;
    return *manager;
}

// Values are rejected in two stages: the type check stops numbers and strings, and the cast gives
// nullptr for an object that is not an NSColor. The result shares ownership with the map, so the
// caller may keep it.
NSColorPtr ThemeManager::colorForKey(const QString& key) const
{
    const auto it = m_themeDictionary.constFind(key);
    if (it == m_themeDictionary.cend() || it->metaType() != QMetaType::fromType<NSObjectPtr>())
        return nullptr;
    return std::dynamic_pointer_cast<NSColor>(it->value<NSObjectPtr>());
}

// Uses only its arguments, not the theme, so it also serves faces that have no entry. The weight
// reaches the font layer only on the system font path.
NSFontPtr ThemeManager::fontForName(const QString& name, double weight, double size)
{
    if (name == QLatin1String("AppleSystemUIFont"))
        return NSFont::systemFontOfSize(size, weight);
    return NSFont::fontWithName(name, size);
}

NSFontPtr ThemeManager::fontForKeys(const QString& faceKey, const QString& weightKey, const QString& sizeKey) const
{
    const QVariant face = m_themeDictionary.value(faceKey);
    const QVariant weight = m_themeDictionary.value(weightKey);
    const QVariant size = m_themeDictionary.value(sizeKey);
    if (!face.isValid() || !weight.isValid() || !size.isValid())
        return nullptr;
    return fontForName(face.toString(), weight.toDouble(), size.toDouble());
}
