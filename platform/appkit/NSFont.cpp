#include "platform/appkit/NSFont.h"

#include "platform/foundation/NSLog.h"
#include "platform/graphics/CGText.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

const QString kSystemFontName = QStringLiteral(".AppleSystemUIFont");

bool isSystemFontName(const QString& name)
{
    // Both spellings lead to systemFontOfSize, which stores the dotted one, so fonts made from
    // either name at the same size compare equal.
    return name == QLatin1String("AppleSystemUIFont") || name == kSystemFontName;
}

/// Qt's weight scale (100…900) for the platform's (-1…1): nearest of the named weights.
QFont::Weight qtWeight(NSFontWeight weight)
{
    static const struct {
        NSFontWeight platform;
        QFont::Weight qt;
    } table[] = {
        { NSFontWeightUltraLight, QFont::Thin },
        { NSFontWeightThin, QFont::ExtraLight },
        { NSFontWeightLight, QFont::Light },
        { NSFontWeightRegular, QFont::Normal },
        { NSFontWeightMedium, QFont::Medium },
        { NSFontWeightSemibold, QFont::DemiBold },
        { NSFontWeightBold, QFont::Bold },
        { NSFontWeightHeavy, QFont::ExtraBold },
        { NSFontWeightBlack, QFont::Black },
    };
    // The entry at the smallest distance wins: 0.5 is 0.06 from Heavy and 0.1 from Bold, so it
    // becomes ExtraBold. On a tie min_element keeps the earlier, lighter entry.
    const auto* best = std::min_element(std::begin(table), std::end(table), [weight](const auto& a, const auto& b) {
        return std::abs(a.platform - weight) < std::abs(b.platform - weight);
    });
    return best->qt;
}

NSFontWeight platformWeight(int qt)
{
    // The limits lie halfway between Qt's named weights, so an in-between value goes to the nearer
    // one: 380 reads as Regular, 600 as Semibold.
    if (qt <= 150)
        return NSFontWeightUltraLight;
    if (qt <= 250)
        return NSFontWeightThin;
    if (qt <= 350)
        return NSFontWeightLight;
    if (qt <= 450)
        return NSFontWeightRegular;
    if (qt <= 550)
        return NSFontWeightMedium;
    if (qt <= 650)
        return NSFontWeightSemibold;
    if (qt <= 750)
        return NSFontWeightBold;
    if (qt <= 850)
        return NSFontWeightHeavy;
    return NSFontWeightBlack;
}

/// Letters and digits, lower case: "Demi Bold", "DemiBold" and "demibold" read alike.
QString squeezed(const QString& text)
{
    QString key;
    for (const QChar c : text) {
        if (c.isLetterOrNumber())
            key += c.toLower();
    }
    return key;
}

/// The style part of a face name: after the dash of PostScript names ("Avenir-Heavy"), else
/// every word after the first ("Avenir Next Demi Bold" → "Next Demi Bold"; the family words
/// never hold weight words in the faces we name).
QString stylePart(const QString& name)
{
    // The dash is looked for before any space, so "Avenir Next-Bold" gives just "Bold".
    const qsizetype dash = name.indexOf(QLatin1Char('-'));
    if (dash >= 0)
        return name.mid(dash + 1);
    const qsizetype space = name.indexOf(QLatin1Char(' '));
    // A one-word name has no style part; the empty string then reads as regular and upright.
    return space >= 0 ? name.mid(space + 1) : QString();
}

/// The weight the words of a style ask for; longer words first, so "semibold" is not "bold".
NSFontWeight weightOfStyle(const QString& style)
{
    const QString key = squeezed(style);
    static const struct {
        const char* word;
        NSFontWeight weight;
    } words[] = {
        { "ultralight", NSFontWeightUltraLight },
        { "extralight", NSFontWeightUltraLight },
        { "hairline", NSFontWeightThin },
        { "thin", NSFontWeightThin },
        { "semibold", NSFontWeightSemibold },
        { "demibold", NSFontWeightSemibold },
        { "demi", NSFontWeightSemibold },
        { "extrabold", NSFontWeightHeavy },
        { "ultrabold", NSFontWeightHeavy },
        { "heavy", NSFontWeightHeavy },
        { "black", NSFontWeightBlack },
        { "bold", NSFontWeightBold },
        { "medium", NSFontWeightMedium },
        { "light", NSFontWeightLight },
    };
    // The first hit wins, so table order matters: "ultralight" must stand before "light", and
    // "extrabold" before "bold".
    for (const auto& w : words) {
        if (key.contains(QLatin1String(w.word)))
            return w.weight;
    }
    return NSFontWeightRegular;
}

bool styleIsItalic(const QString& style)
{
    const QString key = squeezed(style);
    return key.contains(QLatin1String("italic")) || key.contains(QLatin1String("oblique"));
}

