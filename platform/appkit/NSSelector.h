#pragma once

#include <QString>
#include <QtGlobal>

/// A selector: an action or method name such as "copy:". Names are interned, so two
/// selectors with the same name share one pointer and compare and hash by it.
class SEL {
public:
    constexpr SEL() = default;
    /// Interns `name` (nullptr or "" gives the null selector).
    SEL(const char* name);
    explicit SEL(const QString& name);

    const char* name() const { return m_name ? m_name : ""; }
    bool isNull() const { return !m_name; }
    explicit operator bool() const { return m_name != nullptr; }
    friend bool operator==(SEL a, SEL b) { return a.m_name == b.m_name; }
    friend bool operator!=(SEL a, SEL b) { return a.m_name != b.m_name; }
    friend size_t qHash(SEL s, size_t seed = 0)
    {
        // Names are at least pointer-aligned apart: mix the address and the seed.
        const auto bits = reinterpret_cast<quintptr>(s.m_name);
        return size_t((bits >> 4) ^ (bits << 7)) ^ seed;
    }

private:
    const char* m_name = nullptr;
};

SEL NSSelectorFromString(const QString& name);
QString NSStringFromSelector(SEL selector);
