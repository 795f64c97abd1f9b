#include "LumoraExtension/foundation/NSViewConvenience.h"

#include <QWidget>

namespace {

QString rectText(const QRect& rect)
{
    // Same shape as the geometry description strings: "(x, y) x (w, h)".
    return QString::asprintf("(%.3f, %.3f) x (%.3f, %.3f)", double(rect.x()), double(rect.y()), double(rect.width()),
                             double(rect.height()));
}

QString address(const void* pointer)
{
    return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(pointer), 0, 16);
}

} // namespace

void setWidth(QWidget* view, int width)
{
    if (view)
        view->resize(width, view->height());
}

void setHeight(QWidget* view, int height)
{
    if (view)
        view->resize(view->width(), height);
}

void setX(QWidget* view, int x)
{
    if (view)
        view->move(x, view->y());
}

void setY(QWidget* view, int y)
{
    if (view)
        view->move(view->x(), y);
}

QString frameDesc(const QWidget* view)
{
    if (!view)
        return QString();
    return QStringLiteral("(%1*) %2: frame = %3, bounds = %4, %5")
        .arg(QString::fromLatin1(view->metaObject()->className()), address(view), rectText(view->geometry()),
             rectText(view->rect()), address(view->parentWidget()));
}

QString frameDescSuperviews(const QWidget* view)
{
    if (!view)
        return QString();
    return QStringLiteral("(%1*) %2: frame = %3, bounds = %4\nsuperview = %5")
        .arg(QString::fromLatin1(view->metaObject()->className()), address(view), rectText(view->geometry()),
             rectText(view->rect()), frameDesc(view->parentWidget()));
}
