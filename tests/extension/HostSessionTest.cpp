// The module in this process, driven through the host's editing run as a person uses it.
#include "ExtensionTestSupport.h"

#include "../platform/photos/PhotosTestLibrary.h"

#include "LumoraExtension/model/CropAdjustment.h"
#include "LumoraExtension/model/EditModel.h"
#include "LumoraExtension/model/ToneAdjustment.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/photos/PHEditingExtension.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/host/EditingHost.h"
#include "platform/photos/tool/PhotosTool.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ReturningUser.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLibrary>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <gtest/gtest.h>
#include "LumoraBuildPaths.h"

using namespace lumora::extension_test;

namespace {

double srgbToLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double linearToSRGB(double v)
{
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// Large enough for a crop above the crop panel's 100-pixel floor.
const QSize kGreySize(600, 400);

QString writeGreyJPEG(const QString& folder, int grey)
{
    QImage image(kGreySize, QImage::Format_RGB32);
    image.fill(qRgb(grey, grey, grey));
    const QString path = QDir(folder).filePath(QStringLiteral("grey.jpg"));
    return image.save(path, "JPEG", 100) ? path : QString();
}

bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000)
{
    for (int waited = 0; waited < milliseconds; waited += 20) {
        if (condition())
            return true;
        QTest::qWait(20);
    }
    return condition();
}

EditModelPtr storedModel(const QString& assetID)
{
    QFile stored(storedPath(assetID, PHAssetResourceTypeAdjustmentData));
    if (!stored.open(QIODevice::ReadOnly))
        return nullptr;
    const PHAdjustmentDataPtr data = PHAdjustmentData::fromStoredData(stored.readAll(), nullptr);
    return data ? decodedEditModel(data->data(), nullptr) : nullptr;
}

template <class Kind>
std::shared_ptr<Kind> adjustmentOf(const EditModelPtr& model)
{
    if (model)
        for (const auto& adjustment : model->adjustments())
            if (auto found = std::dynamic_pointer_cast<Kind>(adjustment))
                return found;
    return nullptr;
}

std::shared_ptr<ToneAdjustment> toneOf(const EditModelPtr& model)
{
    return adjustmentOf<ToneAdjustment>(model);
}

/// The visible top-level window whose title holds `text`, if any.
QWidget* windowTitled(const QString& text)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle().contains(text))
            return w;
    return nullptr;
}

// The editing sessions of this program meet a user who has taken the tour and read this
// version's notes, whatever ran before them: the module keeps its settings for the whole
// process, so otherwise the second session would open under the What's New sheet, which takes
// every click and key. Written before any test loads the module, which reads them once.
class ReturningUser : public ::testing::Environment {
public:
    void SetUp() override
    {
        NSUserDefaults defaults(QStringLiteral("com.orvane.Lumora.LumoraExtension"));
        lumora::test::rememberTourAndNotesSeen(defaults);
        ASSERT_TRUE(defaults.synchronize());
    }
};
[[maybe_unused]] ::testing::Environment* const kReturningUser = ::testing::AddGlobalTestEnvironment(new ReturningUser);

