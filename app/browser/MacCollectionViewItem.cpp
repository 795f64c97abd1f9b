#include "app/browser/MacCollectionViewItem.h"

#include "app/browser/GridSupport.h"
#include "app/browser/MacCollectionView.h"
#include "app/browser/MacPHCollectionViewItem.h"
#include "platform/graphics/CGImageForDisplay.h"
#include "LumoraExtension/foundation/Geometry.h"
#include "LumoraExtension/foundation/NSCGImage.h"
#include "LumoraExtension/shell/ThemeManager.h"
#include "LumoraExtension/workspace/ImageView.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSTextField.h"
#include "platform/display/CAAnimation.h"
#include "platform/display/CAShapeLayer.h"
#include "platform/graphics/CGPath.h"
#include "platform/graphics/NSColor.h"

#include <QFontMetricsF>
#include <QImage>
#include <QRect>
#include <QTransform>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <system_error>
#include <utility>
#include <vector>

#include <cerrno>
#include <semaphore.h>

const QString MacCollectionViewItem::kIdentifier = QStringLiteral("MacCollectionViewItem");
const QString MacPHCollectionViewItem::kIdentifier = QStringLiteral("MacPHCollectionViewItem");

namespace {

NSRect toNS(const CGRect& r) { return {{r.origin.x, r.origin.y}, {r.size.width, r.size.height}}; }
CGRect toCG(const NSRect& r) { return {{r.origin.x, r.origin.y}, {r.size.width, r.size.height}}; }

bool hasImage(const ImageView* view) { return view && view->image() && view->image()->cgImage(); }

void setShown(NSView* view, bool shown)
{
    if (view && view->isHidden() == shown)
        view->setHidden(!shown);
}

// Sizes of the badge views in the cell's interface file.
constexpr double kBadge = 16;
constexpr double kFileTypeBadgeWidth = 30;
constexpr double kTagDot = 12;

// Where an aspect-fit layer puts contents of `size` inside `bounds`, computed as the layer
// computes it, so that both agree to the last bit.
QRectF aspectFit(const QRectF& bounds, QSizeF size)
{
    if (size.isEmpty())
        return bounds;
    const double sx = bounds.width() / size.width();
    const double sy = bounds.height() / size.height();
    size *= std::min(sx, sy);
    const double x = bounds.x() + (bounds.width() - size.width()) / 2;
    const double y = bounds.y() + (bounds.height() - size.height()) / 2;
    return QRectF(QPointF(x, y), size);
}

/// Whether every pixel of a 32-bit image with alpha is opaque; it stops at the first row with
/// one that is not.
bool allOpaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QRgb all = 0xff000000u;
        for (int x = 0; x < image.width(); ++x)
            all &= row[x];
        if ((all & 0xff000000u) != 0xff000000u)
            return false;
    }
    return true;
}

