/*
 * Lets an edit use a colour LUT picked from a pop-up, with an intensity slider and file import.
 * updateLUTs gathers the edit's own LUT and the library's roots, and setupLUTPopupButton turns
 * them into menu items that carry their nodes. Hovering and choosing both end in
 * lutSelectedWithEncodedFilePath, which writes to the live adjustment; a preview registers no undo
 * step. menuWillOpen therefore takes a snapshot before the first preview, and the panel returns to
 * it when the menu closes without a choice. Work that runs later holds the panel weakly, since the
 * panel may be gone by then.
 */
#include "LumoraExtension/panels/LUTUIController_Mac.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/panels/AdjustmentSlider.h"
#include "LumoraExtension/panels/AdjustmentUIController.h"
#include "LumoraExtension/panels/PanelActionTarget.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/render/LUTAdjustment.h"
#include "LumoraExtension/render/LUTSupport.h"
#include "LumoraExtension/workspace/EditController.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSSavePanel.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const SEL kLUTSelected("lutSelected:");
// Folders and roots carry negative tags, which cannot collide with the LUT tags that
// setupLUTPopupButton counts up from 0. selectCurrentLUTByEncodedFileName finds the two roots by
// these values.
constexpr long kUserRootTag = -1;
constexpr long kBuiltInRootTag = -2;
constexpr long kOtherNodeTag = -3;

bool hasChildren(const LUTNodePtr& node) { return node && !node->children().isEmpty(); }

// The two library roots are recognised by their localized display name, so the strings here must
// be the ones the roots are named with. A root without children gets kOtherNodeTag whatever its
// name, and so is never selected as the "no LUT" entry.
long rootTagOf(const LUTNodePtr& node)
{
    if (!hasChildren(node))
        return kOtherNodeTag;
    if (node->displayName() == localizedString(QStringLiteral("User LUTs")))
        return kUserRootTag;
    if (node->displayName() == localizedString(QStringLiteral("Built-in LUTs")))
        return kBuiltInRootTag;
    return kOtherNodeTag;
}

// To be called once path, name, size and data are all set: the flag is cleared first so that the
// loaded state is worked out again for the new LUT rather than kept from the previous one.
void settle(LUTAdjustment& lut)
{
    lut.setFileDataStateSet(false);
    lut.updateFileDataLoadedState();
}

} // namespace

LUTUIController_Mac::LUTUIController_Mac() = default;

// The delegate is cleared only while it is still this panel, because the pop-up can be shared
// through copyExtraStateTo and another panel may have made itself the delegate since.
LUTUIController_Mac::~LUTUIController_Mac()
{
    // The pop-up may outlive this panel in the table's pool.
    if (m_lutPopupButton && m_lutPopupButton->menu() && m_lutPopupButton->menu()->delegate() == this)
        m_lutPopupButton->menu()->setDelegate(nullptr);
}

std::shared_ptr<LUTAdjustment> LUTUIController_Mac::lutAdjustment() const
{
    return std::dynamic_pointer_cast<LUTAdjustment>(adjustment());
}

// Full intensity and no cube data: the same state that adjustmentIsAtDefaultValues tests for, so
// the two must change together.
AdjustmentPtr LUTUIController_Mac::adjustmentWithDefaultValues(const CIFilterPtr&) const
{
    auto lut = std::make_shared<LUTAdjustment>();
    lut->setAmount(1.0);
    return lut;
}

// Only intensity and cube data count. A path or name without data still reads as default, and so
// does a panel without a LUT adjustment.
bool LUTUIController_Mac::adjustmentIsAtDefaultValues() const
{
    const auto lut = lutAdjustment();
    return !lut || (lut->amount() == 1.0 && lut->cubeData().isEmpty());
}

AdjustmentSlider* LUTUIController_Mac::amountSlider() const { return m_amountSlider.data(); }
NSPopUpButton* LUTUIController_Mac::lutPopupButton() const { return m_lutPopupButton.data(); }
NSButton* LUTUIController_Mac::importLUTButton() const { return m_importLUTButton.data(); }
NSButton* LUTUIController_Mac::myLUTsButton() const { return m_myLUTsButton.data(); }

// Reads back the node that setupMenuItemForMenu stored in the item. The result is null for a null
// item and for one that carries no node, such as a separator, so callers have to test it.
LUTNodePtr LUTUIController_Mac::nodeOfItem(const NSMenuItem* item)
{
    return item ? std::dynamic_pointer_cast<LUTNode>(item->representedObject().value<NSObjectPtr>()) : nullptr;
}

// ---- building ---------------------------------------------------------------------------------------

