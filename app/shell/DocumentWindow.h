#pragma once

#include "platform/appkit/NSWindow.h"

class DocumentController;

/// The window of every browser and single-file window. Routes a fixed set of commands to its
/// controller, turns a few plain keys into viewer commands (z actual size, m or Ctrl-Shift-h
/// the unedited image while held, Return toggles editing) and asks once for important news.
/// Keys reach it only when the focused view declined them, so a field being edited keeps
/// its keys. Main thread.
class DocumentWindow : public NSWindow {
    LM_RESPONDER(DocumentWindow, NSWindow)
public:
    explicit DocumentWindow(const NSRect& contentRect = NSMakeRect(0, 0, 1200, 800));
    ~DocumentWindow() override;

    DocumentController* documentController() const { return m_documentController; }
    void setDocumentController(DocumentController* controller) { m_documentController = controller; }
    bool shownImportantInfo() const { return m_shownImportantInfo; }

    /// Hands the action to the controller, which finds the part that answers it.
    void commonCommandDispatch(SEL action, NSObject* sender);
    bool validateMenuItem(NSMenuItem* item) override;
    void keyDown(NSEvent* event) override;
    void keyUp(NSEvent* event) override;
    /// The first time only: 1 second later the application delegate shows important news.
    void orderFront(NSObject* sender) override;

    void editToolbarItemPressed(NSObject* sender);
    void editInNewWindow(NSObject* sender);
    void zoomIn(NSObject* sender);
    void zoomOut(NSObject* sender);
    void zoomToFit(NSObject* sender);
    void zoomToActualSize(NSObject* sender);
    void reorderAdjustments(NSObject* sender);
    void collapseAllAdjustments(NSObject* sender);
    void expandAllAdjustments(NSObject* sender);
    void collapseAllOtherAdjustments(NSObject* sender);
    void soloAdjustmentMode(NSObject* sender);
    void switchRAWPlusJPEGSourceImage(NSObject* sender);
    void viewerToolbarItemPressed(NSObject* sender);
    void thumbnailSizePressed(NSObject* sender);
    void hideThumbnailsPicked(NSObject* sender);
    void sortChanged(NSObject* sender);
    /// File > Export and Export Original with no view holding the keyboard (a panel's field
    /// lets go of it after Return): the part that enabled the item exports.
    void exportClicked(NSObject* sender);
    void exportOriginalClicked(NSObject* sender);

private:
    bool handlesKeys() const;

    DocumentController* m_documentController = nullptr;
    bool m_shownImportantInfo = false;
};