/// The picture an image layer paints for `source` at `pixels`, made the way the layer makes
/// it (in the display's colour space, premultiplied first, then one smooth scale), in rows without padding so the layer
/// paints it without copying; nullptr for the formats it would paint otherwise. Any thread.
CGImageRef makePreparedImage(const CGImageRef& source, const QSize& pixels)
{
    QImage image = CGImageCopyQImageForDisplay(source);
    if (image.format() == QImage::Format_ARGB32) {
        // Premultiplying an opaque pixel leaves it as it is: most thumbnails are opaque, and
        // read as premultiplied in place they spare a converted copy per picture.
        if (allOpaque(image))
            image = QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                           QImage::Format_ARGB32_Premultiplied, [](void* owner) { delete static_cast<QImage*>(owner); },
                           new QImage(image));
        else
            image = std::as_const(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (image.isNull())
        return nullptr;
    if (image.size() != pixels)
        image = image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    CGBitmapInfo info = kCGBitmapByteOrder32Little;
    if (image.format() == QImage::Format_ARGB32_Premultiplied)
        info |= kCGImageAlphaPremultipliedFirst;
    else if (image.format() == QImage::Format_RGB32)
        info |= kCGImageAlphaNoneSkipFirst;
    else
        return nullptr;
    if (image.size() != pixels)
        return nullptr;
    const std::size_t width = std::size_t(image.width()), height = std::size_t(image.height());
    const std::size_t row = width * 4;
    if (std::size_t(image.bytesPerLine()) == row) {
        // The scaled image's own rows, kept alive by the picture.
        const uchar* bytes = image.constBits();
        CGDataProviderRef provider = CGDataProviderCreateWithBytes(bytes, row * height, [kept = std::move(image)] {});
        return CGImageCreate(width, height, 8, 32, row, CGColorSpaceCreateDeviceRGB(), info, provider);
    }
    QByteArray data(qsizetype(row * height), Qt::Uninitialized);
    for (int y = 0; y < int(height); ++y)
        std::memcpy(data.data() + qsizetype(row) * y, image.constScanLine(y), row);
    return CGImageCreateWithData(width, height, 8, 32, row, CGColorSpaceCreateDeviceRGB(), info, data);
}

/// A picture by the thumbnail it is made of and its size.
struct PictureKey {
    const void* source;
    int width, height;
    bool operator==(const PictureKey&) const = default;
};
struct PictureKeyHash {
    std::size_t operator()(const PictureKey& key) const noexcept
    {
        const std::size_t size = (std::size_t(std::uint32_t(key.width)) << 32) | std::uint32_t(key.height);
        return std::hash<const void*>()(key.source) ^ (std::hash<std::size_t>()(size) * 0x9e3779b97f4a7c15ULL);
    }
};

/// Pictures made for image layers by thumbnail and size, the least recently used going first
/// past a budget: scrolling back shows the same thumbnails at the same size. Main thread.
class PreparedImages {
public:
    static PreparedImages& shared()
    {
        static PreparedImages images;
        return images;
    }

    CGImageRef find(const CGImageRef& source, const QSize& size)
    {
        const auto it = m_index.find(Key{source.get(), size.width(), size.height()});
        if (it == m_index.end())
            return nullptr;
        // Another image at a freed one's address is not that image.
        if (it->second->source.lock() != source) {
            forget(it->second);
            return nullptr;
        }
        m_entries.splice(m_entries.end(), m_entries, it->second);
        return it->second->made;
    }

    /// `madeHere`: by the main thread, whose memory it is.
    void insert(const CGImageRef& source, const QSize& size, const CGImageRef& made, bool madeHere)
    {
        const Key key{source.get(), size.width(), size.height()};
        if (const auto it = m_index.find(key); it != m_index.end())
            forget(it->second);
        const std::size_t bytes = std::size_t(size.width()) * std::size_t(size.height()) * 4;
        m_entries.push_back({key, source, made, bytes, madeHere});
        m_index[key] = std::prev(m_entries.end());
        m_bytes += bytes;
        while (m_bytes > kBudget && m_entries.size() > 1)
            forget(m_entries.begin());
    }

    /// The pictures pushed out since the last call that the workers made, for them to
    /// release: a screen of them freed on the main thread was a good part of its frame.
    std::vector<CGImageRef> takeForgotten() { return std::exchange(m_forgotten, {}); }
    /// Those the main thread made, for it to release: a worker freeing them takes the main
    /// thread's allocator lock, and the main thread then waits for it.
    std::vector<CGImageRef> takeForgottenMadeHere() { return std::exchange(m_forgottenHere, {}); }

private:
    static constexpr std::size_t kBudget = std::size_t(32) << 20;
    using Key = PictureKey;
    using KeyHash = PictureKeyHash;
    struct Entry {
        Key key;
        std::weak_ptr<const CGImage> source;
        CGImageRef made;
        std::size_t bytes;
        bool madeHere;
    };
    void forget(std::list<Entry>::iterator entry)
    {
        m_bytes -= entry->bytes;
        m_index.erase(entry->key);
        (entry->madeHere ? m_forgottenHere : m_forgotten).push_back(std::move(entry->made));
        m_entries.erase(entry);
    }

    std::list<Entry> m_entries;
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> m_index;
    std::size_t m_bytes = 0;
    std::vector<CGImageRef> m_forgotten, m_forgottenHere;
};

} // namespace

void MacCollectionViewItem::setBadgeImage(ImageView* badge, const std::shared_ptr<NSCGImage>& image)
{
    // Most badges stay empty from one cell to the next; making a new empty layer for them
    // was most of a reused cell's cost.
    if (!badge || (!image && !badge->image()))
        return;
    badge->setImage(image);
}

MacCollectionViewItem* MacCollectionViewItem::makeItem()
{
    auto* item = new MacCollectionViewItem;
    item->buildViews();
    return item;
}

MacPHCollectionViewItem* MacPHCollectionViewItem::makeItem()
{
    auto* item = new MacPHCollectionViewItem;
    item->buildViews();
    return item;
}

MacCollectionViewItem::MacCollectionViewItem() = default;

MacCollectionViewItem::~MacCollectionViewItem() = default;

void MacCollectionViewItem::buildViews()
{
    auto* root = new NSView(NSMakeRect(0, 0, 188, 176));
    m_cgImageView = new ImageView(NSMakeRect(4, 30, 180, 140));
    root->addSubview(m_cgImageView);
    auto* label = NSTextField::labelWithString(QString());
    label->setAlignment(NSTextAlignmentCenter);
    label->setFrame(NSMakeRect(4, 4, 180, 20));
    root->addSubview(label);
    setTextField(label);

    auto badge = [root](double width, ImageView** inner) {
        auto* superview = new NSView(NSMakeRect(0, 0, width, kBadge));
        *inner = new ImageView(NSMakeRect(0, 0, width, kBadge));
        superview->addSubview(*inner);
        root->addSubview(superview);
        return superview;
    };
    m_fileTypeBadgeViewSuperview = badge(kFileTypeBadgeWidth, &m_fileTypeBadgeView);
    m_adjustedBadgeViewSuperview = badge(kBadge, &m_adjustedBadgeView);
    m_flagBadgeViewSuperview = badge(kBadge, &m_flagBadgeView);
    m_favoriteBadgeViewSuperview = badge(kBadge, &m_favoriteBadgeView);
    m_spinnerSuperview = badge(kBadge, &m_spinner);

    m_ratingBadgeViewSuperview = new NSView(NSMakeRect(0, 0, 40, kBadge));
    m_ratingBadgeLabel = NSTextField::labelWithString(QString());
    m_ratingBadgeLabel->setFrame(NSMakeRect(0, 0, 40, kBadge));
    m_ratingBadgeViewSuperview->addSubview(m_ratingBadgeLabel);
    root->addSubview(m_ratingBadgeViewSuperview);

    m_tagBadgeViewSuperview = new NSView(NSMakeRect(0, 0, 4 * kTagDot, kTagDot));
    for (int i = 0; i < 4; ++i) {
        m_tagBadgeViews[i] = new ImageView(NSMakeRect(i * kTagDot, 0, kTagDot, kTagDot));
        m_tagBadgeViewSuperview->addSubview(m_tagBadgeViews[i]);
    }
    root->addSubview(m_tagBadgeViewSuperview);

    setView(root);
    awakeFromNib();
    viewDidLoad();
}

