#include "platform/appkit/NSFontPanel.h"

#include "platform/appkit/NSApplication.h"

#include <QFontDatabase>
#include <QFontDialog>
#include <QPointer>

namespace {

QPointer<NSFontPanel>& sharedPanel()
{
    static QPointer<NSFontPanel> panel;
    return panel;
}

} // namespace

NSFontPanel* NSFontPanel::sharedFontPanel()
{
    if (!sharedPanel())
        sharedPanel() = new NSFontPanel;
    return sharedPanel();
}

bool NSFontPanel::sharedFontPanelExists() { return !sharedPanel().isNull(); }

NSFontPanel::NSFontPanel()
    : NSPanel(NSMakeRect(0, 0, 480, 360))
{
    setTitle(QObject::tr("Fonts"));
    setFloatingPanel(true);
    setBecomesKeyOnlyIfNeeded(true);
    m_dialog = new QFontDialog;
    m_dialog->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    QObject::connect(m_dialog, &QFontDialog::currentFontChanged, this, [this](const QFont& font) { userChoseFont(font); });
    embedChooser(m_dialog);
}

void NSFontPanel::setPanelFont(const NSFontPtr& font)
{
    m_font = font;
    if (!font)
        return;
    QFont shown = font->qtFont();
    shown.setPointSizeF(font->pointSize());
    m_showing = true;
    m_dialog->setCurrentFont(shown);
    m_showing = false;
}

void NSFontPanel::userChoseFont(const QFont& font)
{
    if (m_showing)
        return;
    const QString style = font.styleName().isEmpty() ? QFontDatabase::styleString(font) : font.styleName();
    const double size = font.pointSizeF() > 0 ? font.pointSizeF() : 12;
    NSFontPtr chosen = NSFont::fontWithName(font.family() + QLatin1Char(' ') + style, size);
    if (!chosen)
        return;
    m_font = std::move(chosen);
    NSApplication::sharedApplication()->sendAction(SEL("changeFont:"), nullptr, this);
}