class HostSession : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }
    void TearDown() override { m_session.reset(); }

    /// A run of the module over the asset, its window shown and the panels there.
    bool open(const QString& assetID, int firstRenderMilliseconds = 1500)
    {
        m_session = std::make_unique<PHEditingHostSession>();
        m_editingStartedAt = -1;
        QObject::connect(m_session.get(), &PHEditingHostSession::editingStarted, m_session.get(),
                         [this] { m_editingStartedAt = m_clock.elapsed(); });
        if (!m_session->begin(QStringLiteral(LUMORA_EXTENSION_MODULE), assetID)) {
            ADD_FAILURE() << qPrintable(m_session->problem());
            return false;
        }
        if (!waitFor([this] { return m_session->extensionView() && exposureSlider() && exposureSlider()->isVisible(); })) {
            ADD_FAILURE() << "the editor did not show its tone panel";
            return false;
        }
        if (!QTest::qWaitForWindowExposed(m_session->window()))
            ADD_FAILURE() << "the host's window was not shown";
        QApplication::setActiveWindow(m_session->window());
        // Until the first render the view is transparent: grabbed alone it shows the window's light
        // colour (the host's placeholder is a widget behind it, not in the grab), so
        // the viewer's own dark background above the photo, with the photo drawn in the middle
        // of the image area (left of the column), means the editor has its image; the panels
        // act on it from then on.
        const QRgb host = m_session->window()->palette().color(QPalette::Window).rgb();
        waitFor([this, host] {
            const QImage corner = m_session->extensionView()->grab(QRect(8, 8, 1, 1)).toImage();
            return !corner.isNull() && corner.pixel(0, 0) != host && qGray(corner.pixel(0, 0)) < 80
                && qGray(imageAreaCentre()) > 20;
        }, 120000);
        QTest::qWait(firstRenderMilliseconds);
        return true;
    }
    QWidget* named(const QString& suffix) const
    {
        for (QWidget* w : m_session->window()->findChildren<QWidget*>())
            if (w->objectName().endsWith(suffix) && w->objectName().contains(QLatin1String("Tone")))
                return w;
        return nullptr;
    }
    QWidget* exactlyNamed(const QString& name) const
    {
        return m_session->window()->findChild<QWidget*>(name);
    }
    QPoint centreInWindow(QWidget* widget) const
    {
        return widget->mapTo(m_session->window(), QPoint(widget->width() / 2, widget->height() / 2));
    }
    void click(QWidget* widget)
    {
        QTest::mouseClick(m_session->window()->windowHandle(), Qt::LeftButton, {}, centreInWindow(widget), 300);
    }
    /// The editor's buttons follow the pointer until it is let go: the release comes from within.
    void clickButton(QWidget* button)
    {
        QWindow* handle = m_session->window()->windowHandle();
        const QPoint at = centreInWindow(button);
        QTimer::singleShot(400, handle, [handle, at] { QTest::mouseRelease(handle, Qt::LeftButton, {}, at); });
        QTest::mousePress(handle, Qt::LeftButton, {}, at, 300);
        QTest::qWait(600);
    }
    QRgb imageAreaCentre() const
    {
        QWidget* view = m_session->extensionView();
        // The column starts about a title's width left of its sliders.
        const int columnLeft = exposureSlider()->mapTo(view, QPoint(0, 0)).x() - 100;
        const QImage pixels = view->grab(QRect(QPoint(columnLeft / 2, view->height() / 2), QSize(1, 1))).toImage();
        return pixels.isNull() ? 0 : pixels.pixel(0, 0);
    }
    QWidget* exposureSlider() const { return named(QStringLiteral(".exposure.slider")); }
    QWidget* exposureField() const { return named(QStringLiteral(".exposure.field")); }

    /// Drags the exposure knob from its centre (0 on a symmetric range) about an eighth of the
    /// track to the right, where +1 of −4…+4 lies.
    void dragExposureToAboutOne()
    {
        QWidget* slider = exposureSlider();
        QWidget* window = m_session->window();
        QWindow* handle = window->windowHandle();
        const QPoint from = slider->mapTo(window, QPoint(slider->width() / 2, slider->height() / 2));
        const QPoint to = from + QPoint((slider->width() - 16) / 8, 0);
        const QImage before = slider->grab().toImage();
        // On a loaded machine the first press may come before the window takes pointer input;
        // a person would simply drag again when the knob did not move.
        for (int attempt = 0; attempt < 3 && slider->grab().toImage() == before; ++attempt) {
            QTest::mousePress(handle, Qt::LeftButton, {}, from, 600);
            for (int step = 1; step <= 4; ++step)
                QTest::mouseMove(handle, from + (to - from) * step / 4, 20);
            QTest::mouseRelease(handle, Qt::LeftButton, {}, to, 20);
            QTest::qWait(800);
        }
    }
    /// Types into the exposure field as a person does: click, select all, type, Return.
    void typeExposure(const QString& text) { typeInto(exposureField(), text); }
    void typeInto(QWidget* field, const QString& text)
    {
        ASSERT_TRUE(field);
        QTest::mouseClick(m_session->window()->windowHandle(), Qt::LeftButton, {}, centreInWindow(field), 600);
        QTest::qWait(150);
        QWidget* editor = QApplication::focusWidget();
        ASSERT_TRUE(editor);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, text);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::qWait(600);
    }
    /// "Add Adjustment", then "Crop", as a person picks them; the one-time question about the
    /// default set that follows is answered "Manually Manage".
    void addCropFromTheMenu()
    {
        QWidget* menuButton = exactlyNamed(QStringLiteral("column.addAdjustment"));
        ASSERT_TRUE(menuButton && menuButton->isVisible());
        bool picked = false;
        m_questionAnswered = false;
        QTimer::singleShot(500, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                if (action->text().section(QLatin1Char('\t'), 0, 0) == QLatin1String("Crop")) {
                    picked = true;
                    answerDefaultSetQuestionLater(10);
                    menu->setActiveAction(action);
                    QTest::keyClick(menu, Qt::Key_Return);
                    return;
                }
            menu->close();
        });
        click(menuButton);
        ASSERT_TRUE(waitFor([&] { return picked; }, 5000)) << "the menu lists Crop";
        // Asked only the first time the extension adds a panel by hand; the answer ends the
        // question's own event loop, so it must come before this one waits on.
        waitFor([this] { return m_questionAnswered; }, 7500);
        QTest::qWait(500);
        // The question had the keyboard; the editor's window takes it back.
        QApplication::setActiveWindow(m_session->window());
    }
    /// Clicks the second button (right to left) of the question once it shows.
    void answerDefaultSetQuestionLater(int attempts)
    {
        QTimer::singleShot(700, m_session->window(), [this, attempts] {
            QWidget* question = windowTitled(QStringLiteral("default set"));
            if (!question || !question->windowHandle() || !question->windowHandle()->isExposed()) {
                // Gone after our click: answered. Not there yet: look again.
                if (!m_questionAnswered && attempts > 1)
                    answerDefaultSetQuestionLater(attempts - 1);
                return;
            }
            QList<QWidget*> row;
            for (QWidget* w : question->findChildren<QWidget*>())
                if (w->isVisible() && w->height() >= 20 && w->height() <= 32 && w->width() >= 60 &&
                    w->mapTo(question, QPoint(0, w->height())).y() > question->height() - 40)
                    row << w;
            std::sort(row.begin(), row.end(), [question](QWidget* a, QWidget* b) {
                return a->mapTo(question, QPoint()).x() > b->mapTo(question, QPoint()).x();
            });
            if (row.size() >= 2) {
                const QPoint at = row[1]->mapTo(question, QPoint(row[1]->width() / 2, row[1]->height() / 2));
                // The button follows the pointer until it is let go: the release comes from
                // within that tracking.
                QWindow* handle = question->windowHandle();
                QTimer::singleShot(100, handle, [handle, at] { QTest::mouseRelease(handle, Qt::LeftButton, {}, at); });
                m_questionAnswered = true;
                QTest::mousePress(handle, Qt::LeftButton, {}, at, 50);
            }
            if (attempts > 1 && windowTitled(QStringLiteral("default set")))
                answerDefaultSetQuestionLater(attempts - 1);
        });
    }
    bool finish()
    {
        m_session->doneButton()->click();
        return waitFor([this] { return m_session->outcome() != PHEditingHostSession::Outcome::Running; }, 60000);
    }
    QString shot(const char* name) const
    {
        const QString path = QDir(lumora::test::testHome()).filePath(QString::fromUtf8(name) + QStringLiteral(".png"));
        m_session->window()->grab().save(path);
        m_session->window()->grab().save(QStringLiteral("/tmp/ext59-%1.png").arg(QString::fromUtf8(name)));
        return path;
    }

    /// A fresh library holding one flat grey photo: its local identifier.
    QString greyPhotoInLibrary(const QString& name, int grey)
    {
        QString library;
        return libraryWithFile(name, writeGreyJPEG(m_folder.path(), grey), &library);
    }

    QTemporaryDir m_folder;
    std::unique_ptr<PHEditingHostSession> m_session;
    bool m_questionAnswered = false;
    /// Since the test began; when the last session opened started editing (-1 before then).
    QElapsedTimer m_clock = startedTimer();
    qint64 m_editingStartedAt = -1;

