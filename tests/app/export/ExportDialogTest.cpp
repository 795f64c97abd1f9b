// The export dialog as a person uses it: the panel and accessory one photo, three photos or
// originals get, the controls that follow the format and naming choices, the folder chooser
// that stays open while the starting number is empty, the applications for "open with", and
// what confirming or cancelling writes back.
#include "ExportTestSupport.h"

#include "app/export/BatchExport.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/foundation/NSUserDefaults.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>
#include <QMessageBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include "LumoraBuildPaths.h"

using lumora::export_test::AlertRecorder;

namespace {

NSUserDefaults& defaults() { return NSUserDefaults::standardUserDefaults(); }

const QStringList& kKeys = lumora::export_test::exportSettingKeys();

QVariantMap rememberedSettings()
{
    QVariantMap values;
    for (const QString& key : kKeys)
        values.insert(key, defaults().objectForKey(key));
    return values;
}

/// Chooses an item as its menu would: selected, then the popup's action.
void choose(NSPopUpButton* popup, long tag)
{
    ASSERT_TRUE(popup->selectItemWithTag(tag)) << tag;
    popup->sendAction(popup->action(), popup->target());
}

/// Clicks into the field and replaces its text by typing, leaving it edited: no Tab, no Return.
void typeInto(NSTextField* field, const QString& text)
{
    QWidget* panel = field->QWidget::window();
    panel->activateWindow();
    (void)QTest::qWaitForWindowActive(panel, 2000);
    QTest::mouseClick(field, Qt::LeftButton, Qt::NoModifier, QPoint(10, field->height() / 2));
    QApplication::processEvents();
    ASSERT_TRUE(field->currentEditor());
    auto* editor = field->currentEditor()->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(editor);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Backspace);
    if (!text.isEmpty())
        QTest::keyClicks(editor, text);
    QApplication::processEvents();
}

/// The same, then leaves the field with Tab.
void retype(NSTextField* field, const QString& text)
{
    typeInto(field, text);
    if (testing::Test::HasFatalFailure() || !field->currentEditor())
        return;
    if (auto* editor = field->currentEditor()->findChild<QPlainTextEdit*>())
        QTest::keyClick(editor, Qt::Key_Tab); // ends editing
    QApplication::processEvents();
}

QLineEdit* nameField(NSSavePanel* panel) { return panel->fileDialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

struct ExportDialog : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        for (const QString& key : kKeys)
            defaults().removeObjectForKey(key);
        for (const char* name : {"IMG_0042.JPG", "IMG_0043.JPG", "IMG_0044.JPG"}) {
            const QString path = QDir(home.path()).filePath(QString::fromLatin1(name));
            // A small real photo, so that confirming really exports.
            ASSERT_TRUE(QFile::copy(QStringLiteral(LUMORA_RESOURCES_DIR "/chevron.jpg"), path));
            assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
        }
        setSimpleAlertService(alerts);
        window.makeKeyAndOrderFront(nullptr);
    }
    void TearDown() override
    {
        setSimpleAlertService(nullptr);
        qunsetenv("XDG_DATA_HOME");
    }
    /// A desktop entry for JPEGs in a private applications folder, found through XDG_DATA_HOME.
    QUrl installViewer(const QString& name)
    {
        const QString folder = QDir(home.path()).filePath(QStringLiteral("data/applications"));
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/lumora-test-viewer.desktop");
        QFile entry(path);
        EXPECT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=true %F\nMimeType=image/jpeg;\n")
                        .arg(name)
                        .toUtf8());
        entry.close();
        qputenv("XDG_DATA_HOME", QFile::encodeName(QDir(home.path()).filePath(QStringLiteral("data"))));
        return QUrl::fromLocalFile(path);
    }

    QTemporaryDir home;
    QList<std::shared_ptr<PHAsset>> assets;
    std::shared_ptr<AlertRecorder> alerts = std::make_shared<AlertRecorder>();
    NSWindow window{NSMakeRect(100, 100, 900, 700)};
    BatchExport exporter;
};

