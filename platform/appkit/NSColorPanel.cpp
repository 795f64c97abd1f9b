/*
 * Creates the shared panel on first request and keeps its stored colour in step with the embedded
 * dialog. setColor() pushes a colour into the dialog, while userChoseColor() takes the dialog's
 * change signal, stores the colour and sends the action. m_showing is set around the push to tell
 * the two directions apart.
 */
#include "platform/appkit/NSColorPanel.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSAttributedString.h"

#include <QColorDialog>
#include <QPointer>

namespace {

QPointer<NSColorPanel>& sharedPanel()
{
    // The guarded pointer turns null when the panel is deleted, so the next request makes a new
    // one.
    static QPointer<NSColorPanel> panel;
    return panel;
}

} // namespace

NSColorPanel* NSColorPanel::sharedColorPanel()
{
    if (!sharedPanel())
        sharedPanel() = new NSColorPanel;
    return sharedPanel();
}

bool NSColorPanel::sharedColorPanelExists() { return !sharedPanel().isNull(); }

NSColorPanel::NSColorPanel()
    : NSPanel(NSMakeRect(0, 0, 520, 420))
{
    setTitle(QObject::tr("Colours"));
    setFloatingPanel(true);
    setBecomesKeyOnlyIfNeeded(true);
    m_dialog = new QColorDialog;
    m_dialog->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog | QColorDialog::ShowAlphaChannel);
    m_dialog->setCurrentColor(Qt::white);
    QObject::connect(m_dialog, &QColorDialog::currentColorChanged, this, [this](const QColor& color) { userChoseColor(color); });
    embedChooser(m_dialog);
}

void NSColorPanel::setColor(NSColorPtr color)
{
    m_color = color ? std::move(color) : NSColor::whiteColor();
    // The dialog announces programmatic changes as well; those are not the user's choice.
    m_showing = true;
    m_dialog->setCurrentColor(qColorFromNSColor(m_color.get()));
    m_showing = false;
}

void NSColorPanel::userChoseColor(const QColor& color)
{
    if (m_showing || !color.isValid())
        return;
    // Stored before the action goes out, so a receiver that asks the sender for color() gets the
    // new one.
    m_color = NSColor::colorWithSRGBRed(color.redF(), color.greenF(), color.blueF(), color.alphaF());
    NSApplication* app = NSApplication::sharedApplication();
    if (m_action)
        app->sendAction(m_action, m_target, this);
    else
        app->sendAction(SEL("changeColor:"), nullptr, this);
}
