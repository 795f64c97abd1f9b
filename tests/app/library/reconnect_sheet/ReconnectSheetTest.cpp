/*
 * Runs the reconnect sheet against a real metadata store and real files. A test stores records for
 * old files, places files with matching signatures in another folder and starts a scan there, then
 * works the two tables and the buttons as a user would. The scan runs on its own queue and its
 * results show up later, so tests wait on row counts or on the end code before they look. The
 * outcome is read from three places: the codes passed to the sheet's end handler, the alert
 * messages and the records in the store.
 */
#include "app/library/ReconnectManager.h"
#include "app/library/ReconnectMatchTableCellView.h"
#include "platform/appkit/NSImageView.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/Thumbnailer.h"
#include "LumoraExtension/model/EditDocument.h"
#include "LumoraExtension/model/EditModel.h"
#include "app/library/ReconnectViewController.h"

#include "LumoraExtension/library/AssetMetadataManager.h"
#include "LumoraExtension/library/FBMetadataDBManager.h"
#include "LumoraExtension/library/FileIdentifier.h"
#include "LumoraExtension/library/FileLibraryServices.h"
#include "LumoraExtension/model/LibraryServices.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSSavePanel.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "tests/LumoraExtension/library/MetadataStoreFixture.h"
#include "tests/platform/appkit/ControlClicks.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

#include "LumoraExtension/foundation/UtilitiesCommon.h"

#include <gtest/gtest.h>

namespace {

// Gives each test a fresh window, controller and store. The controller's handlers append to
// revealed and codes, so a test that runs the sheet twice has to clear codes in between; otherwise
// the second wait would end at once on the first run's code.
class ReconnectSheetTest : public lumora::test::MetadataStoreTest {
protected:
    void SetUp() override
    {
        // The base comes first because the home folder, the store and the alert recorder used
        // below belong to it.
        MetadataStoreTest::SetUp();
        FileLibraryServices::install();
        parent = std::make_unique<NSWindow>(NSMakeRect(0, 0, 900, 600));
        parent->makeKeyAndOrderFront(nullptr);
        controller = std::make_unique<ReconnectViewController>();
        controller->setRevealHandler([this](const QList<QUrl>& urls) { revealed += urls; });
        controller->setSheetEndedHandler([this](long code) { codes.append(code); });
    }

    void TearDown() override
    {
        // Taken down in reverse: the controller goes before the window its sheet hangs on and
        // while the lists its handlers write to still exist. The base goes last.
        controller.reset();
        parent.reset();
        LibraryServices::setShared(nullptr);
        MetadataStoreTest::TearDown();
    }

    /// A record for a file that is gone, with the signature the file `name` will have.
    void addMissingRecord(const QString& oldRel, qint64 rating, bool flagged)
    {
        const QString old = makeFile(oldRel);
        auto store = manager()->fbMetadataManager();
        auto row = std::dynamic_pointer_cast<FBMetadataCacheEntry>(store->cacheEntryForIdentifier(identifierForFullFilePath(old)));
        row->filePath = old;
        // The signature is calculated from the file itself, so this has to come before the remove
        // at the end. Afterwards the record alone knows the path, the rating and the flag.
        row->assetSignature = ReconnectManager::calculateSignatureForOriginal(old);
        row->setRating(rating);
        row->setFlagged(flagged);
        ASSERT_TRUE(store->updateMetadataCacheEntry(row));
        QFile::remove(old);
    }

    void clickRow(NSTableView* table, long row)
    {
        // With false no row view is made, so the row must already be on show; otherwise the assert
        // ends the helper without a click.
        NSTableRowView* rowView = table->rowViewAtRow(row, false);
        ASSERT_TRUE(rowView);
        // Aims 4 pixels in from the right edge, halfway down, and sends the click to the row view
        // itself rather than to a label in its cell.
        QTest::mouseClick(rowView, Qt::LeftButton, {}, QPoint(rowView->width() - 4, rowView->height() / 2));
    }

