#include "platform/graphics/NSColor.h"

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/NSAppearance.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <functional>

LM_REGISTER_CODING_CLASS(NSColor, NSObject)

namespace {

const QString kColorSpaceKey = QStringLiteral("NSColorSpace");
const QString kRGBKey = QStringLiteral("NSRGB");
const QString kWhiteKey = QStringLiteral("NSWhite");

// The archived colour-space codes of the platform's colour class.
constexpr int kCalibratedRGB = 1;
constexpr int kDeviceRGB = 2;
constexpr int kCalibratedWhite = 3;
constexpr int kDeviceWhite = 4;

CGFloat unit(CGFloat value)
{
    return std::isfinite(value) ? std::clamp(value, CGFloat(0), CGFloat(1)) : CGFloat(0);
}

/// "r g b" or "r g b a" as the platform writes them: ASCII numbers, a trailing NUL.
QByteArray componentText(const QList<CGFloat>& components)
{
    QByteArray text;
    const bool opaque = components.back() == 1.0;
    const qsizetype count = opaque ? components.size() - 1 : components.size();
    for (qsizetype i = 0; i < count; ++i) {
        if (i)
            text += ' ';
        text += QByteArray::number(double(components[i]), 'g', 9);
    }
    text += '\0';
    return text;
}

/// The components of such a text, alpha 1 when absent; empty when it does not hold
/// `colorCount` or `colorCount` + 1 numbers.
QList<CGFloat> parseComponents(QByteArray text, int colorCount)
{
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    const QList<QByteArray> words = text.simplified().split(' ');
    if (words.size() != colorCount && words.size() != colorCount + 1)
        return {};
    QList<CGFloat> components;
    for (const QByteArray& word : words) {
        bool ok = false;
        const double value = word.toDouble(&ok);
        if (!ok || !std::isfinite(value))
            return {};
        components.append(unit(value));
    }
    if (components.size() == colorCount)
        components.append(1.0);
    return components;
}

bool currentAppearanceIsDark()
{
    const NSAppearancePtr appearance = NSAppearance::currentAppearance();
    return appearance && appearance->isDark();
}

/// Components of a named colour's entry: "r g b a", "w a" (alpha optional) or an array of
/// such numbers. Null for anything else.
NSColorPtr colorFromEntry(const QVariant& entry)
{
    QList<CGFloat> numbers;
    if (entry.metaType() == QMetaType::fromType<QString>()) {
        const QString text = entry.toString().simplified();
        for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            bool ok = false;
            const double value = word.toDouble(&ok);
            if (!ok || !std::isfinite(value))
                return nullptr;
            numbers.append(value);
        }
    } else if (entry.metaType() == QMetaType::fromType<QVariantList>()) {
        for (const QVariant& item : entry.toList()) {
            if (!isPropertyListNumber(item) || !std::isfinite(item.toDouble()))
                return nullptr;
            numbers.append(item.toDouble());
        }
    } else {
        return nullptr;
    }
    switch (numbers.size()) {
    case 1:
    case 2:
        return NSColor::colorWithWhite(numbers[0], numbers.value(1, 1.0));
    case 3:
    case 4:
        return NSColor::colorWithSRGBRed(numbers[0], numbers[1], numbers[2], numbers.value(3, 1.0));
    default:
        return nullptr;
    }
}

/// The named-colour table of a resources folder, read once per folder.
QVariantMap namedColorTable(const NSBundle& bundle)
{
    static QMutex mutex;
    static QHash<QString, QVariantMap> tables;
    const QString folder = bundle.resourcePath();
    const QMutexLocker lock(&mutex);
    const auto found = tables.constFind(folder);
    if (found != tables.constEnd())
        return found.value();
    QVariantMap table;
    const QString path = bundle.pathForResource(QStringLiteral("NamedColors"), QStringLiteral("plist"));
    if (!path.isEmpty()) {
        NSError error;
        const QVariant list = propertyListFromFile(path, &error);
        if (list.metaType() == QMetaType::fromType<QVariantMap>())
            table = list.toMap();
        else
            NSLogf("NSColor: the named colours of %s cannot be read", qPrintable(path));
    }
    tables.insert(folder, table);
    return table;
}

} // namespace

NSColor::NSColor(Model model, QList<CGFloat> components)
    : m_model(model)
    , m_components(std::move(components))
{
    const qsizetype wanted = model == Model::RGB ? 4 : 2;
    m_components.resize(wanted, 1.0);
    for (CGFloat& c : m_components)
        c = unit(c);
}

NSColorPtr NSColor::colorWithSRGBRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    return std::make_shared<NSColor>(Model::RGB, QList<CGFloat>{red, green, blue, alpha});
}

