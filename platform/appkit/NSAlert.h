#pragma once

#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSError.h"

#include "platform/appkit/NSImage.h"
#include <QList>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <functional>
#include <memory>

class NSAlert;
class NSAlertButtonTarget;
class NSButton;
class NSImageView;
class NSPanel;
class NSTextField;
class NSView;

enum NSAlertStyle : int {
    NSAlertStyleWarning = 0,
    NSAlertStyleInformational = 1,
    NSAlertStyleCritical = 2,
};

enum : NSModalResponse {
    NSAlertFirstButtonReturn = 1000,
    NSAlertSecondButtonReturn = 1001,
    NSAlertThirdButtonReturn = 1002,
};

class NSAlertDelegate {
public:
    virtual ~NSAlertDelegate() = default;
    /// alertShowHelp: — YES when the delegate showed the help.
    virtual bool alertShowHelp(NSAlert*) { return false; }
};

/// A message with up to several buttons, run modally or as a sheet. Buttons answer by the
/// order they were added (1000, 1001, 1002, …), wherever they are laid out: the first sits
/// rightmost and is pressed by Return; a button titled "Cancel" is pressed by Escape. The
/// panel is built when it is first shown, so every setter before that counts.
class NSAlert {
public:
    NSAlert();
    ~NSAlert();
    NSAlert(const NSAlert&) = delete;
    NSAlert& operator=(const NSAlert&) = delete;

    /// An alert with the error's description as message and its failure reason as
    /// informative text, and one "OK" button.
    static std::unique_ptr<NSAlert> alertWithError(const NSError& error);

    QString messageText() const { return m_messageText; }
    void setMessageText(const QString& text);
    QString informativeText() const { return m_informativeText; }
    void setInformativeText(const QString& text);
    NSAlertStyle alertStyle() const { return m_style; }
    void setAlertStyle(NSAlertStyle style) { m_style = style; }
    /// nullptr (the default) shows no icon.
    NSImagePtr icon() const { return m_icon; }
    void setIcon(NSImagePtr icon);
    bool showsHelp() const { return m_showsHelp; }
    void setShowsHelp(bool shows) { m_showsHelp = shows; }
    NSAlertDelegate* delegate() const { return m_delegate; }
    void setDelegate(NSAlertDelegate* delegate) { m_delegate = delegate; }

    /// Adds a button after the others; its response is 1000 + its index.
    NSButton* addButtonWithTitle(const QString& title);
    QList<NSButton*> buttons() const { return m_buttons; }
    bool showsSuppressionButton() const { return m_showsSuppression; }
    void setShowsSuppressionButton(bool shows);
    /// The "Do not show this message again" check box (made on first use).
    NSButton* suppressionButton();
    NSView* accessoryView() const { return m_accessoryView; }
    void setAccessoryView(NSView* view);

    /// The alert's panel.
    NSPanel* window() const { return m_panel; }
    /// Lays the panel out now (otherwise done when shown).
    void layout();

    /// Runs application-modally; answers the pressed button's response.
    NSModalResponse runModal();
    /// As a sheet on `window` (modally when there is no window); the handler gets the response.
    void beginSheetModalForWindow(NSWindow* window, std::function<void(NSModalResponse)> handler);

    /// The response of a button of this alert; NSModalResponseCancel for anything else.
    NSModalResponse responseForButton(const NSButton* button) const;

private:
    friend class NSAlertButtonTarget;
    void buttonPressed(NSButton* button);
    void helpPressed();

    QString m_messageText;
    QString m_informativeText;
    NSAlertStyle m_style = NSAlertStyleWarning;
    NSImagePtr m_icon;
    bool m_showsHelp = false;
    bool m_showsSuppression = false;
    NSAlertDelegate* m_delegate = nullptr;
    NSPanel* m_panel = nullptr;
    QPointer<QWidget> m_panelGuard; // a window it hung from may take the panel along
    NSTextField* m_messageField = nullptr;
    NSTextField* m_informativeField = nullptr;
    NSImageView* m_iconView = nullptr;
    NSButton* m_suppressionButton = nullptr;
    NSButton* m_helpButton = nullptr;
    NSView* m_accessoryView = nullptr;
    QList<NSButton*> m_buttons;
    std::unique_ptr<NSAlertButtonTarget> m_target;
    QPointer<NSWindow> m_sheetParent;
    bool m_modal = false;
};
