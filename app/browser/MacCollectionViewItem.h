#pragma once

#include "platform/appkit/NSCollectionView.h"
#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CGImage.h"

#include <memory>
#include <vector>

class QRect;
class QSize;

class CAShapeLayer;
class ImageView;
class NSCGImage;
class NSTextField;
class NSView;

/// One cell of the thumbnail grid: the image aspect-fit above the file name, and badges in
/// the image's corners (file type and "edited" bottom right, rating top left, flag over the
/// top-right corner, Finder-tag dots or the favourite heart bottom left). Geometry is y-up in
/// the cell view's own coordinates. The cell only shows what the grid fills in.
class MacCollectionViewItem : public NSCollectionViewItem {
    LM_RESPONDER_NO_ACTIONS(MacCollectionViewItem, NSCollectionViewItem)
public:
    /// The interface file's name and the grid's item identifier for file cells.
    static const QString kIdentifier;
    /// A cell with its views made and connected, as the interface file makes one.
    static MacCollectionViewItem* makeItem();

    MacCollectionViewItem();
    ~MacCollectionViewItem() override;

    void awakeFromNib() override;
    void viewDidLoad() override;
    void prepareForReuse() override;
    void viewDidLayout() override;
    void setSelected(bool selected) override;

    /// Empties and hides every badge and drops the image.
    void cleanupViews();
    /// Shows the grid's picture for the cell (its thumbnail, a placeholder, the folder icon).
    /// Inside a tiling pass of its grid the image layer keeps what it shows until the pass
    /// has the picture made for it at the size shown: the layer's contents then change once
    /// per reuse, not three times (emptied, thumbnail, made picture).
    void setThumbnail(const std::shared_ptr<NSCGImage>& image);
    /// The thumbnail itself into the layer, if setThumbnail left that to a tiling pass that
    /// made no picture for it.
    void showPendingThumbnail();
    /// Shows the image in a badge view (nullptr: none); a badge already empty is left alone.
    static void setBadgeImage(ImageView* badge, const std::shared_ptr<NSCGImage>& image);
    /// The cell for a thumbnail of that size: 28 points wider and 70 taller.
    static CGSize computeCellSize(CGSize size);
    void positionSubViews();
    CGRect positionImageViewAndSetFrame(bool setFrame);
    CGRect positionLabelView(CGRect workingRect, bool setFrame);
    CGRect positionImageView(CGRect labelRect, CGRect workingRect, bool setFrame);
    /// Corners 0 top left, 1 top right, 2 bottom right, 3 bottom left of `imageRect`; a hidden
    /// view stays where it is.
    void positionBadgeView(NSView* view, int position, bool hasBackground, CGRect imageRect, CGPoint offset);
    /// The image rectangle, no frame touched.
    CGRect imageViewRect() { return positionImageViewAndSetFrame(false); }
    CGRect imageViewRectWithActualImageRect(CGRect rect) const;
    /// The selection outline; nullptr when the image view shows no image.
    std::shared_ptr<CAShapeLayer> configureShapeLayer();
    void updateSelectionAppearance();

    /// Gives each cell's image layer its picture as that layer would paint it at the size
    /// shown (premultiplied, scaled to the pixels it covers), so painting a new cell is a copy
    /// and not a rescale. The pictures are made together on the worker threads, and kept for
    /// the next time the same thumbnail shows at that size; the image view's image stays the
    /// thumbnail itself. A cell whose layer would place the made picture differently keeps
    /// the thumbnail.
    static void prepareImagesForDisplay(const std::vector<MacCollectionViewItem*>& items);
    /// The same for the cells of one tiling pass, each cell's picture started on the worker
    /// threads as soon as the cell is filled and placed, while the pass fills the next ones.
    /// Main thread.
    class ImagePreparation {
    public:
        ImagePreparation();
        ~ImagePreparation();
        ImagePreparation(const ImagePreparation&) = delete;
        ImagePreparation& operator=(const ImagePreparation&) = delete;
        /// Shows the picture kept from before, or starts making it.
        void add(MacCollectionViewItem* cell);
        /// Makes what no worker has taken yet, waits for the rest and shows them in the cells
        /// that still show their thumbnail where it was when added.
        void finish();
        /// Starts on the workers the pictures of thumbnails about to come into view, placed as
        /// in `like`, a cell on view in the same grid: a later pass finds them made or under
        /// way instead of starting them then. Of those started ahead and not yet taken, the
        /// newest `limit` are kept. After a pass's end.
        void prepareAhead(const std::vector<CGImageRef>& thumbnails, const MacCollectionViewItem& like,
                          std::size_t limit);
        /// Pictures the last pass had to start itself, neither kept nor started ahead.
        std::size_t picturesStartedByLastPass() const { return m_startedByLastPass; }
        /// Pictures started ahead that no pass has taken yet, and of them those not yet made.
        std::size_t picturesAhead() const;
        std::size_t picturesUnderWayAhead() const;