ImageView* MacCollectionViewItem::tagBadgeView(int number) const
{
    return number >= 1 && number <= 4 ? m_tagBadgeViews[number - 1] : nullptr;
}

void MacCollectionViewItem::awakeFromNib()
{
    cleanupViews();
    NSCollectionViewItem::awakeFromNib();
}

void MacCollectionViewItem::viewDidLoad()
{
    NSCollectionViewItem::viewDidLoad();
    view()->setWantsLayer(true);
    if (textField())
        textField()->setTextColor(ThemeManager::sharedThemeManager().colorForKey("Label Text Field Text Color"));
    const QColor badgeBackground = grid::themeColor("Grid Badge Background Color");
    for (NSView* superview : {m_spinnerSuperview, m_fileTypeBadgeViewSuperview, m_ratingBadgeViewSuperview,
                              m_favoriteBadgeViewSuperview, m_adjustedBadgeViewSuperview, m_tagBadgeViewSuperview}) {
        if (!superview)
            continue;
        superview->setWantsLayer(true);
        if (const CALayerPtr layer = superview->layer())
            layer->setBackgroundColor(badgeBackground);
    }
    if (m_ratingBadgeLabel)
        m_ratingBadgeLabel->setTextColor(ThemeManager::sharedThemeManager().colorForKey("Label Text Field Text Color"));
}

void MacCollectionViewItem::prepareForReuse()
{
    // The image stays until the grid fills the cell again, which always gives it one.
    cleanupViews(false);
    removeSelectionLayer();
    m_isPrimarySelection = false;
    m_isContextualSelection = false;
    NSCollectionViewItem::prepareForReuse();
}

void MacCollectionViewItem::cleanupViews() { cleanupViews(true); }

void MacCollectionViewItem::cleanupViews(bool dropImage)
{
    for (ImageView* badge : {m_fileTypeBadgeView, m_adjustedBadgeView, m_flagBadgeView, m_favoriteBadgeView,
                             m_tagBadgeViews[0], m_tagBadgeViews[1], m_tagBadgeViews[2], m_tagBadgeViews[3]})
        setBadgeImage(badge, nullptr);
    if (m_ratingBadgeLabel)
        m_ratingBadgeLabel->setStringValue(QString());
    for (NSView* superview : {m_fileTypeBadgeViewSuperview, m_adjustedBadgeViewSuperview, m_ratingBadgeViewSuperview,
                              m_flagBadgeViewSuperview, m_favoriteBadgeViewSuperview, m_tagBadgeViewSuperview,
                              m_spinnerSuperview, static_cast<NSView*>(m_spinner)})
        if (superview)
            superview->setHidden(true);
    if (m_cgImageView) {
        if (dropImage)
            m_cgImageView->setImage(nullptr);
        m_cgImageView->setAsset(nullptr);
    }
    if (dropImage)
        m_preparedImage.reset();
}

void MacCollectionViewItem::setThumbnail(const NSCGImagePtr& image)
{
    if (!m_cgImageView)
        return;
    m_preparedImage.reset();
    const auto* grid = dynamic_cast<const MacCollectionView*>(collectionView());
    const CALayerPtr& shown = m_cgImageView->assetLayer();
    // Only a layer that takes the next picture itself can wait for it.
    if (grid && grid->isTiling() && image && image->cgImage() && shown && shown->sublayers().isEmpty()
        && shown->superlayer() == m_cgImageView->layer().get()) {
        m_cgImageView->setImage(image, shown->contents());
        m_thumbnailPending = true;
        return;
    }
    m_thumbnailPending = false;
    m_cgImageView->setImage(image);
}

void MacCollectionViewItem::showPendingThumbnail()
{
    if (!m_thumbnailPending)
        return;
    m_thumbnailPending = false;
    if (m_cgImageView && m_cgImageView->assetLayer() && m_cgImageView->image())
        m_cgImageView->assetLayer()->setContents(m_cgImageView->image()->cgImage());
}

CGSize MacCollectionViewItem::computeCellSize(CGSize size) { return {size.width + 28, size.height + 70}; }

void MacCollectionViewItem::viewDidLayout()
{
    int tag = 2;
    if (auto* grid = dynamic_cast<MacCollectionView*>(collectionView()))
        tag = grid->thumbnailSizeTag();
    if (NSTextField* label = textField()) {
        label->setHidden(tag < 2);
        const QVariantMap& theme = ThemeManager::sharedThemeManager().themeDictionary();
        const NSFontPtr font = ThemeManager::fontForName(theme.value("Grid Font").toString(),
                                                         theme.value("Grid Style").toDouble(),
                                                         theme.value("Grid Size").toDouble() + (tag - 2));
        if (font)
            label->setFont(font->qtFont());
    }
    positionSubViews();
    NSCollectionViewItem::viewDidLayout();
}

CGRect MacCollectionViewItem::positionLabelView(CGRect workingRect, bool setFrame)
{
    NSTextField* label = textField();
    if (!label || label->isHidden())
        return CGRectZero;
    // The font's bounding height: ascender above the baseline plus descender below it.
    const QFontMetricsF metrics(label->font());
    const double lineHeight = std::round(float(metrics.ascent() + metrics.descent()));
    const CGRect rect{workingRect.origin, {workingRect.size.width, lineHeight + 4}};
    if (setFrame)
        label->setFrame(toNS(rect));
    return rect;
}