NSColorPtr NSColor::colorWithWhite(CGFloat white, CGFloat alpha)
{
    return std::make_shared<NSColor>(Model::White, QList<CGFloat>{white, alpha});
}

NSColorPtr NSColor::colorWithRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    return colorWithSRGBRed(red, green, blue, alpha);
}

NSColorPtr NSColor::colorWithCalibratedRed(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    return colorWithSRGBRed(red, green, blue, alpha);
}

NSColorPtr NSColor::colorWithCalibratedWhite(CGFloat white, CGFloat alpha)
{
    return colorWithWhite(white, alpha);
}

NSColorPtr NSColor::colorWithHue(CGFloat hue, CGFloat saturation, CGFloat brightness, CGFloat alpha)
{
    // HSV to RGB: six sectors of the hue circle, each blending two primaries.
    CGFloat h = std::isfinite(hue) ? hue - std::floor(hue) : 0;
    const CGFloat s = unit(saturation);
    const CGFloat v = unit(brightness);
    h *= 6;
    const int sector = std::min(int(h), 5);
    const CGFloat f = h - sector;
    const CGFloat p = v * (1 - s);
    const CGFloat q = v * (1 - s * f);
    const CGFloat t = v * (1 - s * (1 - f));
    const CGFloat rgb[6][3] = { { v, t, p }, { q, v, p }, { p, v, t }, { p, q, v }, { t, p, v }, { v, p, q } };
    return colorWithSRGBRed(rgb[sector][0], rgb[sector][1], rgb[sector][2], alpha);
}

NSColorPtr NSColor::colorWithCalibratedHue(CGFloat hue, CGFloat saturation, CGFloat brightness, CGFloat alpha)
{
    return colorWithHue(hue, saturation, brightness, alpha);
}

NSColorPtr NSColor::whiteColor()
{
    return colorWithWhite(1, 1);
}

NSColorPtr NSColor::blackColor()
{
    return colorWithWhite(0, 1);
}

NSColorPtr NSColor::clearColor()
{
    return colorWithWhite(0, 0);
}

NSColorPtr NSColor::darkGrayColor()
{
    return colorWithWhite(1.0 / 3.0, 1);
}

NSColorPtr NSColor::grayColor()
{
    return colorWithWhite(0.5, 1);
}

NSColorPtr NSColor::lightGrayColor()
{
    return colorWithWhite(2.0 / 3.0, 1);
}

NSColorPtr NSColor::redColor()
{
    return colorWithSRGBRed(1, 0, 0, 1);
}

NSColorPtr NSColor::greenColor()
{
    return colorWithSRGBRed(0, 1, 0, 1);
}

NSColorPtr NSColor::blueColor()
{
    return colorWithSRGBRed(0, 0, 1, 1);
}

NSColorPtr NSColor::yellowColor()
{
    return colorWithSRGBRed(1, 1, 0, 1);
}

NSColorPtr NSColor::controlAccentColor()
{
    return currentAppearanceIsDark() ? colorWithSRGBRed(10 / 255.0, 132 / 255.0, 1, 1)
                                     : colorWithSRGBRed(0, 122 / 255.0, 1, 1);
}

NSColorPtr NSColor::controlColor()
{
    return currentAppearanceIsDark() ? colorWithWhite(1, 0.25) : colorWithWhite(1, 1);
}

NSColorPtr NSColor::textColor()
{
    return currentAppearanceIsDark() ? colorWithWhite(1, 1) : colorWithWhite(0, 1);
}

NSColorPtr NSColor::labelColor()
{
    return currentAppearanceIsDark() ? colorWithWhite(1, 0.85) : colorWithWhite(0, 0.85);
}

NSColorPtr NSColor::colorNamed(const QString& name, const NSBundle* bundle)
{
    const QVariant entry = namedColorTable(bundle ? *bundle : NSBundle::mainBundle()).value(name);
    QVariant chosen = entry;
    if (entry.metaType() == QMetaType::fromType<QVariantMap>()) {
        const QVariantMap variants = entry.toMap();
        const NSAppearancePtr appearance = NSAppearance::currentAppearance();
        const QString best = appearance ? appearance->bestMatchFromAppearancesWithNames(variants.keys()) : QString();
        chosen = variants.value(best.isEmpty() ? QStringLiteral("Any") : best);
    }
    NSColorPtr color = chosen.isValid() ? colorFromEntry(chosen) : nullptr;
    if (!color)
        NSLogf("NSColor: no colour named \"%s\"%s", qPrintable(name),
            entry.isValid() ? " that can be read" : "");
    return color;
}

NSColorPtr NSColor::colorWithAlphaComponent(CGFloat alpha) const
{
    QList<CGFloat> components = m_components;
    components.back() = alpha;
    return std::make_shared<NSColor>(m_model, std::move(components));
}

