/*
 * Checks how NSImage finds, scales, draws and tints pictures, and how buttons and image views
 * paint them. A fixture fills a temporary folder with bitmaps of known colours and opens it as a
 * bundle; tests then look names up in it, ask for a bitmap at some scale and read single pixels,
 * so the colour tells which source was used. Sizes are in points and bitmap widths in pixels, the
 * scale being the factor between them. A failed name lookup gives an empty image that can still be
 * called, whereas a failed file load gives null.
 */
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSImageView.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/graphics/CGContext.h"
#include "platform/graphics/CGImage.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The file suffix selects the format. A failed ASSERT returns from this helper alone: the failure
// is recorded, but the caller carries on.
void writeImage(const QString& path, int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(path));
}

QColor pixel(const CGImageRef& image, int x, int y)
{
    return CGImageCopyQImage(image).pixelColor(x, y);
}

/// A resources folder with a 1× and 2× pair (red and blue, so the chosen one shows), a
/// picture that only exists at 2×, and a file that is no picture.
class NSImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QDir dir(m_folder.path());
        writeImage(dir.filePath("dot.png"), 4, 3, Qt::red);
        writeImage(dir.filePath("dot@2x.png"), 8, 6, Qt::blue);
        writeImage(dir.filePath("retina@2x.png"), 10, 10, Qt::green);
        writeImage(dir.filePath("photo.jpg"), 6, 6, Qt::white);
        // Begins much like a PNG signature but holds no image data, so the file is found and then
        // fails to decode.
        QFile broken(dir.filePath("broken.png"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("\x89PNG not really");
        broken.close();
        m_bundle = NSBundle::bundleWithPath(m_folder.path());
        ASSERT_TRUE(m_bundle);
    }

    QTemporaryDir m_folder;
    std::shared_ptr<NSBundle> m_bundle;
};

} // namespace

TEST_F(NSImageTest, NamedImagesPickTheBitmapForTheScale)
{
    const NSImagePtr dot = NSImage::imageNamed("dot", m_bundle.get());
    ASSERT_TRUE(dot && dot->isValid());
    // The second lookup must return the same object, not an equal one: named images are cached.
    EXPECT_EQ(NSImage::imageNamed("dot", m_bundle.get()), dot);
    EXPECT_EQ(dot->name(), "dot");
    EXPECT_EQ(dot->size(), NSMakeSize(4, 3));
    EXPECT_EQ(dot->representations().size(), 2);
    // The choice falls on the smallest bitmap that covers the scale, or else the largest there is:
    // 1.5 takes the 2× one because the 1× one would have to be stretched, and 3 takes it for want
    // of a bigger one.
    const struct {
        double scale;
        std::size_t width;
        QColor color;
    } cases[] = { { 1, 4, Qt::red }, { 1.5, 8, Qt::blue }, { 2, 8, Qt::blue }, { 3, 8, Qt::blue } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        // Filled in by the call with the image's rectangle in points, which stays 4 by 3 whichever
        // bitmap is chosen.
        NSRect proposed;
        const CGImageRef bitmap = dot->CGImageForProposedRect(&proposed, c.scale);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(CGImageGetWidth(bitmap), c.width);
        EXPECT_EQ(pixel(bitmap, 0, 0), c.color);
        EXPECT_EQ(proposed, NSMakeRect(0, 0, 4, 3));
    }
    // Qt lays the 2× bitmap out in points.
    const QImage sharp = dot->qtImage(2);
    EXPECT_EQ(sharp.width(), 8);
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    EXPECT_EQ(dot->qtIcon().pixmap(QSize(4, 3), 2.0).toImage().pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(dot->qtIcon().pixmap(QSize(4, 3), 1.0).toImage().pixelColor(0, 0), QColor(Qt::red));

    // With no 1× file the size comes from the 2× one: 10 pixels / 2 = 5 points.
    const NSImagePtr retina = NSImage::imageNamed("retina", m_bundle.get());
    EXPECT_EQ(retina->size(), NSMakeSize(5, 5));
    EXPECT_EQ(NSImage::imageNamed("photo", m_bundle.get())->size(), NSMakeSize(6, 6));
    EXPECT_EQ(NSImage::imageNamed("dot.png", m_bundle.get())->size(), NSMakeSize(4, 3));

    // Drawing into a context at scale 2 takes the 2× bitmap.
    const CGContextRef context = CGBitmapContextCreate(nullptr, 8, 6, 8, 0,
        CGColorSpaceCreateWithName(kCGColorSpaceSRGB), kCGImageAlphaPremultipliedLast);
    // Makes the 4 by 3 point rectangle below cover the whole 8 by 6 pixel context.
    CGContextScaleCTM(context, 2, 2);
    dot->drawInRect(context, NSMakeRect(0, 0, 4, 3));
    EXPECT_EQ(pixel(CGBitmapContextCreateImage(context), 3, 3), QColor(Qt::blue));
}

TEST_F(NSImageTest, MissingOrBrokenImagesAreEmptyWithOneLogLine)
{
    QStringList lines;
    const NSLogHandler previous = setNSLogHandler([&lines](const QString& line) { lines << line; });
    // Three of these names log one line each and the empty one none; the two file loads after the
    // loop add one each, which makes the five lines counted at the end.
    for (const char* name : { "nothing", "broken", "", "../dot" }) {
        SCOPED_TRACE(name);
        const NSImagePtr image = NSImage::imageNamed(name, m_bundle.get());
        ASSERT_TRUE(image);
        EXPECT_FALSE(image->isValid());
        EXPECT_EQ(image->size(), NSMakeSize(0, 0));
        EXPECT_EQ(image->CGImageForProposedRect(), nullptr);
        EXPECT_TRUE(image->qtImage().isNull());
        EXPECT_TRUE(image->qtIcon().isNull());
        // An empty image has nothing to draw and must return without using the context, which is
        // null here.
        image->drawInRect(nullptr, NSMakeRect(0, 0, 1, 1));
        NSImage::imageNamed(name, m_bundle.get()); // asked again: no second line
    }
    EXPECT_EQ(NSImage::imageWithContentsOfFile(QDir(m_folder.path()).filePath("broken.png")), nullptr);
    EXPECT_EQ(NSImage::imageWithContentsOfFile(QDir(m_folder.path()).filePath("absent.png")), nullptr);
    setNSLogHandler(previous);
    // The empty name asks for no picture and says nothing.
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains("nothing"));
    EXPECT_TRUE(lines[1].contains("broken"));
    EXPECT_TRUE(lines[2].contains("../dot"));
}