CGRect MacCollectionViewItem::positionImageView(CGRect labelRect, CGRect workingRect, bool setFrame)
{
    const double raise = labelRect.origin.y + labelRect.size.height;
    const CGRect area{{workingRect.origin.x, workingRect.origin.y + raise},
                      {workingRect.size.width, workingRect.size.height - raise}};
    if (m_assetSize.width <= 0 || m_assetSize.height <= 0)
        return CGRectZero;
    if (setFrame && m_cgImageView) {
        m_cgImageView->setFrame(toNS(area));
        if (m_preparedImage && !(m_cgImageView->frame() == m_preparedImageFrame))
            dropPreparedImage();
    }
    return CGRectIntegral(centerAndScaleRect1InsideRect2PreservingRect1AspectRatio({{0, 0}, m_assetSize}, area));
}

CGRect MacCollectionViewItem::positionImageViewAndSetFrame(bool setFrame)
{
    const NSRect b = view()->bounds();
    const CGRect working{{b.origin.x + 4, b.origin.y + 4}, {b.size.width - 8, b.size.height - 10}};
    const CGRect label = positionLabelView(working, setFrame);
    return positionImageView(label, working, setFrame);
}

void MacCollectionViewItem::positionBadgeView(NSView* view, int position, bool, CGRect r, CGPoint offset)
{
    if (!view || view->isHidden())
        return;
    const NSSize size = view->bounds().size;
    CGPoint origin;
    switch (position) {
    case 0: origin = {r.origin.x, r.origin.y + r.size.height - size.height}; break;
    case 1: origin = {r.origin.x + r.size.width - size.width, r.origin.y + r.size.height - size.height}; break;
    case 2: origin = {r.origin.x + r.size.width - size.width, r.origin.y}; break;
    case 3: origin = r.origin; break;
    default: break;
    }
    view->setFrame(NSMakeRect(origin.x + offset.x, origin.y + offset.y, size.width, size.height));
}

void MacCollectionViewItem::positionSubViews()
{
    const CGRect r = positionImageViewAndSetFrame(true);
    if (CGRectIsEmpty(r))
        return;
    auto follow = [](ImageView* badge, NSView* superview) {
        const bool shown = hasImage(badge);
        setShown(badge, shown);
        setShown(superview, shown);
        return shown;
    };
    const bool fileType = follow(m_fileTypeBadgeView, m_fileTypeBadgeViewSuperview);
    positionBadgeView(m_fileTypeBadgeViewSuperview, 2, true, r, {0, 0});

    if (m_ratingBadgeLabel) {
        const bool shown = !m_ratingBadgeLabel->stringValue().isEmpty();
        setShown(m_ratingBadgeLabel, shown);
        setShown(m_ratingBadgeViewSuperview, shown);
        if (shown) {
            const NSRect before = m_ratingBadgeLabel->frame();
            m_ratingBadgeLabel->sizeToFit();
            const double width = m_ratingBadgeLabel->frame().size.width;
            m_ratingBadgeLabel->setFrame(NSMakeRect(before.origin.x, before.origin.y, width, before.size.height));
            const NSRect s = m_ratingBadgeViewSuperview->frame();
            m_ratingBadgeViewSuperview->setFrame(NSMakeRect(s.origin.x, s.origin.y, width, s.size.height));
        }
        positionBadgeView(m_ratingBadgeViewSuperview, 0, true, r, {0, 0});
    }

    if (m_spinner && m_spinnerSuperview) {
        setShown(m_spinnerSuperview, !m_spinner->isHidden());
        positionBadgeView(m_spinnerSuperview, 1, true, r, {0, 0});
    }

    const bool edited = follow(m_adjustedBadgeView, m_adjustedBadgeViewSuperview);
    const double shift = fileType && edited ? m_fileTypeBadgeViewSuperview->frame().size.width : 0;
    positionBadgeView(m_adjustedBadgeViewSuperview, 2, true, r, {-shift, 0});

    if (m_tagBadgeViews[0]) {
        bool any = false;
        for (ImageView* dot : m_tagBadgeViews) {
            const bool shown = hasImage(dot);
            setShown(dot, shown);
            any = any || shown;
        }
        setShown(m_tagBadgeViewSuperview, any);
        positionBadgeView(m_tagBadgeViewSuperview, 3, true, r, {0, 0});
    }

    follow(m_favoriteBadgeView, m_favoriteBadgeViewSuperview);
    positionBadgeView(m_favoriteBadgeViewSuperview, 3, true, r, {0, 0});

    follow(m_flagBadgeView, m_flagBadgeViewSuperview);
    positionBadgeView(m_flagBadgeViewSuperview, 1, true, r, {4, 6});
}