void LUTUIController_Mac::buildBody(NSView* body)
{
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    // Must exist before the pop-up is filled, since each menu item takes it as its target. The
    // handler captures a plain this and relies on the weak owner passed beside it.
    m_actionTarget = std::make_shared<PanelActionTarget>();
    m_actionTarget->setHandler(kLUTSelected, weak, [this](NSObject* sender) { lutSelected(sender); });

    // Frames are measured down from the top edge. In a body 100 high the pop-up sits at y 70, the
    // slider at 40 and the buttons at 4.
    const double top = body->frame().size.height;
    auto* popup = new NSPopUpButton(NSMakeRect(10, top - 30, 240, 24), false);
    popup->menu()->setDelegate(this);
    body->addSubview(popup);
    m_lutPopupButton = popup;

    NSTextField* field = nullptr;
    m_amountSlider = addSliderRowInFrames(body, NSMakeRect(10, top - 58, 70, 16), NSMakeRect(80, top - 60, 120, 20),
                                          NSMakeRect(204, top - 60, 48, 20), QStringLiteral("Intensity"), 0, 1, 1.0,
                                          &field, [this] { amountChanged(); });
    m_amountSliderValue = field;
    // The row helper hands back the slider and the value field but not the title, so the title is
    // taken as the first label in the body that is not the value field. showOriginalChanged needs
    // it.
    for (NSView* child : body->subviews())
        if (auto* label = dynamic_cast<NSTextField*>(child); label && label != field && !m_amountTitle)
            m_amountTitle = label;

    auto button = [&](double x, const QString& title, void (LUTUIController_Mac::*method)()) {
        auto* b = new PanelButton(NSMakeRect(x, top - 96, 116, 24));
        b->setTitle(localizedString(title));
        b->setClickHandler(weak, [weak, method] {
            if (auto self = std::static_pointer_cast<LUTUIController_Mac>(weak.lock()))
                ((*self).*method)();
        });
        body->addSubview(b);
        return b;
    };
    m_importLUTButton = button(10, QStringLiteral("Import LUTs…"), &LUTUIController_Mac::importLUTs);
    m_myLUTsButton = button(134, QStringLiteral("My LUTs"), &LUTUIController_Mac::myLUTs);
}

// The views themselves are shared, not duplicated, so both panels then point at the same pop-up
// and slider. The cast relies on the copy being of this same class.
void LUTUIController_Mac::copyExtraStateTo(SingleAdjustmentUIController& copy) const
{
    auto& other = static_cast<LUTUIController_Mac&>(copy);
    other.m_amountTitle = m_amountTitle;
    other.m_amountSlider = m_amountSlider;
    other.m_amountSliderValue = m_amountSliderValue;
    other.m_lutPopupButton = m_lutPopupButton;
}

void LUTUIController_Mac::setupControls(const CIFilterPtr& rawFilter)
{
    SingleAdjustmentUIController::setupControls(rawFilter);
    const auto lut = lutAdjustment();
    if (lut && m_amountSlider) {
        m_amountSlider->setDoubleValue(lut->amount());
        if (m_amountSliderValue)
            m_amountSliderValue->setDoubleValue(lut->amount());
    }
    // Without a column in a window the library is not processed and the pop-up stays as it is; the
    // slider has already been set from the adjustment above.
    const auto column = adjustmentUIController();
    if (!column || !column->hasWindow())
        return;
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    column->processUserLUTsWithMainQueueCompletionBlock([weak] {
        const auto self = std::static_pointer_cast<LUTUIController_Mac>(weak.lock());
        if (!self)
            return;
        // Reloading comes first because updateLUTs builds the menu from the list LUTSupport holds
        // at that moment.
        LUTSupport::shared().reloadLUTs();
        self->updateLUTs();
        if (self->m_importLUTButton && self->adjustment())
            self->m_importLUTButton->setHidden(!self->adjustment()->disclosed());
        // Claims the menu again, since a pop-up shared with another panel may still report to that
        // one; previews depend on this panel being the delegate.
        if (self->m_lutPopupButton && self->m_lutPopupButton->menu())
            self->m_lutPopupButton->menu()->setDelegate(self.get());
    });
}

// The import button follows the disclosed state, so it is read after the base class has handled
// the toggle.
void LUTUIController_Mac::toggleDisclosure()
{
    SingleAdjustmentUIController::toggleDisclosure();
    if (m_importLUTButton && adjustment())
        m_importLUTButton->setHidden(!adjustment()->disclosed());
}

// ---- the library in the pop-up ------------------------------------------------------------------------

bool LUTUIController_Mac::isOwnLUTWithData(const LUTNodePtr& node) const
{
    // The null test matters: Qt treats a null and an empty string as equal, so without it a node
    // with an empty path would pass for the edit's own LUT when there is none.
    return node && !m_ownLUTPath.isNull() && node->encodedFilePath() == m_ownLUTPath;
}