private:
    static QElapsedTimer startedTimer()
    {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }
};

} // namespace

TEST_F(HostSession, ExposureBySliderAndFieldIsStoredRenderedAndReopened)
{
    const int grey = 100;
    const QString id = greyPhotoInLibrary(QStringLiteral("grey"), grey);
    ASSERT_FALSE(id.isEmpty());

    ASSERT_TRUE(open(id));
    EXPECT_FALSE(m_session->input()->adjustmentData()) << "a photo without an edit starts from itself";
    int asked = 0;
    m_session->setCancelConfirmation([&asked] { return ++asked, false; }); // keep editing
    dragExposureToAboutOne();
    // Cancel after an edit asks first; keeping on editing leaves the run going.
    m_session->cancelButton()->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(m_session->outcome(), PHEditingHostSession::Outcome::Running);
    typeExposure(QStringLiteral("1"));
    shot("extension-exposure");
    const QImage sliderAtOne = exposureSlider()->grab().toImage();
    ASSERT_TRUE(finish());
    ASSERT_EQ(m_session->outcome(), PHEditingHostSession::Outcome::Saved) << qPrintable(m_session->problem());
    m_session.reset();

    const auto tone = toneOf(storedModel(id));
    ASSERT_TRUE(tone);
    EXPECT_DOUBLE_EQ(tone->exposure(), 1.0);
    EXPECT_TRUE(tone->applied());
    // +1 doubles the linear light of every pixel.
    const QImage rendered(storedPath(id, PHAssetResourceTypeFullSizePhoto));
    ASSERT_EQ(rendered.size(), kGreySize);
    const double expected = 255.0 * linearToSRGB(std::min(1.0, 2.0 * srgbToLinear(grey / 255.0)));
    EXPECT_NEAR(qGray(rendered.pixel(48, 32)), expected, 3.0);

    // Reopened: the extension continues its edit, the knob where it was left.
    ASSERT_TRUE(open(id));
    ASSERT_TRUE(m_session->input()->adjustmentData()) << "the extension accepts its own data";
    EXPECT_EQ(m_session->input()->adjustmentData()->formatVersion(), QStringLiteral("7"));
    EXPECT_EQ(exposureSlider()->grab().toImage(), sliderAtOne);
    shot("extension-reopened");
    // Nothing edited this time: Cancel does not ask.
    asked = 0;
    m_session->cancelButton()->click();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(m_session->outcome(), PHEditingHostSession::Outcome::Cancelled);
    EXPECT_EQ(toneOf(storedModel(id))->exposure(), 1.0) << "cancel stores nothing";

    // Once more: crop is not among the column's panels until the user adds it from the menu.
    ASSERT_TRUE(open(id));
    EXPECT_FALSE(exactlyNamed(QStringLiteral("CropUIController.width.field")));
    addCropFromTheMenu();
    QWidget* width = exactlyNamed(QStringLiteral("CropUIController.width.field"));
    ASSERT_TRUE(width && waitFor([width] { return width->isVisible(); }, 5000)) << "the crop panel shows its fields";
    typeInto(width, QStringLiteral("300"));
    shot("extension-crop");
    ASSERT_TRUE(finish());
    ASSERT_EQ(m_session->outcome(), PHEditingHostSession::Outcome::Saved) << qPrintable(m_session->problem());
    m_session.reset();

    // The third state holds both edits: the exposure kept, the crop added.
    const EditModelPtr third = storedModel(id);
    ASSERT_TRUE(toneOf(third));
    EXPECT_DOUBLE_EQ(toneOf(third)->exposure(), 1.0);
    const auto crop = adjustmentOf<CropAdjustment>(third);
    ASSERT_TRUE(crop);
    EXPECT_TRUE(crop->applied());
    EXPECT_EQ(crop->cropRect().size.width, 300);
    const QImage cropped(storedPath(id, PHAssetResourceTypeFullSizePhoto));
    EXPECT_EQ(cropped.size(), QSize(300, int(crop->cropRect().size.height)));
    EXPECT_NEAR(qGray(cropped.pixel(cropped.width() / 2, cropped.height() / 2)), expected, 3.0);
}