    void startOn(const QString& rel, bool copyMode = false)
    {
        // Takes the same relative folder names as makeFile, which also writes below scratch: "new"
        // here finds the file made as "new/a.jpg".
        controller->startSearchWithDirectory(QDir(home()).filePath(QStringLiteral("scratch/") + rel), parent.get(), copyMode);
    }

    QString rowText(long row)
    {
        // True makes the cell if it isn't there yet. A missing or different view gives an empty
        // string, so a text check fails instead of crashing.
        auto* label = dynamic_cast<NSTextField*>(controller->futurePathTableView()->viewAtColumn(0, row, true));
        return label ? label->stringValue() : QString();
    }

    // Declared before the controller, so that it outlives it even where the members are destroyed
    // without TearDown.
    std::unique_ptr<NSWindow> parent;
    std::unique_ptr<ReconnectViewController> controller;
    QList<QUrl> revealed;
    QList<long> codes;
};

// Four records meet three files: a and c have one record each and b has two, from Trip and Other.
// That gives three rows, with a choice to make only for b.
TEST_F(ReconnectSheetTest, choosingSkippingAndDoneReconnectTheChosenRecords)
{
    addMissingRecord(QStringLiteral("old/Trip/b.jpg"), 3, false);
    addMissingRecord(QStringLiteral("old/Other/b.jpg"), 5, true);
    addMissingRecord(QStringLiteral("old/a.jpg"), 2, false);
    addMissingRecord(QStringLiteral("old/c.jpg"), 1, false);
    const QString a = makeFile(QStringLiteral("new/a.jpg"));
    const QString b = makeFile(QStringLiteral("new/b.jpg"));
    const QString c = makeFile(QStringLiteral("new/c.jpg"));

    startOn(QStringLiteral("new"));
    // These checks come before the wait, while the sheet is still in its scanning state: text
    // shown, Skip off, sheet attached.
    EXPECT_EQ(controller->spinnerText()->stringValue(), QStringLiteral("Analyzing…"));
    EXPECT_FALSE(controller->skipButton()->isEnabled());
    EXPECT_TRUE(parent->attachedSheet() == controller->sheetWindow());
    ASSERT_TRUE(waitFor([&] { return controller->futurePathTableView()->numberOfRows() == 3; }));
    EXPECT_TRUE(controller->spinner()->isHidden());

    // Names in the file manager's order, the first row selected with its record 0.
    EXPECT_EQ(controller->currentSelectedPath(), a);
    EXPECT_TRUE(rowText(1).startsWith(b));
    EXPECT_TRUE(rowText(1).contains(QStringLiteral("2 possible matches")));
    EXPECT_EQ(controller->matchesTableView()->selectedRow(), 0);
    EXPECT_TRUE(controller->skipButton()->isEnabled());

    // A record chosen for b is kept across rows.
    clickRow(controller->futurePathTableView(), 1);
    EXPECT_EQ(controller->currentSelectedPath(), b);
    EXPECT_EQ(controller->matchesTableView()->numberOfRows(), 2);
    // Row 1 is picked because row 0 is what a fresh selection gives. If the choice were lost on
    // the way to a and back, the table would show 0 again.
    clickRow(controller->matchesTableView(), 1);
    clickRow(controller->futurePathTableView(), 0);
    clickRow(controller->futurePathTableView(), 1);
    EXPECT_EQ(controller->matchesTableView()->selectedRow(), 1);

    clickWidget(controller->revealInFinderButton());
    EXPECT_EQ(revealed, QList<QUrl>{QUrl::fromLocalFile(b)});

    // Skip c, then look at the sheet.
    clickRow(controller->futurePathTableView(), 2);
    clickWidget(controller->skipButton());
    EXPECT_EQ(controller->skipButton()->title(), QStringLiteral("Don't Skip"));
    EXPECT_TRUE(rowText(2).contains(QStringLiteral("(Skipped)")));
    const QImage shot = controller->sheetWindow()->grab().toImage();
    shot.save(QDir(QStringLiteral(LUMORA_SHEET_SHOT_DIR)).filePath(QStringLiteral("reconnect-sheet.png")));
    EXPECT_GT(shot.width(), 0);

    // Done reconnects a and b (b with its second record) and counts c as skipped.
    const QVariantMap chosen =
        controller->pathArrayForTableView().at(1).value(kReconnectMatchArrayKey).toList().at(1).toMap();
    // The grid and the viewer are told to refresh the reconnected files' thumbnails, each once,
    // after the result was shown and the sheet ended.
    QStringList refreshed;
    // The checks inside the block run at the moment of each post, which is what proves the order:
    // the end code and the one alert must already be there when the first thumbnail note arrives.
    // The sender is left open, and the note's object is taken to be the asset.
    const NSObserverToken observer = NSNotificationCenter::defaultCenter().addObserverForName(
        kThumbnailsUpdatedNotification, nullptr, nullptr, [&](const NSNotification& note) {
            const auto* asset = static_cast<const PHURLAsset*>(note.object);
            EXPECT_EQ(codes, QList<long>{1});
            EXPECT_EQ(m_alerts->messages.size(), 1);
            EXPECT_TRUE(note.userInfo.isEmpty());
            refreshed.append(asset ? asset->url().toLocalFile() : QString());
        });
    clickWidget(controller->doneButton());
    ASSERT_TRUE(waitFor([&] { return !codes.isEmpty(); }));
    // The wait ends on the end code, yet both paths must be here by now, so the posts follow the
    // end handler without another round of waiting. c is absent because it was skipped.
    EXPECT_EQ(refreshed, (QStringList{a, b}));
    EXPECT_EQ(codes, QList<long>{1});
    ASSERT_EQ(m_alerts->messages.size(), 1);
    EXPECT_EQ(m_alerts->messages.first(), QStringLiteral("2 files were reconnected; 1 skipped."));
    auto rowB = manager()->fbMetadataManager()->allEntries();
    bool found = false;
    for (const auto& entry : rowB) {
        auto row = std::dynamic_pointer_cast<FBMetadataCacheEntry>(entry);
        if (row && row->filePath == b) {
            found = true;
            // The two b records carry 3 and 5, and which one is second depends on the match order.
            // The expected rating is therefore taken from the controller's own list, read before
            // Done, and not written as a number.
            EXPECT_EQ(row->rating(), chosen.value(kRatingReconnectKey).toLongLong());
        }
    }
    EXPECT_TRUE(found);
    Q_UNUSED(c);
}

TEST_F(ReconnectSheetTest, noMatchesEndTheSheetWithZeroAndACancelledScanShowsNothing)
{
    // No record was stored for x.jpg, so the scan finds a file but no match.
    makeFile(QStringLiteral("lonely/x.jpg"));
    startOn(QStringLiteral("lonely"));
    ASSERT_TRUE(waitFor([&] { return !codes.isEmpty(); }));
    EXPECT_EQ(codes, QList<long>{0});
    EXPECT_EQ(m_alerts->messages, QStringList{QStringLiteral("No matches were found to reconnect.")});

    // Cancelled while scanning: the sheet ends with 0 and the scan's end shows no alert.
    // The scan is held behind a block on its queue until the click is in, so that it is
    // still running when Cancel comes (a one-file scan otherwise could end first).
    codes.clear();
    m_alerts->messages.clear();
    dispatch_semaphore_t hold = dispatch_semaphore_create(0);
    // Must be queued before startOn, so that the scan lines up behind it. The semaphore is
    // signalled only after the click; without that the scan would never get its turn.
    dispatch_async(controller->searchQueue(), [hold] { dispatch_semaphore_wait(hold, DISPATCH_TIME_FOREVER); });
    startOn(QStringLiteral("lonely"));
    clickWidget(controller->cancelButton());
    dispatch_semaphore_signal(hold);
    // Checked without waiting: the click itself ends the sheet.
    EXPECT_EQ(codes, QList<long>{0});
    // Something that must not happen can't be waited for, so the main queue and the event loop are
    // run 50 times at 5 ms, about a quarter of a second, to let a late scan result come in. The
    // code list must still hold a single 0 afterwards.
    for (int i = 0; i < 50; ++i) {
        dispatch_main_queue_drain();
        QTest::qWait(5);
    }
    EXPECT_TRUE(m_alerts->messages.isEmpty());
    EXPECT_EQ(codes, QList<long>{0});
}

// The folder the originals moved to is asked for in a sheet on the browser window that takes
// one folder and no files; OK hands the folder over, Cancel an empty URL.
TEST_F(ReconnectSheetTest, theNewLocationIsAskedForAsAFolderSheet)
{
    makeFile(QStringLiteral("moved/a.jpg"));
    const QString scratch = QDir(home()).filePath(QStringLiteral("scratch"));
    QList<QUrl> chosen;
    auto prompt = [&] {
        // Returns while the panel is still open; the URL comes later through the callback, once
        // the panel is accepted or cancelled.
        controller->promptForNewLocationOfFilesWithWindow(parent.get(), [&](const QUrl& url) { chosen.append(url); });
        NSOpenPanel* panel = controller->locationPanel();
        // An EXPECT because the lambda returns a value, and a gtest ASSERT can only be used where
        // the function returns void. The caller asserts on the pointer.
        EXPECT_TRUE(panel && panel->isVisible());
        return panel;
    };
    struct Case {
        const char* typed; // nullptr: Cancel
        QUrl expected;
    };
    // The first case types a name and expects scratch/moved, the second cancels and expects an
    // empty URL.
    const QList<Case> cases = {
        {"moved", QUrl::fromLocalFile(QDir(scratch).filePath(QStringLiteral("moved")))},
        {nullptr, QUrl()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : "cancel");
        chosen.clear();
        NSOpenPanel* panel = prompt();
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->prompt(), QStringLiteral("Select"));
        EXPECT_FALSE(panel->title().isEmpty());
        EXPECT_FALSE(panel->canChooseFiles());
        EXPECT_TRUE(panel->canChooseDirectories());
        EXPECT_FALSE(panel->allowsMultipleSelection());
        EXPECT_EQ(panel->fileDialog()->parentWidget(), parent.get());
        // The typed name is relative, so the panel has to stand in scratch for "moved" to mean the
        // folder made above.
        panel->setDirectoryURL(QUrl::fromLocalFile(scratch));
        if (c.typed) {
            // This is the object name of the name field in Qt's own file dialog. A native dialog
            // has no such child, and the assert would stop the test.
            auto* field = panel->fileDialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(field);
            QTest::keyClicks(field, QString::fromLatin1(c.typed));
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            panel->cancel(nullptr);
        }
        // Compares the whole list, so the callback must have come exactly once. After Cancel that
        // means one empty URL, not an empty list.
        EXPECT_EQ(chosen, QList<QUrl>{c.expected});
        EXPECT_FALSE(panel->isVisible());
    }
}