// Searches depth first, the candidate itself before its children, and stops at the first equal
// path. A null on either side is no match.
bool LUTUIController_Mac::findLUTOnDisk(const LUTNodePtr& node, const LUTNodePtr& candidateNode)
{
    if (!node || !candidateNode)
        return false;
    if (candidateNode->isEqualPath(*node))
        return true;
    for (const LUTNodePtr& child : candidateNode->children())
        if (findLUTOnDisk(node, child))
            return true;
    return false;
}

// Looks through the list LUTSupport has loaded, not the file system, so a file added since the
// last reload is not found.
bool LUTUIController_Mac::findLUTOnDisk(const LUTNodePtr& node) const
{
    for (const LUTNodePtr& root : LUTSupport::shared().luts())
        if (findLUTOnDisk(node, root))
            return true;
    return false;
}

bool LUTUIController_Mac::nodeIsParentOfNode(const LUTNodePtr& folder, const LUTNodePtr& node)
{
    return hasChildren(folder) && node && node->encodedFilePath().startsWith(folder->encodedFilePath());
}

void LUTUIController_Mac::updateLUTs()
{
    m_allNodes.clear();
    // Forgotten before the search, so that isOwnLUTWithData cannot answer for a LUT that the edit
    // no longer uses.
    m_ownLUTPath = QString();
    const auto lut = lutAdjustment();
    // An edit can carry a valid cube whose file is not in the library. Such a LUT is listed first,
    // ahead of the roots, so that it stays visible and can be chosen again.
    if (lut && LUTReader::isValidCube(lut->cubeData(), lut->cubeSize())) {
        const LUTNodePtr own = LUTNode::lutNodeWithEncodedFilePath(lut->encodedFilePath(), lut->lutName());
        if (own && !findLUTOnDisk(own)) {
            LUTSupport& support = LUTSupport::shared();
            // Registers a reader made from the edit's data, unless there is one already, so that
            // lutSelected can look this LUT up like a library LUT. The copies kept below are its
            // fallback.
            if (!support.lutReaderForLUTNode(own))
                support.lutReaderForLUTNode(own, lut->cubeData(), lut->cubeSize());
            m_ownLUTPath = own->encodedFilePath();
            m_ownLUTData = lut->cubeData();
            m_ownLUTSize = lut->cubeSize();
            m_allNodes << own;
        }
    }
    m_allNodes << LUTSupport::shared().luts();
    setupLUTPopupButton(m_lutPopupButton.data());
}

void LUTUIController_Mac::setupMenuItemForMenu(NSMenu* menu, const LUTNodePtr& node, long tag, long indentationIndex)
{
    if (!menu || !node)
        return;
    // Only a childless node whose path has a file suffix can be missing. The edit's own LUT is
    // exempt, because its data is at hand even without a file.
    const QString fullPath = LUTSupport::shared().fullPathFromEncodedPath(node->encodedFilePath());
    // An unresolvable path (outside its folder) counts as missing and is never opened.
    const bool missing = !hasChildren(node) && !QFileInfo(node->encodedFilePath()).suffix().isEmpty()
                         && (fullPath.isEmpty() || !QFileInfo::exists(fullPath)) && !isOwnLUTWithData(node);
    const QString title = missing
                              ? localizedString(QStringLiteral("Missing LUT Format"))
                                    .replace(QStringLiteral("%@"), node->displayName())
                              : node->displayName();
    auto item = AdjustmentUIController::menuItemWithTitle(title, false, tag, !missing, 0);
    // The node travels with the item; nodeOfItem gets it back for previews, for choices and for
    // matching by path.
    item->setRepresentedObject(QVariant::fromValue<NSObjectPtr>(node));
    item->setIndentationLevel(indentationIndex);
    item->setIdentifier(missing ? QStringLiteral("missingLUT")
                                : (hasChildren(node) ? QStringLiteral("LUT_Folder") : QStringLiteral("cube")));
    item->setAction(kLUTSelected);
    item->setTarget(m_actionTarget.get());
    menu->addItem(item);
}

// Adds the node and everything below it, and returns the next free tag for the caller to go on
// from. With start 0, a user root holding A, a folder with B and C, then D gets tag -1 for the
// root, 0 for A, -3 for the folder, 1 and 2 for B and C, 3 for D, and returns 4.
long LUTUIController_Mac::setupLUTsInMenu(NSMenu* menu, const LUTNodePtr& node, long startingTag, long indentation,
                                          const QString& currentLUTEncodedFileName, long rootNodeTag)
{
    long tag = startingTag;
    // A LUT listed at the top level uses up one number although its own item carries rootNodeTag.
    if (!hasChildren(node))
        ++tag;
    setupMenuItemForMenu(menu, node, rootNodeTag, indentation);
    if (!node)
        return tag;
    for (const LUTNodePtr& child : node->children()) {
        if (!hasChildren(child))
            setupMenuItemForMenu(menu, child, tag++, indentation + 1);
        else
            tag = setupLUTsInMenu(menu, child, tag, indentation + 1, currentLUTEncodedFileName, kOtherNodeTag);
    }
    return tag;
}

