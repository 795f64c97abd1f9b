#include "platform/graphics/NSColor.h"

#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"
#include "platform/foundation/NSError.h"

#include <QByteArray>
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

NSColorPtr NSColor::whiteColor()
{
    return colorWithWhite(1, 1);
}

NSColorPtr NSColor::blackColor()
{
    return colorWithWhite(0, 1);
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