TEST_F(ExportDialog, OnePhotoGetsASavePanelWhoseNameFollowsTheFormat)
{
    exporter.presentExportDialog(&window, {assets.first()}, false);
    NSSavePanel* panel = exporter.currentPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel, exporter.savePanel());
    ASSERT_TRUE(panel->isVisible());
    const auto& o = exporter.outlets();
    EXPECT_EQ(panel->nameFieldStringValue(), QStringLiteral("IMG_0042.jpg"));
    EXPECT_EQ(panel->prompt(), QStringLiteral("Export"));
    EXPECT_TRUE(o.fileNamingView->isHidden());
    EXPECT_EQ(exporter.accessoryHeight(), 420 - 110) << "the naming group's height is taken off";
    EXPECT_TRUE(o.compressionPopup->isEnabled());
    EXPECT_TRUE(o.dpiPopup->isEnabled());

    const QString shots = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        panel->fileDialog()->grab().save(QDir(shots).filePath(QStringLiteral("export-one-photo.png")));

    choose(o.formatPopup, 3); // PNG
    EXPECT_EQ(panel->nameFieldStringValue(), QStringLiteral("IMG_0042.png"));
    EXPECT_EQ(panel->allowedFileTypes(), QStringList({"png"}));
    EXPECT_FALSE(o.dpiPopup->isEnabled());
    EXPECT_EQ(o.dpiPopup->selectedTag(), 72);
    EXPECT_FALSE(o.compressionPopup->isEnabled());

    // Cancelling writes nothing back.
    const QVariantMap before = rememberedSettings();
    QTest::keyClick(nameField(panel), Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(rememberedSettings(), before);
}

TEST_F(ExportDialog, SeveralPhotosGetAFolderChooserThatStaysOpenWithoutAStartingNumber)
{
    defaults().setInteger(2, QStringLiteral("Last Export File Naming Tag"));
    defaults().setInteger(12, QStringLiteral("Last Export File Naming Starting Number"));
    defaults().setObject(QStringLiteral("Trip"), QStringLiteral("Last Export File Naming Custom Name"));
    exporter.presentExportDialog(&window, assets, false);
    auto* panel = dynamic_cast<LMOpenPanel*>(exporter.currentPanel());
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->isVisible());
    const auto& o = exporter.outlets();
    EXPECT_FALSE(o.fileNamingView->isHidden());
    EXPECT_EQ(exporter.accessoryHeight(), 420);
    EXPECT_EQ(o.fileNamingTextLabel->stringValue(), QStringLiteral("Starting Number:"));
    EXPECT_EQ(o.fileNamingSuffixTextField->stringValue(), QStringLiteral("12"));
    EXPECT_EQ(o.fileNamingCustomName->stringValue(), QStringLiteral("Trip"));
    EXPECT_EQ(o.fileNamingExample->stringValue(), QStringLiteral("Example: Trip_12.jpg"));
    choose(o.paddingDigitPopup, 2);
    EXPECT_EQ(o.fileNamingExample->stringValue(), QStringLiteral("Example: Trip_012.jpg"));

    const QString shots = qEnvironmentVariable("LUMORA_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        panel->fileDialog()->grab().save(QDir(shots).filePath(QStringLiteral("export-three-photos.png")));

    // Emptied, the starting number keeps the panel open, with the alert on leaving the field.
    retype(o.fileNamingSuffixTextField, QString());
    EXPECT_EQ(alerts->alerts, QStringList({"The number must be greater than zero."}));
    QDir(home.path()).mkdir(QStringLiteral("out"));
    panel->setDirectoryURL(QUrl::fromLocalFile(home.path()));
    QLineEdit* name = nameField(panel);
    ASSERT_TRUE(name);
    name->setText(QStringLiteral("out"));
    panel->ok(nullptr);
    EXPECT_TRUE(panel->isVisible()) << "refused while the starting number is empty";
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("Last Export File Naming Starting Number")), 12);

    // A typed custom name is made safe for the file system.
    retype(o.fileNamingCustomName, QStringLiteral("a/b"));
    EXPECT_EQ(o.fileNamingCustomName->stringValue(), fileSystemSafeString(QStringLiteral("a/b")));
    retype(o.fileNamingCustomName, QString());
    EXPECT_EQ(alerts->alerts.last(), QStringLiteral("The custom name cannot be empty."));

    retype(o.fileNamingSuffixTextField, QStringLiteral("7"));
    retype(o.fileNamingCustomName, QStringLiteral("Holiday"));
    choose(o.formatPopup, 2); // 16-bit TIFF
    choose(o.outputSizePopup, -1);
    EXPECT_TRUE(o.customSizeTextField->isEnabled());
    EXPECT_FALSE(o.customSizeTextField->isHidden());
    retype(o.customSizeTextField, QStringLiteral("640"));
    o.copyrightTextField->setStringValue(QStringLiteral("© Ann"));
    QList<QUrl> written;
    bool finished = false;
    exporter.setExportFinishedHandler([&](const QList<QUrl>& urls) {
        written = urls;
        finished = true;
    });
    name->setText(QStringLiteral("out"));
    panel->ok(nullptr);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->URL(), QUrl::fromLocalFile(QDir(home.path()).filePath(QStringLiteral("out"))));
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("Last Export File Format Tag")), 2);
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("Last Export Size Tag")), -1);
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("Last Export Custom Size")), 640);
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("Padding Digit Popup Default Tag")), 2);
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("Last Export Copyright String")), QStringLiteral("© Ann"));
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("Last Export File Naming Custom Name")), QStringLiteral("Holiday"));
    // The export road counted the three photos on from 7.
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("Last Export File Naming Starting Number")), 10);
    ASSERT_TRUE(lumora::export_test::waitUntil([&] { return finished; }));
    QStringList names;
    for (const QUrl& url : written)
        names << url.fileName();
    EXPECT_EQ(names, QStringList({"Holiday_007.tiff", "Holiday_008.tiff", "Holiday_009.tiff"}));
}