    private:
        struct Job;
        struct Waiting;
        struct Queue;
        struct Ahead;
        /// Hands pictures to the workers to let go of.
        void release(std::vector<CGImageRef> pictures);
        std::vector<std::shared_ptr<Job>> m_jobs;
        Queue* m_queue; // jobs no thread has taken yet, shared with the workers and other grids
        std::vector<Waiting> m_waiting;
        std::unique_ptr<Ahead> m_ahead;
        std::size_t m_started = 0, m_startedByLastPass = 0;
    };
    /// Whether the image layer shows a picture made by prepareImagesForDisplay.
    bool showsPreparedImage() const { return bool(m_preparedImage); }

    ImageView* cgImageView() const { return m_cgImageView; }
    NSView* fileTypeBadgeViewSuperview() const { return m_fileTypeBadgeViewSuperview; }
    ImageView* fileTypeBadgeView() const { return m_fileTypeBadgeView; }
    NSView* adjustedBadgeViewSuperview() const { return m_adjustedBadgeViewSuperview; }
    ImageView* adjustedBadgeView() const { return m_adjustedBadgeView; }
    NSView* ratingBadgeViewSuperview() const { return m_ratingBadgeViewSuperview; }
    NSTextField* ratingBadgeLabel() const { return m_ratingBadgeLabel; }
    NSView* flagBadgeViewSuperview() const { return m_flagBadgeViewSuperview; }
    ImageView* flagBadgeView() const { return m_flagBadgeView; }
    NSView* favoriteBadgeViewSuperview() const { return m_favoriteBadgeViewSuperview; }
    ImageView* favoriteBadgeView() const { return m_favoriteBadgeView; }
    NSView* tagBadgeViewSuperview() const { return m_tagBadgeViewSuperview; }
    /// 1 to 4; nullptr otherwise.
    ImageView* tagBadgeView(int number) const;
    NSView* spinnerSuperview() const { return m_spinnerSuperview; }
    ImageView* spinner() const { return m_spinner; }

    CGSize assetSize() const { return m_assetSize; }
    void setAssetSize(CGSize size) { m_assetSize = size; }
    bool isPrimarySelection() const { return m_isPrimarySelection; }
    void setIsPrimarySelection(bool primary) { m_isPrimarySelection = primary; }
    bool isContextualSelection() const { return m_isContextualSelection; }
    void setIsContextualSelection(bool contextual) { m_isContextualSelection = contextual; }
    std::shared_ptr<CAShapeLayer> selectionLayer() const { return m_selectionLayer; }

protected:
    /// Makes the views of the interface file and connects the outlets.
    void buildViews();

private:
    void removeSelectionLayer();
    /// The pixels (in the image view's own painter coordinates) where its image layer paints
    /// contents of `contentsPixels`; false when the layer does more than an upright aspect fit.
    bool imageLayerPlacement(const QSize& contentsPixels, QRect* device) const;
    /// Back to the image itself, after a change of the image view's size.
    void dropPreparedImage();
    /// The thumbnail the image layer shows and the pixels a picture made for it needs; false
    /// for a cell that keeps painting its thumbnail (or shows a made picture already).
    bool preparablePlacement(CGImageRef* source, QSize* pixels) const;
    /// The pixels a picture made of a thumbnail of `natural` pixels needs in this cell's image
    /// layer; false where the layer would paint it otherwise.
    bool picturePixels(const QSize& natural, QSize* pixels) const;
    void showPreparedImage(const CGImageRef& made);
    void cleanupViews(bool dropImage);

    ImageView* m_cgImageView = nullptr;
    NSView* m_fileTypeBadgeViewSuperview = nullptr;
    ImageView* m_fileTypeBadgeView = nullptr;
    NSView* m_adjustedBadgeViewSuperview = nullptr;
    ImageView* m_adjustedBadgeView = nullptr;
    NSView* m_ratingBadgeViewSuperview = nullptr;
    NSTextField* m_ratingBadgeLabel = nullptr;
    NSView* m_flagBadgeViewSuperview = nullptr;
    ImageView* m_flagBadgeView = nullptr;
    NSView* m_favoriteBadgeViewSuperview = nullptr;
    ImageView* m_favoriteBadgeView = nullptr;
    NSView* m_tagBadgeViewSuperview = nullptr;
    ImageView* m_tagBadgeViews[4] = {nullptr, nullptr, nullptr, nullptr};
    NSView* m_spinnerSuperview = nullptr;
    ImageView* m_spinner = nullptr;

    CGSize m_assetSize;
    bool m_isPrimarySelection = false;
    bool m_isContextualSelection = false;
    std::shared_ptr<CAShapeLayer> m_selectionLayer;
    CGImageRef m_preparedImage; // what the image layer shows in place of the image
    NSRect m_preparedImageFrame;
    bool m_thumbnailPending = false; // the layer still shows what it had before setThumbnail
};