void LUTUIController_Mac::setupLUTPopupButton(NSPopUpButton* popup)
{
    if (!popup)
        return;
    // The menu is rebuilt from nothing, which also drops the selection; the end of the method sets
    // it again.
    popup->removeAllItems();
    NSMenu* menu = popup->menu().get();
    const auto lut = lutAdjustment();
    const LUTNodePtr current = lut ? LUTNode::lutNodeWithEncodedFilePath(lut->encodedFilePath(), lut->lutName()) : nullptr;
    // Brought up to date before it is read, since the answer decides whether the edit's LUT is
    // listed apart and switched off.
    if (lut)
        lut->updateFileDataLoadedState();
    const bool loaded = lut && lut->fileDataLoaded();
    if (current && !loaded) {
        // The edit's LUT cannot be shown: off, quietly, until a LUT is chosen.
        lut->setApplied(false);
        if (NSButton* button = appliedButton())
            button->setState(NSControlStateValueOff);
        // The LUT that cannot be shown goes above the library, so the person still sees which one
        // the edit names. The returned tag is dropped, and numbering of the library starts at 0
        // below.
        setupLUTsInMenu(menu, current, -1, 0, lut->encodedFilePath(), kOtherNodeTag);
        if (!m_allNodes.isEmpty())
            menu->addItem(NSMenuItem::separatorItem());
    }
    // Carried from one root to the next, so the LUTs inside different roots never share a tag.
    // Separators go between the nodes only: three nodes get two.
    long tag = 0;
    for (int i = 0; i < m_allNodes.size(); ++i) {
        tag = setupLUTsInMenu(menu, m_allNodes[i], tag, 0, lut ? lut->encodedFilePath() : QString(),
                              rootTagOf(m_allNodes[i]));
        if (i + 1 < m_allNodes.size())
            menu->addItem(NSMenuItem::separatorItem());
    }
    // When the edit names a LUT that did not load, neither branch runs and no library entry is
    // selected in its place.
    if (loaded)
        selectCurrentLUTByEncodedFileName(lut->encodedFilePath(), popup);
    else if (!current)
        selectCurrentLUTByEncodedFileName(QString(), popup);
}

// Moves the check mark and the selection to the LUT with this path. If a path is given but no item
// has it, all check marks are off and the selection stays where it was.
void LUTUIController_Mac::selectCurrentLUTByEncodedFileName(const QString& encodedPath, NSPopUpButton* popup)
{
    if (!popup)
        return;
    for (const NSMenuItemPtr& item : popup->itemArray())
        item->setState(NSControlStateValueOff);
    // No LUT is an empty path as often as a null one (undone, or read from an edit): the root then.
    if (!encodedPath.isEmpty()) {
        for (const NSMenuItemPtr& item : popup->itemArray())
            if (const LUTNodePtr node = nodeOfItem(item.get()); node && node->encodedFilePath() == encodedPath) {
                item->setState(NSControlStateValueOn);
                popup->selectItem(item.get());
                return;
            }
        return;
    }
    // The first root listed: with only the user's LUTs there is no built-in root.
    if (!popup->selectItemWithTag(m_allNodes.size() > 1 ? kUserRootTag : kBuiltInRootTag))
        popup->selectItemWithTag(m_allNodes.size() > 1 ? kBuiltInRootTag : kUserRootTag);
}

// ---- choosing ---------------------------------------------------------------------------------------------

void LUTUIController_Mac::lutSelected(NSObject* sender)
{
    auto* item = dynamic_cast<NSMenuItem*>(sender);
    // Set before anything else, folders included: the block queued by menuDidClose sees it and
    // leaves the result of this method alone.
    m_chosenInSession = true;
    const LUTNodePtr node = nodeOfItem(item);
    if (!node || hasChildren(node)) {
        // A folder or root: everything as before the menu opened.
        restoreSnapshot();
        return;
    }
    // The step starts from the state before the menu opened, not from the last preview.
    if (m_adjustmentCopyBeforeMenuTracking && lutAdjustment()
        && !lutAdjustment()->isEqual(m_adjustmentCopyBeforeMenuTracking.get())) {
        lutAdjustment()->replaceParameters(*m_adjustmentCopyBeforeMenuTracking);
        lutAdjustment()->setApplied(m_currentAppliedStateBeforeMenuTracking);
    }
    lutSelectedWithMenuItem(item, true, m_lutPopupButton.data());
}

