#include "LumoraExtension/shell/ApplicationTheme.h"

#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/graphics/NSAppearance.h"
#include "platform/graphics/NSColor.h"

#include <QApplication>
#include <QPalette>

namespace {

QColor themeColor(const char* key, const QColor& fallback)
{
    const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(QString::fromLatin1(key));
    return color ? color->qtColor() : fallback;
}

} // namespace

QPalette themePalette()
{
    QPalette palette;
    const QColor window = themeColor("General Background Color", QColor(51, 51, 51));
    const QColor text = themeColor("Label Text Field Text Color", QColor(228, 228, 228));
    const QColor disabledText = themeColor("Disabled Text Button Color", QColor(128, 128, 128));
    const QColor base = themeColor("Popover Background Color", QColor(28, 28, 28));
    const struct {
        QPalette::ColorRole role;
        QColor color;
    } roles[] = {
        {QPalette::Window, window},
        {QPalette::WindowText, text},
        {QPalette::Base, base},
        {QPalette::AlternateBase, themeColor("Help HUD Background Color", QColor(55, 55, 55))},
        {QPalette::Text, text},
        {QPalette::PlaceholderText, themeColor("Disabled Label Text Field Text Color", QColor(200, 200, 200))},
        {QPalette::Button, themeColor("Box Highlight Color", QColor(77, 77, 77))},
        {QPalette::ButtonText, themeColor("Text Button Color", QColor(228, 228, 228))},
        {QPalette::BrightText, themeColor("White Color", Qt::white)},
        {QPalette::Highlight, themeColor("Outline View Selection Color", QColor(45, 93, 203))},
        {QPalette::HighlightedText, themeColor("White Color", Qt::white)},
        {QPalette::ToolTipBase, themeColor("Help HUD Background Color", QColor(55, 55, 55))},
        {QPalette::ToolTipText, text},
        {QPalette::Light, themeColor("Tool Border Color", QColor(100, 100, 100))},
        {QPalette::Midlight, themeColor("Box Border Color", QColor(102, 102, 102))},
        {QPalette::Mid, themeColor("Box Highlight Color", QColor(77, 77, 77))},
        {QPalette::Dark, themeColor("Popover Background Color", QColor(28, 28, 28))},
        {QPalette::Shadow, themeColor("Black Border Color", Qt::black)},
        {QPalette::Link, themeColor("Custom Slider Value Control On Color", QColor(55, 116, 247))},
    };
    for (const auto& r : roles)
        palette.setColor(QPalette::All, r.role, r.color);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

void applyApplicationTheme()
{
    NSAppearance::setApplicationAppearance(NSAppearance::appearanceNamed(NSAppearanceNameDarkAqua));
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QApplication::setPalette(themePalette());
}
