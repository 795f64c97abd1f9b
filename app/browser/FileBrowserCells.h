#pragma once

#include "platform/appkit/NSTableView.h"
#include "platform/appkit/NSTextField.h"

/// The cell of a section row: a text field over the emphasized background.
class FileBrowserHeaderCell : public NSTableCellView {
    LM_RESPONDER_NO_ACTIONS(FileBrowserHeaderCell, NSTableCellView)
public:
    explicit FileBrowserHeaderCell(const NSRect& frame = {});
    /// 1: emphasized.
    int backgroundStyle() const { return m_backgroundStyle; }
    void setBackgroundStyle(int style) { m_backgroundStyle = style; }
    void awakeFromNib() override { m_backgroundStyle = 1; }

private:
    int m_backgroundStyle = 0;
};

/// The cell of a container row: a text field in the theme's label colour and an icon.
class FileBrowserDataCell : public NSTableCellView {
    LM_RESPONDER_NO_ACTIONS(FileBrowserDataCell, NSTableCellView)
public:
    explicit FileBrowserDataCell(const NSRect& frame = {});
    void awakeFromNib() override;
};

/// The rename field of a sidebar row: editing starts from the plain name, where the row may
/// show a display name.
class BrowserTextField : public NSTextField {
    LM_RESPONDER_NO_ACTIONS(BrowserTextField, NSTextField)
public:
    using NSTextField::NSTextField;
    const QString& editableName() const { return m_editableName; }
    void setEditableName(const QString& name) { m_editableName = name; }
    bool becomeFirstResponder() override;

private:
    QString m_editableName;
};

/// The interface file's three cell views: "FileBrowserHeader_Browser",
/// "FileBrowserHeader_Favorites" and "FileBrowserDataCell".
void registerFileBrowserCellBuilders(NSTableView* outlineView);