/// The platform's own faces that programs name without shipping them; only these fall back
/// to the interface font. Any other face that is not installed is no font at all.
bool isPlatformFace(const QString& name)
{
    // Entries must be lower case without spaces or dashes, because they are compared with the
    // squeezed name. A prefix is enough, so "Helvetica Neue" matches "helvetica".
    static const char* const families[] = {"avenir", "helvetica", "lucidagrande", "sfpro", "sfns", "menlo",
                                           "monaco", "geneva", "timesnewroman", "courier"};
    const QString key = squeezed(name);
    for (const char* family : families) {
        if (key.startsWith(QLatin1String(family)))
            return true;
    }
    return false;
}

bool haveGui()
{
    // False both when no application object exists and when it is a plain QCoreApplication;
    // callers then keep away from the font database and the screen.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

/// Points are view units: a whole size becomes a pixel size; a fractional one a point size
/// at the default resolution, which comes to the same number of pixels.
void applySize(QFont& font, CGFloat size)
{
    // The upper limit keeps the conversion to int in range; larger whole sizes take the point-size
    // path below.
    if (size == std::floor(size) && size < 1e6) {
        font.setPixelSize(int(size));
        return;
    }
    const double dpi = haveGui() && QGuiApplication::primaryScreen()
        ? QGuiApplication::primaryScreen()->logicalDotsPerInchY()
        : 96.0;
    // Undoes the points-to-pixels scaling Qt applies: 12.5 at 96 dpi becomes 9.375 points, which
    // Qt draws at 12.5 pixels.
    font.setPointSizeF(double(size) * 72.0 / dpi);
}

bool validSize(CGFloat size, const QString& name)
{
    // The finite test turns away NaN and infinity, which must not reach the size arithmetic in
    // applySize.
    if (std::isfinite(size) && size > 0)
        return true;
    NSLogf("NSFont: no font \"%s\" of size %g", qPrintable(name), double(size));
    return false;
}

QFont interfaceFont(NSFontWeight weight, bool italic, CGFloat size)
{
    // The desktop's general font supplies the family; its own weight, slant and size are replaced
    // below.
    QFont font = haveGui() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QFont();
    font.setWeight(qtWeight(weight));
    font.setItalic(italic);
    applySize(font, size);
    return font;
}

} // namespace

// Stores its arguments unchecked, so the factories validate the size beforehand. The font pointer
// must not be null, since the metric methods dereference it directly.
NSFont::NSFont(QString name, CGFloat size, NSFontWeight weight, bool substitute, std::shared_ptr<const QFont> font)
    : m_name(std::move(name))
    , m_size(size)
    , m_weight(weight)
    , m_substitute(substitute)
    , m_font(std::move(font))
{
}

NSFontPtr NSFont::systemFontOfSize(CGFloat size, NSFontWeight weight)
{
    if (!validSize(size, kSystemFontName))
        return nullptr;
    // The weight is kept as requested, not rounded to the table entry used for drawing: 0.5 stays
    // 0.5 although the QFont is ExtraBold.
    return std::make_shared<NSFont>(kSystemFontName, size, weight, false,
        std::make_shared<const QFont>(interfaceFont(weight, false, size)));
}

NSFontPtr NSFont::boldSystemFontOfSize(CGFloat size)
{
    return systemFontOfSize(size, NSFontWeightBold);
}

NSFontPtr NSFont::fontWithName(const QString& name, CGFloat size)
{
    if (name.trimmed().isEmpty()) {
        NSLog(QStringLiteral("NSFont: no font without a name"));
        return nullptr;
    }
    if (!validSize(size, name))
        return nullptr;
    if (isSystemFontName(name))
        return systemFontOfSize(size);
    QString style;
    bool installed = false;
    const QString family = CGTextResolveFontFamily(name, QString(), &style, &installed);
    if (installed) {
        QFont font = CGTextFontForFamily(family, style, size);
        font.setHintingPreference(QFont::PreferDefaultHinting);
        applySize(font, size);
        return std::make_shared<NSFont>(
            name, size, platformWeight(font.weight()), false, std::make_shared<const QFont>(font));
    }
    // Reached only after the lookup fails, so an installed Helvetica is used as itself and not
    // replaced.
    if (!isPlatformFace(name)) {
        NSLogf("NSFont: no font \"%s\"", qPrintable(name));
        return nullptr;
    }
    // "Avenir-Heavy" gives "Heavy", hence weight 0.56 and an ExtraBold interface font, while the
    // object keeps the name "Avenir-Heavy" and is marked as a substitute.
    const QString words = stylePart(name);
    const NSFontWeight weight = weightOfStyle(words);
    return std::make_shared<NSFont>(
        name, size, weight, true, std::make_shared<const QFont>(interfaceFont(weight, styleIsItalic(words), size)));
}

NSFontPtr NSFont::fontWithSize(CGFloat size) const
{
    if (!validSize(size, m_name))
        return nullptr;
    // Works on a copy, so this object stays unchanged, and the face is not looked up again: a
    // substitute stays a substitute.
    QFont font = *m_font;
    applySize(font, size);
    return std::make_shared<NSFont>(m_name, size, m_weight, m_substitute, std::make_shared<const QFont>(font));
}

QString NSFont::familyName() const
{
    // QFontInfo reports the family Qt matched, which can differ from the one the QFont requests.
    return QFontInfo(*m_font).family();
}

bool NSFont::isItalic() const
{
    return m_font->italic();
}