// Two records fit k.jpg by signature: the one for the missing old file and the one stored under
// k.jpg's own identifier. The second decides, and the file is left out although the first would
// match.
TEST_F(ReconnectSheetTest, aFileKnownUnderItsOwnIdentifierIsNotListedAndDoneWithNothingReportsZero)
{
    addMissingRecord(QStringLiteral("old/k.jpg"), 2, false);
    const QString k = makeFile(QStringLiteral("known/k.jpg"));
    auto store = manager()->fbMetadataManager();
    auto own = std::dynamic_pointer_cast<FBMetadataCacheEntry>(store->cacheEntryForIdentifier(identifierForFullFilePath(k)));
    own->filePath = k;
    own->assetSignature = ReconnectManager::calculateSignatureForOriginal(k);
    own->setRating(4);
    ASSERT_TRUE(store->updateMetadataCacheEntry(own));
    startOn(QStringLiteral("known"));
    ASSERT_TRUE(waitFor([&] { return !codes.isEmpty(); }));
    EXPECT_EQ(codes, QList<long>{0}); // nothing to list

    // Done before any row exists reconnects nothing and reports 0 and 0.
    codes.clear();
    m_alerts->messages.clear();
    // Called directly, since the sheet has already ended and there is no button on show to click.
    // With no rows it still goes through to the alert and the end handler.
    controller->doneButtonClicked(nullptr);
    ASSERT_TRUE(waitFor([&] { return !codes.isEmpty(); }));
    EXPECT_EQ(m_alerts->messages, QStringList{QStringLiteral("0 files were reconnected; 0 skipped.")});
}

