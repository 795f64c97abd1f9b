// The one-up viewer as a person steps through a folder with the arrow keys: each step shows
// the right picture, fast repeats never bring back an older one, and folders, missing files
// and files that are no image say so.
#include "ViewerTestSupport.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/library/PHURLAsset.h"
#include "LumoraExtension/library/ThumbnailCache.h"
#include "LumoraExtension/workspace/AssetView.h"
#include "LumoraExtension/workspace/WorkspaceImages.h"
#include "app/workspace/AssetScrollContainerView.h"
#include "app/workspace/AssetScrollView.h"
#include "app/workspace/AssetScrollViewController.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSTextField.h"
#include "tests/support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumora::viewer_test;

namespace {

class ViewerBrowsing : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "the viewer is checked on X11 (run under xvfb-run)";
        m_folder = QDir(lumora::test::testHome()).filePath(QStringLiteral("Stepping Photos"));
        QDir().mkpath(m_folder);
        for (int i = 1; i <= 100; ++i)
            ASSERT_TRUE(writeNumberedJPEG(path(QStringLiteral("IMG_%1.jpg").arg(i, 3, 10, QLatin1Char('0'))), i));
        QDir().mkpath(path(QStringLiteral("Sub folder")));
        ASSERT_TRUE(writeNumberedJPEG(path(QStringLiteral("deleted.jpg")), 5));
        write(QStringLiteral("corrupt.jpg"), QByteArray(4096, '\x5a'));
        write(QStringLiteral("zero.jpg"), QByteArray());
        QFile whole(path(QStringLiteral("IMG_050.jpg")));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        write(QStringLiteral("truncated.jpg"), whole.read(3000));
        ASSERT_TRUE(writeNumberedJPEG(path(QString::fromUtf8("name #?% \xc3\xbc\xe5\x86\x99.jpg")), 77));
        const QString sony = lumora::test::fixturePath(QStringLiteral("jpeg/sony-a6000.jpg"));
        if (!sony.isEmpty())
            QFile::copy(sony, path(QStringLiteral("sony.jpg")));

        m_window = std::make_unique<ViewerWindow>();
        for (int i = 1; i <= 100; ++i)
            add(QStringLiteral("IMG_%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        for (const char* name : {"Sub folder", "deleted.jpg", "corrupt.jpg", "zero.jpg", "truncated.jpg"})
            add(QString::fromLatin1(name));
        add(QString::fromUtf8("name #?% \xc3\xbc\xe5\x86\x99.jpg"));
        if (!sony.isEmpty())
            add(QStringLiteral("sony.jpg"));
        // Gone after the grid listed it.
        QFile::remove(path(QStringLiteral("deleted.jpg")));
    }

    QString path(const QString& name) const { return QDir(m_folder).filePath(name); }
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void add(const QString& name) { grid().assets << PHURLAsset::assetWithURL(QUrl::fromLocalFile(path(name))); }
    GridDouble& grid() const { return *m_window->grid; }
    ViewerEditViewController& viewer() const { return *m_window->viewer; }
    void right() { QTest::keyClick(m_window->window.get(), Qt::Key_Right); }
    void left() { QTest::keyClick(m_window->window.get(), Qt::Key_Left); }
    bool messageShows(const QString& text) const
    {
        return !viewer().iconTextMessageView()->isHidden() && viewer().textMessageView()->stringValue() == text;
    }
    bool unsupportedToldFor(const QString& name) const
    {
        for (const auto& asset : grid().unsupported)
            if (asset->localIdentifier() == PHURLAsset::localIdentifierForURL(QUrl::fromLocalFile(path(name))))
                return true;
        return false;
    }

    QString m_folder;
    std::unique_ptr<ViewerWindow> m_window;
};

} // namespace