// The extension shows its own toolbar: its revert button follows the edit and takes it back,
// and its Export button stays hidden (Photos saves through Done).
TEST_F(HostSession, TheExtensionsToolbarRevertsTheEditAndKeepsExportHidden)
{
    const QString id = greyPhotoInLibrary(QStringLiteral("toolbar"), 110);
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(open(id));
    const QImage fresh = exposureSlider()->grab().toImage();
    const struct {
        const char* name;
        bool visible;
    } bars[] = {{"toolbar.extension", true}, {"toolbar.app", false}, {"toolbar.plugin", false},
                {"toolbar.extension.export", false}, {"toolbar.extension.revert", true}};
    for (const auto& bar : bars) {
        SCOPED_TRACE(bar.name);
        QWidget* w = exactlyNamed(QString::fromLatin1(bar.name));
        ASSERT_TRUE(w);
        EXPECT_EQ(w->isVisible(), bar.visible);
    }
    // Its look tells whether it can be pressed: greyed while there is nothing to revert.
    QWidget* revert = exactlyNamed(QStringLiteral("toolbar.extension.revert"));
    const QImage nothingToRevert = revert->grab().toImage();
    typeExposure(QStringLiteral("1"));
    ASSERT_NE(exposureSlider()->grab().toImage(), fresh);
    EXPECT_NE(revert->grab().toImage(), nothingToRevert) << "an edit makes it pressable";
    shot("extension-toolbar-edited");

    clickButton(revert);
    EXPECT_TRUE(waitFor([&] { return exposureSlider()->grab().toImage() == fresh; }, 5000)) << "the knob back at 0";
    EXPECT_TRUE(waitFor([&] { return revert->grab().toImage() == nothingToRevert; }, 3000)) << "greyed again";
    // The revert is one step the user could undo, so Cancel still asks.
    int asked = 0;
    m_session->setCancelConfirmation([&asked] { return ++asked, true; });
    m_session->cancelButton()->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(m_session->outcome(), PHEditingHostSession::Outcome::Cancelled);
}