TEST_F(ExportDialog, OriginalsOfOnePhotoGetTheFolderChooserWithTheOriginalsAccessory)
{
    exporter.presentExportDialog(&window, {assets.first()}, true);
    auto* panel = dynamic_cast<LMOpenPanel*>(exporter.currentPanel());
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->accessoryView(), exporter.outlets().accessoryOriginalView);
    EXPECT_FALSE(panel->canChooseFiles());
    EXPECT_TRUE(panel->canChooseDirectories());
    EXPECT_TRUE(exporter.exportsOriginal());
    panel->cancel(nullptr);
}

TEST_F(ExportDialog, TheApplicationForOpenWithIsPickedFromTheDesktopEntries)
{
    // No remembered application: the item says so, and a remembered action 3 shows as 0.
    defaults().setInteger(3, QStringLiteral("Last Export After Export Tag"));
    const QUrl viewer = installViewer(QStringLiteral("Test Viewer"));
    exporter.setApplicationProbeURL(QUrl::fromLocalFile(QDir(home.path()).filePath(QStringLiteral("IMG_0042.JPG"))));
    exporter.presentExportDialog(&window, assets, false);
    const auto& o = exporter.outlets();
    EXPECT_EQ(o.afterExportAppMenuItem->title(), QStringLiteral("No App Installed"));
    EXPECT_FALSE(o.afterExportAppMenuItem->isEnabled());
    EXPECT_EQ(o.afterExportPopup->selectedTag(), 0);

    NSMenu* menu = exporter.currentAfterExportAppMenu();
    ASSERT_TRUE(menu);
    NSMenuItem* listed = menu->itemWithTitle(QStringLiteral("Test Viewer"));
    ASSERT_TRUE(listed) << menu->numberOfItems();
    EXPECT_EQ(listed->representedObject().toUrl(), viewer);
    listed->target()->tryToPerform(listed->action(), listed);
    EXPECT_EQ(o.afterExportPopup->selectedTag(), 3);
    EXPECT_EQ(o.afterExportAppMenuItem->title(), QStringLiteral("Open in Test Viewer"));
    EXPECT_TRUE(o.afterExportAppMenuItem->isEnabled());
    // Remembered at once, even though this dialog is cancelled.
    exporter.currentPanel()->cancel(nullptr);
    EXPECT_EQ(defaults().stringForKey(QStringLiteral("Last Export After Export App Tag")), viewer.toLocalFile());
    EXPECT_EQ(defaults().integerForKey(QStringLiteral("Last Export After Export Tag")), 3) << "unchanged by cancel";

    exporter.presentExportDialog(&window, assets, false);
    EXPECT_EQ(o.afterExportAppMenuItem->title(), QStringLiteral("Open in Test Viewer"));
    EXPECT_TRUE(o.afterExportAppMenuItem->isEnabled());
    EXPECT_EQ(o.afterExportPopup->selectedTag(), 3);
    QStringList titles;
    for (const auto& item : menu->itemArray())
        titles << item->title();
    EXPECT_EQ(titles.count(QStringLiteral("Test Viewer")), 1) << titles.join(QLatin1Char(',')).toStdString();
    exporter.currentPanel()->cancel(nullptr);
}

