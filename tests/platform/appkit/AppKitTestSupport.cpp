#include "tests/platform/appkit/AppKitTestSupport.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSDragging.h"
#include "platform/appkit/NSMenuItem.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QPointer>
#include <QTest>
#include <QWidget>

namespace appkit_test {

BeepCounter::BeepCounter()
{
    NSApplication::setBeepHandler([this] { ++m_count; });
}

BeepCounter::~BeepCounter() { NSApplication::setBeepHandler({}); }

void Recorder::registerActions(NSActionTable& table)
{
    table.action("copy:", &Recorder::copy);
    table.action("paste:", &Recorder::paste);
    table.action("hideThumbnailsPicked:", &Recorder::hideThumbnailsPicked);
    table.answers("validateMenuItem:");
}

bool Recorder::validateMenuItem(NSMenuItem* item)
{
    ++validations;
    return enabled.value(NSStringFromSelector(item->action()), true);
}

namespace {

QWidget* dropTargetAt(const QPoint& global)
{
    QWidget* widget = QApplication::widgetAt(global);
    while (widget && !widget->acceptDrops())
        widget = widget->parentWidget();
    return widget;
}

} // namespace

Qt::DropAction scriptedDrag(const QMimeData* mime, Qt::DropActions actions, const QList<QPoint>& globalPath,
                            bool movePointer)
{
    QPointer<QWidget> target;
    bool accepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
    const auto leave = [&] {
        QDragLeaveEvent event;
        QApplication::sendEvent(target, &event);
    };
    for (const QPoint& global : globalPath) {
        if (QWidget* under = QApplication::widgetAt(global); under && movePointer)
            QTest::mouseMove(under, under->mapFromGlobal(global));
        QWidget* widget = dropTargetAt(global);
        if (widget != target && target)
            leave();
        const bool entering = widget != target;
        target = widget;
        if (!widget) {
            accepted = false;
            continue;
        }
        const QPoint local = widget->mapFromGlobal(global);
        if (entering) {
            QDragEnterEvent event(local, actions, mime, Qt::LeftButton, Qt::NoModifier);
            event.setAccepted(false);
            QApplication::sendEvent(widget, &event);
            accepted = event.isAccepted();
            action = event.dropAction();
        } else {
            QDragMoveEvent event(local, actions, mime, Qt::LeftButton, Qt::NoModifier);
            event.setAccepted(false);
            QApplication::sendEvent(widget, &event);
            accepted = event.isAccepted();
            action = event.dropAction();
        }
    }
    if (!target || globalPath.isEmpty())
        return Qt::IgnoreAction;
    if (!accepted) {
        leave();
        return Qt::IgnoreAction;
    }
    QDropEvent drop(target->mapFromGlobal(globalPath.last()), actions, mime, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(action);
    drop.setAccepted(false);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
}

void FileSource::mouseDown(NSEvent* event)
{
    auto writer = NSPasteboardItem::item();
    writer->setStringForType(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), NSPasteboardTypeFileURL);
    beginDraggingSession({std::make_shared<NSDraggingItem>(writer)}, event, this);
}

void FileSource::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), QColor(200, 160, 90)); }

ScriptedDragLoop::ScriptedDragLoop()
{
    NSDraggingSession::setDragLoop([this](QDrag& drag, Qt::DropActions supported, Qt::DropAction) {
        ++drags;
        return scriptedDrag(drag.mimeData(), supported, path, movePointer);
    });
}

ScriptedDragLoop::~ScriptedDragLoop() { NSDraggingSession::setDragLoop({}); }

} // namespace appkit_test