TEST_F(ViewerBrowsing, ArrowKeysStepThroughTheFolderShowingEachFileAsItIs)
{
    grid().select(0);
    ASSERT_TRUE(waitFor([this] { return shownNumber(viewer()) == 1; })) << shownNumber(viewer());
    saveScreenshot(m_window->window.get(), QStringLiteral("viewer-numbered.png"));
    for (int i = 2; i <= 100; ++i) {
        right();
        ASSERT_TRUE(waitFor([this, i] { return shownNumber(viewer()) == i; })) << "step to " << i << " shows "
                                                                               << shownNumber(viewer());
        EXPECT_TRUE(viewer().iconTextMessageView()->isHidden());
        EXPECT_TRUE(viewer().canEditSelectedAsset());
    }

    right(); // the subfolder: its icon and name, nothing to edit
    ASSERT_TRUE(waitFor([this] { return messageShows(QStringLiteral("Sub folder")); }));
    EXPECT_EQ(viewer().iconImageMessageView()->image(), workspaceImageNamed(QStringLiteral("largeOpenFolder")));
    EXPECT_FALSE(viewer().canEditSelectedAsset());
    EXPECT_EQ(shownNumber(viewer()), -1);

    right(); // listed, then deleted
    ASSERT_TRUE(waitFor([this] { return messageShows(localizedString(QStringLiteral("unable to access file text"))); }));
    EXPECT_TRUE(unsupportedToldFor(QStringLiteral("deleted.jpg")));
    EXPECT_EQ(viewer().iconImageMessageView()->image(), workspaceImageNamed(QStringLiteral("unsupportedImage")));

    for (const char* name : {"corrupt.jpg", "zero.jpg"}) {
        SCOPED_TRACE(name);
        right();
        ASSERT_TRUE(waitFor([this, name] { return unsupportedToldFor(QString::fromLatin1(name)); }));
        EXPECT_TRUE(messageShows(localizedString(QStringLiteral("Unsupported image text"))));
        EXPECT_EQ(shownNumber(viewer()), -1) << "the last good picture must not linger";
    }

    right(); // a truncated JPEG shows what decodes, or says it cannot; either way no crash
    ASSERT_TRUE(waitFor([this] {
        return unsupportedToldFor(QStringLiteral("truncated.jpg")) || (viewer().mainImageView()->assetView()
                                                                        && viewer().mainImageView()->assetView()->asset()
                                                                        && viewer().mainImageView()->assetView()->asset()->isEqual(grid().assets.at(grid().index).get()));
    }));

    right(); // spaces, "#?%" and non-ASCII in the name
    ASSERT_TRUE(waitFor([this] { return shownNumber(viewer()) == 77; }));
    EXPECT_TRUE(viewer().iconTextMessageView()->isHidden());

    if (grid().index + 1 < grid().assets.size()) {
        right(); // the camera JPEG, 6000 × 4000, decoded for the window
        ASSERT_TRUE(waitFor([this] {
            AssetView* view = viewer().mainImageView()->assetView();
            return view && view->asset() && view->asset()->isEqual(grid().assets.last().get()) && view->image()
                   && view->image()->size().width > 1024;
        }));
        const CGSize size = viewer().mainImageView()->assetView()->image()->size();
        EXPECT_NEAR(size.width / size.height, 1.5, 0.01);
        EXPECT_TRUE(grid().unsupported.size() == 3 || grid().unsupported.size() == 4);
        saveScreenshot(m_window->window.get(), QStringLiteral("viewer-sony.png"));
        left();
        ASSERT_TRUE(waitFor([this] { return shownNumber(viewer()) == 77; }));
    }
    for (int i = 0; i < 6; ++i)
        left();
    ASSERT_TRUE(waitFor([this] { return shownNumber(viewer()) == 99 || shownNumber(viewer()) == 100; }));
}

TEST_F(ViewerBrowsing, FastRepeatsNeverBringBackAnOlderPicture)
{
    grid().select(0);
    ASSERT_TRUE(waitFor([this] { return shownNumber(viewer()) == 1; }));
    for (int i = 0; i < 30; ++i)
        right();
    ASSERT_EQ(grid().index, 30);
    QList<int> seen;
    ASSERT_TRUE(waitFor([this, &seen] {
        const int n = shownNumber(viewer());
        if (n > 0 && (seen.isEmpty() || seen.last() != n))
            seen << n;
        return n == 31;
    }));
    // Keep looking a while after the last picture arrived: nothing older may replace it.
    waitFor([this, &seen] {
        const int n = shownNumber(viewer());
        if (n > 0 && seen.last() != n)
            seen << n;
        return false;
    }, 1.5);
    EXPECT_EQ(seen.last(), 31);
    for (qsizetype i = 1; i < seen.size(); ++i)
        EXPECT_GT(seen.at(i), seen.at(i - 1)) << "an older picture came back";
}

TEST_F(ViewerBrowsing, ThePictureDecodedAheadShowsAtOnceAndTheSameAsWithout)
{
    grid().select(0);
    ASSERT_TRUE(waitFor([this] { return shownNumber(viewer()) == 1; }));
    ThumbnailCache& cache = ThumbnailCache::sharedThumbnailCache();
    const QString nextKey = ThumbnailCache::thumbnailCacheKeyForAsset(grid().assets.at(1), 10000);
    viewer().prefetchAsset(grid().assets.at(1));
    ASSERT_TRUE(waitFor([&] { return cache.objectForKey(nextKey) != nullptr; }));
    right();
    EXPECT_EQ(shownNumber(viewer()), 2) << "shown within the key press, before any queue ran";
}