void NSColor::getRGBA(CGFloat rgba[4]) const
{
    if (m_model == Model::RGB) {
        std::copy(m_components.begin(), m_components.end(), rgba);
        return;
    }
    rgba[0] = rgba[1] = rgba[2] = m_components[0];
    rgba[3] = m_components[1];
}

CGFloat NSColor::redComponent() const
{
    return m_components[0];
}

CGFloat NSColor::greenComponent() const
{
    return m_model == Model::RGB ? m_components[1] : m_components[0];
}

CGFloat NSColor::blueComponent() const
{
    return m_model == Model::RGB ? m_components[2] : m_components[0];
}

void NSColor::getHue(CGFloat* hue, CGFloat* saturation, CGFloat* brightness, CGFloat* alpha) const
{
    CGFloat rgba[4];
    getRGBA(rgba);
    const CGFloat max = std::max({ rgba[0], rgba[1], rgba[2] });
    const CGFloat min = std::min({ rgba[0], rgba[1], rgba[2] });
    const CGFloat chroma = max - min;
    CGFloat h = 0;
    if (chroma > 0) {
        if (max == rgba[0])
            h = (rgba[1] - rgba[2]) / chroma;
        else if (max == rgba[1])
            h = 2 + (rgba[2] - rgba[0]) / chroma;
        else
            h = 4 + (rgba[0] - rgba[1]) / chroma;
        h /= 6;
        if (h < 0)
            h += 1;
        if (h >= 1)
            h = 0;
    }
    if (hue)
        *hue = h;
    if (saturation)
        *saturation = max > 0 ? chroma / max : 0;
    if (brightness)
        *brightness = max;
    if (alpha)
        *alpha = rgba[3];
}

CGFloat NSColor::hueComponent() const
{
    CGFloat h = 0;
    getHue(&h, nullptr, nullptr, nullptr);
    return h;
}

CGFloat NSColor::saturationComponent() const
{
    CGFloat s = 0;
    getHue(nullptr, &s, nullptr, nullptr);
    return s;
}

CGFloat NSColor::brightnessComponent() const
{
    CGFloat b = 0;
    getHue(nullptr, nullptr, &b, nullptr);
    return b;
}

QColor NSColor::qtColor() const
{
    CGFloat rgba[4];
    getRGBA(rgba);
    return QColor::fromRgbF(float(rgba[0]), float(rgba[1]), float(rgba[2]), float(rgba[3]));
}

bool NSColor::isEqual(const NSObject* other) const
{
    const auto* color = dynamic_cast<const NSColor*>(other);
    return color && color->m_model == m_model && color->m_components == m_components;
}

std::size_t NSColor::hash() const
{
    std::size_t h = std::size_t(m_model);
    for (CGFloat c : m_components)
        h = h * 31 + std::hash<double>()(double(c));
    return h;
}

QString NSColor::description() const
{
    QStringList parts;
    for (CGFloat c : m_components)
        parts << QString::number(double(c));
    return QStringLiteral("%1 %2 %3")
        .arg(NSObject::description(), m_model == Model::RGB ? QStringLiteral("sRGB") : QStringLiteral("grey"),
             parts.join(QLatin1Char(' ')));
}

NSObjectPtr NSColor::copyObject() const
{
    return std::make_shared<NSColor>(m_model, m_components);
}

void NSColor::encodeWithCoder(NSCoder& coder) const
{
    if (m_model == Model::RGB) {
        coder.encodeInt(kCalibratedRGB, kColorSpaceKey);
        coder.encodeBytes(componentText(m_components), kRGBKey);
    } else {
        coder.encodeInt(kCalibratedWhite, kColorSpaceKey);
        coder.encodeBytes(componentText(m_components), kWhiteKey);
    }
}

NSColorPtr NSColor::initWithCoder(NSCoder& coder)
{
    const int space = coder.decodeIntForKey(kColorSpaceKey);
    NSColorPtr color;
    if (space == kCalibratedRGB || space == kDeviceRGB) {
        const QList<CGFloat> c = parseComponents(coder.decodeBytesForKey(kRGBKey), 3);
        if (!c.isEmpty())
            color = std::make_shared<NSColor>(Model::RGB, c);
    } else if (space == kCalibratedWhite || space == kDeviceWhite) {
        const QList<CGFloat> c = parseComponents(coder.decodeBytesForKey(kWhiteKey), 1);
        if (!c.isEmpty())
            color = std::make_shared<NSColor>(Model::White, c);
    }
    if (coder.error())
        return nullptr;
    if (!color) {
        coder.failWithError(NSError::withDescription(NSCocoaErrorDomain, NSCoderReadCorruptError,
            QStringLiteral("NSColor: colour space %1 or its components cannot be read").arg(space)));
        return nullptr;
    }
    return color;
}
