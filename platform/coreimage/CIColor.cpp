/*
 * Stores a colour's components exactly as given, next to their colour space, and converts them
 * only when working-space values are asked for. Equality, hashing and coding all use the stored
 * values, so none of them depends on a conversion. A null space is a state of its own, kept
 * through comparison and archiving.
 */
#include "platform/coreimage/CIColor.h"

#include "platform/coreimage/CIPixelTransfer.h"
#include "platform/foundation/NSCoder.h"
#include "platform/foundation/NSCodingRegistry.h"

LM_REGISTER_CODING_CLASS(CIColor, NSObject)

namespace {
// Created on first use and shared by the colours made without an explicit space.
const CGColorSpaceRef& sRGB()
{
    static const CGColorSpaceRef space = CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
    return space;
}
} // namespace

// Components are not clamped, so values outside 0 to 1 are kept.
CIColor::CIColor(double red, double green, double blue, double alpha, CGColorSpaceRef space)
    : m_red(red), m_green(green), m_blue(blue), m_alpha(alpha), m_space(std::move(space))
{
}

CIColorPtr CIColor::colorWithRed(double red, double green, double blue, double alpha)
{
    return std::make_shared<CIColor>(red, green, blue, alpha, sRGB());
}

CIColorPtr CIColor::colorWithRed(double red, double green, double blue, double alpha, CGColorSpaceRef space)
{
    return std::make_shared<CIColor>(red, green, blue, alpha, std::move(space));
}

CIColorPtr CIColor::clearColor() { return colorWithRed(0, 0, 0, 0); }
CIColorPtr CIColor::blackColor() { return colorWithRed(0, 0, 0, 1); }
CIColorPtr CIColor::whiteColor() { return colorWithRed(1, 1, 1, 1); }

// Converts before multiplying by alpha, because the sRGB curve is not linear. Red 0.5 with alpha
// 0.5 becomes about 0.214 in linear light and 0.107 premultiplied; multiplying first would convert
// 0.25 and give about 0.051. With a null space, or when no converter can be made, the components
// are only premultiplied.
void CIColor::premultipliedWorkingComponents(float out[4]) const
{
    out[0] = static_cast<float>(m_red);
    out[1] = static_cast<float>(m_green);
    out[2] = static_cast<float>(m_blue);
    out[3] = static_cast<float>(m_alpha);
    if (m_space) {
        if (auto converter = CGColorConverterCreate(m_space, CIEngine::workingColorSpace()))
            converter->convertRGBA(out, out, 1, false);
    }
    out[0] *= out[3];
    out[1] *= out[3];
    out[2] *= out[3];
}

QString CIColor::description() const
{
    return QStringLiteral("(%1 %2 %3 %4)").arg(m_red).arg(m_green).arg(m_blue).arg(m_alpha);
}

bool CIColor::isEqual(const NSObject* other) const
{
    const auto* o = dynamic_cast<const CIColor*>(other);
    // Components must match exactly, and two null spaces count as equal.
    return o && o->m_red == m_red && o->m_green == m_green && o->m_blue == m_blue && o->m_alpha == m_alpha
        && ((!o->m_space && !m_space) || CGColorSpaceEqualToColorSpace(o->m_space, m_space));
}

std::size_t CIColor::hash() const
{
    // The space is left out: equal colours still hash alike, and those differing only in space
    // merely collide. Without the shifts, equal red and green would cancel out.
    return std::hash<double>()(m_red) ^ (std::hash<double>()(m_green) << 1) ^ (std::hash<double>()(m_blue) << 2)
        ^ (std::hash<double>()(m_alpha) << 3);
}

void CIColor::encodeWithCoder(NSCoder& coder) const
{
    coder.encodeDouble(m_red, QStringLiteral("red"));
    coder.encodeDouble(m_green, QStringLiteral("green"));
    coder.encodeDouble(m_blue, QStringLiteral("blue"));
    coder.encodeDouble(m_alpha, QStringLiteral("alpha"));
    // A null space writes no key, which initWithCoder reads back as null.
    if (m_space)
        coder.encodeObject(QVariant(CGColorSpaceCopyICCData(m_space)), QStringLiteral("colorSpaceICC"));
}

std::shared_ptr<CIColor> CIColor::initWithCoder(NSCoder& coder)
{
    // Stays null when the key is absent, instead of falling back to sRGB, so working-space colours
    // survive a round trip.
    CGColorSpaceRef space;
    if (coder.containsValueForKey(QStringLiteral("colorSpaceICC")))
        space = CGColorSpaceCreateWithICCData(coder.decodeDataForKey(QStringLiteral("colorSpaceICC")));
    return std::make_shared<CIColor>(coder.decodeDoubleForKey(QStringLiteral("red")),
                                     coder.decodeDoubleForKey(QStringLiteral("green")),
                                     coder.decodeDoubleForKey(QStringLiteral("blue")),
                                     coder.decodeDoubleForKey(QStringLiteral("alpha")), space);
}
