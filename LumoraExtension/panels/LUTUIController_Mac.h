#pragma once

#include "LumoraExtension/panels/SingleAdjustmentUIController.h"
#include "LumoraExtension/render/LUTNode.h"
#include "platform/appkit/NSMenu.h"
#include "platform/foundation/NSNotificationCenter.h"

#include <QList>
#include <QPointer>
#include <QUrl>

class LUTAdjustment;
class NSMenuItem;
class NSPopUpButton;
class PanelActionTarget;
class PanelButton;

/// The address of the LUT vendor's page behind the header menu's partner entry; empty (the
/// entry disabled) unless set.
inline const QString kLUTPartnerURLKey = QStringLiteral("LUT Partner URL");

/// The LUT panel: a pop-up of the LUT library (the user's and the built-in LUTs, and the
/// edit's own LUT when the library lacks it) that previews the entry under the pointer and
/// commits only the chosen one as a step, an intensity slider, and buttons that import
/// ".cube" files into the user folder and reveal that folder. Main thread only.
class LUTUIController_Mac : public SingleAdjustmentUIController, public NSMenuDelegate {
    LM_OBJECT(LUTUIController_Mac)
public:
    LUTUIController_Mac();
    ~LUTUIController_Mac() override;

    QString nibName() const override { return QStringLiteral("LUT"); }
    QString adjustmentDisplayName() const override { return QStringLiteral("LUT"); }
    double expandedHeightForAdjustmentUI() const override { return 140; }
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const override;
    /// Intensity 1 and no cube.
    bool adjustmentIsAtDefaultValues() const override;
    void setupControls(const CIFilterPtr& rawFilter) override;
    void toggleDisclosure() override;
    QList<HeaderMenuItem> setupAdjustmentPopupMenu() override;
    /// No LUT, intensity 1 and off, as one step "Reset LUT".
    void reset() override;
    void viewWillAppearInWindow(NSWindow* window) override;
    void viewWillDisappear() override;

    std::shared_ptr<LUTAdjustment> lutAdjustment() const;

    // The library in the pop-up
    void updateLUTs();
    void setupLUTPopupButton(NSPopUpButton* popup);
    /// Adds `node` and its subtree; answers the next free tag.
    long setupLUTsInMenu(NSMenu* menu, const LUTNodePtr& node, long startingTag, long indentation,
                         const QString& currentLUTEncodedFileName, long rootNodeTag);
    void setupMenuItemForMenu(NSMenu* menu, const LUTNodePtr& node, long tag, long indentationIndex);
    void selectCurrentLUTByEncodedFileName(const QString& encodedPath, NSPopUpButton* popup);
    bool findLUTOnDisk(const LUTNodePtr& node) const;
    static bool findLUTOnDisk(const LUTNodePtr& node, const LUTNodePtr& candidateNode);
    static bool nodeIsParentOfNode(const LUTNodePtr& folder, const LUTNodePtr& node);
    static LUTNodePtr nodeOfItem(const NSMenuItem* item);

    // Choosing and previewing
    void lutSelected(NSObject* sender);
    void lutSelectedWithMenuItem(NSMenuItem* item, bool undoable, NSPopUpButton* popup);
    void lutSelected(const LUTNodePtr& node, bool applied, bool undo);
    void lutSelectedWithEncodedFilePath(const QString& encodedPath, const QString& displayName,
                                        const QByteArray& cubeData, qint64 cubeSize, bool applied, bool undo);
    void resetLutWithAmount(double amount, const QByteArray& cubeData, const QString& encodedFilePath,
                            const QString& name, qint64 cubeSize, bool dontEncodeLUTData, bool applied);
    void amountChanged();
    void _changeAmount(double amount);

    // NSMenuDelegate
    void menuWillOpen(NSMenu* menu) override;
    void menuWillHighlightItem(NSMenu* menu, NSMenuItem* item) override;
    void menuDidClose(NSMenu* menu) override;

    // Import and reveal
    /// Asks for ".cube" files, then imports them; the conversion runs whether or not.
    void importLUTs();
    /// Copies the readable 3D LUTs among `files` into the user folder under their own names
    /// (never over a file there), then converts and lists them; one alert names every file
    /// refused or not copied. The first file imported becomes the panel's LUT, as one step.
    /// `completion` runs once the list is rebuilt.
    void importLUTFiles(const QList<QUrl>& files, std::function<void()> completion = {});
    /// Shows the user LUT folder in the file manager.
    void myLUTs();
    void partnerLUTItemHit();
    void showOriginalChanged(bool shown);

    // Outlets and state
    NSPopUpButton* lutPopupButton() const;
    AdjustmentSlider* amountSlider() const;
    NSTextField* amountSliderValue() const { return m_amountSliderValue.data(); }
    NSTextField* amountTitle() const { return m_amountTitle.data(); }
    NSButton* importLUTButton() const;
    NSButton* myLUTsButton() const;
    const QList<LUTNodePtr>& allNodes() const { return m_allNodes; }
    bool inMenuTracking() const { return m_inMenuTracking; }

protected:
    void buildBody(NSView* body) override;
    void copyExtraStateTo(SingleAdjustmentUIController& copy) const override;

private:
    /// The listed LUT at this file path becomes the panel's, as one step; nothing when unlisted.
    void selectImportedLUT(const QString& path);
    void settleFileDataLoaded() const;
    /// Whether the node stands for the edit's own cube (no library file needed).
    bool isOwnLUTWithData(const LUTNodePtr& node) const;
    void restoreSnapshot();

    QPointer<NSPopUpButton> m_lutPopupButton;
    QPointer<AdjustmentSlider> m_amountSlider;
    QPointer<NSTextField> m_amountSliderValue;
    QPointer<NSTextField> m_amountTitle;
    QPointer<PanelButton> m_importLUTButton;
    QPointer<PanelButton> m_myLUTsButton;
    std::shared_ptr<PanelActionTarget> m_actionTarget;
    QList<LUTNodePtr> m_allNodes;
    std::shared_ptr<LUTAdjustment> m_adjustmentCopyBeforeMenuTracking;
    /// The selected item when the menu opened, by its node (the menu may be rebuilt meanwhile).
    LUTNodePtr m_currentSelectedNodeBeforeMenuTracking;
    long m_currentSelectedTagBeforeMenuTracking = -1;
    bool m_currentAppliedStateBeforeMenuTracking = false;
    bool m_inMenuTracking = false;
    bool m_chosenInSession = false;
    quint64 m_menuSession = 0;
    // The edit's own cube while the library lacks its file: listed first and chosen from here.
    QString m_ownLUTPath;
    QByteArray m_ownLUTData;
    qint64 m_ownLUTSize = 0;
    NSObserverToken m_showOriginalObserver;
};
