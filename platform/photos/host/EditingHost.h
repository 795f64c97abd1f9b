#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class PHContentEditingInput;
class QImage;
class QPushButton;
class QWidget;

/// One editing run of the stand-in's host, as the Photos application runs an editing extension:
/// loads the extension, asks it about the asset's adjustment data, shows its view in a window with
/// Done and Cancel, and on Done stores the edit through a change request. Main thread; the main
/// queue must be running (an event loop) for the input to arrive and the change to be stored.
class PHEditingHostSession : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Running, Saved, Cancelled, Failed };

    explicit PHEditingHostSession(QObject* parent = nullptr);
    ~PHEditingHostSession() override;

    /// Only a plug-in named by its absolute path, a regular file that nobody else may rewrite,
    /// with the entry point and the interface version we speak, is loaded. False, with
    /// problem(), when the run cannot begin; else editingStarted() follows once the input is
    /// there (or ended(1) when there is none).
    bool begin(const QString& extensionPath, const QString& assetLocalIdentifier);

    QWidget* window() const;
    QPushButton* doneButton() const;
    QPushButton* cancelButton() const;
    /// The extension's view inside the window, once editing has started.
    QWidget* extensionView() const;
    /// What the window shows behind the extension's view: the photo as it looks now, fitted.
    QImage backdropPixels() const;

    /// The input the library handed over: with adjustment data when the extension said it can
    /// continue the earlier edit, else the current rendition alone.
    std::shared_ptr<PHContentEditingInput> input() const;

    Outcome outcome() const { return m_outcome; }
    /// 0 saved or cancelled, 1 failed (also while running).
    int exitStatus() const { return m_outcome == Outcome::Saved || m_outcome == Outcome::Cancelled ? 0 : 1; }
    QString problem() const { return m_problem; }

    /// Asked on Cancel when the extension wants the user asked; true discards the edit. The
    /// default is a question box on the window.
    void setCancelConfirmation(std::function<bool()> ask) { m_confirmCancel = std::move(ask); }
    int cancelConfirmationsAsked() const { return m_confirmationsAsked; }

    /// What the buttons do.
    void done();
    void cancel();

signals:
    void editingStarted();
    void ended(int status);

private:
    struct State;
    friend struct PHEditingHostSessionAccess;
    void fail(const QString& problem);
    void end(Outcome outcome);
    void startWithInput();

    std::unique_ptr<State> d;
    Outcome m_outcome = Outcome::Running;
    QString m_problem;
    std::function<bool()> m_confirmCancel;
    int m_confirmationsAsked = 0;
};

///   lumora-editing-host [--library PATH] --extension LIBRARY [--press done|cancel] [--screenshot FILE] ASSET-ID
/// (Not "--plugin": Qt takes that option for itself.) --press presses a button once editing has
/// started (for tests), --screenshot saves the window just before. Prints "saved" or
/// "cancelled"; answers the exit status: 0 saved or cancelled, 1 failed, 2 bad usage.
int runEditingHost(const QStringList& arguments);