CGFloat NSFont::ascender() const
{
    return QFontMetricsF(*m_font).ascent();
}

CGFloat NSFont::descender() const
{
    // Qt gives the descent as a positive distance; the sign is flipped for y-up coordinates.
    return -QFontMetricsF(*m_font).descent();
}

CGFloat NSFont::leading() const
{
    // A negative line gap counts as zero, so lines never sit closer than ascent plus descent.
    return std::max(0.0, QFontMetricsF(*m_font).leading());
}

CGFloat NSFont::capHeight() const
{
    return QFontMetricsF(*m_font).capHeight();
}

CGFloat NSFont::xHeight() const
{
    return QFontMetricsF(*m_font).xHeight();
}

CGFloat NSFont::defaultLineHeight() const
{
    // Subtracting the negative descender adds its depth: 12.1 − (−3.2) + 0 is 15.3, rounded up to
    // 16.
    return std::ceil(ascender() - descender() + leading());
}

NSRect NSFont::boundingRectForFont() const
{
    const QFontMetricsF metrics(*m_font);
    return NSMakeRect(0, descender(), metrics.maxWidth(), ascender() - descender());
}

NSSize NSFont::sizeOfString(const QString& text) const
{
    const QFontMetricsF metrics(*m_font);
    // The height is left unrounded, so it can be a fraction of a point less than
    // defaultLineHeight.
    return NSMakeSize(metrics.horizontalAdvance(text), ascender() - descender() + leading());
}

QFont NSFont::qtFont() const
{
    return *m_font;
}

bool NSFont::isEqual(const NSObject* other) const
{
    // The cast gives null for a null pointer or another class, and both compare unequal. The
    // substitute flag takes no part.
    const auto* font = dynamic_cast<const NSFont*>(other);
    return font && font->m_name == m_name && font->m_size == m_size && font->m_weight == m_weight;
}

std::size_t NSFont::hash() const
{
    // Weight is left out, which is allowed: equal fonts still hash alike, and fonts differing only
    // in weight merely collide.
    return qHash(m_name) ^ std::hash<double>()(double(m_size));
}

QString NSFont::description() const
{
    return QStringLiteral("%1 %2pt").arg(m_name).arg(double(m_size));
}

// ---- font manager ----------------------------------------------------------------------

NSFontManager& NSFontManager::sharedFontManager()
{
    static NSFontManager manager;
    return manager;
}

QStringList NSFontManager::availableFontFamilies() const
{
    if (!haveGui())
        return {};
    QStringList families;
    for (QString family : QFontDatabase::families()) {
        // Families that several foundries ship are listed as "Name [foundry]".
        const qsizetype bracket = family.indexOf(QStringLiteral(" ["));
        // Cutting the foundry off can leave the same name several times, which is why duplicates
        // are removed after the loop.
        if (bracket > 0)
            family.truncate(bracket);
        if (!QFontDatabase::isPrivateFamily(family))
            families << family;
    }
    families.removeDuplicates();
    families.sort(Qt::CaseInsensitive);
    return families;
}

QList<NSFontMember> NSFontManager::availableMembersOfFontFamily(const QString& family) const
{
    QList<NSFontMember> members;
    if (!haveGui() || !QFontDatabase::hasFamily(family))
        return members;
    QString compactFamily = family;
    compactFamily.remove(QLatin1Char(' '));
    for (const QString& style : QFontDatabase::styles(family)) {
        NSFontMember member;
        QString compactStyle = style;
        compactStyle.remove(QLatin1Char(' '));
        // Spaces are dropped from both parts and a dash joins them: "DejaVu Sans" and "Bold" give
        // "DejaVuSans-Bold".
        member.fontName = compactFamily + QLatin1Char('-') + compactStyle;
        member.styleName = style;
        // Worked through the formula below, 300 gives 3.67 and so 4, while 900 gives 11.67 and so
        // 12.
        const int weight = QFontDatabase::weight(family, style);
        // Qt's 100…900 onto the platform's 0…15, where 400 is 5 and 700 is 9.
        member.weight = std::clamp(int(std::lround(5 + (weight - 400) * 4.0 / 300.0)), 0, 15);
        // Oblique faces count as italic, as the platform's trait does.
        if (QFontDatabase::font(family, style, 12).style() != QFont::StyleNormal)
            member.traits |= NSItalicFontMask;
        if (weight >= QFont::Bold)
            member.traits |= NSBoldFontMask;
        members << member;
    }
    // The regular upright face first (menus take the first member as the family's default),
    // then by weight, upright before italic.
    auto rank = [](const NSFontMember& m) {
        const bool italic = m.traits & NSItalicFontMask;
        // False sorts before true, so the negated test puts the regular upright face ahead of
        // lighter ones: Regular (false, 5), Light (true, 4), Bold (true, 9).
        return std::make_tuple(!(m.weight == 5 && !italic), m.weight, italic);
    };
    // A stable sort keeps faces of equal rank, such as two widths of one weight, in the order Qt
    // listed them.
    std::stable_sort(members.begin(), members.end(),
        [&rank](const NSFontMember& a, const NSFontMember& b) { return rank(a) < rank(b); });
    return members;
}
