/*
 * Turns a string with a font name, size and colours into glyph outlines once, then measures or
 * paints them on demand. Names are resolved against the installed families, the result becomes a
 * QFont, and Qt lays the text out as one unwrapped line whose glyph shapes merge into a single
 * path. That path keeps y running down from the top of the line's box; drawing and ink bounds flip
 * it into y-up user space. The family table is shared by the whole process and filled on first
 * use, so the public functions that resolve names check for a GUI application first.
 */
#include "platform/graphics/CGText.h"

#include "platform/graphics/CGPath.h"

#include <QFont>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <mutex>

class CGTextLine {
public:
    CGTextAttributes attributes;
    QString family;
    QPainterPath glyphs; // y down, the top of the line's box at 0
    CGFloat width = 0;
    CGFloat ascent = 0;
    CGFloat descent = 0;
    CGFloat leading = 0;
    CGFloat height() const { return ascent + descent + leading; }
};

namespace {

// Reduces a name to its letters and digits in lower case, so that "DejaVu Sans", "DejaVuSans" and
// "dejavu-sans" all give "dejavusans". Families and styles are compared by these keys.
QString normalized(const QString& name)
{
    QString key;
    key.reserve(name.size());
    for (const QChar c : name) {
        if (c.isLetterOrNumber())
            key += c.toLower();
    }
    return key;
}

bool haveFonts()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

/// Installed families by their normalized names, read once (the list does not change while
/// the program runs).
const QHash<QString, QString>& installedFamilies()
{
    // Filled inside call_once and only read afterwards, so lookups from several threads need no
    // lock.
    static QHash<QString, QString> families;
    static std::once_flag once;
    std::call_once(once, [] {
        for (QString family : QFontDatabase::families()) {
            // Families that several foundries ship are listed as "Name [foundry]".
            const qsizetype bracket = family.indexOf(QStringLiteral(" ["));
            // Cut before the key is made, or the foundry would become part of it and the plain
            // family name would not match.
            if (bracket > 0)
                family.truncate(bracket);
            const QString key = normalized(family);
            // When two foundries ship the same family, the first one listed stays.
            if (!families.contains(key))
                families.insert(key, family);
        }
    });
    return families;
}

/// Look-alikes for fonts that documents from other systems name, best first.
QStringList lookAlikes(const QString& key)
{
    static const QStringList sans { QStringLiteral("Nimbus Sans"), QStringLiteral("Liberation Sans"),
        QStringLiteral("DejaVu Sans") };
    static const QStringList humanist { QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans") };
    static const QStringList serif { QStringLiteral("Nimbus Roman"), QStringLiteral("Liberation Serif"),
        QStringLiteral("DejaVu Serif") };
    static const QStringList bookSerif { QStringLiteral("DejaVu Serif"), QStringLiteral("Nimbus Roman") };
    static const QStringList palatino { QStringLiteral("P052"), QStringLiteral("DejaVu Serif") };
    static const QStringList mono { QStringLiteral("Nimbus Mono PS"), QStringLiteral("Liberation Mono"),
        QStringLiteral("DejaVu Sans Mono") };
    static const QStringList codeMono { QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono") };
    // Keys must be spelled as normalized() returns them, or they are never found. The values point
    // to the static lists above, which live as long as the table.
    static const QHash<QString, const QStringList*> table {
        { QStringLiteral("helvetica"), &sans },
        { QStringLiteral("helveticaneue"), &sans },
        { QStringLiteral("arial"), &sans },
        { QStringLiteral("arialmt"), &sans },
        { QStringLiteral("sfprodisplay"), &sans },
        { QStringLiteral("sfprotext"), &sans },
        { QStringLiteral("systemfont"), &sans },
        { QStringLiteral("lucidagrande"), &humanist },
        { QStringLiteral("verdana"), &humanist },
        { QStringLiteral("tahoma"), &humanist },
        { QStringLiteral("geneva"), &humanist },
        { QStringLiteral("avenir"), &humanist },
        { QStringLiteral("avenirnext"), &humanist },
        { QStringLiteral("futura"), &humanist },
        { QStringLiteral("gillsans"), &humanist },
        { QStringLiteral("optima"), &humanist },
        { QStringLiteral("times"), &serif },
        { QStringLiteral("timesroman"), &serif },
        { QStringLiteral("timesnewroman"), &serif },
        { QStringLiteral("timesnewromanpsmt"), &serif },
        { QStringLiteral("georgia"), &bookSerif },
        { QStringLiteral("baskerville"), &bookSerif },
        { QStringLiteral("didot"), &bookSerif },
        { QStringLiteral("hoeflertext"), &bookSerif },
        { QStringLiteral("palatino"), &palatino },
        { QStringLiteral("courier"), &mono },
        { QStringLiteral("couriernew"), &mono },
        { QStringLiteral("couriernewpsmt"), &mono },
        { QStringLiteral("menlo"), &codeMono },
        { QStringLiteral("monaco"), &codeMono },
        { QStringLiteral("sfmono"), &codeMono },
        { QStringLiteral("andalemono"), &codeMono },
    };
    const QStringList* found = table.value(key);
    return found ? *found : QStringList();
}

struct Resolved {
    QString family;
    QString style; // what the name asks for beyond the family: "Bold", "BoldOblique", …
    bool installed = true; // false for a look-alike or the last resort
};

/// A font name as the platform spells them: "Family-Style" (PostScript names), "Family Style"
/// (full names) or the bare family, spaces optional ("DejaVuSans-Bold").
bool resolveName(const QString& name, Resolved* out)
{
    // Four steps, stopping at the first hit: the whole name, the part before the dash, the longest
    // installed prefix, then look-alikes. `out` is written only on success, so a caller can try
    // another name with the same object.
    const QHash<QString, QString>& families = installedFamilies();
    const qsizetype dash = name.indexOf(QLatin1Char('-'));
    const QString base = dash >= 0 ? name.left(dash) : name;
    const QString suffix = dash >= 0 ? name.mid(dash + 1) : QString();
    const QString key = normalized(name);
    const QString baseKey = normalized(base);
    if (key.isEmpty())
        return false;

    // The whole name goes first so that a family with a dash in its own name is not split into
    // family and style.
    if (const auto it = families.constFind(key); it != families.constEnd()) {
        *out = { it.value(), QString() };
        return true;
    }
    if (const auto it = families.constFind(baseKey); it != families.constEnd()) {
        *out = { it.value(), suffix };
        return true;
    }
    // "DejaVu Sans Bold": the longest installed family the name starts with.
    QString best;
    for (auto it = families.constBegin(); it != families.constEnd(); ++it) {
        // Length decides, not the order of the hash: for "dejavusansmonobold", "dejavusansmono"
        // beats "dejavusans" and leaves "bold" as the style. An empty `best` counts as length 0.
        if (key.startsWith(it.key()) && it.key().size() > normalized(best).size())
            best = it.value();
    }
    if (!best.isEmpty()) {
        *out = { best, key.mid(normalized(best).size()) };
        return true;
    }
    // Only the part before the dash is looked up, and the style is carried over: "Helvetica-Bold"
    // can give Nimbus Sans with "Bold".
    for (const QString& candidate : lookAlikes(baseKey)) {
        if (const auto it = families.constFind(normalized(candidate)); it != families.constEnd()) {
            *out = { it.value(), suffix, false };
            return true;
        }
    }
    return false;
}

Resolved resolve(const QString& fontName, const QString& familyName)
{
    Resolved r;
    // The family name is tried only when the font name failed in all its steps, so a look-alike of
    // the font name wins over an installed family name.
    if (resolveName(fontName, &r) || resolveName(familyName, &r))
        return r;
    const QHash<QString, QString>& families = installedFamilies();
    r.family = families.value(QStringLiteral("dejavusans"));
    if (r.family.isEmpty())
        r.family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    // The style is dropped along with the names that found nothing, so the last resort appears in
    // its plain face.
    r.style.clear();
    r.installed = false;
    return r;
}

QFont fontFor(const Resolved& r, CGFloat size)
{
    QFont font;
    // A style the family really lists is preferred to reading words, since it can name faces that
    // weight and slant alone cannot express. "Bold Oblique" and "BoldOblique" both compare as
    // "boldoblique".
    const QString styleKey = normalized(r.style);
    bool matched = false;
    if (!styleKey.isEmpty()) {
        for (const QString& style : QFontDatabase::styles(r.family)) {
            if (normalized(style) == styleKey) {
                // The 12 is a placeholder; setPointSizeF below sets the real size for both
                // branches.
                font = QFontDatabase::font(r.family, style, 12);
                matched = true;
                break;
            }
        }
    }
    if (!matched) {
        // At most one weight is taken, and the order of the tests matters: "semibold" and
        // "demibold" contain "bold" and must be caught before it. Slant is tested separately, so
        // "BoldOblique" gets both.
        font = QFont(r.family);
        // The face from the words of the style, as names like "BoldOblique" spell them.
        if (styleKey.contains(QLatin1String("black")) || styleKey.contains(QLatin1String("heavy")))
            font.setWeight(QFont::Black);
        else if (styleKey.contains(QLatin1String("semibold")) || styleKey.contains(QLatin1String("demi")))
            font.setWeight(QFont::DemiBold);
        else if (styleKey.contains(QLatin1String("bold")))
            font.setWeight(QFont::Bold);
        else if (styleKey.contains(QLatin1String("medium")))
            font.setWeight(QFont::Medium);
        else if (styleKey.contains(QLatin1String("light")) || styleKey.contains(QLatin1String("thin")))
            font.setWeight(QFont::Light);
        if (styleKey.contains(QLatin1String("italic")) || styleKey.contains(QLatin1String("oblique")))
            font.setItalic(true);
    }
    font.setFamilies({ r.family });
    font.setPointSizeF(double(size));
    // Outlines at their designed shapes: hinting is for small screen text.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    return font;
}

void appendPath(const CGMutablePathRef& out, const QPainterPath& glyphs, const CGAffineTransform& t)
{
    // Replays Qt's elements as CGPath calls, with `t` applied to each point. QPainterPath has no
    // close element, so a subpath counts as closed when its last point is back at its start.
    QPointF start;
    QPointF last;
    bool open = false;
    const auto close = [&] {
        // An explicit close gives a stroke a join at the seam instead of two loose ends.
        if (open && last == start)
            CGPathCloseSubpath(out);
        open = false;
    };
    for (int i = 0; i < glyphs.elementCount(); ++i) {
        const QPainterPath::Element e = glyphs.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            close();
            CGPathMoveToPoint(out, &t, e.x, e.y);
            start = last = QPointF(e.x, e.y);
            open = true;
            break;
        case QPainterPath::LineToElement:
            CGPathAddLineToPoint(out, &t, e.x, e.y);
            last = QPointF(e.x, e.y);
            break;
        case QPainterPath::CurveToElement:
            // Qt stores a cubic as three elements: the first control point here, then the second
            // control point and the end point as data elements. All three are consumed at once.
            if (i + 2 < glyphs.elementCount()) {
                const QPainterPath::Element c2 = glyphs.elementAt(i + 1);
                const QPainterPath::Element end = glyphs.elementAt(i + 2);
                CGPathAddCurveToPoint(out, &t, e.x, e.y, c2.x, c2.y, end.x, end.y);
                last = QPointF(end.x, end.y);
                i += 2;
            }
            break;
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    close();
}

} // namespace

CGTextLineRef CGTextLineCreate(const CGAttributedText& text)
{
    // Writing !(size > 0) instead of size <= 0 also rejects NaN; isfinite then rejects infinity.
    if (text.string.isEmpty() || !haveFonts() || !(text.attributes.fontSize > 0)
        || !std::isfinite(text.attributes.fontSize))
        return nullptr;
    auto line = std::make_shared<CGTextLine>();
    line->attributes = text.attributes;
    const Resolved resolved = resolve(text.attributes.fontName, text.attributes.familyName);
    line->family = resolved.family;

    // Laid out for a 72-dpi device, so that a point is one user-space unit.
    QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    // 72 dots per 0.0254 metres is about 2834.6 a metre, rounded to 2835. At another resolution a
    // 12-point font would not come out 12 units large.
    device.setDotsPerMeterX(2835);
    device.setDotsPerMeterY(2835);
    const QFont font(fontFor(resolved, text.attributes.fontSize), &device);
    QString string = text.string;
    // One line: breaks become spaces, as a single-line text field would show them.
    string.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    QTextLayout layout(string, font, &device);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    // Without wrapping, the first line holds the whole text, so one createLine() is enough.
    QTextLine textLine = layout.createLine();
    if (!textLine.isValid()) {
        layout.endLayout();
        return nullptr;
    }
    textLine.setPosition(QPointF(0, 0));
    layout.endLayout();

    line->width = CGFloat(textLine.horizontalAdvance());
    line->ascent = CGFloat(textLine.ascent());
    line->descent = CGFloat(textLine.descent());
    // A negative leading is raised to 0, so the box is never lower than ascent + descent.
    line->leading = std::max(CGFloat(0), CGFloat(textLine.leading()));
    // Fallback fonts split the line into several runs, and a glyph index has meaning only in its
    // own run's font, so the raw font is fetched for each run.
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        // Outlines are relative to each glyph's origin, and the position moves them into layout
        // space. Spaces add no outline, so blank text has a width but an empty path.
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i)
            line->glyphs.addPath(raw.pathForGlyph(indexes[i]).translated(positions[i]));
    }
    return line;
}

QString CGTextLineGetFontFamily(const CGTextLineRef& line)
{
    return line ? line->family : QString();
}

CGSize CGTextLineGetSize(const CGTextLineRef& line)
{
    return line ? CGSize { line->width, line->height() } : CGSize { 0, 0 };
}

CGFloat CGTextLineGetAscent(const CGTextLineRef& line)
{
    return line ? line->ascent : 0;
}

CGFloat CGTextLineGetDescent(const CGTextLineRef& line)
{
    return line ? line->descent : 0;
}

CGRect CGTextLineGetImageBounds(const CGTextLineRef& line)
{
    if (!line || line->glyphs.isEmpty())
        return CGRect { { 0, 0 }, { 0, 0 } };
    const QRectF ink = line->glyphs.boundingRect();
    // A stroke centred on an edge reaches half its width outward: strokeWidth 10 at font size 20
    // is 2 units wide, so 1 is added on each side.
    const CGFloat outline = std::fabs(line->attributes.strokeWidth) / 100 * line->attributes.fontSize / 2;
    // Layout y runs down, so ink.bottom() is the lower edge: with height 24, bottom 20 and outline
    // 1, the box starts at y = 3.
    return CGRect { { ink.left() - outline, line->height() - ink.bottom() - outline },
        { ink.width() + 2 * outline, ink.height() + 2 * outline } };
}

void CGContextDrawTextLine(const CGContextRef& context, const CGTextLineRef& line, CGPoint origin)
{
    if (!context || !line || line->glyphs.isEmpty())
        return;
    // Layout space runs down from the top of the box; user space runs up from its bottom.
    const CGAffineTransform toUser { 1, 0, 0, -1, origin.x, origin.y + line->height() };
    // With origin.y 10 and height 24, toUser takes layout y 0 to 34 and layout y 24 to 10.
    const CGMutablePathRef path = CGPathCreateMutable();
    appendPath(path, line->glyphs, toUser);

    const CGTextAttributes& a = line->attributes;
    // Colours, line width and join are set only between save and restore, so the caller's own
    // settings survive.
    CGContextSaveGState(context);
    CGContextSetRGBFillColor(context, a.fillColor[0], a.fillColor[1], a.fillColor[2], a.fillColor[3]);
    CGContextSetRGBStrokeColor(context, a.strokeColor[0], a.strokeColor[1], a.strokeColor[2], a.strokeColor[3]);
    // The percentage becomes user-space units: -5 at font size 40 gives 2. The sign is dropped
    // here and only selects the drawing mode below.
    CGContextSetLineWidth(context, std::fabs(a.strokeWidth) / 100 * a.fontSize);
    CGContextSetLineJoin(context, kCGLineJoinRound);
    CGContextBeginPath(context);
    CGContextAddPath(context, path);
    const CGPathDrawingMode mode = a.strokeWidth > 0 ? kCGPathStroke
        : a.strokeWidth < 0                          ? kCGPathFillStroke
                                                     : kCGPathFill;
    CGContextDrawPath(context, mode);
    CGContextRestoreGState(context);
}

QString CGTextResolveFontFamily(const QString& fontName, const QString& familyName, QString* styleName, bool* installed)
{
    // Set before the early return, so the flag is defined even without fonts; `styleName` is left
    // untouched in that case.
    if (installed)
        *installed = false;
    if (!haveFonts())
        return {};
    const Resolved r = resolve(fontName, familyName);
    if (styleName)
        *styleName = r.style;
    if (installed)
        *installed = r.installed;
    return r.family;
}

QFont CGTextFontForFamily(const QString& family, const QString& style, CGFloat size)
{
    return fontFor({ family, style }, size);
}
