#pragma once

#include "platform/graphics/CGGeometry.h"
#include "platform/graphics/CGImage.h"
#include "platform/photos/PhotosTypes.h"

#include <QList>
#include <memory>

class DispatchQueue;

/// The images delivered for one file asset: one list for aspect fit (content mode 0) and
/// one for aspect fill (any other mode), each holding at most one image of a pixel size,
/// smallest area first (equal areas in the order they came).
///
/// Thread-safety: any thread; the lists change only on the object's serial queue "Files
/// Library Image", where the duplicate test and the append are one step.
class FilesLibraryImage {
public:
    FilesLibraryImage();
    ~FilesLibraryImage();

    /// A copy of the list of the content mode.
    QList<CGImageRef> imageArrayForContentMode(PHImageContentMode contentMode) const;
    /// Adds the image unless one of the same width and height is there; answers whether it
    /// was added. nullptr adds nothing.
    bool addImage(const CGImageRef& image, PHImageContentMode contentMode);
    /// 4 × width × height summed over every image held: what the images cost in memory.
    long long cost() const;

    /// The image scaled down to fit inside `size`, aspect kept; the image itself when it
    /// fits already (or for an empty size).
    static CGImageRef scaleImage(const CGImageRef& image, CGSize size);

private:
    /// Stable, by truncated pixel area; called on the queue.
    static void sortImageArrayUnderQueue(QList<CGImageRef>& images);

    std::shared_ptr<DispatchQueue> m_lock;
    QList<CGImageRef> m_imageArray;
    QList<CGImageRef> m_cropImageArray;
};
