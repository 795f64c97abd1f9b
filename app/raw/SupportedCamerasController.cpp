#include "app/raw/SupportedCamerasController.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSNib.h"
#include "platform/appkit/NSPanel.h"
#include "platform/coreimage/CIRAWFilter.h"
#include "platform/foundation/NSBundle.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace {
const QString kInterfaceName = QStringLiteral("SupportedCameras");
}

void CameraTextView::awakeFromNib()
{
    NSTextView::awakeFromNib();
    m_textFinder = std::make_unique<NSTextFinder>();
    m_textFinder->setClient(this);
    m_textFinder->setIncrementalSearchingEnabled(true);
    m_textFinder->setFindBarContainer(superview());
    setTextFinder(m_textFinder.get());
    setUsesFindBar(true);
    setIncrementalSearchingEnabled(true);
}

void CameraTextView::find(NSObject*)
{
    if (m_textFinder)
        m_textFinder->performAction(NSTextFinderActionShowFindInterface);
}

void CameraScrollView::layout()
{
    NSView::layout();
    // The find bar, when shown, takes the top; the text fills the rest.
    double top = 0;
    if (m_textView && m_textView->textFinder() && m_textView->textFinder()->isFindBarVisible()
        && m_textView->textFinder()->searchField())
        top = m_textView->textFinder()->searchField()->parentWidget()->height();
    if (m_textView)
        m_textView->setFrame(NSMakeRect(0, 0, bounds().size.width, std::max(0.0, bounds().size.height - top)));
}

SupportedCamerasController::SupportedCamerasController() = default;

SupportedCamerasController::~SupportedCamerasController()
{
    delete m_cameraWindow.data();
}

void SupportedCamerasController::registerInterface()
{
    if (NSNib::hasBuilder(NSBundle::mainBundle().bundleIdentifier(), kInterfaceName))
        return;
    NSNib::registerBuilder(NSBundle::mainBundle().bundleIdentifier(), kInterfaceName, [](NSNibContext& nib) {
        auto* panel = nib.make<NSPanel>(NSMakeRect(0, 0, 360, 480));
        panel->setTitle(localizedString(QStringLiteral("Supported Cameras")));
        panel->setHidesOnDeactivate(false);
        auto* scroll = nib.make<CameraScrollView>(NSMakeRect(0, 0, 360, 480));
        scroll->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
        auto* text = nib.make<CameraTextView>(NSMakeRect(0, 0, 360, 480));
        text->setEditable(false);
        text->setSelectable(true);
        text->textEdit()->setLineWrapMode(QPlainTextEdit::NoWrap);
        scroll->addSubview(text);
        scroll->setTextView(text);
        panel->contentView()->addSubview(scroll);
        if (auto* owner = nib.ownerAs<SupportedCamerasController>()) {
            owner->setCameraWindow(panel);
            owner->setScrollView(scroll);
            owner->setTextView(text);
        }
        nib.addTopLevel(panel);
    });
}

bool SupportedCamerasController::loadInterface()
{
    registerInterface();
    return loadNibNamed(NSBundle::mainBundle(), kInterfaceName, this);
}

bool SupportedCamerasController::worksOnThisMachine()
{
    return catalinaOrLater();
}

QString SupportedCamerasController::textForModels(const QStringList& models)
{
    QStringList lines = models;
    if (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst();
    return lines.join(QLatin1Char('\n'));
}

NSPanel* SupportedCamerasController::cameraWindow() const
{
    return m_cameraWindow;
}

void SupportedCamerasController::setCameraWindow(NSPanel* window)
{
    m_cameraWindow = window;
}

QLineEdit* SupportedCamerasController::findField() const
{
    return m_textView && m_textView->textFinder() ? m_textView->textFinder()->searchField() : nullptr;
}

void SupportedCamerasController::awakeFromNib()
{
    NSResponder::awakeFromNib();
    if (m_textView && m_textView->textFinder())
        m_textView->textFinder()->setSearchTextChangedHandler([this](const QString& text) { applyFilter(text); });
    if (!worksOnThisMachine() || !m_textView)
        return;
    const QString text = textForModels(CIRAWFilter::supportedRawCameraModels());
    m_models = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    applyFilter(findField() ? findField()->text() : QString());
}

void SupportedCamerasController::applyFilter(const QString& text)
{
    if (!m_textView)
        return;
    const QString needle = text.trimmed();
    m_textView->setString(needle.isEmpty() ? m_models.join(QLatin1Char('\n'))
                                           : m_models.filter(needle, Qt::CaseInsensitive).join(QLatin1Char('\n')));
    if (m_scrollView)
        m_scrollView->setNeedsLayout(true);
}

void SupportedCamerasController::show(bool visible)
{
    if (!m_cameraWindow && !loadInterface())
        return;
    if (visible)
        m_cameraWindow->makeKeyAndOrderFront(this);
    else
        m_cameraWindow->orderOut(this);
}