TEST(NSImage, DrawnImagesAreYUpUnlessFlipped)
{
    // The handler fills the lower half of its rectangle in its own coordinates.
    const auto lowerHalf = [](const CGContextRef& context, NSRect rect) {
        CGContextSetRGBFillColor(context, 1, 0, 0, 1);
        CGContextFillRect(context, CGRectMake(0, 0, rect.size.width, rect.size.height / 2));
        return true;
    };
    for (const bool flipped : { false, true }) {
        SCOPED_TRACE(flipped);
        const NSImagePtr image = NSImage::imageWithSize(NSMakeSize(10, 8), flipped, lowerHalf);
        ASSERT_TRUE(image->isValid());
        const QImage drawn = image->qtImage(2);
        ASSERT_EQ(drawn.size(), QSize(20, 16));
        EXPECT_EQ(drawn.devicePixelRatio(), 2.0);
        // Rows run top to bottom: y up paints the bottom rows, flipped the top ones.
        const QColor top = drawn.pixelColor(10, 2);
        // Rows 2 and 13 of 16 lie well inside the upper and lower halves, clear of the edge at row
        // 8.
        const QColor bottom = drawn.pixelColor(10, 13);
        EXPECT_EQ((flipped ? top : bottom).red(), 255);
        EXPECT_EQ((flipped ? bottom : top).alpha(), 0);
        // Rendered once per scale.
        EXPECT_EQ(image->CGImageForProposedRect(nullptr, 2), image->CGImageForProposedRect(nullptr, 2));
        EXPECT_EQ(CGImageGetWidth(image->CGImageForProposedRect(nullptr, 1)), 10u);
    }
    // A copy shares the pictures and keeps its own size.
    const NSImagePtr original = NSImage::imageWithSize(NSMakeSize(10, 8), false, lowerHalf);
    const auto copy = std::dynamic_pointer_cast<NSImage>(original->copyObject());
    ASSERT_TRUE(copy);
    // Resizing the copy must leave the original at 10 by 8, while the copy's own bitmap comes out
    // 20 pixels wide.
    copy->setSize(NSMakeSize(20, 16));
    EXPECT_EQ(original->size(), NSMakeSize(10, 8));
    EXPECT_EQ(CGImageGetWidth(copy->CGImageForProposedRect()), 20u);

    // Wrapped bitmaps take their pixels as points unless told otherwise.
    const CGImageRef bitmap = original->CGImageForProposedRect(nullptr, 2);
    // `bitmap` is 20 by 16 pixels. An empty size takes these as points, while a size of 10 by 8
    // points makes it a 2× picture, so asking for scale 2 gives the full 20 pixels.
    EXPECT_EQ(NSImage::imageWithCGImage(bitmap, {})->size(), NSMakeSize(20, 16));
    EXPECT_EQ(NSImage::imageWithCGImage(bitmap, NSMakeSize(10, 8))->qtImage(2).width(), 20);
    EXPECT_FALSE(NSImage::imageWithCGImage(nullptr, NSMakeSize(10, 8))->isValid());
}

