#pragma once

#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGGeometry.h"

#include <QString>
#include <memory>

class QFont;

/// One line of text with its drawing attributes: the stand-in for an attributed string
/// carrying a font, a fill colour and a stroke.
struct CGTextAttributes {
    /// The font's own name ("DejaVuSans-Bold", "Helvetica-BoldOblique") or a family name.
    QString fontName;
    /// Tried when `fontName` finds nothing.
    QString familyName;
    /// In user-space units (points of a 72-dpi bitmap, so pixels).
    CGFloat fontSize = 12;
    /// sRGB red, green, blue, alpha (not premultiplied).
    CGFloat fillColor[4] = { 0, 0, 0, 1 };
    /// Percentage of the font size; 0 none, positive outlines only, negative fills and
    /// outlines (the outline centred on the glyph edges).
    CGFloat strokeWidth = 0;
    CGFloat strokeColor[4] = { 0, 0, 0, 1 };
};

struct CGAttributedText {
    QString string;
    CGTextAttributes attributes;
};

/// A laid-out line: glyph outlines and typographic metrics, made once and drawn any number
/// of times. Glyphs the font lacks come from fallback fonts.
class CGTextLine;
using CGTextLineRef = std::shared_ptr<const CGTextLine>;

/// nullptr for empty text, or when there is no GUI application (fonts need one).
/// A font name that is not installed falls back: a well-known font to an installed family
/// that looks like it (Helvetica → Nimbus Sans or DejaVu Sans, Times → Nimbus Roman or
/// DejaVu Serif, …), then the family name, then DejaVu Sans. Thread-safe.
CGTextLineRef CGTextLineCreate(const CGAttributedText& text);

/// The family the line's font resolved to.
QString CGTextLineGetFontFamily(const CGTextLineRef& line);
/// Advance width and line height (ascent + descent + leading); zero for nullptr.
CGSize CGTextLineGetSize(const CGTextLineRef& line);
CGFloat CGTextLineGetAscent(const CGTextLineRef& line);
CGFloat CGTextLineGetDescent(const CGTextLineRef& line);

/// The box the drawing covers, glyph overhangs (italics, accents) and the outline included,
/// in the coordinates of CGContextDrawTextLine with the origin at (0, 0); it can reach outside
/// (0, 0, size). Empty for nullptr or a line without ink.
CGRect CGTextLineGetImageBounds(const CGTextLineRef& line);

/// Draws the line with the bottom-left corner of its box (the descent below the baseline)
/// at `origin` in user space, filled and stroked as its attributes say.
void CGContextDrawTextLine(const CGContextRef& context, const CGTextLineRef& line, CGPoint origin);

/// The installed family a font or family name resolves to (the rules above), with the
/// style that the name asks for; empty without a GUI application. `installed` tells whether
/// one of the names itself is installed (not a look-alike or the last resort).
QString CGTextResolveFontFamily(const QString& fontName, const QString& familyName, QString* styleName = nullptr,
    bool* installed = nullptr);
/// The face of an installed family with the style a name asked for ("Bold", "BoldOblique":
/// matched against the family's styles without spaces or case, else read as weight and
/// slant words), at `size` points.
QFont CGTextFontForFamily(const QString& family, const QString& style, CGFloat size);
