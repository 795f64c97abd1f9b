/*
 * Drives the application's main menu as a user would and checks what each command does, what state
 * its item shows and where it ends up. Each test gets a fresh fixture: a delegate, a menu bar
 * built around it, a virtual dispatch clock, and a window builder that hands every document
 * controller the same doubles for sidebar, grid and viewer. A test usually makes a key window,
 * sends an action or a key press, then reads the lists in which the doubles recorded what reached
 * them. The order matters: the builder must be installed before a controller loads its window, and
 * the window must be loaded before it can be made key. Several hooks are global to the process, so
 * the helpers that set them take them off again when destroyed.
 */
#include "AlertAnswer.h"
#include "WindowDoubles.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/MainMenu.h"
#include "app/shell/WelcomePanel.h"
#include "app/shell/document/Document.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/FinderTagsManager.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSDocumentController.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/foundation/NSBundle.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/display/CALayer.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSProcessInfo.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace lumora::test;

namespace {

using AdjustmentList = QList<std::shared_ptr<Adjustment>>;

/// The key window's controller as the menu commands see it: what it can copy and paste is set
/// by the test, and what it is asked is recorded.
class ControllerDouble : public DocumentController {
public:
    using DocumentController::DocumentController;
    // These flags start false, so a window made by keyWindow() can neither copy nor paste until
    // the test says so. Menu validation reads them afresh through the overrides below, which lets
    // a test change them after the window is key.
    bool copyable = false;
    bool pasteable = false;
    bool singleFile = false;
    // Handed to the completion inside the copy call itself, so the delegate's clipboard can be
    // checked right after the command with no waiting. Left empty, it stands for a copy that found
    // nothing.
    AdjustmentList toCopy;
    QStringList calls;
    // One entry per paste: how many adjustments arrived and whether they replace the existing
    // ones. Pasting two with add gives {2, false}, with replace {2, true}.
    QList<QPair<qsizetype, bool>> pasted;

    bool canCopyAdjustments() const override { return copyable; }
    bool canPasteAdjustments() const override { return pasteable; }
    bool singleFileEditMode() const override { return singleFile; }
    void copyAdjustmentsWithCompletionHandler(std::function<void(const AdjustmentList&)> completion) override
    {
        calls << QStringLiteral("copy");
        completion(toCopy);
    }
    void pasteAdjustments(const AdjustmentList& adjustments, bool replace) override
    {
        pasted.append({adjustments.size(), replace});
    }
    void viewerFocused(NSObject*) override { calls << QStringLiteral("viewerFocused"); }
    void singleImageLiveExport(const std::shared_ptr<PHAsset>&, PhotoEditingViewController*, bool exportOriginal) override
    {
        calls << (exportOriginal ? QStringLiteral("export original") : QStringLiteral("export"));
    }
};

// A sidebar that finds whatever it is asked for. The call is logged as path, space, class, so
// selecting "Pictures/2024" with class "FileRootItem" leaves "Pictures/2024 FileRootItem" in
// calls, and true tells the caller that the item was selected.
struct SelectingSidebar : SidebarDouble {
    bool selectItemWithPartialPath(const QString& path, const QString& nodeClass) override
    {
        calls << path + QLatin1Char(' ') + nodeClass;
        return true;
    }
};

/// Windows made the way the interface file would, every part a double. The sidebar answers
/// the tab button; the grid the viewer and thumbnail toggles.
struct MenuWindows {
    // Both responders write to this one list, each entry led by the responder's name, as in
    // "sidebar tabButtonPressed:". The order of commands across sidebar and grid therefore stays
    // visible in a single comparison.
    QStringList commands;
    SelectingSidebar sidebar;
    GridDouble grid;
    ViewerDouble viewer;
    CommandRecorder sidebarResponder{{QStringLiteral("tabButtonPressed:")}, &commands, QStringLiteral("sidebar")};
    CommandRecorder gridResponder{{QStringLiteral("viewerToolbarItemPressed:"), QStringLiteral("hideThumbnailsPicked:")},
                                  &commands, QStringLiteral("grid")};
    // The builder creates the windows and this struct deletes them. QPointer turns null when its
    // object is destroyed elsewhere, so the destructor deletes just the ones still alive; deleting
    // null does nothing.
    QList<QPointer<DocumentWindow>> made;

