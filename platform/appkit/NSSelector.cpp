/*
 * Turns selector names into shared, permanent strings, so that equal names give equal pointers.
 * Both SEL constructors go through intern, the QString one by way of UTF-8.
 */
#include "platform/appkit/NSSelector.h"

#include <QByteArray>
#include <QMutex>

#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace {

const char* intern(std::string_view name)
{
    if (name.empty())
        return nullptr;
    // Interned names live for the process: selectors are compared by pointer everywhere.
    static QMutex mutex;
    // Each key views the characters its own value holds. The array stays put when the pointer is
    // moved or the table rehashes, so the views remain valid.
    static std::unordered_map<std::string_view, std::unique_ptr<char[]>> names;
    // Held across lookup and insertion, or two threads could each store a copy of one name.
    QMutexLocker lock(&mutex);
    const auto found = names.find(name);
    if (found != names.end())
        return found->second.get();
    auto copy = std::make_unique<char[]>(name.size() + 1);
    std::memcpy(copy.get(), name.data(), name.size());
    copy[name.size()] = '\0';
    const char* stored = copy.get();
    names.emplace(std::string_view(stored, name.size()), std::move(copy));
    return stored;
}

} // namespace

SEL::SEL(const char* name) : m_name(name ? intern(std::string_view(name)) : nullptr) {}

SEL::SEL(const QString& name)
{
    const QByteArray utf8 = name.toUtf8();
    m_name = intern(std::string_view(utf8.constData(), size_t(utf8.size())));
}

SEL NSSelectorFromString(const QString& name) { return SEL(name); }

QString NSStringFromSelector(SEL selector) { return QString::fromUtf8(selector.name()); }
