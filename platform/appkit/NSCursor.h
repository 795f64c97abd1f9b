#pragma once

#include "platform/foundation/NSGeometry.h"

#include <QCursor>
#include <QImage>
#include <QMetaType>
#include <memory>

class NSCursor;
using NSCursorPtr = std::shared_ptr<NSCursor>;

/// A pointer shape. The standard ones are shared; image cursors take their hot spot in the
/// image's top-left coordinates, in points. `set` shows the cursor over every window of the
/// application (each top-level widget's cursor, which is what its QWindow shows).
class NSCursor : public std::enable_shared_from_this<NSCursor> {
public:
    NSCursor(const QCursor& cursor, const NSPoint& hotSpot, QImage image = {});
    NSCursor(const QImage& image, const NSPoint& hotSpot);

    static NSCursorPtr arrowCursor();
    static NSCursorPtr crosshairCursor();
    static NSCursorPtr openHandCursor();
    static NSCursorPtr closedHandCursor();
    static NSCursorPtr resizeLeftRightCursor();
    static NSCursorPtr resizeUpDownCursor();
    static NSCursorPtr IBeamCursor();
    static NSCursorPtr pointingHandCursor();
    static NSCursorPtr cursorWithImage(const QImage& image, const NSPoint& hotSpot)
    {
        return std::make_shared<NSCursor>(image, hotSpot);
    }

    /// The cursor last set by the application (arrow before any).
    static NSCursorPtr currentCursor();
    /// What shows now, whoever set it: here the same as currentCursor.
    static NSCursorPtr currentSystemCursor();

    void set() const;
    NSPoint hotSpot() const { return m_hotSpot; }
    QImage image() const { return m_image; }
    const QCursor& qCursor() const { return m_cursor; }
    Qt::CursorShape shape() const { return m_cursor.shape(); }

    /// The key under which notifications carry a cursor in their userInfo.
    static const QString kUserInfoKey;

private:
    QCursor m_cursor;
    NSPoint m_hotSpot;
    QImage m_image;
};

Q_DECLARE_METATYPE(NSCursorPtr)
