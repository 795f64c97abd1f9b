#pragma once

#include "platform/appkit/NSAlert.h"
#include "LumoraExtension/panels/PresetTableView.h"
#include "platform/appkit/NSTableView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/foundation/NSObject.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class KeySheetWindow;
class NSButton;
class NSImage;
class NSScrollView;
class NSWindow;
class Preset;


/// The sheet in which the user renames, deletes and reorders presets, assigns one to the open
/// photo's camera, imports and exports preset files and goes back to the built-in presets. It
/// works on copies; the column reconciles the store with them when the sheet ends with Save.
///
/// Files from outside are read with care: a file beyond kMaximumImportFileSize is refused
/// unread, an unreadable or foreign one is reported by name in one alert after the readable
/// ones were added, and every imported name is made fit to become a file name again. Drags are
/// accepted from this sheet's presets table only. Held by std::shared_ptr. Main thread only.
class EditPresetsTableViewController : public NSObject,
                                       public NSTableViewDataSource,
                                       public NSTableViewDelegate,
                                       public NSTextFieldDelegate {
    LM_OBJECT(EditPresetsTableViewController)
public:
    using PresetPtr = std::shared_ptr<Preset>;
    using Completion = std::function<void(NSModalResponse code)>;

    static inline const QString kDragType = QStringLiteral("com.orvane.Lumora");
    /// Preset files are a few kilobytes; anything this large is not one.
    static constexpr qint64 kMaximumImportFileSize = 4 * 1024 * 1024;

    EditPresetsTableViewController();
    ~EditPresetsTableViewController() override;

    /// Builds the sheet, its two tables and buttons.
    void awakeFromNib();
    void presentPanelForWindow(NSWindow* window, Completion completion);
    void loadEditPresetsPanel(const QMap<QString, QString>& cameraPresets, const QList<PresetPtr>& presets);

    void editPresetDeleteButtonHit(long row);
    void editPresetApplyCameraPresetHit(NSObject* sender);
    void editPresetCameraDeleteButtonHit(long row);
    /// Asks for files, then importPresetFiles.
    void editPresetsImportButtonHit(NSObject* sender);
    /// Asks for a folder (several rows) or a file (one row), then exports there.
    void editPresetsExportButtonHit(NSObject* sender);
    void editPresetOKButtonHit(NSObject* sender);
    void editPresetCancelButtonHit(NSObject* sender);
    void editPresetRevertToDefaultsButtonHit(NSObject* sender);

    /// Adds the presets the files hold; answers how many. Files that cannot be used are named
    /// in one alert.
    long importPresetFiles(const QStringList& paths);
    /// Writes the presets of `rows` into `folder`, one file per preset named by the file-name
    /// rule, numbered when two of them would share a file; failures are alerted. Answers how
    /// many files were written.
    long exportPresetsToFolder(const NSIndexSet& rows, const QString& folder);
    /// Writes one preset to `path`; a failure is alerted.
    bool exportPresetToFile(long row, const QString& path);
    /// A preset name from outside made fit for a file name: the typed-name filter with control
    /// characters removed; `fallback` (sanitised likewise) when nothing is left.
    static QString sanitizedPresetName(const QString& name, const QString& fallback);
    /// The import's unique name: N, else N-1, N-2 … (exact comparison).
    QString uniqueImportName(const QString& name) const;

    // NSTableViewDataSource / NSTableViewDelegate
    long numberOfRowsInTableView(NSTableView* table) override;
    QVariant objectValueForTableColumn(NSTableView* table, NSTableColumn* column, long row) override;
    NSView* viewForTableColumn(NSTableView* table, NSTableColumn* column, long row) override;
    bool writeRowsWithIndexes(NSTableView* table, const NSIndexSet& rows, NSPasteboard* pasteboard) override;
    NSDragOperation validateDrop(NSTableView* table, const NSDraggingInfo* info, long row,
                                 NSTableViewDropOperation operation) override;
    bool acceptDrop(NSTableView* table, const NSDraggingInfo* info, long row, NSTableViewDropOperation operation) override;
    void tableViewSelectionDidChange(NSTableView* table) override;
    QString toolTipForCell(NSTableView* table, NSRect* rect, NSTableColumn* column, long row, NSPoint mouse) override;
    void tableViewClicked(NSTableView* table);
    /// Moves the rows of `indexes` to the drop row; indexes outside the list are ignored.
    bool moveRows(const QList<long>& indexes, long dropRow);

    // NSTextFieldDelegate (renaming in place)
    void controlTextDidChange(const NSNotification& notification) override;
    void controlTextDidEndEditing(const NSNotification& notification) override;
    /// Renames the preset of `row` (the row whose name cell was edited).
    bool renamePresetAtRow(long row, const QString& text);

    // State and outlets
    const QMap<QString, QString>& tableViewCameraPresetsDict() const { return m_cameraPresets; }
    const QList<PresetPtr>& tableViewPresetsList() const { return m_presets; }
    const QString& cameraModel() const { return m_cameraModel; }
    void setCameraModel(const QString& model) { m_cameraModel = model; }
    KeySheetWindow* sheetWindow() const { return m_sheetWindow.get(); }
    PresetTableView* editPresetsPresetsTableView() const { return m_presetsTable.data(); }
    PresetTableView* editPresetsCameraPresetsTableView() const { return m_cameraTable.data(); }
    NSButton* editPresetsOKButton() const { return m_okButton.data(); }
    NSButton* editPresetsCancelButton() const { return m_cancelButton.data(); }
    NSButton* editPresetsImportButton() const { return m_importButton.data(); }
    NSButton* editPresetsExportButton() const { return m_exportButton.data(); }
    NSButton* applyCameraPresetsButton() const { return m_applyCameraButton.data(); }
    NSButton* revertToDefaultsButton() const { return m_revertButton.data(); }
    const QStringList& draggableTypes() const { return m_draggableTypes; }
    /// The alert shown last (import or export problems), for as long as it is up.
    const std::shared_ptr<NSAlert>& lastAlert() const { return m_alert; }

private:
    void changed();
    void reloadBoth();
    void showProblem(const QString& message, const QString& details);
    QString cameraKeyAt(long row) const;

    QMap<QString, QString> m_cameraPresets;
    QList<PresetPtr> m_presets;
    QString m_cameraModel;
    QStringList m_draggableTypes;
    std::shared_ptr<NSImage> m_deleteButtonImage;
    std::unique_ptr<KeySheetWindow> m_sheetWindow;
    QPointer<PresetTableView> m_presetsTable;
    QPointer<PresetTableView> m_cameraTable;
    QPointer<NSButton> m_okButton;
    QPointer<NSButton> m_cancelButton;
    QPointer<NSButton> m_importButton;
    QPointer<NSButton> m_exportButton;
    QPointer<NSButton> m_applyCameraButton;
    QPointer<NSButton> m_revertButton;
    QPointer<NSWindow> m_presentingWindow;
    Completion m_completion;
    std::shared_ptr<NSAlert> m_alert;
};