bool MacCollectionViewItem::imageLayerPlacement(const QSize& contentsPixels, QRect* device) const
{
    if (!m_cgImageView)
        return false;
    const CALayerPtr& root = m_cgImageView->layer();
    const CALayerPtr& shown = m_cgImageView->assetLayer();
    // Only the plain case: an unclipped, upright aspect fit with nothing animating.
    if (!root || !shown || shown->superlayer() != root.get() || !shown->sublayers().isEmpty() || shown->masksToBounds()
        || shown->contentsGravity() != kCAGravityResizeAspect || !shown->animationKeys().isEmpty()
        || !root->animationKeys().isEmpty() || contentsPixels.isEmpty())
        return false;
    // The painter's transform as the view hands it to its layer, then each layer's own, in the
    // order painting composes them.
    const double scale = m_cgImageView->effectiveContentScale();
    const QTransform viewToDevice(scale, 0, 0, -scale, 0, m_cgImageView->frame().size.height * scale);
    const QTransform rootToDevice = root->transformToSuperlayer() * viewToDevice;
    const QTransform toDevice = shown->transformToSuperlayer() * rootToDevice;
    if (toDevice.type() > QTransform::TxScale || toDevice.m11() <= 0 || toDevice.m22() >= 0)
        return false;
    const CGRect b = shown->bounds();
    const double contentsScale = shown->contentsScale();
    const QSizeF size(contentsPixels.width() / contentsScale, contentsPixels.height() / contentsScale);
    const QRectF placed = toDevice.mapRect(aspectFit(QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height), size));
    const QPoint origin(qRound(placed.x()), qRound(placed.y()));
    *device = QRect(origin, QSize(qRound(placed.right()) - origin.x(), qRound(placed.bottom()) - origin.y()));
    return !device->isEmpty();
}

void MacCollectionViewItem::dropPreparedImage()
{
    m_preparedImage.reset();
    m_thumbnailPending = false;
    if (!m_cgImageView || !m_cgImageView->assetLayer())
        return;
    const NSCGImagePtr& image = m_cgImageView->image();
    m_cgImageView->assetLayer()->setContents(image ? image->cgImage() : CGImageRef());
}

struct MacCollectionViewItem::ImagePreparation::Job {
    Job(CGImageRef from, QSize size) : source(std::move(from)), pixels(size) {}
    /// Claimed by one thread, a worker or the main one; what it made is read once done.
    void run(bool onMain = false)
    {
        int expected = kPending;
        if (!state.compare_exchange_strong(expected, kRunning))
            return;
        try {
            made = makePreparedImage(source, pixels);
        } catch (...) {
            made = nullptr; // out of memory, say: the cell shows its thumbnail
        }
        madeOnMain = onMain;
        state.store(kDone, std::memory_order_release);
    }
    /// The picture, for the main thread, and whether the main thread made it. A worker still
    /// at it after a few times what a picture takes has likely lost its core on a busy
    /// machine, and could hold the frame for milliseconds: the main thread then makes its own.
    CGImageRef result(bool* onMain)
    {
        run(true);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (state.load(std::memory_order_acquire) != kDone) {
            if (std::chrono::steady_clock::now() > giveUp) {
                *onMain = true;
                return makePreparedImage(source, pixels);
            }
            std::this_thread::yield();
        }
        *onMain = madeOnMain;
        return made;
    }

    /// Not to be made after all, unless a thread has started on it.
    void cancel()
    {
        int expected = kPending;
        state.compare_exchange_strong(expected, kDone);
    }

    static constexpr int kPending = 0, kRunning = 1, kDone = 2;
    const CGImageRef source;
    const QSize pixels;
    CGImageRef made;    // written by the thread that claimed the job
    bool madeOnMain = false; // likewise
    CGImageRef shown;   // main thread
    std::atomic<int> state{kPending};
};

struct MacCollectionViewItem::ImagePreparation::Waiting {
    MacCollectionViewItem* cell;
    std::shared_ptr<Job> job;
    NSRect frame; // the image view's, which with the thumbnail decides where the picture goes
};

namespace {

/// Workers a pass may keep busy: all cores but the main thread's and the window server's,
/// which paint the frame these pictures are for.
int preparationWorkers()
{
    static const int workers = std::max(1, int(std::thread::hardware_concurrency()) - 2);
    return workers;
}

/// A queue whose storage only the thread adding to it allocates and frees: memory the main
/// thread allocated and a worker freed makes the worker take the main thread's allocator
/// lock, and the main thread then waits for it whenever that worker loses its core.
template <typename T>
class Fifo {
public:
    bool empty() const { return m_head == m_items.size(); }
    std::size_t size() const { return m_items.size() - m_head; }
    /// Adding thread.
    void push_back(T item)
    {
        if (m_items.size() == m_items.capacity() && m_head >= m_items.size() / 2) {
            m_items.erase(m_items.begin(), m_items.begin() + std::ptrdiff_t(m_head)); // keeps the storage
            m_head = 0;
        }
        m_items.push_back(std::move(item));
    }
    T pop_front()
    {
        T item = std::move(m_items[m_head++]);
        settle();
        return item;
    }
    T pop_back()
    {
        T item = std::move(m_items.back());
        m_items.pop_back();
        settle();
        return item;
    }

private:
    void settle()
    {
        if (empty()) {
            m_items.clear(); // what is left was moved from, and the storage stays
            m_head = 0;
        }
    }
    std::vector<T> m_items;
    std::size_t m_head = 0;
};

} // namespace

/// Jobs not yet taken, and the workers taking them: one set for all grids. Workers take the
/// oldest, the main thread at the pass's end the newest; pictures for cells not yet on view
/// only once no cell on view waits for one. The workers are threads of their own that sleep
/// on the queue between bursts: started through the shared worker pool, each wake took its
/// lock, which the pool's threads held often enough that the main thread waited for it.
struct MacCollectionViewItem::ImagePreparation::Queue {
    static Queue& shared()
    {
        // Never destroyed: sleeping workers wait on it while the program exits.
        static Queue* queue = new Queue;
        return *queue;
    }