    MenuWindows()
    {
        // The builder captures this object and stays installed for the whole process, which is why
        // the destructor replaces it before deleting any window. All windows built here share the
        // same sidebar, grid and viewer doubles, so a recorded command shows which part was
        // reached but not which window it came from.
        DocumentController::setWindowBuilder([this](DocumentController& owner, DocumentController::WindowParts& parts) {
            parts.window = new DocumentWindow(NSMakeRect(100, 300, 800, 600));
            parts.window->setDocumentController(&owner);
            // The controller is both the window's document controller and its delegate, so it has
            // to exist before the window and is passed in by reference rather than made here.
            parts.window->setDelegate(&owner);
            parts.fileBrowserController = &sidebar;
            parts.photoBrowserController = &sidebar;
            parts.fileBrowserResponder = &sidebarResponder;
            parts.photoBrowserResponder = &sidebarResponder;
            parts.collectionViewController = &grid;
            parts.collectionViewResponder = &gridResponder;
            parts.viewerEditViewController = &viewer;
            made.append(parts.window);
            return true;
        });
    }
    ~MenuWindows()
    {
        DocumentController::setWindowBuilder({});
        for (const QPointer<DocumentWindow>& window : made)
            delete window.data();
    }
};

/// A resources folder whose Info.plist holds these entries (XML key and string pairs).
std::shared_ptr<NSBundle> bundleWithInfo(const QTemporaryDir& folder, const QByteArray& entries)
{
    // The entries go into the dictionary as they are, without escaping, so the caller must supply
    // valid XML. The file is closed before the bundle is made so that its contents are on disk
    // when they are read. A file that can't be opened gives null instead of a bundle. The folder
    // belongs to the caller and disappears with its QTemporaryDir.
    QFile info(folder.filePath(QStringLiteral("Info.plist")));
    if (!info.open(QIODevice::WriteOnly))
        return nullptr;
    info.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n" + entries + "</dict></plist>\n");
    info.close();
    return NSBundle::bundleWithPath(folder.path());
}

/// Records the links the workspace is asked to open, instead of opening them.
struct LinksOpened {
    QList<QUrl> urls;
    LinksOpened()
    {
        // The opener holds a pointer to this object, so the recorder must outlive all link
        // commands of the test; the destructor takes the opener off. Returning true reports the
        // link as opened, which keeps the caller on its success path.
        NSWorkspace::setURLOpener([this](const QUrl& url) {
            urls << url;
            return true;
        });
    }
    ~LinksOpened() { NSWorkspace::setURLOpener({}); }
};

/// Records the files the Open Recent items hand over.
class RecordingDelegate : public AppDelegate {
public:
    // Takes the place of the real handling, so no file is opened. Paths are appended, which means
    // that several hand-overs add up in the order they came.
    void applicationOpenFiles(NSApplication*, const QStringList& paths) override { opened << paths; }
    QStringList opened;
};

// Fixture for all the menu tests. The application object is shared by the whole process while the
// delegate and windows live for one test, so SetUp() connects them and TearDown() disconnects them
// before they are destroyed.
class MainMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // From here on delayed dispatch work waits for advance() instead of real time. Installing
        // the clock first means that work queued while the application and menu are set up already
        // falls under it.
        DispatchVirtualClock::install();
        NSApplication::sharedApplication();
        NSApp->setDelegate(&delegate);
        // Building the menu also fills in the delegate's outlets, such as editMenu() and
        // tagsMenu(), which the tests use as shortcuts into the menu.
        buildMainMenu(delegate);
        // Some tests store 1 here and leave it behind. Without the removal the next test would
        // start with Photos as the default window kind, and checks that expect a file browser
        // would fail.
        NSUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("defaultNewWindow"));
    }
    void TearDown() override
    {
        // TearDown() runs before the fixture's members are destroyed. Clearing the key and main
        // window, the delegate and the menu here keeps the shared application object from pointing
        // at windows and a delegate that are about to go.
        NSApp->setKeyWindow(nullptr);
        NSApp->setMainWindow(nullptr);
        NSApp->setDelegate(nullptr);
        NSApp->setMainMenu(nullptr);
        // The state table and the title test pretend to run on 10.14.6. The setting is
        // process-wide, so it is put back even for tests that never changed it.
        NSProcessInfo::setOperatingSystemVersion(NSProcessInfo::defaultOperatingSystemVersion());
        DispatchVirtualClock::uninstall();
    }

    /// A loaded window of that kind, listed as open and made key and main.
    std::shared_ptr<ControllerDouble> keyWindow(bool fileBrowser, bool singleFile = false)
    {
        auto controller = std::make_shared<ControllerDouble>(fileBrowser);
        controller->singleFile = singleFile;
        // Loading runs the window builder, and makeKey() below needs the window it produces. The
        // check is an EXPECT because GoogleTest's ASSERT macros return without a value and can't
        // be used in a function that returns one.
        EXPECT_TRUE(controller->loadNibForFileBrowser(fileBrowser, false));
        // The window now counts in openDocuments(). Tests that compare sizes must include it: one
        // window opened by a command plus one from here makes two.
        delegate.addOpenDocument(controller);
        makeKey(controller.get());
        return controller;
    }
    static void makeKey(DocumentController* controller)
    {
        // Key and main are set together so that a command finds the same window whichever of the
        // two it looks up. Passing null clears both, which is how the tests get to the state
        // without a key window.
        NSApp->setKeyWindow(controller ? controller->window() : nullptr);
        NSApp->setMainWindow(controller ? controller->window() : nullptr);
    }
    // The clock counts nanoseconds: 0.05 seconds becomes 50,000,000.
    static void advance(double seconds) { DispatchVirtualClock::advance(std::int64_t(seconds * 1e9)); }

    static NSMenuItem* find(NSMenu* menu, SEL action, long tag)
    {
        // Searches depth first and checks an item before its submenu, so the first match in menu
        // order wins. A null menu counts as empty, which ends the recursion at items without a
        // submenu. LONG_MIN means any tag; 0 can't serve for that because it is a tag that tests
        // look up, as for the preview sizes.
        for (const NSMenuItemPtr& item : menu ? menu->itemArray() : QList<NSMenuItemPtr>()) {
            if (item->action() == action && (tag == LONG_MIN || item->tag() == tag))
                return item.get();
            if (NSMenuItem* inner = find(item->submenu().get(), action, tag))
                return inner;
        }
        return nullptr;
    }
    static NSMenuItem* item(const char* action, long tag = LONG_MIN) { return find(NSApp->mainMenu().get(), SEL(action), tag); }
    /// What opening the menu holding the item would answer: validation along the chain.
    static bool enabled(const char* action) { return NSMenu::validateItem(item(action)); }

    // Declared before the delegate and therefore destroyed after it. The delegate lets go of its
    // open controllers first, and only then are the builder removed and the remaining windows
    // deleted.
    MenuWindows windows;
    RecordingDelegate delegate;
};

