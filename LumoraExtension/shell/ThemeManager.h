#pragma once

#include <QString>
#include <QVariantMap>
#include <memory>

class NSBundle;
class NSColor;
class NSFont;
using NSColorPtr = std::shared_ptr<NSColor>;
using NSFontPtr = std::shared_ptr<NSFont>;

/// The one theme of both deliverables: colours, font faces, weights and sizes under readable
/// keys. Colours are NSColor objects (as NSObjectPtr in the QVariant), faces strings, weights
/// and sizes integers, and "Scrolling Color" the number 2. Keys that share a colour hold the
/// very same object. Built once; the dictionary never changes afterwards, so it may be read
/// from any thread.
class ThemeManager {
public:
    /// Made on first use under a once-only guard; any thread.
    static ThemeManager& sharedThemeManager();

    const QVariantMap& themeDictionary() const { return m_themeDictionary; }

    /// The colour under `key`; nullptr for unknown keys and for values that are not colours.
    NSColorPtr colorForKey(const QString& key) const;

    /// "AppleSystemUIFont": the system font of that size and weight. Any other face: the named
    /// font at that size, the weight ignored; nullptr when the face is neither installed nor
    /// one the font layer stands in for. Main thread (fonts need the GUI application).
    static NSFontPtr fontForName(const QString& name, double weight, double size);
    /// fontForName with the triple stored under the three keys; nullptr when one is missing.
    NSFontPtr fontForKeys(const QString& faceKey, const QString& weightKey, const QString& sizeKey) const;

    /// The table as the shared manager holds it, its named colour taken from `colourBundle`
    /// (the main bundle when null). A named colour the bundle lacks leaves its key out.
    static QVariantMap buildThemeDictionary(const NSBundle* colourBundle = nullptr);

    ThemeManager(const ThemeManager&) = delete;
    ThemeManager& operator=(const ThemeManager&) = delete;

private:
    ThemeManager();
    QVariantMap m_themeDictionary;
};