    std::mutex lock;
    // Sleeping workers wait here. A semaphore, not a condition variable: signalling one of
    // those can block the signaller until woken waiters have run, and the signaller is the
    // main thread filling a frame.
    struct Wakeups {
        Wakeups() { sem_init(&sem, 0, 0); }
        void post() { sem_post(&sem); }
        void wait()
        {
            while (sem_wait(&sem) != 0 && errno == EINTR) {
            }
        }
        sem_t sem;
    } sleeping;
    Fifo<std::shared_ptr<Job>> jobs;
    Fifo<std::shared_ptr<Job>> ahead;
    // Pictures no longer kept, for a worker to let go of. The worker hands the emptied
    // storage back, so that it too is freed only by the main thread.
    std::vector<CGImageRef> released;
    int workers = 0;   // running or woken
    int lingering = 0; // of them, found the queue empty and wait a little for more
    int asleep = 0;    // threads waiting for a wake
    int wakes = 0;     // wakes given to sleeping threads and not yet taken
    // Whether anything waits, for idle workers to watch without taking the lock: a worker
    // that lost its core while holding it held up the main thread.
    std::atomic<bool> anything{false};
    /// Under the lock, after any change of what waits.
    void changed() { anything.store(!jobs.empty() || !ahead.empty() || !released.empty(), std::memory_order_relaxed); }
    static constexpr std::size_t kMainSlack = 4;

    enum class Wake { None, Sleeper, NewThread };

    /// Under the lock: whether a worker should wake another for what waits, which is then
    /// counted. Only when more is waiting than the free workers take: a free worker that
    /// lost its core must not keep the others asleep while the main thread fills the frame.
    Wake needsWorker() { return needsWorker(0); }
    /// The same for the main thread, which wakes the first worker and otherwise leaves that
    /// to the workers unless jobs pile up: a wake costs it about a picture.
    Wake mainNeedsWorker() { return needsWorker(workers == 0 ? 0 : kMainSlack); }

    /// What waits counts entries, some of which another thread has run or that were cancelled
    /// (a job taken into a pass is queued again for the main thread): at worst a worker wakes
    /// to find them done.
    Wake needsWorker(std::size_t slack)
    {
        const std::size_t waiting = jobs.size() + ahead.size() + (released.empty() ? 0 : 1);
        if (workers >= preparationWorkers() || waiting <= std::size_t(lingering) + slack)
            return Wake::None;
        ++workers;
        if (asleep > wakes) {
            ++wakes;
            return Wake::Sleeper;
        }
        return Wake::NewThread;
    }

    /// From the main thread: `append` adds to what waits, under the lock, and the first
    /// worker is woken if need be; the workers wake more as they find jobs waiting.
    template <typename Append>
    void offer(Append&& append)
    {
        Wake woken;
        {
            std::lock_guard guard(lock);
            append();
            changed();
            woken = mainNeedsWorker();
        }
        wake(woken);
    }

    /// Outside the lock, what needsWorker decided.
    void wake(Wake wake)
    {
        if (wake == Wake::Sleeper) {
            sleeping.post();
        } else if (wake == Wake::NewThread) {
            try {
                std::thread([this] { work(); }).detach();
            } catch (const std::system_error&) {
                // Out of threads: the main thread makes what the others do not.
                std::lock_guard guard(lock);
                --workers;
            }
        }
    }

    /// A worker's life: it takes jobs while there are any, and waits a little for the next
    /// one before it sleeps, since the pass places a cell every few tens of microseconds and
    /// waking a worker again costs the main thread about as much as a picture.
    void work()
    {
        constexpr auto kLinger = std::chrono::microseconds(100);
        bool idle = false;
        std::chrono::steady_clock::time_point idleSince;
        std::vector<CGImageRef> letGo;
        std::unique_lock guard(lock);
        for (;;) {
            if (!jobs.empty() || !ahead.empty() || !released.empty()) {
                std::shared_ptr<Job> job;
                if (!jobs.empty())
                    job = jobs.pop_front();
                else if (!ahead.empty())
                    job = ahead.pop_front();
                else
                    letGo.swap(released);
                changed();
                if (idle) {
                    idle = false;
                    --lingering;
                }
                const Wake another = needsWorker();
                guard.unlock();
                wake(another);
                if (job)
                    job->run();
                job.reset();
                letGo.clear();
                guard.lock();
                if (released.empty())
                    released.swap(letGo);
            } else if (!idle) {
                idle = true;
                ++lingering;
                idleSince = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - idleSince > kLinger) {
                idle = false;
                --lingering;
                --workers;
                ++asleep;
                guard.unlock();
                sleeping.wait(); // one post per wake counted, so none is lost before the wait
                guard.lock();
                --wakes;
                --asleep; // counted among the workers by whoever woke it
            } else {
                guard.unlock();
                while (!anything.load(std::memory_order_relaxed)
                       && std::chrono::steady_clock::now() - idleSince <= kLinger)
                    std::this_thread::yield();
                guard.lock();
            }
        }
    }

    std::shared_ptr<Job> takeNewest()
    {
        std::lock_guard guard(lock);
        if (jobs.empty())
            return nullptr;
        std::shared_ptr<Job> job = jobs.pop_back();
        changed();
        return job;
    }
};

/// Jobs started for cells not yet on view, oldest first, until a pass takes them or newer
/// ones push them out.
struct MacCollectionViewItem::ImagePreparation::Ahead {
    using Jobs = std::list<std::shared_ptr<Job>>;
    Jobs order;
    std::unordered_map<PictureKey, Jobs::iterator, PictureKeyHash> index;