namespace {

// The columns of the histogram graph's middle row that stand out from its background.
QList<int> spikeColumns(QWidget* graph)
{
    const QImage pixels = graph->grab().toImage();
    QList<int> columns;
    if (pixels.isNull())
        return columns;
    const int y = pixels.height() * 3 / 4;
    const int background = qGray(pixels.pixel(2, y));
    for (int x = 0; x < pixels.width(); ++x)
        if (qGray(pixels.pixel(x, y)) > background + 40)
            columns << x;
    return columns;
}

} // namespace

// In the extension the image view tells the column about its renderer a moment after making it;
// the histogram draws from then on: one spike for a flat grey photo, moving up with the exposure.
TEST_F(HostSession, TheRenderersLateAnnouncementReachesTheHistogram)
{
    const QString id = greyPhotoInLibrary(QStringLiteral("histogram"), 90);
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(open(id));
    QWidget* graph = exactlyNamed(QStringLiteral("column.histogram"));
    ASSERT_TRUE(graph && graph->isVisible());
    ASSERT_TRUE(waitFor([graph] { return !spikeColumns(graph).isEmpty(); }, 10000)) << "the histogram never drew";
    const QList<int> flat = spikeColumns(graph);
    EXPECT_LE(flat.size(), graph->width() / 20) << "one narrow spike for one grey";
    typeExposure(QStringLiteral("1"));
    EXPECT_TRUE(waitFor([&] {
        const QList<int> now = spikeColumns(graph);
        return !now.isEmpty() && now.first() > flat.last();
    }, 10000)) << "the spike moves right with +1";
    shot("extension-histogram");
}

