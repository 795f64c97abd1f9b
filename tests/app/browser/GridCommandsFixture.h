#pragma once

#include "tests/app/browser/GridFixture.h"

#include "app/shell/document/BatchProcessingServices.h"
#include "app/shell/document/ShellServices.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"

#include <QHash>
#include <QSet>

class PHAssetCollection;

namespace lumora::test {

/// The application delegate as the grid's commands see it.
struct ShellDouble : ShellServices {
    QSet<QString> edited; // local identifiers of files another window edits
    QList<std::shared_ptr<Adjustment>> clipboard;
    std::shared_ptr<NSMenu> rating = std::make_shared<NSMenu>("Rating");
    std::shared_ptr<NSMenu> tags = std::make_shared<NSMenu>("Tags");
    std::shared_ptr<NSMenu> presetsAdd = std::make_shared<NSMenu>("Add");
    std::shared_ptr<NSMenu> presetsReplace = std::make_shared<NSMenu>("Replace");
    bool inPluginMode() const override { return false; }
    void terminate(NSObject*) override {}
    void showImportantUpdateInfoInWindow(NSWindow*) override {}
    bool isAssetBeingEdited(const std::shared_ptr<PHAsset>& asset) override;
    QList<std::shared_ptr<Adjustment>> clipboardAdjustments() const override { return clipboard; }
    NSMenu* ratingMenu() const override { return rating.get(); }
    NSMenu* tagsMenu() const override { return tags.get(); }
    NSMenu* applyPresetsAdd() const override { return presetsAdd.get(); }
    NSMenu* applyPresetsReplace() const override { return presetsReplace.get(); }
};

/// Batch processing that records what it is asked and runs nothing.
struct BatchDouble : BatchProcessingServices {
    struct Call {
        QString command;
        QStringList assets; // local identifiers
        ProcessingBlock processing;
        LiveEditBlock liveEdit;
    };
    QList<Call> modified;
    QList<Call> downloaded;
    int presetMenus = 0;
    void rebuildThumbnailsForAssets(const QList<std::shared_ptr<PHAsset>>&, long, bool) override {}
    void updatePresetMenu(NSMenu* menu, NSResponder* target, const SEL& action, const QVariant& object) override;
    void modifyAssetArray(const QList<std::shared_ptr<PHAsset>>& assets, NSUndoManager*, const QString& commandName,
                          ProcessingBlock processingBlock, LiveEditBlock liveEditBlock, std::function<void()>) override;
    void downloadAssetArray(const QList<std::shared_ptr<PHAsset>>& assets, const QString& commandName,
                            std::function<void()>) override;
};

/// Alerts recorded, and the counted notices too.
struct NoticeRecorder : RecordingAlerts {
    struct Notice {
        QString text, key;
        long maximum;
    };
    QList<Notice> notices;
    void showInfoMessage(const QString& text, const QString& key, long maximum) override
    {
        notices.append({text, key, maximum});
    }
};

/// A grid over a folder of real files or an album of a stand-in Photos library, with the
/// application delegate and batch processing as doubles.
class CommandsTest : public GridTest {
protected:
    void SetUp() override;
    void TearDown() override;
    /// Selects the items, the first one (or `primary`) primary.
    void select(const QList<long>& items, long primary = -1);
    std::shared_ptr<PHAsset> asset(long item) const;
    /// A menu item of the main menu (no contextual identifier) sending `action`.
    std::shared_ptr<NSMenuItem> menuItem(const char* action, long tag = 0);
    /// The same in the grid's contextual menu.
    std::shared_ptr<NSMenuItem> contextualItem(const char* action, long tag = 0);
    /// Marks the item primary-only, as the viewer's menu does.
    static void makePrimaryOnly(NSMenuItem* item) { item->setRepresentedObject(1); }
    QStringList alerts() const { return m_notices->messages; }
    /// Photos: a library of `count` JPEGs in an album shown in a Photos window; the last
    /// `rawPairs` are RAW+JPEG pairs; `videos` movies follow.
    std::shared_ptr<PHAssetCollection> makeLibraryAlbum(int count, int rawPairs = 0, int videos = 0);
    void settle();

    ShellDouble shell;
    BatchDouble batch;
    std::shared_ptr<NoticeRecorder> m_notices;
    std::shared_ptr<NSMenu> contextualMenu = std::make_shared<NSMenu>();
    std::shared_ptr<NSMenu> mainMenu = std::make_shared<NSMenu>();
    QList<std::shared_ptr<NSMenuItem>> keptItems;
    QString libraryPath;
};

} // namespace lumora::test
