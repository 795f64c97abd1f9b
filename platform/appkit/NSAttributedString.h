#pragma once

#include "platform/graphics/NSColor.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <optional>

enum NSTextAlignment : int {
    NSTextAlignmentLeft = 0,
    NSTextAlignmentCenter = 1,
    NSTextAlignmentRight = 2,
    NSTextAlignmentJustified = 3,
    NSTextAlignmentNatural = 4,
};

enum NSUnderlineStyle : int { NSUnderlineStyleNone = 0, NSUnderlineStyleSingle = 1 };

/// The attributes the controls draw, for a whole string: colour, font, alignment (the
/// paragraph style's) and underline. Unset ones fall back to the control's own.
struct NSTextAttributes {
    NSColorPtr foregroundColor;
    std::optional<QFont> font;
    std::optional<NSTextAlignment> alignment;
    NSUnderlineStyle underlineStyle = NSUnderlineStyleNone;
    friend bool operator==(const NSTextAttributes& a, const NSTextAttributes& b)
    {
        return NSObject::isEqual(a.foregroundColor.get(), b.foregroundColor.get()) && a.font == b.font
            && a.alignment == b.alignment && a.underlineStyle == b.underlineStyle;
    }
};

/// A string with one set of attributes over all of it: what titles and labels need.
class NSAttributedString {
public:
    NSAttributedString() = default;
    explicit NSAttributedString(QString string, NSTextAttributes attributes = {})
        : m_string(std::move(string)), m_attributes(std::move(attributes))
    {
    }
    const QString& string() const { return m_string; }
    const NSTextAttributes& attributes() const { return m_attributes; }
    qsizetype length() const { return m_string.size(); }
    friend bool operator==(const NSAttributedString&, const NSAttributedString&) = default;

private:
    QString m_string;
    NSTextAttributes m_attributes;
};

/// An sRGB colour as Qt draws it; an invalid QColor for no colour.
QColor qColorFromNSColor(const NSColor* color);