TEST_F(MainMenuTest, EveryCommandHasAnItemAndTheOutletsAreConnected)
{
    const char* actions[] = {
        // Application commands.
        "newDocument:", "newAlternateDocument:", "newTab:", "newTabBehindCurrent:", "openDocument:", "open:",
        "toggleViewer:", "toggleThumbnails:", "copyAdjustments:", "pasteAdjustmentsWithAdd:",
        "pasteAdjustmentsWithReplace:", "rebuildThumbnails:", "showSupportedCameras:", "showGuidedTour:",
        "showPreferences:", "aboutClicked:", "sendFeedback:", "showReleaseNotes:", "whatsNew:", "showUserManual:",
        "showFAQ:", "showVideos:", "showPresetInfo:", "showAppStorePage:", "showMultipleLibrarySupport:",
        // Window commands.
        "showHideBrowser:", "showHideInfo:", "showHideHotPixels:", "changePreviewSize:", "sortChanged:",
        "showHideBackgroundTasks:", "editToolbarItemPressed:", "editInNewWindow:", "zoomIn:", "zoomOut:", "zoomToFit:",
        "zoomToActualSize:", "reorderAdjustments:", "collapseAllAdjustments:", "expandAllAdjustments:",
        "collapseAllOtherAdjustments:", "soloAdjustmentMode:", "switchRAWPlusJPEGSourceImage:", "thumbnailSizePressed:",
        "performClose:", "terminate:"};
    for (const char* action : actions)
        EXPECT_NE(item(action), nullptr) << action;
    // The preview sizes share one action and differ only in their tag, so finding the action once
    // would not show that all three items are there.
    for (long tag : {0, 1, 2})
        EXPECT_NE(item("changePreviewSize:", tag), nullptr) << tag;

    ASSERT_NE(delegate.editMenu(), nullptr);
    EXPECT_TRUE(delegate.editMenu()->hasSubmenu());
    EXPECT_NE(delegate.editMenu()->submenu()->itemWithTitle(localizedString(QStringLiteral("Undo"))), nullptr);
    // These compare pointers: the outlet must be the very item in the menu bar. An equal but
    // separate item would take title changes that the user never sees.
    EXPECT_EQ(delegate.makeNewDocumentItem(), item("newDocument:"));
    EXPECT_EQ(delegate.makeNewAlternateDocumentItem(), item("newAlternateDocument:"));
    EXPECT_EQ(delegate.ratingMenu(), item("changeRating:", 5)->menu());
    EXPECT_EQ(delegate.applyPresetsAdd(), item("applyPreset_add:")->submenu().get());
    EXPECT_EQ(delegate.applyPresetsReplace(), item("applyPreset_replace:")->submenu().get());
    EXPECT_EQ(delegate.tagsMenu(), item("changeTag:")->submenu().get());
    ASSERT_NE(delegate.editWithMenu(), nullptr);
    EXPECT_NE(delegate.editWithMenu()->itemWithTag(-2), nullptr); // the grid keeps the last application there

    // The plug-in run finds "Open Recent" as the submenu right after "open:".
    NSMenu* file = delegate.fileMenu();
    ASSERT_NE(file, nullptr);
    const long open = file->indexOfItem(item("open:"));
    // Greater than zero rules out both an item that isn't in the menu and one in the first place,
    // so "open:" must have something above it.
    ASSERT_GT(open, 0);
    EXPECT_TRUE(file->itemAtIndex(open + 1)->hasSubmenu());
}

// On a launch after the first nothing has made the shared panels yet: About makes them.
TEST_F(MainMenuTest, AboutOpensItsPanelOnALaunchThatMadeNoSharedPanelsYet)
{
    QString shownTitle;
    // The About command runs a modal loop and doesn't return until that loop ends. The timer is
    // therefore set beforehand and fires inside the loop, where it notes the title and stops it.
    // Stopping happens even if no visible panel was found, so a failure shows up as an empty title
    // instead of a test that hangs. A panel without a title is noted as "(untitled)" to tell it
    // apart from no panel.
    QTimer::singleShot(0, [&] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible())
            shownTitle = modal->windowTitle().isEmpty() ? QStringLiteral("(untitled)") : modal->windowTitle();
        NSApplication::sharedApplication()->stopModal();
    });
    NSMenuItem* about = item("aboutClicked:");
    ASSERT_TRUE(about);
    NSApp->sendAction(about->action(), about->target(), about);
    EXPECT_FALSE(shownTitle.isEmpty()) << "the About panel ran";
}

TEST_F(MainMenuTest, ShortcutsAreTheDesktopsUniqueAndLeaveTheWindowsPlainKeys)
{
    const struct {
        const char* action;
        QString shortcut;
    } expected[] = {
        {"newDocument:", QStringLiteral("Ctrl+N")}, {"newTab:", QStringLiteral("Ctrl+T")},
        {"open:", QStringLiteral("Ctrl+O")},        {"performClose:", QStringLiteral("Ctrl+W")},
        {"terminate:", QStringLiteral("Ctrl+Q")},   {"undo:", QStringLiteral("Ctrl+Z")},
        {"copy:", QStringLiteral("Ctrl+C")},        {"showPreferences:", QStringLiteral("Ctrl+,")},
    };
    for (const auto& row : expected)
        EXPECT_EQ(item(row.action)->shortcutText(), row.shortcut) << row.action;

    // The Tags menu as validation fills it: the program's own colour tags, Ctrl+1 onwards.
    FinderTagsManager tags;
    // The tags have to be filled in before the walk below, otherwise their shortcuts, Ctrl+1 and
    // onwards, would be left out of the search for duplicates.
    ASSERT_TRUE(tags.hasFinderTagAccess());
    tags.updateTagsMenu(delegate.tagsMenu(), &tags, SEL("changeTags:"), true, {}, {});
    ASSERT_GT(delegate.tagsMenu()->numberOfItems(), 0);
    EXPECT_EQ(delegate.tagsMenu()->itemAtIndex(0)->shortcutText(), QStringLiteral("Ctrl+1"));

    QSet<QString> seen;
    // Held in a std::function so that the lambda can call itself for submenus. An item with a
    // submenu is entered first and then checked for a shortcut of its own; items without one are
    // skipped, since many share the empty text.
    std::function<void(NSMenu*)> walk = [&](NSMenu* menu) {
        for (const NSMenuItemPtr& entry : menu->itemArray()) {
            if (entry->hasSubmenu())
                walk(entry->submenu().get());
            const QString shortcut = entry->shortcutText();
            if (shortcut.isEmpty())
                continue;
            EXPECT_FALSE(seen.contains(shortcut)) << shortcut.toStdString() << " twice";
            seen.insert(shortcut);
            // z, m and Return are the window's own; Ctrl+Shift+H shows the original while held.
            for (const QString& windowKey : {QStringLiteral("Z"), QStringLiteral("M"), QStringLiteral("Return"),
                                             QStringLiteral("Ctrl+Shift+H")})
                EXPECT_NE(shortcut, windowKey) << entry->title().toStdString();
        }
    };
    walk(NSApp->mainMenu().get());
}

