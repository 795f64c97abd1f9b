#pragma once

#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSError.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class NSObject;
class NSSavePanel;
class NSWindow;
class PanelFileDialog;
class QFileDialog;
class QLabel;
class QWidget;


/// What a panel asks of its delegate. Every call is optional.
class NSOpenSavePanelDelegate {
public:
    virtual ~NSOpenSavePanelDelegate() = default;
    /// panel:validateURL:error: — NO keeps the panel open; a filled error is shown in it.
    virtual bool panelValidateURL(NSSavePanel* sender, const QUrl& url, NSError* error);
    /// panel:shouldEnableURL: — NO hides the entry from the list.
    virtual bool panelShouldEnableURL(NSSavePanel* sender, const QUrl& url);
};

/// The save panel over Qt's own (non-native) file dialog, so that it behaves the same on every
/// desktop and tests can drive it. Allowed file types are extensions or type identifiers
/// (expanded through the type table); a name typed without an allowed extension gets the first
/// one. Settings changed while the panel is open take effect at once.
class NSSavePanel {
public:
    NSSavePanel();
    virtual ~NSSavePanel();
    NSSavePanel(const NSSavePanel&) = delete;
    NSSavePanel& operator=(const NSSavePanel&) = delete;

    static NSSavePanel* savePanel() { return new NSSavePanel(); }

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString message() const { return m_message; }
    void setMessage(const QString& message);
    QString prompt() const { return m_prompt; }
    void setPrompt(const QString& prompt);
    QString nameFieldLabel() const { return m_nameFieldLabel; }
    void setNameFieldLabel(const QString& label);

    /// The name typed so far (while open) or preset.
    QString nameFieldStringValue() const;
    void setNameFieldStringValue(const QString& name);
    QUrl directoryURL() const;
    void setDirectoryURL(const QUrl& url);

    QStringList allowedFileTypes() const { return m_allowedFileTypes; }
    void setAllowedFileTypes(const QStringList& types);
    bool allowsOtherFileTypes() const { return m_allowsOtherFileTypes; }
    void setAllowsOtherFileTypes(bool allows) { m_allowsOtherFileTypes = allows; }
    bool canCreateDirectories() const { return m_canCreateDirectories; }
    void setCanCreateDirectories(bool can);
    bool isExtensionHidden() const { return m_extensionHidden; }
    void setExtensionHidden(bool hidden) { m_extensionHidden = hidden; }
    bool canSelectHiddenExtension() const { return m_canSelectHiddenExtension; }
    void setCanSelectHiddenExtension(bool can) { m_canSelectHiddenExtension = can; }
    bool showsTagField() const { return m_showsTagField; }
    void setShowsTagField(bool shows) { m_showsTagField = shows; }
    bool treatsFilePackagesAsDirectories() const { return true; }

    /// Hung below the file list; the panel does not own it until it is shown in it.
    QWidget* accessoryView() const { return m_accessoryView; }
    void setAccessoryView(QWidget* view);

    NSOpenSavePanelDelegate* delegate() const { return m_delegate; }
    void setDelegate(NSOpenSavePanelDelegate* delegate) { m_delegate = delegate; }

    /// The chosen file after OK (the allowed extension appended), else empty.
    QUrl URL() const { return m_URLs.isEmpty() ? QUrl() : m_URLs.first(); }

    /// Runs the panel application-modally; NSModalResponseOK or NSModalResponseCancel.
    NSModalResponse runModal();
    /// Window-modal on `window`; the handler runs once, after the panel has closed.
    void beginSheetModalForWindow(NSWindow* window, std::function<void(NSModalResponse)> handler);
    /// Modeless; the handler runs once when the panel closes.
    void beginWithCompletionHandler(std::function<void(NSModalResponse)> handler);
    /// ok: — the default button. Subclasses may refuse by not calling the inherited version.
    /// A text field of the accessory still being edited ends its editing first, keeping what
    /// was typed; one whose formatter refuses the text keeps the panel open.
    virtual void ok(NSObject* sender);
    /// Ends the editing of the accessory's text fields, keeping the typed text; NO when one
    /// refuses (its formatter cannot read the text), which then goes on editing.
    bool endAccessoryEditing();
    /// cancel:
    virtual void cancel(NSObject* sender);
    bool isVisible() const;

