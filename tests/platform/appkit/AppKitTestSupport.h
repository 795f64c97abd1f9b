#pragma once

#include "platform/appkit/NSDragging.h"
#include "platform/appkit/NSResponder.h"
#include "platform/appkit/NSView.h"
#include "platform/foundation/NSLog.h"

#include <QList>
#include <QPoint>
#include <QStringList>

class QMimeData;

namespace appkit_test {

/// Collects log lines while alive.
class LogCapture {
public:
    LogCapture()
    {
        m_previous = setNSLogHandler([this](const QString& line) { m_lines << line; });
    }
    ~LogCapture() { setNSLogHandler(std::move(m_previous)); }
    const QStringList& lines() const { return m_lines; }

private:
    QStringList m_lines;
    NSLogHandler m_previous;
};

/// Counts beeps while alive.
class BeepCounter {
public:
    BeepCounter();
    ~BeepCounter();
    int count() const { return m_count; }

private:
    int m_count = 0;
};

/// A responder that records the actions it receives, with a validation answer per action.
class Recorder : public NSResponder {
    LM_RESPONDER(Recorder, NSResponder)
public:
    explicit Recorder(QString name = QString()) : m_name(std::move(name)) {}
    void copy(NSObject* sender) { record("copy:", sender); }
    void paste(NSObject* sender) { record("paste:", sender); }
    void hideThumbnailsPicked(NSObject* sender) { record("hideThumbnailsPicked:", sender); }
    bool validateMenuItem(NSMenuItem* item) override;

    QStringList received;
    QList<NSObject*> senders;
    QHash<QString, bool> enabled; // missing: enabled
    int validations = 0;
    QString m_name;

private:
    void record(const char* action, NSObject* sender)
    {
        received << QString::fromLatin1(action);
        senders << sender;
    }
};

/// A drag as the window system would run it, which QTest cannot drive through QDrag::exec:
/// the pointer moves along `globalPath` with QTest, and enter, move, leave and drop events
/// carrying `mime` go to the deepest widget under it that accepts drops. Answers the drop's
/// action, or IgnoreAction when nothing took it. Without `movePointer` only the drag events
/// go, as during QDrag::exec, where widgets see no mouse events.
Qt::DropAction scriptedDrag(const QMimeData* mime, Qt::DropActions actions, const QList<QPoint>& globalPath,
                            bool movePointer = true);

/// A view that drags one file URL (of `path`) when pressed, copying anywhere, and keeps
/// what each drag ended with.
class FileSource : public NSView, public NSDraggingSource {
public:
    using NSView::NSView;
    NSDragOperation draggingSessionSourceOperationMaskForDraggingContext(NSDraggingSession*, NSDraggingContext) override
    {
        return NSDragOperationCopy;
    }
    void draggingSessionEndedAtPoint(NSDraggingSession*, const NSPoint&, NSDragOperation operation) override
    {
        ended << operation;
    }
    void mouseDown(NSEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    QString path;
    QList<NSDragOperation> ended;
};

/// Installs a drag loop that runs scriptedDrag along a path for every drag while alive.
class ScriptedDragLoop {
public:
    ScriptedDragLoop();
    ~ScriptedDragLoop();
    QList<QPoint> path;
    bool movePointer = true;
    int drags = 0;
};

} // namespace appkit_test