TEST_F(MainMenuTest, TableOfStatesGivesEachItemsEnabledState)
{
    // The values serve as indexes: names and the expected columns below follow this same order. A
    // new state needs an entry in both arrays, their sizes adjusted, and the loop's last state
    // moved along.
    enum State { NoWindow, Browser, CopyAndPaste, PasteNothingCopied, SingleFile, PlugIn, Modal, Mojave };
    const char* names[] = {"no key window", "browser", "copy and paste", "paste, nothing copied", "single-file",
                           "plug-in", "modal", "10.14"};
    const struct {
        const char* action;
        bool expected[8];
    } rows[] = {
        //                                 none  brows copy  paste single plug  modal 10.14
        {"aboutClicked:",                {true, true, true, true, true, true, false, true}},
        {"showPreferences:",             {true, true, true, true, true, true, false, true}},
        {"sendFeedback:",                {true, true, true, true, true, true, false, true}},
        {"newDocument:",                 {true, true, true, true, true, false, false, true}},
        {"openDocument:",                {true, true, true, true, true, false, false, true}},
        {"newAlternateDocument:",        {true, true, true, true, true, false, false, false}},
        {"newTab:",                      {false, true, true, true, false, false, false, true}},
        {"newTabBehindCurrent:",         {false, true, true, true, false, false, false, true}},
        {"copyAdjustments:",             {false, false, true, false, false, false, false, false}},
        {"pasteAdjustmentsWithAdd:",     {false, false, true, false, false, false, false, false}},
        {"pasteAdjustmentsWithReplace:", {false, false, true, false, false, false, false, false}},
        {"showGuidedTour:",              {true, true, true, true, true, true, false, true}},
        {"showUserManual:",              {true, true, true, true, true, true, false, true}},
        {"whatsNew:",                    {false, true, true, true, true, true, false, true}},
        {"showSupportedCameras:",        {true, true, true, true, true, true, false, false}},
        {"toggleViewer:",                {false, true, true, true, false, false, false, true}},
        {"rebuildThumbnails:",           {false, false, false, false, false, false, false, false}},
        // No address is configured for the maker's pages: nothing to open.
        {"showFAQ:",                     {false, false, false, false, false, false, false, false}},
    };
    for (int state = NoWindow; state <= Mojave; ++state) {
        SCOPED_TRACE(names[state]);
        // One delegate and one application serve all the passes, so each pass sets key window,
        // plug-in mode, modal state, system version and clipboard anew. Otherwise, for instance,
        // plug-in mode would still be on in the modal pass and hide which of the two disables an
        // item.
        makeKey(nullptr);
        delegate.setInPluginMode(state == PlugIn);
        delegate.setInModalState(state == Modal);
        NSProcessInfo::setOperatingSystemVersion(state == Mojave ? NSOperatingSystemVersion{10, 14, 6}
                                                                 : NSProcessInfo::defaultOperatingSystemVersion());
        // Just one state has something on the clipboard. It is compared with the "paste, nothing
        // copied" state, where the window would accept a paste but the clipboard is empty.
        delegate.saveAdjustmentsToClipboard(state == CopyAndPaste ? AdjustmentList{std::make_shared<ToneAdjustment>()}
                                                                  : AdjustmentList{});
        std::shared_ptr<ControllerDouble> key;
        if (state != NoWindow)
            key = keyWindow(true, state == SingleFile || state == PlugIn);
        if (key) {
            // For "paste, nothing copied" copyable starts true, pasteable takes that value, and
            // copyable is then reset to false. The window ends up able to paste but not copy, so
            // the disabled paste items in that column come from the empty clipboard.
            key->copyable = state == CopyAndPaste || state == PasteNothingCopied;
            key->pasteable = key->copyable;
            if (state == PasteNothingCopied)
                key->copyable = false;
        }
        for (const auto& row : rows)
            EXPECT_EQ(enabled(row.action), row.expected[state]) << row.action;
        // "open:" belongs to the open-files commands; the delegate still decides it.
        EXPECT_EQ(delegate.validateMenuItem(item("open:")), state != PlugIn && state != Modal);
        // The viewer's contextual copy and paste never ask the modal state.
        if (state == Modal) {
            // Set only after the rows were checked, since they expect the plain modal state. The
            // same copy item is then allowed through the contextual route although the delegate is
            // modal, while a command outside that pair, New Window, is still refused.
            key->copyable = true;
            EXPECT_TRUE(delegate.validateContextualMenuItem(item("copyAdjustments:")));
            EXPECT_FALSE(delegate.validateContextualMenuItem(item("newDocument:")));
        }
    }
}

TEST_F(MainMenuTest, ShortcutsTypedInTheWindowRunTheirCommandUnlessASheetIsUp)
{
    auto current = keyWindow(true);
    DocumentWindow* window = current->window();
    // Key events need a window that is shown and active. Showing it and running the event loop can
    // change which window is key, so makeKey() is repeated afterwards to start from a known state.
    window->show();
    window->activateWindow();
    QTest::qWait(30);
    makeKey(current.get());

    QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(windows.commands, QStringList{QStringLiteral("sidebar tabButtonPressed:")});

    // While a sheet runs every item is off, so the key reaches no command.
    delegate.setInModalState(true);
    QTest::keyClick(window, Qt::Key_T, Qt::ControlModifier);
    // Counted while the modal state is on, and used twice: Ctrl+N must leave the number alone now
    // and raise it by one once the state is over. The second half shows that the key press does
    // reach the menu, so the first half isn't passing merely because the event got lost.
    const qsizetype open = delegate.openDocuments().size();
    QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(windows.commands.size(), 1);
    EXPECT_EQ(delegate.openDocuments().size(), open);

    delegate.setInModalState(false);
    QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(delegate.openDocuments().size(), open + 1);
}