// Shared by previews and choices. Undoable means a real choice, which also moves the check mark; a
// preview leaves the mark on the LUT in use. Folders do nothing, so the last preview stays while
// the pointer is over one.
void LUTUIController_Mac::lutSelectedWithMenuItem(NSMenuItem* item, bool undoable, NSPopUpButton* popup)
{
    const LUTNodePtr node = nodeOfItem(item);
    if (!node || hasChildren(node))
        return;
    lutSelected(node, true, undoable);
    if (undoable && lutAdjustment())
        selectCurrentLUTByEncodedFileName(lutAdjustment()->encodedFilePath(), popup);
}

// Finds the cube for a node, first from the library's readers, then from the data kept for the
// edit's own LUT. With neither, the path and name are still set, with empty data and size 0.
void LUTUIController_Mac::lutSelected(const LUTNodePtr& node, bool applied, bool undo)
{
    if (!node)
        return;
    LUTReaderPtr reader = LUTSupport::shared().lutReaderForLUTNode(node);
    if (!reader && isOwnLUTWithData(node))
        reader = LUTReader::initWithCubeData(m_ownLUTData, m_ownLUTSize);
    lutSelectedWithEncodedFilePath(node->encodedFilePath(), node->displayName(), reader ? reader->cubeData() : QByteArray(),
                                   reader ? reader->cubeSize() : 0, applied, undo);
}

// The one place where a preview, a choice and its undo write the LUT. Intensity is not touched, so
// it carries over from one LUT to the next. Without a LUT adjustment nothing happens.
void LUTUIController_Mac::lutSelectedWithEncodedFilePath(const QString& encodedPath, const QString& displayName,
                                                         const QByteArray& cubeData, qint64 cubeSize, bool applied,
                                                         bool undo)
{
    const auto lut = lutAdjustment();
    if (!lut)
        return;
    const auto column = adjustmentUIController();
    // The old values are read before the setters below overwrite them. Undoing calls this method
    // again with undo on, which registers the opposite step in turn, so the change can be redone.
    if (undo && column) {
        const QString oldPath = lut->encodedFilePath();
        const QString oldName = lut->lutName();
        const QByteArray oldData = lut->cubeData();
        const qint64 oldSize = lut->cubeSize();
        const bool oldApplied = lut->applied();
        const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
        column->_registerUndoAction(QStringLiteral("Change LUT"), this,
                                    [weak, oldPath, oldName, oldData, oldSize, oldApplied] {
                                        if (auto self = std::static_pointer_cast<LUTUIController_Mac>(weak.lock()))
                                            self->lutSelectedWithEncodedFilePath(oldPath, oldName, oldData, oldSize,
                                                                                 oldApplied, true);
                                    });
    }
    lut->setEncodedFilePath(encodedPath);
    lut->setCubeSize(cubeSize);
    lut->setCubeData(cubeData);
    lut->setLutName(displayName);
    // Comes after all four setters and before the adjustment is applied, so that rendering starts
    // from a loaded state that fits the new data.
    settle(*lut);
    if (column) {
        column->_applyAdjustment(lut, applied, appliedButton());
        column->_postAdjustmentsChangedNotification();
    } else
        lut->setApplied(applied);
    // Skipped for previews, so the pop-up goes on showing the LUT in use while the pointer moves
    // through the menu.
    if (undo)
        selectCurrentLUTByEncodedFileName(encodedPath, m_lutPopupButton.data());
}

// Goes back to the defaults and also switches the adjustment off; the switch is part of the same
// undo step.
void LUTUIController_Mac::reset()
{
    resetLutWithAmount(1.0, QByteArray(), QString(), QString(), 0, false, false);
}