    /// The dialog behind the panel (made on first use), for layout and tests.
    QFileDialog* fileDialog();
    /// The error line under the file list: the last refusal's description, or empty.
    QString errorText() const;

    /// Every extension the allowed types admit, without dots, each once whatever its case: a
    /// type identifier's in the table's spelling, a plain extension as given. Empty admits any.
    static QStringList extensionsForFileTypes(const QStringList& types);
    /// `name` ending in one of the extensions (any case) stays; otherwise the first extension
    /// is appended as spelled. No extensions, or an empty name, leave the name as it is.
    static QString nameWithAllowedExtension(const QString& name, const QStringList& extensions);

protected:
    virtual bool isOpenPanel() const { return false; }
    /// Mode-specific set-up of the dialog (file mode, filters).
    virtual void configureDialog();
    /// The URLs to validate when OK is pressed; empty refuses silently.
    virtual QList<QUrl> URLsForAcceptance();
    void applyNameFilters();
    void finish(NSModalResponse response);

    QList<QUrl> m_URLs;

private:
    friend class PanelFileDialog;
    void ensureDialog();
    void begin(std::function<void(NSModalResponse)> handler, QWidget* parent, bool windowModal);
    static QUrl lastConfirmedDirectory();

    QString m_title;
    QString m_message;
    QString m_prompt;
    QString m_nameFieldLabel;
    QString m_name;
    QUrl m_directory;
    QStringList m_allowedFileTypes;
    bool m_allowsOtherFileTypes = false;
    bool m_canCreateDirectories = true;
    bool m_extensionHidden = false;
    bool m_canSelectHiddenExtension = false;
    bool m_showsTagField = true;
    QPointer<QWidget> m_accessoryView;
    NSOpenSavePanelDelegate* m_delegate = nullptr;
    QPointer<QFileDialog> m_dialogGuard; // a parent window may delete the dialog first
    PanelFileDialog* m_dialog = nullptr;
    QLabel* m_messageLabel = nullptr;
    QLabel* m_errorLabel = nullptr;
    std::function<void(NSModalResponse)> m_handler;
    bool m_running = false;
};

/// The open panel: files, folders or both, one or several.
class NSOpenPanel : public NSSavePanel {
public:
    static NSOpenPanel* openPanel() { return new NSOpenPanel(); }

    bool canChooseFiles() const { return m_canChooseFiles; }
    void setCanChooseFiles(bool can);
    bool canChooseDirectories() const { return m_canChooseDirectories; }
    void setCanChooseDirectories(bool can);
    bool allowsMultipleSelection() const { return m_allowsMultipleSelection; }
    void setAllowsMultipleSelection(bool allows);
    bool resolvesAliases() const { return m_resolvesAliases; }
    void setResolvesAliases(bool resolves) { m_resolvesAliases = resolves; }
    bool isAccessoryViewDisclosed() const { return m_accessoryViewDisclosed; }
    void setAccessoryViewDisclosed(bool disclosed) { m_accessoryViewDisclosed = disclosed; }

    /// Every chosen item after OK, in the order of the selection.
    QList<QUrl> URLs() const { return m_URLs; }

protected:
    bool isOpenPanel() const override { return true; }
    void configureDialog() override;
    QList<QUrl> URLsForAcceptance() override;

private:
    bool m_canChooseFiles = true;
    bool m_canChooseDirectories = false;
    bool m_allowsMultipleSelection = false;
    bool m_resolvesAliases = true;
    bool m_accessoryViewDisclosed = false;
};