TEST_F(MainMenuTest, TitlesFollowTheDefaultWindowKindAndTheSystem)
{
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();
    const QString files = localizedString(QStringLiteral("New File Browser Window"));
    const QString photos = localizedString(QStringLiteral("New Photo Library Window"));
    const struct {
        const char* name;
        NSOperatingSystemVersion system;
        // An invalid QVariant stands for a preference that was never stored, which must behave
        // like 0. The other rows store the number and also pass it to the observer.
        QVariant value;
        QString first, second;
    } cases[] = {
        {"absent", {12, 0, 0}, QVariant(), files, photos},
        {"folders", {12, 0, 0}, 0, files, photos},
        {"Photos", {12, 0, 0}, 1, photos, files},
        {"10.14 ignores it", {10, 14, 6}, 1, files,
         localizedString(QStringLiteral("New Photo Library Window (not supported)"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The version has to be in place before the observer runs, because that call works out the
        // titles. With 1 stored, 12.0 puts Photos first, whereas 10.14.6 keeps files first and
        // marks the Photos item as not supported.
        NSProcessInfo::setOperatingSystemVersion(c.system);
        if (c.value.isValid())
            defaults.setInteger(c.value.toLongLong(), QStringLiteral("defaultNewWindow"));
        else
            defaults.removeObjectForKey(QStringLiteral("defaultNewWindow"));
        // The observer is called directly, so the title check doesn't depend on how or when a
        // change of the preference is announced.
        delegate.observeValueForKeyPath(QStringLiteral("defaultNewWindow"), c.value);
        EXPECT_EQ(delegate.makeNewDocumentItem()->title(), c.first);
        EXPECT_EQ(delegate.makeNewAlternateDocumentItem()->title(), c.second);
    }
    // Another key path leaves them alone.
    delegate.makeNewDocumentItem()->setTitle(QStringLiteral("kept"));
    delegate.observeValueForKeyPath(QStringLiteral("spaceBarZoomsIn"), true);
    EXPECT_EQ(delegate.makeNewDocumentItem()->title(), QStringLiteral("kept"));

    // Rebuild Thumbnails shows its own title and stays disabled.
    item("rebuildThumbnails:")->setTitle(QStringLiteral("stale"));
    // Asking for the enabled state runs validation, and validation is what replaces the stale
    // title. The title check must therefore come after this line.
    EXPECT_FALSE(enabled("rebuildThumbnails:"));
    EXPECT_EQ(item("rebuildThumbnails:")->title(), localizedString(QStringLiteral("Rebuild Thumbnails Menu Item")));
}

TEST_F(MainMenuTest, CopiedAdjustmentsAreSharedAndPasteNeedsSome)
{
    auto first = keyWindow(true);
    first->copyable = true;
    first->toCopy = {std::make_shared<ToneAdjustment>(), std::make_shared<ToneAdjustment>()};

    // Nothing copied yet: pasting does nothing even when sent.
    delegate.pasteAdjustmentsWithAdd(nullptr);
    EXPECT_TRUE(first->pasted.isEmpty());

    // With a null target the application looks for a receiver itself, the way it does for menu
    // items without a target. This covers the route to the delegate as well as the command.
    NSApp->sendAction("copyAdjustments:", nullptr, item("copyAdjustments:"));
    EXPECT_EQ(first->calls, QStringList{QStringLiteral("copy")});
    ASSERT_EQ(delegate.clipboardAdjustments().size(), 2);

    // They are the application's: another window pastes them, as often as asked.
    auto second = keyWindow(true);
    // keyWindow() has just made the second window key, so both pastes go there although the first
    // window did the copying.
    NSApp->sendAction("pasteAdjustmentsWithAdd:", nullptr, nullptr);
    NSApp->sendAction("pasteAdjustmentsWithReplace:", nullptr, nullptr);
    EXPECT_EQ(second->pasted, (QList<QPair<qsizetype, bool>>{{2, false}, {2, true}}));
    EXPECT_EQ(delegate.clipboardAdjustments().size(), 2);

    // A copy from nothing (the controller hands an empty list) empties it.
    second->toCopy.clear();
    // The second window is still key and has nothing to copy. Its empty list replaces the two
    // adjustments; it isn't treated as a failed copy that leaves the old ones in place.
    delegate.copyAdjustments(nullptr);
    EXPECT_TRUE(delegate.clipboardAdjustments().isEmpty());
}

TEST_F(MainMenuTest, NewWindowsCopyTheKeyWindowOfTheirKindElseOpenEmpty)
{
    NSUserDefaults& defaults = NSUserDefaults::standardUserDefaults();

    // No key window: an empty folder browser, listed and saved.
    delegate.newDocument(nullptr);
    // SetUp() removed the stored preference, so the default kind is the file browser. This window
    // is kept to compare file names further down: each new window must be saved under its own.
    ASSERT_EQ(delegate.openDocuments().size(), 1);
    const auto empty = delegate.openDocuments().first();
    EXPECT_TRUE(empty->forFileBrowser());
    EXPECT_TRUE(QFileInfo::exists(empty->fullFileName()));

    // A single-file window key: again an empty window of the default kind, never its copy.
    auto single = keyWindow(true, true);
    delegate.newDocument(nullptr);
    // One window from the first command, one from keyWindow() and one from this command make
    // three. The new one has no file to edit, which shows that it wasn't copied from the
    // single-file window.
    ASSERT_EQ(delegate.openDocuments().size(), 3);
    EXPECT_TRUE(delegate.openDocuments().last()->fileURLToEdit().isEmpty());
    EXPECT_NE(delegate.openDocuments().last()->fullFileName(), empty->fullFileName());

    // Photos by default and a Photos window key: New Window copies it, cascaded.
    defaults.setInteger(1, QStringLiteral("defaultNewWindow"));
    auto photos = keyWindow(false);
    photos->document()->setLastBrowserItemSelected(QStringLiteral("Albums|||X"));
    // The copy is moved 20 points right and 20 down. The y axis points up, so down means a smaller
    // value: (200, 400) becomes (220, 380).
    photos->window()->setFrame(NSMakeRect(200, 400, 700, 500), false);
    const qsizetype before = delegate.openDocuments().size();
    delegate.newDocument(nullptr);
    ASSERT_EQ(delegate.openDocuments().size(), before + 1);
    const auto copy = delegate.openDocuments().last();
    EXPECT_TRUE(copy->forPhotosLibrary());
    EXPECT_EQ(copy->document()->lastBrowserItemSelected(), QStringLiteral("Albums|||X"));
    EXPECT_EQ(copy->window()->frame().origin.x, 220);
    EXPECT_EQ(copy->window()->frame().origin.y, 380);
    EXPECT_NE(copy->fullFileName(), photos->fullFileName());

    // New Alternate from the Photos window: an empty folder browser.
    makeKey(photos.get());
    // The Photos window was made key again because the copy came to the front in between. The
    // alternate of a Photos default is a file browser, and a Photos window is not of that kind, so
    // there is nothing to copy and the selection starts out empty.
    delegate.newAlternateDocument(nullptr);
    ASSERT_EQ(delegate.openDocuments().size(), before + 2);
    EXPECT_TRUE(delegate.openDocuments().last()->forFileBrowser());
    EXPECT_TRUE(delegate.openDocuments().last()->document()->lastBrowserItemSelected().isEmpty());
}

TEST_F(MainMenuTest, TabsOpenBesideTheKeyWindow)
{
    auto current = keyWindow(true);
    NSWindow* currentWindow = current->window();
    currentWindow->makeKeyAndOrderFront(nullptr); // a group brings its new tab forward once it shows
    makeKey(current.get());

    // New Tab asks the sidebar, which names the item to show.
    NSApp->sendAction("newTab:", nullptr, nullptr);
    // The sidebar double records the request and goes no further. The test then plays the
    // sidebar's part itself and calls newTabForPartialPath() with a path and class.
    EXPECT_EQ(windows.commands, QStringList{QStringLiteral("sidebar tabButtonPressed:")});

    // In the background: the tab joins above, shows the item, and the old tab is selected again.
    ASSERT_TRUE(delegate.newTabForPartialPath(QStringLiteral("Pictures/2024"), QStringLiteral("FileRootItem"), false));
    const auto tab = delegate.lastOpenedTab();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(currentWindow->tabbedWindows(), (QList<NSWindow*>{currentWindow, tab->window()}));
    EXPECT_EQ(windows.sidebar.calls.last(), QStringLiteral("Pictures/2024 FileRootItem"));
    EXPECT_EQ(currentWindow->tabGroup()->selectedWindow(), tab->window()); // until the main queue runs
    // The switch back to the old tab is delayed. After 0.05 seconds of virtual time the new tab is
    // still selected; after another 0.05, 0.1 in all, the old one is. Events are processed after
    // each step so that Qt work triggered by the queue is done before the check.
    advance(0.05);
    QCoreApplication::processEvents();
    EXPECT_EQ(currentWindow->tabGroup()->selectedWindow(), tab->window());
    advance(0.05);
    QCoreApplication::processEvents();
    EXPECT_EQ(currentWindow->tabGroup()->selectedWindow(), currentWindow);

    // New Tab Behind puts the copy below the key window.
    makeKey(current.get());
    delegate.newTabBehindCurrent(nullptr);
    const auto behind = delegate.openDocuments().last();
    EXPECT_EQ(currentWindow->tabbedWindows().indexOf(behind->window()),
              currentWindow->tabbedWindows().indexOf(currentWindow) - 1);

    // Without a key window New Tab opens a window instead.
    makeKey(nullptr);
    const qsizetype before = delegate.openDocuments().size();
    delegate.newTab(nullptr);
    EXPECT_EQ(delegate.openDocuments().size(), before + 1);
    makeKey(nullptr); // the new window took the key status
    EXPECT_FALSE(delegate.newTabForPartialPath(QStringLiteral("x"), QStringLiteral("FileRootItem"), true));
}

TEST_F(MainMenuTest, OpeningAConfigurationShowsAnOpenOneInsteadOfASecond)
{
    auto open = keyWindow(true);
    const QString path = QDir(DocumentController::pathToApplicationSupport()).filePath(QStringLiteral("Mine.lmconfiguration"));
    ASSERT_TRUE(open->saveWithFullFileName(path));
    QString answer = path;
    // The prompt answers at once and holds answer by reference, so assigning a new path below
    // changes what the next openDocument() receives without setting the prompt again.
    delegate.setConfigurationPrompt([&answer](const std::function<void(bool, const QString&)>& done) { done(true, answer); });

    delegate.openDocument(nullptr);
    EXPECT_EQ(delegate.openDocuments().size(), 1);

    // Another saved configuration opens its window.
    const QString other = QDir(DocumentController::pathToApplicationSupport()).filePath(QStringLiteral("Other.lmconfiguration"));
    // Saving twice leaves Other on disk while the open window goes back to the name Mine. Without
    // the second save the window would still be called Other, and the command would bring it
    // forward instead of opening a second one.
    ASSERT_TRUE(open->saveWithFullFileName(other));
    ASSERT_TRUE(open->saveWithFullFileName(path));
    answer = other;
    delegate.openDocument(nullptr);
    ASSERT_EQ(delegate.openDocuments().size(), 2);
    EXPECT_EQ(delegate.openDocuments().last()->fullFileName(), other);

    // A cancelled prompt or a file that cannot be read opens nothing.
    answer = QDir(DocumentController::pathToApplicationSupport()).filePath(QStringLiteral("Gone.lmconfiguration"));
    // No configuration was saved under this name here, so the prompt succeeds but loading fails.
    // The count stays at two: no half-loaded window is left in the list.
    delegate.openDocument(nullptr);
    EXPECT_EQ(delegate.openDocuments().size(), 2);
}

TEST_F(MainMenuTest, WindowCommandsReachTheKeyWindowsParts)
{
    auto current = keyWindow(true);
    NSApp->sendAction("toggleViewer:", nullptr, nullptr);
    NSApp->sendAction("toggleThumbnails:", nullptr, nullptr);
    EXPECT_EQ(windows.commands, (QStringList{QStringLiteral("grid viewerToolbarItemPressed:"),
                                             QStringLiteral("grid hideThumbnailsPicked:")}));

    // The notification carries no object, so the delegate can't tell a window from it; the key
    // window's controller is the one told.
    delegate.viewerFocusNotification({QStringLiteral("Focus Click in Viewer Notification"), nullptr, {}});
    EXPECT_EQ(current->calls, QStringList{QStringLiteral("viewerFocused")});

    // The editor's export button reaches the controller of its own window, never the key one.
    auto other = keyWindow(true);
    // The second window is key at this point, yet the window passed in decides who gets the
    // export. The recorded "export", not "export original", also shows that the edited image was
    // asked for.
    delegate.singleImageLiveExportOfAsset(nullptr, nullptr, current->window());
    EXPECT_EQ(current->calls.last(), QStringLiteral("export"));
    EXPECT_TRUE(other->calls.isEmpty());

    // The lookup finds the very window only.
    EXPECT_EQ(delegate.documentControllerForWindow(current->window()), current.get());
    DocumentWindow stranger;
    EXPECT_EQ(delegate.documentControllerForWindow(&stranger), nullptr);
    EXPECT_EQ(delegate.documentControllerForWindow(nullptr), nullptr);
}

TEST_F(MainMenuTest, OpenRecentListsTheDesktopsRecentFilesAndOpensThem)
{
    QTemporaryDir data;
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    // The recent files list is kept under this folder on the desktop. Pointing it at a temporary
    // one gives an empty list to start from and leaves the user's own list untouched. The old
    // value is put back at the end, where an empty one is treated as not set.
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    NSMenu* recent = delegate.fileMenu()->itemAtIndex(delegate.fileMenu()->indexOfItem(item("open:")) + 1)->submenu().get();
    // Filling the menu is normally done as it opens. The tests call the delegate directly, and
    // again after each change, since the items don't follow the list by themselves.
    recent->delegate()->menuNeedsUpdate(recent);
    ASSERT_EQ(recent->numberOfItems(), 1);
    EXPECT_FALSE(NSMenu::validateItem(recent->itemAtIndex(0))); // "No Recent Files"

    // Blanks, a dollar sign and brackets must come through the stored list unchanged: the title
    // shows the plain name and the delegate receives the same path that was noted.
    const QString path = data.filePath(QStringLiteral("IMG 0042 $(x).jpg"));
    QFile(path).open(QIODevice::WriteOnly);
    NSDocumentController::sharedDocumentController().noteNewRecentDocumentURL(QUrl::fromLocalFile(path));
    recent->delegate()->menuNeedsUpdate(recent);
    ASSERT_EQ(recent->numberOfItems(), 1);
    EXPECT_EQ(recent->itemAtIndex(0)->title(), QStringLiteral("IMG 0042 $(x).jpg"));
    recent->performActionForItemAtIndex(0);
    EXPECT_EQ(delegate.opened, QStringList{path});

    // A plug-in run edits one file only.
    delegate.setInPluginMode(true);
    // The menu isn't refilled here. The existing item is asked again and refuses because of the
    // plug-in mode, so entries made earlier are covered too.
    EXPECT_FALSE(NSMenu::validateItem(recent->itemAtIndex(0)));
    if (previous.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", previous);
}

TEST_F(MainMenuTest, LinkItemsOpenTheBuildsWebPagesOnly)
{
    QTemporaryDir resources;
    // The entries cover the cases one by one: a page with a French version written with blanks
    // around it, which must be trimmed, two addresses with other schemes, and a page without a
    // French version.
    delegate.setLinkBundle(bundleWithInfo(resources, R"(<key>LumoraFAQAddress</key><string>https://lumora.example/faq</string>
<key>LumoraFAQAddressFrench</key><string> https://lumora.example/fr/faq </string>
<key>LumoraVideosAddress</key><string>file:///etc/passwd</string>
<key>LumoraPresetInfoAddress</key><string>javascript:alert(1)</string>
<key>LumoraStorePageAddress</key><string>https://lumora.example/store</string>
)"));
    LinksOpened links;
    const QList<QUrl>& opened = links.urls;

    // Language 1 selects the French address if there is one and otherwise falls back to the
    // general one, as for the store page. An empty expected string becomes an empty QUrl, meaning
    // that the action has no link; newDocument: is included as a command that never had one.
    const struct {
        const char* action;
        int language;
        QString expected;
    } cases[] = {
        {"showFAQ:", 0, QStringLiteral("https://lumora.example/faq")},
        {"showFAQ:", 1, QStringLiteral("https://lumora.example/fr/faq")},
        {"showAppStorePage:", 1, QStringLiteral("https://lumora.example/store")}, // no French page: the one page
        {"showVideos:", 0, QString()},        // not a web page
        {"showPresetInfo:", 0, QString()},    // not a web page
        {"showMultipleLibrarySupport:", 0, QString()}, // none configured
        {"newDocument:", 0, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(delegate.linkForAction(QString::fromLatin1(c.action), c.language), QUrl(c.expected))
            << c.action << " " << c.language;

    EXPECT_TRUE(enabled("showFAQ:"));
    EXPECT_FALSE(enabled("showVideos:"));
    EXPECT_FALSE(enabled("showPresetInfo:"));
    NSApp->sendAction("showFAQ:", nullptr, nullptr);
    // The item is disabled, but an action can also be sent without going through the item. The
    // list still holds just the FAQ page afterwards, so the command itself checks the address too.
    NSApp->sendAction("showVideos:", nullptr, nullptr);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://lumora.example/faq"))});
}

TEST_F(MainMenuTest, AFailedOutsideApplicationIsAlerted)
{
    ShownAlert shown;
    // Set up before the command because the alert has to be answered while it is showing. The
    // number is the index of the button to press, in the order in which buttonTitles lists them.
    clickWhenShown(0, &shown);
    const QUrl missing = QUrl::fromLocalFile(QDir::temp().filePath(QStringLiteral("no-such-editor.desktop")));
    delegate.openURLsWithAppURL({QUrl::fromLocalFile(QStringLiteral("/tmp/a b.jpg"))}, missing);
    // The workspace may answer from anywhere; the alert comes from the main queue.
    for (int i = 0; i < 100 && shown.texts.isEmpty(); ++i) {
        // Two kinds of time have to pass: the virtual clock for the main queue and real time for
        // the workspace's answer. Each round moves both by 10 milliseconds, so the loop gives up
        // after about one second and the assertion below reports the missing alert.
        advance(0.01);
        QTest::qWait(10);
    }
    ASSERT_FALSE(shown.texts.isEmpty());
    EXPECT_TRUE(shown.texts.contains(localizedString(QStringLiteral("Can't Open External App Title"))));
    EXPECT_EQ(shown.buttonTitles, QStringList{localizedString(QStringLiteral("OK"))});
    // The path may stand in any of the alert's texts, within a longer sentence, so each text is
    // searched instead of being compared as a whole.
    bool namesTheApplication = false;
    for (const QString& text : shown.texts)
        namesTheApplication = namesTheApplication || text.contains(missing.toLocalFile());
    EXPECT_TRUE(namesTheApplication) << shown.texts.join(QLatin1Char('|')).toStdString();
}

TEST_F(MainMenuTest, TheSeveralLibrariesAlertOpensItsVideoOnlyWhenAsked)
{
    QTemporaryDir resources;
    delegate.setLinkBundle(
        bundleWithInfo(resources, "<key>LumoraMultipleLibraryVideoAddress</key><string>https://lumora.example/libraries</string>\n"));
    LinksOpened links;
    const QList<QUrl>& opened = links.urls;

    ShownAlert cancelled;
    // Button 1 is Cancel and button 0 is Show Video, as the titles checked below confirm. The
    // first round must leave the list of links empty; the second then adds exactly one.
    clickWhenShown(1, &cancelled);
    delegate.showMultipleLibrarySupport(nullptr);
    EXPECT_EQ(cancelled.buttonTitles, (QStringList{localizedString(QStringLiteral("Show Video")), localizedString(QStringLiteral("Cancel"))}));
    EXPECT_TRUE(cancelled.texts.contains(localizedString(QStringLiteral("Multiple Library Support Title"))));
    EXPECT_TRUE(opened.isEmpty());

    ShownAlert shown;
    clickWhenShown(0, &shown);
    delegate.showMultipleLibrarySupport(nullptr);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://lumora.example/libraries"))});
}

TEST_F(MainMenuTest, ScreenshotsOfTheMenuBarAndOpenedMenus)
{
    auto current = keyWindow(true);
    current->window()->makeKeyAndOrderFront(nullptr);
    QTest::qWait(50);
    const QByteArray dir = qgetenv("LUMORA_SCREENSHOT_DIR");
    // Without the environment variable nothing is written, but the menus are still opened, grabbed
    // and checked, so the test is useful on ordinary runs as well.
    const auto save = [&dir](const QImage& shot, const char* name) {
        if (!dir.isEmpty())
            shot.save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name)));
    };
    save(current->window()->grab().toImage(), "main-menu-bar.png");
    for (const char* action : {"open:", "changeFlag:", "zoomIn:"}) {
        // The action merely picks the menu: its item is looked up and the whole menu containing it
        // is opened. A height above 300 pixels shows that the menu was drawn with its entries and
        // not as an empty frame.
        QMenu* menu = item(action)->menu()->qMenu();
        menu->popup(QPoint(40, 40));
        QTest::qWait(50);
        ASSERT_TRUE(menu->isVisible()) << action;
        const QImage shot = menu->grab().toImage();
        EXPECT_GT(shot.height(), 300) << action;
        // The colon is taken out to get a plain file name: "open:" becomes "main-menu-open.png".
        // The temporary byte array lives until the end of the statement, so the pointer stays
        // valid during the call.
        save(shot, QByteArray("main-menu-").append(action).replace(':', "").append(".png").constData());
        menu->hide();
    }
}

TEST_F(MainMenuTest, TheWelcomePanelHasNoMenuBarAndStaysAboveAWindowShownAfterIt)
{
    WelcomePanel welcome(delegate);
    NSPanel* panel = welcome.panel();
    panel->orderFront(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // The main menu was set before the panel was made: its items must not show up in it.
    EXPECT_TRUE(panel->qtMenuBar()->isHidden());
    EXPECT_TRUE(panel->qtMenuBar()->actions().isEmpty());
    // A menu bar would take up space at the top. Content starting at (0, 0) and a panel exactly as
    // high as its content, 220, show that none was reserved.
    EXPECT_EQ(panel->contentView()->mapTo(panel, QPoint()), QPoint(0, 0));
    EXPECT_EQ(panel->contentView()->size(), QSize(460, 220));
    EXPECT_EQ(panel->height(), 220);

    // A folder window mapped later over the same place, in a colour the panel never shows.
    const QColor behind(255, 0, 255);
    NSWindow window(NSMakeRect(0, 0, 900, 700));
    window.contentView()->setWantsLayer(true);
    window.contentView()->layer()->setBackgroundColor(behind);
    // Puts the window's top left corner 50 points left of and above the panel's; y grows upwards,
    // hence the added height. At 900 by 700 it then reaches well past the panel's 460 by 220 on
    // the other two sides.
    window.setFrameTopLeftPoint(NSMakePoint(panel->frame().origin.x - 50, panel->frame().origin.y + panel->frame().size.height + 50));
    window.makeKeyAndOrderFront(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(200);
    ASSERT_TRUE(window.geometry().contains(panel->geometry())) << "the window covers the panel's place";
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = panel->geometry();
    // This is taken from the screen and so shows what really lies on top, while the panel's own
    // grab below draws it without regard to other windows. Comparing the two needs the same pixel
    // format, hence the conversion.
    const QImage shown = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    const QImage expected = panel->grab().toImage().convertToFormat(shown.format());
    int covered = 0;
    int different = 0;
    // Looks at each fourth pixel in both directions, one in 16. For 460 by 220 pixels that makes
    // 115 times 55, or 6325 samples. None may have the window's colour, and fewer than 101200 / 16
    // / 20 = 316 of them, about five percent, may differ from the panel's own drawing.
    for (int y = 0; y < shown.height(); y += 4)
        for (int x = 0; x < shown.width(); x += 4) {
            covered += shown.pixelColor(x, y) == behind;
            different += shown.pixel(x, y) != expected.pixel(x, y);
        }
    EXPECT_EQ(covered, 0) << "the later window shows through the panel";
    EXPECT_LT(different, shown.width() * shown.height() / 16 / 20) << "the screen shows the panel as drawn";
    window.orderOut(nullptr);
    panel->orderOut(nullptr);
}

} // namespace