// Sets every value of the adjustment at once. Its undo passes the old values back to this same
// method, so reset and its reversal take one path. The old cube is held as a QByteArray, whose
// storage is shared until someone writes to it.
void LUTUIController_Mac::resetLutWithAmount(double amount, const QByteArray& cubeData,
                                             const QString& encodedFilePath, const QString& name, qint64 cubeSize,
                                             bool dontEncodeLUTData, bool applied)
{
    const auto lut = lutAdjustment();
    if (!lut)
        return;
    const auto column = adjustmentUIController();
    if (column) {
        const double oldAmount = lut->amount();
        const QByteArray oldData = lut->cubeData();
        const QString oldPath = lut->encodedFilePath();
        const QString oldName = lut->lutName();
        const qint64 oldSize = lut->cubeSize();
        const bool oldDontEncode = lut->dontEncodeLUTData();
        const bool oldApplied = lut->applied();
        const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
        column->_registerUndoAction(
            QStringLiteral("Reset LUT"), this,
            [weak, oldAmount, oldData, oldPath, oldName, oldSize, oldDontEncode, oldApplied] {
                if (auto self = std::static_pointer_cast<LUTUIController_Mac>(weak.lock()))
                    self->resetLutWithAmount(oldAmount, oldData, oldPath, oldName, oldSize, oldDontEncode, oldApplied);
            });
    }
    lut->setAmount(amount);
    lut->setCubeData(cubeData);
    lut->setEncodedFilePath(encodedFilePath);
    lut->setLutName(name);
    lut->setCubeSize(cubeSize);
    lut->setDontEncodeLUTData(dontEncodeLUTData);
    settle(*lut);
    // Set by hand because this method also runs from undo, when no slider movement has brought the
    // controls to the new amount.
    if (m_amountSlider)
        m_amountSlider->setDoubleValue(amount);
    if (m_amountSliderValue)
        m_amountSliderValue->setDoubleValue(amount);
    if (column)
        column->_applyAdjustment(lut, applied, appliedButton());
    else
        lut->setApplied(applied);
    updateUI();
    if (column)
        column->_postAdjustmentsChangedNotification();
    // An empty path, as reset passes, selects a root; an undo passes the old path and so marks the
    // former LUT again.
    selectCurrentLUTByEncodedFileName(encodedFilePath, m_lutPopupButton.data());
}

// Clamped to the slider's own range, so 1.2 would become 1 before it reaches the adjustment.
void LUTUIController_Mac::amountChanged()
{
    if (m_amountSlider)
        _changeAmount(clamp(m_amountSlider->floatValue(), 0, 1));
}

// Hands the parameter name, the controls and the undo title to the base class, which makes the
// change; "amount" has to stay the name the adjustment uses.
void LUTUIController_Mac::_changeAmount(double amount)
{
    _changeAdjustmentParameter(adjustment(), QStringLiteral("amount"), true, m_amountSlider.data(),
                               m_amountSliderValue.data(), appliedButton(), QStringLiteral("Change Intensity"), amount);
}

// ---- previews while the menu is open ------------------------------------------------------------------

void LUTUIController_Mac::menuWillOpen(NSMenu*)
{
    const auto lut = lutAdjustment();
    // A copy, not another pointer to the live adjustment: previews overwrite the live one, and the
    // snapshot would change with it.
    m_adjustmentCopyBeforeMenuTracking = lut ? std::static_pointer_cast<LUTAdjustment>(lut->copy()) : nullptr;
    NSMenuItem* selected = m_lutPopupButton ? m_lutPopupButton->selectedItem() : nullptr;
    // The node is the first choice for restoring the selection; the tag is kept for when the list
    // has been rebuilt and no item holds this node object any more.
    m_currentSelectedNodeBeforeMenuTracking = nodeOfItem(selected);
    m_currentSelectedTagBeforeMenuTracking = selected ? selected->tag() : -1;
    m_currentAppliedStateBeforeMenuTracking = lut && lut->applied();
    m_inMenuTracking = true;
    m_chosenInSession = false;
    // Makes a block still queued by the previous close stale, so it cannot withdraw previews of
    // the menu that is opening now.
    ++m_menuSession;
}

void LUTUIController_Mac::menuWillHighlightItem(NSMenu*, NSMenuItem* item)
{
    // A highlight outside an open menu is dropped; it would otherwise leave a preview in place
    // that no close would withdraw.
    if (!m_inMenuTracking)
        return;
    if (item) {
        // A missing LUT has nothing to preview, so the photo stays as the last item left it.
        if (item->isEnabled())
            lutSelectedWithMenuItem(item, false, m_lutPopupButton.data());
        return;
    }
    // The pointer left the menu: the photo shows without a LUT.
    lutSelectedWithEncodedFilePath(QString(), QString(), QByteArray(), 0, true, false);
}

// Undoes the previews without an undo step: first the parameters, then the on or off state, then
// the pop-up. Without a snapshot nothing changes.
void LUTUIController_Mac::restoreSnapshot()
{
    const auto lut = lutAdjustment();
    if (!lut || !m_adjustmentCopyBeforeMenuTracking)
        return;
    lut->replaceParameters(*m_adjustmentCopyBeforeMenuTracking);
    if (const auto column = adjustmentUIController()) {
        column->_applyAdjustment(lut, m_currentAppliedStateBeforeMenuTracking, appliedButton());
        column->_postAdjustmentsChangedNotification();
    } else
        lut->setApplied(m_currentAppliedStateBeforeMenuTracking);
    if (m_lutPopupButton) {
        NSMenuItem* previous = nullptr;
        // Matches the node object itself, not its path. Separators carry no node and would match a
        // null one, so they are left out.
        for (const NSMenuItemPtr& item : m_lutPopupButton->itemArray())
            if (nodeOfItem(item.get()) == m_currentSelectedNodeBeforeMenuTracking && !item->isSeparatorItem())
                previous = item.get();
        if (previous)
            m_lutPopupButton->selectItem(previous);
        else
            m_lutPopupButton->selectItemWithTag(m_currentSelectedTagBeforeMenuTracking);
    }
}

