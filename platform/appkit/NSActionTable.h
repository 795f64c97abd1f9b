#pragma once

#include "platform/appkit/NSSelector.h"

#include <QHash>

class NSObject;
class NSResponder;

/// The selectors one responder class answers: actions (a method taking the sender) and
/// plain answers (optional protocol methods such as "validateMenuItem:" that callers test
/// with respondsToSelector:). A class's table starts as a copy of its superclass's, so a
/// lookup is one hash probe however deep the class hierarchy is.
class NSActionTable {
public:
    using Handler = void (*)(NSResponder* receiver, NSObject* sender, void* const* method);

    struct Entry {
        Handler handler = nullptr; // null for a plain answer
        void* method[2] = {nullptr, nullptr}; // the member function pointer, stored as bytes
    };

    NSActionTable() = default;
    explicit NSActionTable(const NSActionTable* super);

    /// Registers an action `void T::name(NSObject* sender)`.
    template <typename T> void action(SEL selector, void (T::*method)(NSObject*))
    {
        static_assert(sizeof(method) <= sizeof(Entry::method), "member pointer too large");
        Entry entry;
        entry.handler = &invoke<T>;
        __builtin_memcpy(entry.method, &method, sizeof(method));
        m_entries.insert(selector, entry);
    }
    /// Registers a selector the class answers without it being an action.
    void answers(SEL selector) { m_entries.insert(selector, Entry{}); }

    const Entry* find(SEL selector) const
    {
        const auto it = m_entries.constFind(selector);
        return it == m_entries.cend() ? nullptr : &it.value();
    }
    bool responds(SEL selector) const { return m_entries.contains(selector); }
    QList<SEL> selectors() const { return m_entries.keys(); }

private:
    template <typename T> static void invoke(NSResponder* receiver, NSObject* sender, void* const* stored)
    {
        void (T::*method)(NSObject*);
        __builtin_memcpy(&method, stored, sizeof(method));
        (static_cast<T*>(receiver)->*method)(sender);
    }

    QHash<SEL, Entry> m_entries;
};

/// Declares a responder class's table and class name. Put it in the class body, first, and
/// define the table in the source with LM_ACTIONS.
#define LM_RESPONDER(Class, Super)                                                         \
public:                                                                                  \
    static const NSActionTable& staticActionTable()                                      \
    {                                                                                    \
        static const NSActionTable table = [] {                                          \
            NSActionTable t(&Super::staticActionTable());                                \
            Class::registerActions(t);                                                   \
            return t;                                                                    \
        }();                                                                             \
        return table;                                                                    \
    }                                                                                    \
    const NSActionTable& actionTable() const override { return staticActionTable(); }    \
    QString className() const override { return QStringLiteral(#Class); }                \
    static void registerActions(NSActionTable& table);                                   \
                                                                                         \
private:

/// A responder subclass without actions of its own: its class name only.
#define LM_RESPONDER_NO_ACTIONS(Class, Super)                                              \
public:                                                                                  \
    QString className() const override { return QStringLiteral(#Class); }                \
                                                                                         \
private:
