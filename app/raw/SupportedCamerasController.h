#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

class QLineEdit;
class QPlainTextEdit;
#include <QWidget>

/// The panel listing the cameras whose RAW files the decoder supports, one per line, in a
/// read-only text view with a find bar that narrows the list as the user types.
class SupportedCamerasController : public QObject {
    Q_OBJECT
public:
    explicit SupportedCamerasController(QObject* parent = nullptr);
    ~SupportedCamerasController() override;

    /// Builds the panel and fills the list (on systems where the list is available).
    void awakeFromNib();
    /// YES on macOS 10.15 or later.
    static bool worksOnThisMachine();
    /// Shows and raises the panel, or hides it.
    void show(bool visible);

    /// The models joined with "\n"; an empty first entry is dropped (only the first).
    static QString textForModels(const QStringList& models);

    QWidget* cameraWindow() const { return m_cameraWindow; }
    QPlainTextEdit* textView() const { return m_textView; }
    QLineEdit* findField() const { return m_findField; }
    /// Every model line, before filtering.
    const QStringList& allModels() const { return m_models; }

private:
    void applyFilter(const QString& text);

    QPointer<QWidget> m_cameraWindow;
    QPlainTextEdit* m_textView = nullptr;
    QLineEdit* m_findField = nullptr;
    QStringList m_models;
};