    static PictureKey keyOf(const Job& job) { return {job.source.get(), job.pixels.width(), job.pixels.height()}; }
    bool contains(const PictureKey& key) const { return index.count(key) > 0; }
    void add(std::shared_ptr<Job> job)
    {
        const PictureKey key = keyOf(*job);
        order.push_back(std::move(job));
        index.emplace(key, std::prev(order.end()));
    }
    std::shared_ptr<Job> take(const PictureKey& key)
    {
        const auto found = index.find(key);
        if (found == index.end())
            return nullptr;
        std::shared_ptr<Job> job = std::move(*found->second);
        order.erase(found->second);
        index.erase(found);
        return job;
    }
    /// Down to `limit`: a scroll that jumps or turns leaves screens behind that nobody will
    /// show, and their pictures are not made if no worker has started on them. Gives the
    /// pictures already made, a worker's memory, for a worker to let go of.
    std::vector<CGImageRef> trim(std::size_t limit)
    {
        std::vector<CGImageRef> made;
        while (order.size() > limit) {
            Job& job = *order.front();
            job.cancel();
            if (job.state.load(std::memory_order_acquire) == Job::kDone && job.made)
                made.push_back(std::move(job.made));
            index.erase(keyOf(job));
            order.pop_front();
        }
        return made;
    }
};

MacCollectionViewItem::ImagePreparation::ImagePreparation()
    : m_queue(&Queue::shared()), m_ahead(std::make_unique<Ahead>())
{
}

MacCollectionViewItem::ImagePreparation::~ImagePreparation()
{
    // Workers hold their own jobs; those for cells that will never show are dropped, and
    // are no-ops for the worker that comes to them.
    release(m_ahead->trim(0));
}

void MacCollectionViewItem::ImagePreparation::add(MacCollectionViewItem* cell)
{
    CGImageRef source;
    QSize pixels;
    if (!cell)
        return;
    if (!cell->preparablePlacement(&source, &pixels)) {
        cell->showPendingThumbnail();
        return;
    }
    if (const CGImageRef made = PreparedImages::shared().find(source, pixels)) {
        cell->showPreparedImage(made);
        return;
    }
    std::shared_ptr<Job> job;
    if ((job = m_ahead->take(PictureKey{source.get(), pixels.width(), pixels.height()}))) {
        // Started before the cell came into view: the pass waits for it as for its own, and
        // the main thread may take it at the pass's end if no worker has.
        m_jobs.push_back(job);
        if (job->state.load(std::memory_order_relaxed) == Job::kPending) {
            std::lock_guard guard(m_queue->lock);
            m_queue->jobs.push_back(job); // run once, by whichever thread claims it first
            m_queue->changed();
        }
    }
    // A placeholder shows in many cells: one picture for all of them.
    for (auto it = m_jobs.rbegin(); it != m_jobs.rend() && !job; ++it)
        if ((*it)->source == source && (*it)->pixels == pixels)
            job = *it;
    if (!job) {
        job = std::make_shared<Job>(source, pixels);
        m_jobs.push_back(job);
        ++m_started;
        m_queue->offer([&] { m_queue->jobs.push_back(job); });
    }
    m_waiting.push_back({cell, job, cell->m_cgImageView->frame()});
}

void MacCollectionViewItem::ImagePreparation::finish()
{
    // The main thread takes the jobs no worker has come to yet, newest first.
    while (const std::shared_ptr<Job> job = m_queue->takeNewest())
        job->run(true);
    PreparedImages& kept = PreparedImages::shared();
    for (const auto& job : m_jobs) {
        bool onMain = false;
        job->shown = job->result(&onMain);
        if (job->shown)
            kept.insert(job->source, job->pixels, job->shown, onMain);
    }
    for (const Waiting& waiting : m_waiting) {
        MacCollectionViewItem* cell = waiting.cell;
        const NSCGImagePtr& image = cell->m_cgImageView->image();
        const CALayerPtr& shown = cell->m_cgImageView->assetLayer();
        // Filled again or laid out anew since: it shows what it now has. The placement worked
        // out when the cell was added holds while its image view keeps that frame.
        if (!waiting.job->shown || cell->m_preparedImage || !image || image->cgImage() != waiting.job->source || !shown
            || (!cell->m_thumbnailPending && shown->contents() != waiting.job->source)
            || !(cell->m_cgImageView->frame() == waiting.frame)) {
            cell->showPendingThumbnail();
            continue;
        }
        cell->showPreparedImage(waiting.job->shown);
    }
    m_jobs.clear();
    m_waiting.clear();
    m_startedByLastPass = std::exchange(m_started, 0);
    release(kept.takeForgotten());
    kept.takeForgottenMadeHere(); // let go of here and now: the main thread's own memory
}

void MacCollectionViewItem::ImagePreparation::release(std::vector<CGImageRef> pictures)
{
    if (!pictures.empty())
        m_queue->offer([&] { std::move(pictures.begin(), pictures.end(), std::back_inserter(m_queue->released)); });
}