TEST_F(ReconnectSheetTest, inCopyModeTheOldRecordStaysAndItsFileShowsItsThumbnailAndDate)
{
    // The old file is still there (copied, not moved): a real image, so it has a thumbnail.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString old = makeFile(QStringLiteral("kept/p.jpg"));
    // Replaces the placeholder content with a real JPEG. It has to happen before the signature is
    // calculated below, or the record would describe the placeholder and not match the copy.
    ASSERT_TRUE(image.save(old, "JPEG"));
    auto store = manager()->fbMetadataManager();
    const QString oldId = identifierForFullFilePath(old);
    auto row = std::dynamic_pointer_cast<FBMetadataCacheEntry>(store->cacheEntryForIdentifier(oldId));
    row->filePath = old;
    row->assetSignature = ReconnectManager::calculateSignatureForOriginal(old);
    row->setRating(4);
    ASSERT_TRUE(store->updateMetadataCacheEntry(row));
    const QString copy = makeFile(QStringLiteral("copies/p.jpg"));
    // QFile::copy refuses to overwrite. makeFile is used for the folder and the path, and its file
    // is removed to make room for an exact copy with the same signature.
    ASSERT_TRUE(QFile::remove(copy) && QFile::copy(old, copy));

    startOn(QStringLiteral("copies"), true);
    ASSERT_TRUE(waitFor([&] { return controller->matchesTableView()->numberOfRows() == 1; }));
    auto* cell = dynamic_cast<ReconnectMatchTableCellView*>(controller->matchesTableView()->viewAtColumn(0, 0, true));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->creationDateTextField()->stringValue().contains(QStringLiteral("created")));
    EXPECT_EQ(cell->metadataTextField()->stringValue(),
              QStringList({localizedString(QStringLiteral("Four Star")), localizedString(QStringLiteral("Unadjusted")),
                           localizedString(QStringLiteral("Unflagged"))})
                  .join(QStringLiteral(", ")));
    // The cell's picture is expected at once, while the larger thumbnail view two lines below gets
    // its image later and is waited for.
    ASSERT_TRUE(cell->thumbnailView()->image());
    EXPECT_TRUE(dynamic_cast<ReconnectTableViewRow*>(controller->matchesTableView()->rowViewAtRow(0, false)));
    EXPECT_TRUE(waitFor([&] { return controller->thumbnailView()->image() != nullptr; }));
    const QImage shot = controller->sheetWindow()->grab().toImage();
    shot.save(QDir(QStringLiteral(LUMORA_SHEET_SHOT_DIR)).filePath(QStringLiteral("reconnect-sheet-copy.png")));
    // The old file's red shows in its record's thumbnail.
    const QPoint inThumb = cell->thumbnailView()->mapTo(controller->sheetWindow(), cell->thumbnailView()->rect().center());
    // Widget positions are in logical pixels, the grabbed image in device pixels. At a ratio of 2
    // the point (100, 50) is read at (200, 100).
    const QColor seen = shot.pixelColor(inThumb * shot.devicePixelRatio());
    // Bounds instead of pure red leave room for JPEG loss and scaling.
    EXPECT_GT(seen.red(), 200);
    EXPECT_LT(seen.green(), 60);

    clickWidget(controller->doneButton());
    ASSERT_TRUE(waitFor([&] { return !codes.isEmpty(); }));
    EXPECT_EQ(m_alerts->messages, QStringList{QStringLiteral("1 files were reconnected; 0 skipped.")});
    // Copy mode adds a record for the new file and keeps the old one, so both identifiers must be
    // found. The old file was never removed here.
    EXPECT_TRUE(store->hasEntryForIdentifier(oldId));
    EXPECT_TRUE(store->hasEntryForIdentifier(identifierForFullFilePath(copy)));
}

