/*
 * Wraps Qt cursors as shared objects and applies one to the application's visible top-level
 * widgets. The standard cursors come from a cache keyed by shape, while image cursors are built
 * with a corrected hot spot. set() records the cursor in a static slot that currentCursor() reads
 * back, with the arrow standing in while the slot is empty.
 */
#include "platform/appkit/NSCursor.h"

#include <QApplication>
#include <QPixmap>
#include <QWidget>

const QString NSCursor::kUserInfoKey = QStringLiteral("Cursor");

namespace {

NSCursorPtr& current()
{
    static NSCursorPtr cursor;
    return cursor;
}

NSCursorPtr standard(Qt::CursorShape shape)
{
    // One shared object per shape, so callers may compare cursors by identity.
    static QHash<int, NSCursorPtr> cursors;
    // Indexing inserts a null entry for a shape asked for the first time, and the reference lets
    // the next lines fill it in place.
    NSCursorPtr& cursor = cursors[int(shape)];
    if (!cursor)
        cursor = std::make_shared<NSCursor>(QCursor(shape), NSPoint{});
    return cursor;
}

} // namespace

NSCursor::NSCursor(const QCursor& cursor, const NSPoint& hotSpot, QImage image)
    : m_cursor(cursor), m_hotSpot(hotSpot), m_image(std::move(image))
{
}

NSCursor::NSCursor(const QImage& image, const NSPoint& hotSpot) : m_hotSpot(hotSpot), m_image(image)
{
    // Hot spots outside the image are clamped: Qt would centre them instead.
    const int x = qBound(0, int(hotSpot.x), qMax(0, image.width() - 1));
    // For an image 16 high, a y of 20 becomes 15 and -3 becomes 0. The inner qMax keeps the upper
    // bound from falling below 0 when the image is null.
    const int y = qBound(0, int(hotSpot.y), qMax(0, image.height() - 1));
    m_cursor = image.isNull() ? QCursor(Qt::ArrowCursor) : QCursor(QPixmap::fromImage(image), x, y);
}

NSCursorPtr NSCursor::arrowCursor() { return standard(Qt::ArrowCursor); }
NSCursorPtr NSCursor::crosshairCursor() { return standard(Qt::CrossCursor); }
NSCursorPtr NSCursor::openHandCursor() { return standard(Qt::OpenHandCursor); }
NSCursorPtr NSCursor::closedHandCursor() { return standard(Qt::ClosedHandCursor); }
NSCursorPtr NSCursor::resizeLeftRightCursor() { return standard(Qt::SizeHorCursor); }
NSCursorPtr NSCursor::resizeUpDownCursor() { return standard(Qt::SizeVerCursor); }
NSCursorPtr NSCursor::IBeamCursor() { return standard(Qt::IBeamCursor); }
NSCursorPtr NSCursor::pointingHandCursor() { return standard(Qt::PointingHandCursor); }

NSCursorPtr NSCursor::currentCursor() { return current() ? current() : arrowCursor(); }
NSCursorPtr NSCursor::currentSystemCursor() { return currentCursor(); }

void NSCursor::set() const
{
    // A cursor held by the caller stays the same object; one on the stack is copied.
    NSCursorPtr self = std::const_pointer_cast<NSCursor>(weak_from_this().lock());
    current() = self ? self : std::make_shared<NSCursor>(*this);
    // Without an application there are no widgets to change, but the cursor has been recorded
    // already.
    if (!qApp)
        return;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            top->setCursor(m_cursor);
}