void MacCollectionViewItem::ImagePreparation::prepareAhead(const std::vector<CGImageRef>& thumbnails,
                                                           const MacCollectionViewItem& like, std::size_t limit)
{
    PreparedImages& kept = PreparedImages::shared();
    std::vector<std::shared_ptr<Job>> fresh;
    for (const CGImageRef& source : thumbnails) {
        QSize pixels;
        if (!source || !like.picturePixels(QSize(int(CGImageGetWidth(source)), int(CGImageGetHeight(source))), &pixels))
            continue;
        const PictureKey key{source.get(), pixels.width(), pixels.height()};
        if (m_ahead->contains(key) || kept.find(source, pixels))
            continue;
        auto job = std::make_shared<Job>(source, pixels);
        m_ahead->add(job);
        fresh.push_back(std::move(job));
    }
    std::vector<CGImageRef> pushedOut = m_ahead->trim(limit);
    if (fresh.empty() && pushedOut.empty())
        return;
    m_queue->offer([&] {
        for (std::shared_ptr<Job>& job : fresh)
            m_queue->ahead.push_back(std::move(job));
        std::move(pushedOut.begin(), pushedOut.end(), std::back_inserter(m_queue->released));
    });
}

std::size_t MacCollectionViewItem::ImagePreparation::picturesAhead() const { return m_ahead->order.size(); }

std::size_t MacCollectionViewItem::ImagePreparation::picturesUnderWayAhead() const
{
    return std::size_t(std::count_if(m_ahead->order.begin(), m_ahead->order.end(), [](const auto& job) {
        return job->state.load(std::memory_order_acquire) != Job::kDone;
    }));
}

bool MacCollectionViewItem::picturePixels(const QSize& natural, QSize* pixels) const
{
    QRect placed, again;
    // The made picture must land on the very pixels the thumbnail would.
    if (!imageLayerPlacement(natural, &placed) || placed.size() == natural || !imageLayerPlacement(placed.size(), &again)
        || again != placed)
        return false;
    *pixels = placed.size();
    return true;
}

bool MacCollectionViewItem::preparablePlacement(CGImageRef* source, QSize* pixels) const
{
    if (!m_cgImageView || m_preparedImage)
        return false;
    const NSCGImagePtr& image = m_cgImageView->image();
    const CALayerPtr& shown = m_cgImageView->assetLayer();
    if (!image || !image->cgImage() || !shown || (!m_thumbnailPending && shown->contents() != image->cgImage()))
        return false;
    const CGImageRef& thumbnail = image->cgImage();
    if (!picturePixels(QSize(int(CGImageGetWidth(thumbnail)), int(CGImageGetHeight(thumbnail))), pixels))
        return false;
    *source = thumbnail;
    return true;
}

void MacCollectionViewItem::showPreparedImage(const CGImageRef& made)
{
    m_cgImageView->assetLayer()->setContents(made);
    m_thumbnailPending = false;
    m_preparedImage = made;
    m_preparedImageFrame = m_cgImageView->frame();
}

void MacCollectionViewItem::prepareImagesForDisplay(const std::vector<MacCollectionViewItem*>& items)
{
    ImagePreparation preparation;
    for (MacCollectionViewItem* cell : items)
        preparation.add(cell);
    preparation.finish();
}

CGRect MacCollectionViewItem::imageViewRectWithActualImageRect(CGRect rect) const
{
    if (!m_cgImageView)
        return CGRectZero;
    return centerAndScaleRect1InsideRect2PreservingRect1AspectRatio(rect, toCG(m_cgImageView->frame()));
}

std::shared_ptr<CAShapeLayer> MacCollectionViewItem::configureShapeLayer()
{
    if (!m_cgImageView || !m_cgImageView->image())
        return nullptr;
    const CGRect imageRect{{0, 0}, m_cgImageView->image()->size()};
    if (CGRectIsEmpty(imageRect))
        return nullptr;
    auto layer = CAShapeLayer::layer();
    QColor stroke = grid::themeColor("Grid Item Selection Active Color");
    double width = 1;
    if (m_isPrimarySelection) {
        width = 3;
    } else if (m_isContextualSelection) {
        width = 3;
        stroke = grid::themeColor("Grid Item Contextual Selection Inactive Color");
    }
    layer->setStrokeColor(stroke);
    layer->setLineWidth(width);
    const CGRect shown = imageViewRectWithActualImageRect(imageRect);
    const CGRect outline{{shown.origin.x - 3, shown.origin.y - 3}, {shown.size.width + 6, shown.size.height + 6}};
    layer->setPath(CGPathCreateWithRoundedRect(outline, 2, 2, nullptr));
    return layer;
}

void MacCollectionViewItem::removeSelectionLayer()
{
    if (m_selectionLayer)
        m_selectionLayer->removeFromSuperlayer();
    m_selectionLayer.reset();
}

void MacCollectionViewItem::updateSelectionAppearance()
{
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    const bool imageShown = m_cgImageView && m_cgImageView->image();
    if (isSelected() || m_isContextualSelection) {
        removeSelectionLayer();
        if (imageShown)
            positionImageViewAndSetFrame(true);
        if (auto outline = configureShapeLayer()) {
            m_selectionLayer = outline;
            if (const CALayerPtr host = view()->layer())
                host->insertSublayer(outline, 0);
        }
    } else {
        removeSelectionLayer();
        if (imageShown)
            positionImageViewAndSetFrame(true);
    }
    CATransaction::commit();
}

void MacCollectionViewItem::setSelected(bool selected)
{
    // A cell is told its state several times while it is filled and placed; an unselected
    // cell without an outline has nothing to change, and laying it out again each time cost
    // a font lookup per call.
    const bool nothingShown = !selected && !isSelected() && !m_isContextualSelection && !m_selectionLayer;
    NSCollectionViewItem::setSelected(selected);
    if (!nothingShown)
        updateSelectionAppearance();
}