namespace {

// Stores an edit of another make on the asset: the data as given and a red rendition.
bool storeEdit(const QString& assetID, const QString& identifier, const QString& version, const QByteArray& data)
{
    const auto asset = PHAsset::fetchAssetsWithLocalIdentifiers({assetID}, nullptr)->firstObject();
    if (!asset)
        return false;
    auto output = std::make_shared<PHContentEditingOutput>(std::make_shared<PHContentEditingInput>());
    QImage red(96, 64, QImage::Format_RGB32);
    red.fill(qRgb(200, 30, 30));
    if (!red.save(output->renderedContentURL().toLocalFile(), "JPEG", 95))
        return false;
    output->setAdjustmentData(std::make_shared<PHAdjustmentData>(identifier, version, data));
    NSError error;
    return PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(
        [&] { PHAssetChangeRequest::changeRequestForAsset(asset)->setContentEditingOutput(output); }, &error);
}

// The alert of data from a newer version, as a sheet on the editor's window.
bool tooNewAlertShown(QWidget* view)
{
    for (QWidget* w : view->findChildren<QWidget*>())
        if (w->isWindow() && w->isVisible() && w->windowTitle().contains(QLatin1String("saved by a newer version")))
            return true;
    return false;
}

/// Notes when the alert of data from a newer version is first shown, on the given clock.
class TooNewAlertWatch : public QObject {
public:
    explicit TooNewAlertWatch(const QElapsedTimer& clock) : m_clock(clock) { qApp->installEventFilter(this); }
    qint64 shownAt = -1;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Show && shownAt < 0)
            if (auto* window = qobject_cast<QWidget*>(object);
                window && window->isWindow() && window->windowTitle().contains(QLatin1String("saved by a newer version")))
                shownAt = m_clock.elapsed();
        return false;
    }

private:
    const QElapsedTimer& m_clock;
};

} // namespace

