#include "app/raw/SupportedCamerasController.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/coreimage/CIRAWFilter.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QWidget>

SupportedCamerasController::SupportedCamerasController(QObject* parent)
    : QObject(parent)
{
}

SupportedCamerasController::~SupportedCamerasController()
{
    delete m_cameraWindow;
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

void SupportedCamerasController::awakeFromNib()
{
    if (!m_cameraWindow) {
        m_cameraWindow = new QWidget(nullptr, Qt::Tool);
        m_cameraWindow->setWindowTitle(localizedString(QStringLiteral("Supported Cameras")));
        auto* layout = new QVBoxLayout(m_cameraWindow);
        m_findField = new QLineEdit(m_cameraWindow);
        m_findField->setPlaceholderText(localizedString(QStringLiteral("Find")));
        m_findField->setClearButtonEnabled(true);
        m_textView = new QPlainTextEdit(m_cameraWindow);
        m_textView->setReadOnly(true);
        m_textView->setLineWrapMode(QPlainTextEdit::NoWrap);
        layout->addWidget(m_findField);
        layout->addWidget(m_textView);
        m_cameraWindow->resize(360, 480);
        connect(m_findField, &QLineEdit::textChanged, this, &SupportedCamerasController::applyFilter);
    }
    if (!worksOnThisMachine())
        return;
    const QString text = textForModels(CIRAWFilter::supportedRawCameraModels());
    m_models = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    applyFilter(m_findField->text());
}

void SupportedCamerasController::applyFilter(const QString& text)
{
    if (!m_textView)
        return;
    const QString needle = text.trimmed();
    if (needle.isEmpty()) {
        m_textView->setPlainText(m_models.join(QLatin1Char('\n')));
        return;
    }
    m_textView->setPlainText(m_models.filter(needle, Qt::CaseInsensitive).join(QLatin1Char('\n')));
}

void SupportedCamerasController::show(bool visible)
{
    if (!m_cameraWindow)
        awakeFromNib();
    if (visible) {
        m_cameraWindow->show();
        m_cameraWindow->raise();
        m_cameraWindow->activateWindow();
    } else {
        m_cameraWindow->hide();
    }
}