TEST_F(ExportDialog, OutOfRangeRememberedTagsFallBack)
{
    defaults().setInteger(42, QStringLiteral("Last Export File Format Tag"));
    defaults().setInteger(-9, QStringLiteral("Last Export Custom Size"));
    exporter.presentExportDialog(&window, {assets.first()}, false);
    const auto& o = exporter.outlets();
    EXPECT_EQ(o.formatPopup->selectedTag(), 0);
    EXPECT_EQ(exporter.currentPanel()->nameFieldStringValue(), QStringLiteral("IMG_0042.jpg"));
    exporter.currentPanel()->cancel(nullptr);
}

// A longest side typed into its field counts when the panel is confirmed straight after, by
// Return in the name field or by the Export button, without Tab out of the field first: both
// the remembered size and the exported picture are the typed one, not the size remembered
// from before.
TEST_F(ExportDialog, ATypedCustomSizeCountsWhicheverWayThePanelIsConfirmed)
{
    // Larger than every size typed here, so that each shows in the picture.
    const QString path = QDir(home.path()).filePath(QStringLiteral("wide.jpg"));
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(200, 120, 40));
    ASSERT_TRUE(picture.save(path, "JPEG"));
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));
    const struct {
        const char* how;
        bool button;
        int typed;
    } cases[] = {{"Return in the name field", false, 120}, {"the Export button", true, 90}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        defaults().setInteger(-1, QStringLiteral("Last Export Size Tag"));
        defaults().setInteger(30, QStringLiteral("Last Export Custom Size"));
        exporter.presentExportDialog(&window, {asset}, false);
        NSSavePanel* panel = exporter.currentPanel();
        ASSERT_TRUE(panel && panel->isVisible());
        const auto& o = exporter.outlets();
        ASSERT_FALSE(o.customSizeTextField->isHidden());
        EXPECT_EQ(o.customSizeTextField->stringValue(), QStringLiteral("30"));
        panel->setDirectoryURL(QUrl::fromLocalFile(home.path()));
        const QString file = QStringLiteral("sized-%1.jpg").arg(c.typed);
        typeInto(o.customSizeTextField, QString::number(c.typed));
        QList<QUrl> written;
        bool finished = false;
        exporter.setExportFinishedHandler([&](const QList<QUrl>& urls) {
            written = urls;
            finished = true;
        });
        QLineEdit* name = nameField(panel);
        ASSERT_TRUE(name);
        QTest::mouseClick(name, Qt::LeftButton);
        name->setText(file);
        if (c.button) {
            auto* buttons = panel->fileDialog()->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            ASSERT_TRUE(buttons);
            QPushButton* accept = nullptr;
            for (QAbstractButton* button : buttons->buttons())
                if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
                    accept = qobject_cast<QPushButton*>(button);
            ASSERT_TRUE(accept);
            QTest::mouseClick(accept, Qt::LeftButton);
        } else {
            QTest::keyClick(name, Qt::Key_Return);
        }
        ASSERT_FALSE(panel->isVisible()) << "the panel was not confirmed";
        EXPECT_EQ(defaults().integerForKey(QStringLiteral("Last Export Custom Size")), c.typed);
        ASSERT_TRUE(lumora::export_test::waitUntil([&] { return finished; }));
        ASSERT_EQ(written.size(), 1);
        const QSize size = QImageReader(written.first().toLocalFile()).size();
        EXPECT_EQ(std::max(size.width(), size.height()), c.typed) << size.width() << " x " << size.height();
    }
}

// The panel's first answer for one photo is the photo's own name in its own folder: confirmed
// as it stands, with the replace question answered yes, it would write the export over the
// original. The panel stays open, says why, and leaves the file as it was; another name exports.
TEST_F(ExportDialog, AnExportNeverReplacesThePhotoItIsMadeFrom)
{
    const QString path = QDir(home.path()).filePath(QStringLiteral("own.jpg"));
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(200, 120, 40));
    ASSERT_TRUE(picture.save(path, "JPEG"));
    QFile original(path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    original.close();
    const auto asset = PHURLAsset::assetWithURL(QUrl::fromLocalFile(path));

    exporter.presentExportDialog(&window, {asset}, false);
    NSSavePanel* panel = exporter.currentPanel();
    ASSERT_TRUE(panel && panel->isVisible());
    panel->setDirectoryURL(QUrl::fromLocalFile(home.path()));
    QList<QUrl> written;
    exporter.setExportFinishedHandler([&](const QList<QUrl>& urls) { written = urls; });
    QLineEdit* name = nameField(panel);
    ASSERT_TRUE(name);
    name->setText(QStringLiteral("own.jpg"));
    // Were the replace question asked, it would be answered yes.
    QTimer::singleShot(300, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Yes)->click();
    });
    QTest::keyClick(name, Qt::Key_Return);
    QTest::qWait(600);
    EXPECT_TRUE(panel->isVisible()) << "the panel was confirmed onto the original";
    auto* error = panel->fileDialog()->window()->findChild<QLabel*>(QStringLiteral("panelError"));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(error->text().contains(QStringLiteral("own.jpg"))) << error->text().toStdString();
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), bytes) << "the original was written over";
    original.close();

    name->setText(QStringLiteral("own-export.jpg"));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_FALSE(panel->isVisible());
    ASSERT_TRUE(lumora::export_test::waitUntil([&] { return !written.isEmpty(); }));
    EXPECT_EQ(QFileInfo(written.first().toLocalFile()).fileName(), QStringLiteral("own-export.jpg"));
}

