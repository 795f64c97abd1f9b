#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class NSAppearance;
using NSAppearancePtr = std::shared_ptr<const NSAppearance>;

/// The platform's appearance names, as the Parts spell them.
extern const QString NSAppearanceNameAqua;
extern const QString NSAppearanceNameDarkAqua;

/// A look the interface draws in: Aqua (light) or DarkAqua (dark). There is one object per
/// name, so appearances compare by pointer.
///
/// App-wide state, read by views, windows and colours: the application's own appearance
/// (none: follow the desktop), the desktop's appearance, and the effective appearance that
/// follows from them. Colours that depend on the appearance (the accent colour, named
/// colours) are resolved for the current one when they are made, so a view that keeps one
/// makes it again when the effective appearance changes: the centre's
/// effectiveAppearanceDidChangeNotification() is posted on the main thread's default centre
/// whenever it does (object nullptr, userInfo "NSAppearanceName": the new name).
/// The app-wide calls belong to the main thread; currentAppearance() may be read anywhere.
class NSAppearance {
public:
    /// Aqua or DarkAqua; nullptr (and a log line) for any other name.
    static NSAppearancePtr appearanceNamed(const QString& name);

    const QString& name() const { return m_name; }
    bool isDark() const { return m_dark; }
    /// Of `names`, the one that fits this appearance best: the same name, else one of the
    /// same lightness; empty when none does.
    QString bestMatchFromAppearancesWithNames(const QStringList& names) const;

    /// The application's appearance (`NSApp.appearance`); nullptr follows the desktop.
    static NSAppearancePtr applicationAppearance();
    static void setApplicationAppearance(NSAppearancePtr appearance);
    /// The desktop's appearance: DarkAqua when the desktop palette's window colour is dark,
    /// else Aqua (also without a GUI application). setSystemAppearance overrides it (the
    /// application reports a desktop palette change through it; tests pin it); nullptr
    /// returns to the palette.
    static NSAppearancePtr systemAppearance();
    static void setSystemAppearance(NSAppearancePtr appearance);
    /// The application's appearance when set, else the desktop's.
    static NSAppearancePtr effectiveApplicationAppearance();

    /// The appearance drawing uses now: the innermost performAsCurrentDrawingAppearance of
    /// this thread, else the effective application appearance.
    static NSAppearancePtr currentAppearance();
    /// Runs `block` with this appearance current on this thread (nests; restored after).
    void performAsCurrentDrawingAppearance(const std::function<void()>& block) const;

    /// "NSApplicationEffectiveAppearanceDidChangeNotification".
    static const QString& effectiveAppearanceDidChangeNotification();

    NSAppearance(QString name, bool dark)
        : m_name(std::move(name))
        , m_dark(dark)
    {
    }

private:
    QString m_name;
    bool m_dark;
};