namespace {

void writeText(const QString& path, const char* text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is flushed and closed when `file` goes out of scope.
    file.write(text);
}

// A 10 × 6 point vector picture whose left half is painted in `paint`.
QByteArray halfFilled(const char* paint)
{
    return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"6\" viewBox=\"0 0 10 6\">"
                      "<rect x=\"0\" y=\"0\" width=\"5\" height=\"6\" fill=\"")
        + paint + "\"/></svg>";
}

} // namespace

TEST_F(NSImageTest, VectorPicturesRenderSharpAtEachScaleAndPaintInCurrentColourIsATemplate)
{
    const QDir dir(m_folder.path());
    // The four files cover the ways the template question can go: paint in currentColor, paint in
    // a fixed colour, text that does not parse, and a red bitmap whose name alone, ending in
    // Template, makes it one.
    writeText(dir.filePath("shape.svg"), halfFilled("currentColor").constData());
    writeText(dir.filePath("mark.svg"), halfFilled("#ff0000").constData());
    writeText(dir.filePath("garbage.svg"), "<svg this is not");
    writeImage(dir.filePath("dotTemplate.png"), 4, 4, Qt::red);

    const NSImagePtr shape = NSImage::imageNamed("shape", m_bundle.get());
    ASSERT_TRUE(shape->isValid());
    EXPECT_EQ(shape->size(), NSMakeSize(10, 6));
    EXPECT_TRUE(shape->isTemplate());
    // The shape has no scaled files, so matching pixel sizes at 1, 2 and 3 show that it is
    // rendered anew from the vector: 10 by 6 points become 30 by 18 pixels at scale 3.
    for (const double scale : { 1.0, 2.0, 3.0 }) {
        SCOPED_TRACE(scale);
        const QImage pixels = shape->qtImage(scale);
        ASSERT_EQ(pixels.size(), QSize(int(10 * scale), int(6 * scale)));
        EXPECT_EQ(pixels.devicePixelRatio(), scale);
        // A template's shape comes in black; the right half stays clear.
        EXPECT_EQ(pixels.pixelColor(1, 1), QColor(Qt::black));
        EXPECT_EQ(pixels.pixelColor(pixels.width() - 2, 1).alpha(), 0);
    }
    const QIcon icon = shape->qtIcon();
    EXPECT_EQ(icon.pixmap(QSize(10, 6), 2.0).toImage().size(), QSize(20, 12));

    const NSImagePtr mark = NSImage::imageNamed("mark", m_bundle.get());
    EXPECT_FALSE(mark->isTemplate());
    EXPECT_EQ(mark->qtImage(2).pixelColor(2, 2), QColor(Qt::red));
    EXPECT_TRUE(NSImage::imageNamed("dotTemplate", m_bundle.get())->isTemplate());
    EXPECT_FALSE(NSImage::imageNamed("dot", m_bundle.get())->isTemplate());
    const auto copy = std::dynamic_pointer_cast<NSImage>(shape->copyObject());
    EXPECT_TRUE(copy && copy->isTemplate());
    const NSImagePtr file = NSImage::imageWithContentsOfFile(dir.filePath("shape.svg"));
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->isTemplate());

    QStringList lines;
    // Installed just for the two garbage loads: the one by name and the one by path log a line
    // each.
    const NSLogHandler previous = setNSLogHandler([&lines](const QString& line) { lines << line; });
    EXPECT_FALSE(NSImage::imageNamed("garbage", m_bundle.get())->isValid());
    EXPECT_EQ(NSImage::imageWithContentsOfFile(dir.filePath("garbage.svg")), nullptr);
    setNSLogHandler(previous);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains("garbage")) << lines[0].toStdString();

    // Tinting keeps the shape's coverage and takes the colour's alpha too.
    const QImage tinted = NSImage::tintedBitmap(shape->qtImage(2), QColor(0, 128, 255, 128));
    EXPECT_EQ(tinted.devicePixelRatio(), 2.0);
    // Full coverage times the tint's alpha of 128 gives 128, while clear pixels stay clear. Blue
    // gets a tolerance for rounding.
    EXPECT_EQ(tinted.pixelColor(1, 1).alpha(), 128);
    EXPECT_NEAR(tinted.pixelColor(1, 1).blue(), 255, 2);
    EXPECT_EQ(tinted.pixelColor(18, 1).alpha(), 0);
    EXPECT_TRUE(NSImage::tintedBitmap(QImage(), Qt::red).isNull());
}

