/*
 * Exercises free functions and small classes from the foundation headers: digests and string
 * reversal, containers that skip missing values, compression, image tinting, view frames, panel
 * placement, responder chain dumps and restorable constraints. Each test builds its own inputs and
 * compares results with fixed values. Some touch process-wide state, namely the NSLog handler and
 * the application's key and main windows, and put it back before their locals go out of scope.
 */
#include "LumoraExtension/foundation/NSViewConvenience.h"
#include "LumoraExtension/foundation/OVExtension.h"
#include "LumoraExtension/foundation/OVLayoutConstraint.h"
#include "LumoraExtension/foundation/WindowPositioning.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSView.h"

#include "platform/foundation/NSLog.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTimer>
#include <QWidget>

TEST(Categories, MD5StringIsThirtyTwoUpperCaseDigits)
{
    // A null string is digested as zero bytes, which has this well-known MD5 value, rather than
    // giving an empty result.
    EXPECT_EQ(MD5String(QString()), QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
    EXPECT_EQ(MD5String(QStringLiteral("abc")), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
    const QString digest = MD5String(QStringLiteral("Sony ILCE-6000 2014:09:12 14:33:05"));
    EXPECT_EQ(digest.size(), 32);
    EXPECT_EQ(digest, digest.toUpper());
}

TEST(Categories, ReversedKeepsCombiningMarksOnTheirLetter)
{
    // "e" + combining acute, then "x": the accent stays on the e.
    EXPECT_EQ(reversed(QStringLiteral("e\u0301x")), QStringLiteral("xe\u0301"));
    EXPECT_EQ(reversed(QStringLiteral("abc")), QStringLiteral("cba"));
    EXPECT_EQ(reversed(QString()), QString());
}

TEST(Categories, SafeCollectionsIgnoreMissingValues)
{
    // A null QVariant counts as missing, so the result is an empty optional that callers must test
    // before dereferencing.
    EXPECT_FALSE(safeDictionaryWithObject(QVariant(), QStringLiteral("k")).has_value());
    EXPECT_EQ(safeDictionaryWithObject(1, QStringLiteral("k"))->value(QStringLiteral("k")).toInt(), 1);
    QVariantMap map;
    safeSetObject(map, QVariant(), QStringLiteral("k"));
    EXPECT_TRUE(map.isEmpty());
    QVariantList list;
    safeAddObject(list, QVariant());
    safeAddObject(list, 2);
    EXPECT_EQ(list, QVariantList{2});
    QList<int> numbers{1, 2, 3};
    reverse(numbers);
    EXPECT_EQ(numbers, (QList<int>{3, 2, 1}));
}

TEST(Categories, CompressionRoundTripAndFailure)
{
    QByteArray cube(256 * 1024, '\0');
    // Each value fills 16 bytes and the sequence repeats after 251 values: bytes 0 to 15 are 0,
    // byte 16 is 1, and byte 4016 is 0 again. Such runs pack well, yet a shifted or lost block
    // would still show in the comparison.
    for (qsizetype i = 0; i < cube.size(); ++i)
        cube[i] = char((i / 16) % 251);
    const QByteArray packed = ov_compressedDataUsingAlgorithm(cube, COMPRESSION_LZFSE);
    ASSERT_FALSE(packed.isNull());
    EXPECT_LT(packed.size(), cube.size() / 4);
    EXPECT_EQ(ov_decompressedDataUsingAlgorithm(packed, COMPRESSION_LZFSE), cube);

    QStringList log;
    setNSLogHandler([&](const QString& line) { log << line; });
    EXPECT_TRUE(ov_decompressedDataUsingAlgorithm(QByteArray("not lzfse at all"), COMPRESSION_LZFSE).isNull());
    // The data unpacks to 262,144 bytes, so a limit of 1000 has to give a null array, not the
    // first 1000 bytes.
    EXPECT_TRUE(ov_decompressedDataUsingAlgorithm(packed, COMPRESSION_LZFSE, nullptr, 1000).isNull());
    // The handler holds a reference to the local list, so it must be removed before the list is
    // destroyed.
    setNSLogHandler({});
    EXPECT_EQ(log, (QStringList{QStringLiteral("failure"), QStringLiteral("failure")}));
}

TEST(Categories, TintKeepsTransparency)
{
    QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels; without the fill the alpha check on (0, 0) would read
    // garbage.
    image.fill(Qt::transparent);
    image.setPixelColor(1, 1, QColor(10, 20, 30, 255));
    const QImage tinted = imageTintedWithColor(image, QColor(255, 0, 0));
    // The old colour (10, 20, 30) leaves no trace: the tint supplies the colour and the source
    // only the alpha.
    EXPECT_EQ(tinted.pixelColor(1, 1), QColor(255, 0, 0));
    EXPECT_EQ(tinted.pixelColor(0, 0).alpha(), 0);
}

TEST(Categories, ViewFrameSetters)
{
    NSView parent(NSMakeRect(0, 0, 100, 100));
    auto* view = new NSView(NSMakeRect(10, 20, 30, 40));
    parent.addSubview(view);
    // Each setter changes one value and keeps the other three: (10, 20, 30, 40) becomes (10, 20,
    // 50, 40), then (10, 5, 50, 40).
    setWidth(view, 50);
    setY(view, 5);
    EXPECT_EQ(view->frame(), NSMakeRect(10, 5, 50, 40));
    // y up: 5 above the superview's bottom edge.
    EXPECT_EQ(view->geometry(), QRect(10, 100 - 5 - 40, 50, 40));
    EXPECT_TRUE(frameDesc(view).startsWith(QStringLiteral("(NSView*) 0x")));
    EXPECT_TRUE(frameDesc(view).contains(QStringLiteral("frame = (10.000, 5.000) x (50.000, 40.000)")));
    EXPECT_TRUE(frameDescSuperviews(view).contains(QStringLiteral("superview = (NSView*) 0x")));
    setX(nullptr, 1); // no view: nothing happens
}

TEST(Categories, PanelPositionsFollowTheWindowInYUpFrames)
{
    NSWindow window(NSMakeRect(0, 0, 600, 400));
    window.setFrame(NSMakeRect(100, 200, 600, 400));
    NSPanel panel(NSMakeRect(0, 0, 200, 100));
    positionPanelAtBottomCenter(&panel, &window);
    // The expected origin is (150, 240): 150 points left of the exactly centred x of 300, and 40
    // above the window's bottom edge at 200.
    EXPECT_EQ(panel.frame().origin, (NSPoint{100 + 200 - 150, 200 + 40}));
    EXPECT_TRUE(panel.isKeyWindow());
    panel.orderOut(nullptr);

    // A window whose top is below y = 100 leaves the panel where it was.
    window.setFrame(NSMakeRect(100, -350, 600, 400));
    panel.setFrameOrigin({7, 9});
    // The modal call blocks until it is stopped, so the stop is queued beforehand and fires once
    // the modal loop handles events.
    QTimer::singleShot(0, [] { NSApp->stopModalWithCode(NSModalResponseOK); });
    EXPECT_EQ(positionAndRunModalPanel(&panel, &window), NSModalResponseOK);
    EXPECT_EQ(panel.frame().origin, (NSPoint{7, 9}));
    window.setFrame(NSMakeRect(100.6, 200, 600, 400));
    QTimer::singleShot(0, [] { NSApp->stopModalWithCode(NSModalResponseCancel); });
    EXPECT_EQ(positionAndRunModalPanel(&panel, &window), NSModalResponseCancel);
    // The centred x is 100.6 + (600 - 200) / 2 = 300.6; expecting 300 means the fraction is
    // dropped, not rounded up to 301.
    EXPECT_EQ(panel.frame().origin.x, 300);                // whole points
    EXPECT_EQ(panel.frame().origin.y + 100, 200 + 400 - 100); // top 100 below the window's
    // Window and panel are locals about to be destroyed, so the application must not go on naming
    // either one.
    NSApp->setKeyWindow(nullptr);
    NSApp->setMainWindow(nullptr);
}

TEST(Categories, ResponderChainDumpAndRestorableConstraints)
{
    NSWindow window;
    QStringList log;
    setNSLogHandler([&](const QString& line) { log << line; });
    dumpResponderChain(window.contentView());
    setNSLogHandler({});
    ASSERT_EQ(log.size(), 2); // the window is its own first responder, then the empty line
    EXPECT_TRUE(log.first().startsWith(QStringLiteral("responder = <NSWindow: 0x")));
    EXPECT_TRUE(log.last().isEmpty());

    double applied = -1;
    auto constraint = std::make_shared<OVLayoutConstraint>(120, [&](double v) { applied = v; });
    // This runs while the constant is still 120, the value that revertToDefault has to bring back
    // after the change to 40.
    constraint->awakeFromNib();
    constraint->setConstant(40);
    EXPECT_EQ(applied, 40);
    constraint->revertToDefault();
    EXPECT_EQ(constraint->constant(), 120);
    EXPECT_EQ(applied, 120);
}