void LUTUIController_Mac::menuDidClose(NSMenu*)
{
    m_inMenuTracking = false;
    // The menu hides before its item triggers: withdraw the preview a turn later, unless an
    // item was chosen meanwhile.
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    // Compared again when the block runs. If the menu closes in session 4 and is opened again
    // first, the counter reads 5 and the block does nothing.
    const quint64 session = m_menuSession;
    dispatch_async_main_queue([weak, session] {
        const auto self = std::static_pointer_cast<LUTUIController_Mac>(weak.lock());
        if (!self || self->m_chosenInSession || self->m_menuSession != session)
            return;
        const auto lut = self->lutAdjustment();
        // The applied state is compared separately, since a preview switches the adjustment on. If
        // nothing differs, no change is announced and only the pop-up is brought back in step.
        if (lut && self->m_adjustmentCopyBeforeMenuTracking
            && (!lut->isEqual(self->m_adjustmentCopyBeforeMenuTracking.get())
                || lut->applied() != self->m_currentAppliedStateBeforeMenuTracking))
            self->restoreSnapshot();
        else if (self->m_lutPopupButton && lut)
            self->selectCurrentLUTByEncodedFileName(lut->encodedFilePath(), self->m_lutPopupButton.data());
    });
}

// ---- header menu, import, reveal ------------------------------------------------------------------------

QList<SingleAdjustmentUIController::HeaderMenuItem> LUTUIController_Mac::setupAdjustmentPopupMenu()
{
    QList<HeaderMenuItem> items = SingleAdjustmentUIController::setupAdjustmentPopupMenu();
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    // Tells only whether the setting holds any text; partnerLUTItemHit checks the address itself
    // when the item is chosen.
    const bool hasAddress = !NSUserDefaults::standardUserDefaults().stringForKey(kLUTPartnerURLKey).isEmpty();
    items.append({8, localizedString(QStringLiteral("Get More LUTs…")), hasAddress, false, [weak] {
                      if (auto self = std::static_pointer_cast<LUTUIController_Mac>(weak.lock()))
                          self->partnerLUTItemHit();
                  }});
    return items;
}

void LUTUIController_Mac::partnerLUTItemHit()
{
    // QUrl keeps the scheme in lower case, so an address written with HTTPS in capitals passes the
    // comparison below as well.
    const QUrl url(NSUserDefaults::standardUserDefaults().stringForKey(kLUTPartnerURLKey));
    // Only a web page: the setting must not start anything else.
    if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")))
        NSWorkspace::sharedWorkspace().openURL(url);
}

void LUTUIController_Mac::importLUTs()
{
    NSOpenPanel* panel = NSOpenPanel::openPanel();
    panel->setAllowsMultipleSelection(true);
    panel->setCanChooseDirectories(false);
    panel->setCanChooseFiles(true);
    panel->setAllowedFileTypes({QStringLiteral("cube")});
    panel->setPrompt(localizedString(QStringLiteral("Import .cube Files")));
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    // Owns the end of the panel and may run only once. The addresses are read before the panel is
    // deleted. Cancelling gives an empty list, with which importLUTFiles merely refreshes the
    // library.
    const auto done = [weak, panel](NSModalResponse response) {
        const QList<QUrl> urls = response == NSModalResponseOK ? panel->URLs() : QList<QUrl>();
        delete panel;
        if (auto self = std::static_pointer_cast<LUTUIController_Mac>(weak.lock()))
            self->importLUTFiles(urls);
    };
    // With a window the panel is a sheet and this method returns at once; without one it runs
    // modally and done is called before the return.
    NSWindow* window = adjustmentView() ? adjustmentView()->window() : nullptr;
    if (window)
        panel->beginSheetModalForWindow(window, done);
    else
        done(panel->runModal());
}

