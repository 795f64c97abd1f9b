#pragma once

#include "platform/appkit/NSNibAwakening.h"
#include "platform/foundation/NSObject.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <type_traits>

class NSBundle;
class NSNibContext;

/// Passed to the constructor a class uses when an interface file makes it: the place of
/// the platform's initWithCoder: work. Classes without such a constructor are made with
/// their default one.
struct NSNibDecoding {
    NSNibContext* context = nullptr;
};

/// What a builder function works with: it makes the file's objects through make(), fills
/// the owner's outlets and connects targets and actions directly, and names the top-level
/// objects. After it returns, every made object gets awakeFromNib in making order, the
/// owner last.
class NSNibContext {
public:
    explicit NSNibContext(NSObject* owner) : m_owner(owner) {}

    NSObject* owner() const { return m_owner; }
    template <typename T> T* ownerAs() const { return dynamic_cast<T*>(m_owner); }

    /// A widget or other object owned through Qt parents (or by the caller).
    template <typename T, typename... Args> T* make(Args&&... args)
    {
        T* object = construct<T>(std::forward<Args>(args)...);
        noteMade(object);
        return object;
    }
    /// A shared object (menus, constraints, items).
    template <typename T, typename... Args> std::shared_ptr<T> makeShared(Args&&... args)
    {
        std::shared_ptr<T> object(construct<T>(std::forward<Args>(args)...));
        noteMade(object.get());
        m_retained.append(object);
        return object;
    }
    /// Lists an object among the file's top-level objects.
    void addTopLevel(NSObject* object);
    void addTopLevel(std::shared_ptr<NSObject> object);

    // Internal, for the loader.
    void awakeAll();
    QList<std::shared_ptr<NSObject>> topLevelObjects() const { return m_topLevel; }

private:
    template <typename T, typename... Args> T* construct(Args&&... args)
    {
        if constexpr (sizeof...(Args) == 0 && std::is_constructible_v<T, const NSNibDecoding&>)
            return new T(NSNibDecoding{this});
        else
            return new T(std::forward<Args>(args)...);
    }
    template <typename T> void noteMade(T* object)
    {
        if constexpr (std::is_base_of_v<NSNibAwakening, T>)
            m_made.append(static_cast<NSNibAwakening*>(object));
    }

    NSObject* m_owner;
    QList<NSNibAwakening*> m_made;
    QList<std::shared_ptr<NSObject>> m_retained;
    QList<std::shared_ptr<NSObject>> m_topLevel;
};

/// Interface files: builder functions registered per bundle identifier and file name.
class NSNib {
public:
    using Builder = std::function<void(NSNibContext& context)>;

    /// Registers (or replaces) the builder for `name` in the bundle with `bundleIdentifier`.
    static void registerBuilder(const QString& bundleIdentifier, const QString& name, Builder builder);
    static bool hasBuilder(const QString& bundleIdentifier, const QString& name);

    NSNib(const QString& name, const NSBundle* bundle = nullptr);
    bool isValid() const { return static_cast<bool>(m_builder); }
    /// Builds the file for `owner`. NO with a log line naming the file when none is
    /// registered. Widgets among the top-level objects are listed without ownership (Qt's
    /// parents or the owner keep them); shared objects are owned by the list.
    bool instantiateWithOwner(NSObject* owner, QList<std::shared_ptr<NSObject>>* topLevelObjects) const;

private:
    QString m_name;
    QString m_bundleIdentifier;
    Builder m_builder;
};

/// [NSBundle loadNibNamed:owner:topLevelObjects:].
bool loadNibNamed(const NSBundle& bundle, const QString& name, NSObject* owner,
                  QList<std::shared_ptr<NSObject>>* topLevelObjects = nullptr);