// Which stored data the extension continues, and what it starts from otherwise.
TEST_F(HostSession, AcceptsItsOwnVersionsOneToSevenAndStartsFreshOnAnythingElse)
{
    const QString id = greyPhotoInLibrary(QStringLiteral("versions"), 120);
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(open(id, 200));
    const QImage freshSlider = exposureSlider()->grab().toImage();
    m_session.reset();

    auto model = std::make_shared<EditModel>(QUrl::fromLocalFile(storedPath(id, PHAssetResourceTypePhoto)));
    auto tone = std::make_shared<ToneAdjustment>();
    tone->setApplied(true);
    tone->setExposure(0.5);
    model->setAdjustments(QList<AdjustmentPtr>(model->adjustments()) << tone);
    const QByteArray archive = model->adjustmentData();
    ASSERT_FALSE(archive.isEmpty());

    const QString ours = QStringLiteral("com.orvane.lumora");
    const struct {
        QString identifier;
        const char* version;
        QByteArray data;
        bool accepted;
    } cases[] = {
        {ours, "1", archive, true},
        {ours, "1.9", archive, true},
        {ours, "7", archive, true},
        {ours, "7abc", QByteArray("bplist00 not an archive at all"), true}, // accepted, and starts afresh
        {ours, "0", archive, false},
        {ours, "0.9", archive, false},
        {ours, "8", archive, false},
        {QStringLiteral("org.example.other"), "7", archive, false},
        {QStringLiteral("com.apple.photo"), "1", archive, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        SCOPED_TRACE(qPrintable(c.identifier));
        ASSERT_TRUE(storeEdit(id, c.identifier, QString::fromUtf8(c.version), c.data));
        const QString rendition = storedPath(id, PHAssetResourceTypeFullSizePhoto);
        const TooNewAlertWatch alert(m_clock);
        ASSERT_TRUE(open(id, 200));
        const auto input = m_session->input();
        EXPECT_EQ(input->adjustmentData() != nullptr, c.accepted);
        EXPECT_EQ(input->fullSizeImageURL().toLocalFile(),
                  c.accepted ? storedPath(id, PHAssetResourceTypePhoto) : rendition)
            << "the original with the data, else the rendition";
        const bool continues = c.accepted && c.data == archive;
        EXPECT_EQ(exposureSlider()->grab().toImage() == freshSlider, !continues) << "the knob shows the edit it starts from";
        // The program's own data from a newer version: the user hears of it a second after
        // editing started, not at once. Timed from that start, not from the first render, which
        // under load may come after the second.
        ASSERT_GE(m_editingStartedAt, 0);
        if (!c.accepted && c.identifier == ours) {
            EXPECT_TRUE(waitFor([&] { return tooNewAlertShown(m_session->extensionView()); }));
            EXPECT_GE(alert.shownAt - m_editingStartedAt, 900) << "shown " << alert.shownAt - m_editingStartedAt
                                                                << " ms after editing started";
        } else {
            // Past the time it would have come.
            waitFor([&] { return m_clock.elapsed() > m_editingStartedAt + 1500; });
            QTest::qWait(200);
            EXPECT_EQ(alert.shownAt, -1);
            EXPECT_FALSE(tooNewAlertShown(m_session->extensionView()));
        }
        m_session.reset();
    }
}

// Adjustment data reaches the entry from outside: missing fields and odd texts are answers, not crashes.
TEST(ExtensionEntry, AdjustmentDataFromTheHostIsReadFieldByField)
{
    QLibrary module(QStringLiteral(LUMORA_EXTENSION_MODULE));
    ASSERT_TRUE(module.load()) << qPrintable(module.errorString());
    auto entry = reinterpret_cast<PHEditingExtensionEntryFunction>(module.resolve(PH_EDITING_EXTENSION_ENTRY_SYMBOL));
    ASSERT_TRUE(entry);
    const PHEditingExtensionInterface* table = entry();
    void* controller = table->createController();
    ASSERT_TRUE(controller);
    const char garbage[] = "\x01\x02 not an archive";
    const struct {
        const char* name;
        PHEditingAdjustmentData data;
        int accepted;
    } cases[] = {
        {"all fields missing", {nullptr, nullptr, nullptr, 0}, 0},
        {"no version", {"com.orvane.lumora", nullptr, garbage, sizeof garbage}, 0},
        {"no identifier", {nullptr, "7", garbage, sizeof garbage}, 0},
        {"empty identifier", {"", "7", garbage, sizeof garbage}, 0},
        {"bytes missing behind a length", {"com.orvane.lumora", "7", nullptr, 4096}, 1},
        {"version with text behind", {"com.orvane.lumora", "7abc", garbage, sizeof garbage}, 1},
        {"garbage behind the right identifier", {"com.orvane.lumora", "3", garbage, sizeof garbage}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(table->canHandleAdjustmentData(controller, &c.data), c.accepted);
    }
    EXPECT_EQ(table->canHandleAdjustmentData(controller, nullptr), 0);
    EXPECT_EQ(table->shouldShowCancelConfirmation(controller), 0) << "nothing edited";
    table->destroyController(controller);
}

// An original kept only in the cloud, with no network: the host reports it, the library stays.
TEST_F(HostSession, AnOriginalThatCannotBeDownloadedEndsAsAFailure)
{
    const QString library = PhotosTestLibrary::makeEmptyLibrary(QStringLiteral("offline"));
    PhotosTool::ImportOptions options;
    options.notDownloaded = true;
    NSError error;
    const QStringList ids = PhotosTool::importFiles(library, {writeGreyJPEG(m_folder.path(), 80)}, options, &error);
    ASSERT_EQ(ids.size(), 1) << qPrintable(error.localizedDescription());
    PhotosTestLibrary::useLibrary(library);
    const PHNetworkSimulation saved = PHPhotoLibrary::networkSimulation();
    PHNetworkSimulation offline = saved;
    offline.networkAvailable = false;
    PHPhotoLibrary::setNetworkSimulation(offline);

    m_session = std::make_unique<PHEditingHostSession>();
    ASSERT_TRUE(m_session->begin(QStringLiteral(LUMORA_EXTENSION_MODULE), ids[0]));
    EXPECT_TRUE(waitFor([this] { return m_session->outcome() != PHEditingHostSession::Outcome::Running; }));
    EXPECT_EQ(m_session->outcome(), PHEditingHostSession::Outcome::Failed);
    EXPECT_TRUE(m_session->problem().contains(QStringLiteral("no content-editing input"))) << qPrintable(m_session->problem());
    EXPECT_TRUE(storedPath(ids[0], PHAssetResourceTypeFullSizePhoto).isEmpty());
    PHPhotoLibrary::setNetworkSimulation(saved);
}

// Until its first render the extension shows nothing of its own over the host's window: the
// view and the column are transparent, and the host's placeholder photo shows through them.
TEST_F(HostSession, TheViewAndColumnStayTransparentUntilTheFirstRender)
{
    LUMORA_REQUIRE_FIXTURE(sony, "jpeg/sony-a6000.jpg");
    QString library;
    const QString id = libraryWithFile(QStringLiteral("transparent"), sony, &library);
    ASSERT_FALSE(id.isEmpty());
    m_session = std::make_unique<PHEditingHostSession>();
    ASSERT_TRUE(m_session->begin(QStringLiteral(LUMORA_EXTENSION_MODULE), id));
    ASSERT_TRUE(waitFor([this] { return m_session->extensionView() && m_session->extensionView()->isVisible(); }));
    QWidget* view = m_session->extensionView();
    // What the window shows there, the view and whatever is behind it.
    const auto at = [this, view](QPoint p) {
        const QImage pixel = m_session->window()->grab(QRect(view->mapTo(m_session->window(), p), QSize(1, 1))).toImage();
        return pixel.isNull() ? QColor() : QColor(pixel.pixel(0, 0));
    };
    const auto closeTo = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
               std::abs(a.blue() - b.blue()) <= 12;
    };
    // Above the photo, low in the photo, and in the column's histogram header between its title
    // and its box.
    const QPoint corner(8, 8), low(view->width() / 4, view->height() * 3 / 4), column(view->width() - 200, 26);
    const QImage backdrop = m_session->backdropPixels();
    ASSERT_FALSE(backdrop.isNull());
    const QColor host = m_session->window()->palette().color(QPalette::Window);
    EXPECT_NE(QColor(backdrop.pixel(low)), host) << "the host's placeholder photo is behind the view";
    for (const QPoint p : {corner, low, column})
        EXPECT_TRUE(closeTo(at(p), QColor(backdrop.pixel(p))))
            << p.x() << "," << p.y() << ": " << qPrintable(at(p).name()) << " over "
            << qPrintable(QColor(backdrop.pixel(p)).name());
    // The loading view sits in the middle of the image area, left of the column, meanwhile.
    QWidget* addAdjustment = exactlyNamed(QStringLiteral("column.addAdjustment"));
    ASSERT_TRUE(addAdjustment);
    const QPoint loading(addAdjustment->mapTo(view, QPoint()).x() / 2, view->height() / 2);
    const QColor loadingBox = at(loading);
    EXPECT_FALSE(closeTo(loadingBox, QColor(backdrop.pixel(loading)))) << "the loading view shows while the photo loads";
    shot("extension-before-first-render");

    // The viewer's own background, a dark neutral grey, covers the placeholder from then on.
    const auto viewerBackground = [](QColor c) { return c.red() == c.green() && c.green() == c.blue() && c.red() < 80; };
    ASSERT_TRUE(waitFor([&] { return viewerBackground(at(corner)); }, 120000)) << "the first render never came";
    EXPECT_TRUE(viewerBackground(at(column))) << qPrintable(at(column).name());
    EXPECT_FALSE(closeTo(at(loading), loadingBox)) << "the loading view went with the first render";
    shot("extension-after-first-render");
}