// With no quality or resolution remembered, the panel offers the Preferences' ones (99 % and
// 600 dpi unless chosen otherwise) and exports with them, instead of its pop-ups' first items
// (100 %, 72 dpi); a remembered choice still wins.
TEST_F(ExportDialog, NothingRememberedTakesThePreferencesQualityAndResolution)
{
    NSUserDefaults& preferences = NSUserDefaults::sharedSuite(QStringLiteral("Q2ZK7W4TX9.Lumora.sharedDefaults"));
    const QString qualityKey = QStringLiteral("Compression Quality Percentage");
    const QString dpiKey = QStringLiteral("DPI");
    const QVariant quality = preferences.objectForKey(qualityKey), dpi = preferences.objectForKey(dpiKey);
    const struct {
        const char* what;
        long preferredQuality, preferredDPI, rememberedQuality, rememberedDPI, quality, dpi;
    } cases[] = {
        {"the Preferences as they start", 99, 600, 0, 0, 99, 600},
        {"chosen in the Preferences", 95, 300, 0, 0, 95, 300},
        {"remembered from the last export", 95, 300, 90, 150, 90, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        preferences.setInteger(c.preferredQuality, qualityKey);
        preferences.setInteger(c.preferredDPI, dpiKey);
        for (const QString& key : kKeys)
            defaults().removeObjectForKey(key);
        if (c.rememberedQuality > 0) {
            defaults().setInteger(c.rememberedQuality, QStringLiteral("Last Export Compression Quality Percentage"));
            defaults().setInteger(c.rememberedDPI, QStringLiteral("Last Export DPI"));
        }
        exporter.presentExportDialog(&window, {assets.first()}, false);
        NSSavePanel* panel = exporter.currentPanel();
        ASSERT_TRUE(panel && panel->isVisible());
        const auto& o = exporter.outlets();
        EXPECT_EQ(o.compressionPopup->selectedTag(), c.quality);
        EXPECT_EQ(o.dpiPopup->selectedTag(), c.dpi);
        bool finished = false;
        QList<QUrl> written;
        exporter.setExportFinishedHandler([&](const QList<QUrl>& urls) {
            written = urls;
            finished = true;
        });
        panel->setDirectoryURL(QUrl::fromLocalFile(home.path()));
        panel->setNameFieldStringValue(QStringLiteral("preferred-%1-%2.jpg").arg(c.quality).arg(c.dpi));
        panel->ok(nullptr);
        ASSERT_FALSE(panel->isVisible());
        EXPECT_EQ(defaults().integerForKey(QStringLiteral("Last Export Compression Quality Percentage")), c.quality);
        EXPECT_EQ(defaults().integerForKey(QStringLiteral("Last Export DPI")), c.dpi);
        ASSERT_TRUE(lumora::export_test::waitUntil([&] { return finished; }));
        ASSERT_EQ(written.size(), 1);
        const QJsonObject tags =
            lumora::export_test::exiftoolTags({written.first().toLocalFile()}, {QStringLiteral("XResolution")})
                .value(written.first().fileName());
        EXPECT_EQ(tags.value(QStringLiteral("XResolution")).toDouble(), double(c.dpi));
    }
    for (const auto& [key, value] : {std::pair{qualityKey, quality}, std::pair{dpiKey, dpi}}) {
        if (value.isValid())
            preferences.setObject(value, key);
        else
            preferences.removeObjectForKey(key);
    }
}

} // namespace
