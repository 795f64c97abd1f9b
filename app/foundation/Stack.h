#pragma once

#include "platform/foundation/NSObject.h"

#include <QDebug>
#include <QList>
#include <optional>

/// A last-in-first-out list; the top is index 0. Main thread only.
template <typename T>
class Stack : public NSObject {
public:
    explicit Stack(qsizetype capacity = 0) { m_contents.reserve(capacity); }

    QString className() const override { return QStringLiteral("Stack"); }

    void push(const T& object) { m_contents.prepend(object); }
    /// The top object, removed; nullopt ("nil") on an empty stack, which stays unchanged.
    std::optional<T> pop()
    {
        if (m_contents.isEmpty())
            return std::nullopt;
        return m_contents.takeFirst();
    }
    bool isEmpty() const { return m_contents.isEmpty(); }
    void emptyStack() { m_contents.clear(); }
    const QList<T>& contents() const { return m_contents; }

    QString description() const override
    {
        QString text;
        QDebug(&text).nospace() << m_contents;
        return text;
    }

private:
    QList<T> m_contents;
};