// Copies the files one by one, so a refused one does not stop the rest. Given a good a.cube, then
// .b.cube, then another a.cube from elsewhere, the first is copied and becomes firstImported, and
// the other two names are refused.
void LUTUIController_Mac::importLUTFiles(const QList<QUrl>& files, std::function<void()> completion)
{
    const QString folder = LUTSupport::shared().userLUTDirectory();
    QStringList refused;
    QString firstImported;
    for (const QUrl& url : files) {
        const QString source = url.toLocalFile();
        const QString name = QFileInfo(source).fileName();
        // Checked before copying: a damaged or 1D file would sit in the folder as a LUT that
        // never lists, and a hidden name would never be listed at all.
        if (folder.isEmpty() || name.startsWith(QLatin1Char('.')) || !LUTSupport::isReadable3DLUTFile(source)) {
            refused << name;
            continue;
        }
        const QString target = QDir(folder).filePath(name);
        // A name already taken keeps its file.
        if (QFileInfo::exists(target) || !QFile::copy(source, target))
            refused << name;
        else if (firstImported.isEmpty())
            firstImported = target;
    }
    const auto column = adjustmentUIController();
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    // Reload, rebuild, select: the order matters, since selectImportedLUT looks for the new file
    // among the items of the rebuilt pop-up.
    const auto finish = [weak, completion, firstImported] {
        if (auto self = std::static_pointer_cast<LUTUIController_Mac>(weak.lock())) {
            LUTSupport::shared().reloadLUTs();
            self->updateLUTs();
            // What was imported is what the person means to use: the first file becomes the
            // panel's LUT, one step, and the pop-up names it.
            if (!firstImported.isEmpty())
                self->selectImportedLUT(firstImported);
        }
        // Outside the test for the panel, so a caller waiting for the import hears of its end even
        // when the panel has gone.
        if (completion)
            completion();
    };
    // The column first processes the new files and takes the refused names; finish then runs on
    // the main queue. Without a column it runs here, before this method returns.
    if (column)
        column->processUserLUTsWithMainQueueCompletionBlock(finish, refused);
    else
        finish();
}

// Chooses the item for a file just copied, as an undoable step like a choice by hand. If no listed
// LUT matches, the edit keeps the LUT it has.
void LUTUIController_Mac::selectImportedLUT(const QString& path)
{
    NSPopUpButton* popup = m_lutPopupButton.data();
    if (!popup)
        return;
    // The list names the file converted beside the imported one: the same folder and name.
    const QFileInfo imported(path);
    // Compares the folder and the name without its last suffix. completeBaseName keeps inner dots,
    // so Warm.v2.cube gives Warm.v2 and is not confused with Warm.v3.cube, while a differing last
    // suffix is ignored.
    const auto sameFile = [&imported](const LUTNodePtr& node) {
        const QFileInfo listed(LUTSupport::shared().fullPathFromEncodedPath(node->encodedFilePath()));
        return listed.completeBaseName() == imported.completeBaseName()
               && QDir(listed.absolutePath()) == QDir(imported.absolutePath());
    };
    for (const NSMenuItemPtr& item : popup->itemArray())
        if (const LUTNodePtr node = nodeOfItem(item.get()); node && !hasChildren(node) && sameFile(node)) {
            lutSelectedWithMenuItem(item.get(), true, popup);
            return;
        }
}

void LUTUIController_Mac::myLUTs()
{
    const QString folder = LUTSupport::shared().userLUTDirectory();
    if (!folder.isEmpty())
        NSWorkspace::sharedWorkspace().activateFileViewerSelectingURLs({QUrl::fromLocalFile(folder)});
}

// Intensity cannot be changed while the original is shown; the pop-up is left enabled. A view that
// is already gone gives a null pointer, which the cast passes through and the test skips.
void LUTUIController_Mac::showOriginalChanged(bool shown)
{
    for (NSView* view : {static_cast<NSView*>(m_amountSlider.data()), static_cast<NSView*>(m_amountSliderValue.data()),
                         static_cast<NSView*>(m_amountTitle.data())})
        if (auto* control = dynamic_cast<NSControl*>(view))
            control->setEnabled(!shown);
}

void LUTUIController_Mac::viewWillAppearInWindow(NSWindow* window)
{
    const std::weak_ptr<SingleAdjustmentUIController> weak = weak_from_this();
    // Listens only to this panel's window, so showing the original in another window has no effect
    // here. A notification without the value reads as false and enables the controls.
    m_showOriginalObserver = NSNotificationCenter::defaultCenter().addObserverForName(
        kShowOriginalNotification, window, nullptr, [weak](const NSNotification& note) {
            if (auto self = std::static_pointer_cast<LUTUIController_Mac>(weak.lock()))
                self->showOriginalChanged(note.userInfo.value(QStringLiteral("showOriginal")).toBool());
        });
}

// Counterpart of viewWillAppearInWindow, which stores a new observer the next time the panel
// appears.
void LUTUIController_Mac::viewWillDisappear() { m_showOriginalObserver = {}; }