// Three colours of evidence are kept apart: the original and its copy are green, the saved edit
// thumbnail is blue. A blue cell can therefore only come from the edit document.
TEST_F(ReconnectSheetTest, anEditedRecordShowsItsEditedThumbnail)
{
    QImage green(64, 48, QImage::Format_RGB32);
    green.fill(Qt::green);
    const QString old = makeFile(QStringLiteral("edited/q.jpg"));
    ASSERT_TRUE(green.save(old, "JPEG"));
    const QString copy = makeFile(QStringLiteral("moved/q.jpg"));
    ASSERT_TRUE(QFile::remove(copy) && QFile::copy(old, copy));
    {
        EditDocument document;
        document.openWithAsset(PHURLAsset::assetWithURL(QUrl::fromLocalFile(old)));
        EditModel model(QUrl::fromLocalFile(old));
        // A real rotation gives the document adjustment data to save along with the thumbnail.
        model.rotate(90);
        document.setAdjustmentData(model.adjustmentData());
        QImage blue(256, 192, QImage::Format_ARGB32);
        blue.fill(Qt::blue);
        document.setThumbnailImage(NSCGImage::imageWithNSImage(blue)->cgImage(), QStringLiteral("256"));
        NSError error;
        ASSERT_TRUE(document.saveWithError(&error));
    }
    auto store = manager()->fbMetadataManager();
    auto row = std::dynamic_pointer_cast<FBMetadataCacheEntry>(store->cacheEntryForIdentifier(identifierForFullFilePath(old)));
    row->filePath = old;
    row->assetSignature = ReconnectManager::calculateSignatureForOriginal(old);
    // The record keeps its own adjusted flag, set here by hand to go with the saved edit. No
    // rating is set, which is why the cell text starts with Unrated.
    row->setAdjusted(true);
    ASSERT_TRUE(store->updateMetadataCacheEntry(row));
    // Removes only the original, after its signature was taken. What the edit document saved stays
    // on disk and is where the thumbnail can still be found.
    ASSERT_TRUE(QFile::remove(old));

    startOn(QStringLiteral("moved"));
    ASSERT_TRUE(waitFor([&] { return controller->matchesTableView()->numberOfRows() == 1; }));
    auto* cell = dynamic_cast<ReconnectMatchTableCellView*>(controller->matchesTableView()->viewAtColumn(0, 0, true));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->metadataTextField()->stringValue(), QStringLiteral("Unrated, Adjusted, Unflagged"));
    EXPECT_EQ(cell->creationDateTextField()->stringValue(), QStringLiteral("N/A")); // the old file is gone
    ASSERT_TRUE(cell->thumbnailView()->image());
    const QImage shot = controller->sheetWindow()->grab().toImage();
    const QPoint inThumb = cell->thumbnailView()->mapTo(controller->sheetWindow(), cell->thumbnailView()->rect().center());
    const QColor seen = shot.pixelColor(inThumb * shot.devicePixelRatio());
    EXPECT_GT(seen.blue(), 200) << seen.name().toStdString();
    // Pure green would read near 255 here, so the low bound rules out a thumbnail drawn from the
    // copied file.
    EXPECT_LT(seen.green(), 60) << seen.name().toStdString();
}

} // namespace