TEST_F(NSImageTest, ControlsDrawTemplatesInTheirOwnColourAndOtherPicturesAsTheyAre)
{
    const QDir dir(m_folder.path());
    writeText(dir.filePath("shape.svg"), halfFilled("currentColor").constData());
    writeText(dir.filePath("mark.svg"), halfFilled("#ff0000").constData());
    // Three distinct colours, none of them the red or black of the pictures, so the pixel read
    // back shows which one the control painted with.
    const QColor label(0, 200, 0), accent(200, 0, 200), onAccent(250, 250, 0);
    // The picture is 10 wide and centred, its painted half running from 5 left of the middle up to
    // the middle, so 3 to the left is well inside it. In the 44 wide button that is x = 19, within
    // 17 to 22.
    const auto drawn = [&](NSView* view) {
        QPalette palette = view->palette();
        palette.setColor(QPalette::ButtonText, label);
        palette.setColor(QPalette::WindowText, label);
        palette.setColor(QPalette::Highlight, accent);
        palette.setColor(QPalette::HighlightedText, onAccent);
        view->setPalette(palette);
        // The left half of the picture, centred in the control.
        return view->grab().toImage().pixelColor(view->width() / 2 - 3, view->height() / 2);
    };
    // An on/off button, as the toolbar's toggles are: the accent colour while on, and the colour
    // drawn on the accent where its bezel is washed with it.
    const struct {
        const char* name;
        NSButtonType type;
        bool on;
        bool bordered;
        QColor expected;
    } cases[] = {
        { "shape", NSButtonTypeMomentaryPushIn, false, false, label },
        { "shape", NSButtonTypeOnOff, false, false, label },
        { "shape", NSButtonTypeOnOff, true, false, accent },
        { "shape", NSButtonTypeOnOff, true, true, onAccent },
        { "mark", NSButtonTypeOnOff, true, false, Qt::red },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " type " << c.type << " on " << c.on << " bordered " << c.bordered);
        NSButton button(NSMakeRect(0, 0, 44, 30));
        // A title would compete with the picture for the centre, where the pixel is read.
        button.setTitle(QString());
        button.setBordered(c.bordered);
        button.setButtonType(c.type);
        button.setImage(NSImage::imageNamed(c.name, m_bundle.get()));
        button.setState(c.on ? NSControlStateValueOn : NSControlStateValueOff);
        EXPECT_EQ(drawn(&button), c.expected);
    }
    NSImageView view(NSMakeRect(0, 0, 20, 12));
    view.setImage(NSImage::imageNamed("shape", m_bundle.get()));
    // Unscaled, the picture keeps its 10 points in the 20 wide view and covers x 5 to 15, its
    // painted half including the sampled x = 7.
    view.setImageScaling(NSImageScaleNone);
    EXPECT_EQ(drawn(&view), label);
}
