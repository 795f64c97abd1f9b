/*
 * Runs the sheet in which presets are renamed, deleted, reordered, imported, exported and assigned
 * to cameras. Loading makes copies of the caller's presets, and edits change those copies until
 * the completion handler receives 1 for Save or 0 for Cancel; exports write their files at once.
 * Camera assignments refer to presets by name, so renaming or deleting a preset must also update
 * that map. Load the data first, then present the sheet, which starts with Save disabled; edits
 * enable it through changed(). Both tables read straight from the two collections and need a
 * reload after each change.
 */
#include "LumoraExtension/panels/EditPresetsTableViewController.h"

#include "LumoraExtension/foundation/Utilities.h"
#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "LumoraExtension/model/Adjustment.h"
#include "LumoraExtension/model/Preset.h"
#include "LumoraExtension/model/PresetManager.h"
#include "LumoraExtension/panels/PanelButton.h"
#include "LumoraExtension/panels/PresetImageCell.h"
#include "LumoraExtension/panels/PresetNameField.h"
#include "LumoraExtension/panels/PresetTableView.h"
#include "LumoraExtension/panels/PresetTextCell.h"
#include "LumoraExtension/shell/KeySheetWindow.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSSavePanel.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSText.h"
#include "platform/appkit/NSTextView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/NSFormatter.h"
#include "platform/foundation/NSLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace {

// These identifiers decide what a cell shows and whether it can be edited. Clicks are handled by
// position instead, so the delete column has to stay first in both tables.
const QString kDeleteColumn = QStringLiteral("deleteColumn");
const QString kCameraColumn = QStringLiteral("camera");
const QString kAdjustmentsColumn = QStringLiteral("adjustments");
const QString kNameColumn = QStringLiteral("name");

// The plain classes an archive of dragged rows may hold.
const QStringList kIndexArchiveClasses{QStringLiteral("NSArray"), QStringLiteral("NSNumber")};

QByteArray archiveOfIndexes(const NSIndexSet& rows)
{
    QVariantList list;
    // Each index is stored as a 64-bit integer, which the reading side gets back with toLongLong.
    for (long index : rows)
        list << QVariant::fromValue<qint64>(index);
    NSError error;
    return Utilities::archivedDataWithRootObject(QVariant(list), true, &error);
}

QList<long> indexesFromArchive(const QByteArray& data)
{
    NSError error;
    const QVariant root = Utilities::unarchivedObjectOfClasses(kIndexArchiveClasses, true, data, &error);
    QList<long> indexes;
    // Data that does not decode to a list gives an empty result, which moveRows treats as nothing
    // to move. Range checks are left to moveRows, because the row count is not known here.
    if (root.metaType().id() != QMetaType::QVariantList)
        return indexes;
    for (const QVariant& value : root.toList()) {
        bool ok = false;
        const qint64 index = value.toLongLong(&ok);
        if (ok)
            indexes << long(index);
    }
    return indexes;
}

PanelButton* makeButton(NSView* parent, const NSRect& frame, const QString& key, std::weak_ptr<void> owner,
                        std::function<void()> action)
{
    auto* button = new PanelButton(frame);
    button->setTitle(localizedString(key));
    button->setClickHandler(std::move(owner), std::move(action));
    parent->addSubview(button);
    return button;
}

PresetTableView* makeTable(NSView* parent, const NSRect& frame, const QList<QPair<QString, double>>& columns)
{
    auto* scroll = new NSScrollView(frame);
    auto* table = new PresetTableView(NSMakeRect(0, 0, frame.size.width, frame.size.height));
    for (const auto& [identifier, width] : columns) {
        auto* column = new NSTableColumn(identifier);
        column->setWidth(width);
        // Only an exact match with the name column allows editing. The camera table's last column
        // has a longer identifier and so stays read-only.
        column->setEditable(identifier == kNameColumn);
        table->addTableColumn(column);
    }
    table->setRowHeight(22);
    scroll->setDocumentView(table);
    parent->addSubview(scroll);
    return table;
}

} // namespace

EditPresetsTableViewController::EditPresetsTableViewController() = default;

EditPresetsTableViewController::~EditPresetsTableViewController()
{
    m_alert.reset(); // its panel hangs on the sheet, so it goes first
    // A sheet still open is ended with the same code as Cancel. The stored completion handler is
    // not called on this path.
    if (m_sheetWindow && m_sheetWindow->sheetParent())
        m_sheetWindow->sheetParent()->endSheet(m_sheetWindow.get(), 0);
}

void EditPresetsTableViewController::awakeFromNib()
{
    // Loading and presenting both call this method, so the existing window serves as the mark that
    // everything is already built.
    if (m_sheetWindow)
        return;
    m_draggableTypes = {kDragType};
    m_deleteButtonImage = NSImage::imageNamed(QStringLiteral("deleteButton"));
    m_sheetWindow = std::make_unique<KeySheetWindow>(NSMakeRect(0, 0, 640, 460));
    NSView* content = m_sheetWindow->contentView();
    // shared_from_this needs a shared_ptr that already owns the controller, so this cannot run
    // from the constructor.
    const std::weak_ptr<EditPresetsTableViewController> weak
        = std::static_pointer_cast<EditPresetsTableViewController>(shared_from_this());
    // Adapts a button method that takes a sender into a callback without arguments. The callback
    // does nothing once the controller is gone, and the locked pointer keeps it alive during the
    // call, even if a completion handler drops the last other reference.
    const auto call = [weak](void (EditPresetsTableViewController::*method)(NSObject*)) {
        return [weak, method] {
            if (auto self = weak.lock())
                (self.get()->*method)(nullptr);
        };
    };

    // The table must exist before the registration and handlers below, and its column order
    // matters: column 0 deletes, both for clicks here and in tableViewClicked.
    m_presetsTable = makeTable(content, NSMakeRect(20, 200, 600, 240),
                               {{kDeleteColumn, PresetTableView::kDeleteColumnWidth}, {kNameColumn, 200},
                                {kAdjustmentsColumn, 370}});
    m_presetsTable->setAllowsMultipleSelection(true);
    m_presetsTable->registerForDraggedTypes(m_draggableTypes);
    m_presetsTable->setDraggingSourceOperationMask(NSDragOperationCopy | NSDragOperationGeneric, true);
    m_cameraTable = makeTable(content, NSMakeRect(20, 84, 600, 100),
                              {{kDeleteColumn, PresetTableView::kDeleteColumnWidth}, {kCameraColumn, 240},
                               {kNameColumn + QStringLiteral("Assigned"), 330}});
    for (PresetTableView* table : {m_presetsTable.data(), m_cameraTable.data()}) {
        table->setDataSource(this);
        table->setDelegate(this);
        // The handler is stored in the table it refers to, so it holds a guarded pointer to the
        // table and a weak one to the controller.
        const QPointer<PresetTableView> guard(table);
        table->setClickHandler([weak, guard] {
            if (auto self = weak.lock(); self && guard)
                self->tableViewClicked(guard.data());
        });
    }
    m_presetsTable->setDoubleClickHandler([weak] {
        auto self = weak.lock();
        if (!self || !self->m_presetsTable)
            return;
        const long row = self->m_presetsTable->clickedRow();
        // A double-click anywhere in a row edits the name, whichever column was hit. Column 0 is
        // left out because a click there deletes the row.
        if (row >= 0 && self->m_presetsTable->clickedColumn() != 0)
            self->m_presetsTable->editColumn(self->m_presetsTable->columnWithIdentifier(kNameColumn), row, nullptr, true);
    });

    m_applyCameraButton = makeButton(content, NSMakeRect(20, 50, 600, 26),
                                     QStringLiteral("Automatically Apply Selected Preset to Images from this Camera"),
                                     weak, call(&EditPresetsTableViewController::editPresetApplyCameraPresetHit));
    m_revertButton = makeButton(content, NSMakeRect(20, 14, 150, 28), QStringLiteral("Revert to Built-in Presets"),
                                weak, call(&EditPresetsTableViewController::editPresetRevertToDefaultsButtonHit));
    m_importButton = makeButton(content, NSMakeRect(180, 14, 90, 28), QStringLiteral("Import"), weak,
                                call(&EditPresetsTableViewController::editPresetsImportButtonHit));
    m_exportButton = makeButton(content, NSMakeRect(276, 14, 100, 28), QStringLiteral("Export…"), weak,
                                call(&EditPresetsTableViewController::editPresetsExportButtonHit));
    m_cancelButton = makeButton(content, NSMakeRect(440, 14, 86, 28), QStringLiteral("Cancel"), weak,
                                call(&EditPresetsTableViewController::editPresetCancelButtonHit));
    m_okButton = makeButton(content, NSMakeRect(534, 14, 86, 28), QStringLiteral("Save"), weak,
                            call(&EditPresetsTableViewController::editPresetOKButtonHit));
    // Nothing is selected yet; tableViewSelectionDidChange enables the button later.
    m_exportButton->setEnabled(false);
}

void EditPresetsTableViewController::loadEditPresetsPanel(const QMap<QString, QString>& cameraPresets,
                                                          const QList<PresetPtr>& presets)
{
    // Builds the tables and buttons if needed, since the reload below uses them.
    awakeFromNib();
    m_cameraPresets = cameraPresets;
    m_presets.clear();
    // Copies keep renames away from the caller's objects. Null entries are dropped here, so the
    // row code can use a preset without testing it.
    for (const PresetPtr& preset : presets)
        if (preset)
            m_presets << preset->copy();
    reloadBoth();
    m_applyCameraButton->setEnabled(false);
}

void EditPresetsTableViewController::presentPanelForWindow(NSWindow* window, Completion completion)
{
    awakeFromNib();
    m_presentingWindow = window;
    m_completion = std::move(completion);
    // Comes after loading, so Save stays disabled until the user changes something in this
    // session.
    m_okButton->setEnabled(false);
    // With no parent window the sheet opens as a window of its own. The Save and Cancel handlers
    // check for a sheet parent to close it the matching way.
    if (window)
        window->beginSheet(m_sheetWindow.get(), {});
    else
        m_sheetWindow->makeKeyAndOrderFront(nullptr);
}

// Every edit of the presets or assignments has to end here, or the user could not save it. Save
// then stays enabled until the sheet is next presented, even if the edit is undone by hand.
void EditPresetsTableViewController::changed() { m_okButton->setEnabled(true); }

void EditPresetsTableViewController::reloadBoth()
{
    m_presetsTable->reloadData();
    m_cameraTable->reloadData();
}

QString EditPresetsTableViewController::cameraKeyAt(long row) const
{
    // QMap returns its keys in sorted order, so row 0 is the first camera by key and not the first
    // one assigned. A null string means there is no such row.
    const QStringList keys = m_cameraPresets.keys();
    return row >= 0 && row < keys.size() ? keys[row] : QString();
}

// ---- rows ------------------------------------------------------------------------------------------

void EditPresetsTableViewController::editPresetDeleteButtonHit(long row)
{
    if (row < 0 || row >= m_presets.size())
        return;
    // The name is kept because the preset leaves the list here, and the assignments below are
    // matched by name.
    const QString name = m_presets.takeAt(row)->name();
    m_presetsTable->reloadData();
    changed();
    bool removed = false;
    // Removes each camera assignment that uses the deleted preset, since several cameras may share
    // one. Otherwise the map would name a preset that is no longer in the list.
    for (auto it = m_cameraPresets.begin(); it != m_cameraPresets.end();)
        if (it.value() == name) {
            // erase returns the next entry, so the iterator moves on by itself only when nothing
            // was removed.
            it = m_cameraPresets.erase(it);
            removed = true;
        } else
            ++it;
    if (removed)
        m_cameraTable->reloadData();
}

void EditPresetsTableViewController::editPresetApplyCameraPresetHit(NSObject*)
{
    const NSIndexSet selection = m_presetsTable->selectedRowIndexes();
    const long row = selection.firstIndex();
    // An assignment needs a known camera model and exactly one selected preset; with two rows
    // selected the choice would be unclear.
    if (m_cameraModel.isEmpty() || selection.count() != 1 || row < 0 || row >= m_presets.size())
        return;
    // Inserting replaces an earlier assignment for the same camera, so a camera has at most one
    // preset.
    m_cameraPresets.insert(m_cameraModel, m_presets[row]->name());
    m_cameraTable->reloadData();
    changed();
}

void EditPresetsTableViewController::editPresetCameraDeleteButtonHit(long row)
{
    const QString key = cameraKeyAt(row);
    if (key.isNull())
        return;
    m_cameraPresets.remove(key);
    m_cameraTable->reloadData();
    changed();
}

void EditPresetsTableViewController::editPresetOKButtonHit(NSObject*)
{
    // Ending the edit delivers the new name to renamePresetAtRow, so it is in the list before the
    // completion handler runs.
    m_sheetWindow->makeFirstResponder(nullptr); // a rename under way ends first
    if (NSWindow* parent = m_sheetWindow->sheetParent())
        parent->endSheet(m_sheetWindow.get(), 1);
    else
        m_sheetWindow->orderOut(nullptr);
    // The member is emptied before the call, so the handler runs at most once and may itself
    // present the sheet again with a new one.
    if (Completion completion = std::exchange(m_completion, {}))
        completion(1);
}

void EditPresetsTableViewController::editPresetCancelButtonHit(NSObject*)
{
    if (NSWindow* parent = m_sheetWindow->sheetParent())
        parent->endSheet(m_sheetWindow.get(), 0);
    else
        m_sheetWindow->orderOut(nullptr);
    // The edited copies stay in memory until the next load replaces them; the 0 tells the caller
    // that the user cancelled.
    if (Completion completion = std::exchange(m_completion, {}))
        completion(0);
}

void EditPresetsTableViewController::editPresetRevertToDefaultsButtonHit(NSObject*)
{
    // The assignments go as well, since they name presets from the list that is being replaced.
    m_cameraPresets.clear();
    m_presets = PresetManager::defaultPresets();
    reloadBoth();
    changed();
}

// ---- import and export ------------------------------------------------------------------------------

QString EditPresetsTableViewController::sanitizedPresetName(const QString& name, const QString& fallback)
{
    // The order of steps matters. Invisible characters go first, then the text is made fit for a
    // file name and trimmed, and leading dots are removed last, from the start of the finished
    // name.
    const auto clean = [](const QString& text) {
        QString visible;
        visible.reserve(text.size());
        for (const QChar c : text)
            if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
                visible.append(c);
        // "." and ".." name folders, never a preset file.
        QString safe = fileSystemSafeString(visible).trimmed();
        // A loop and not a single test, so "..Warm" loses both dots and a name made only of dots
        // becomes empty.
        while (safe.startsWith(QLatin1Char('.')))
            safe.remove(0, 1);
        return safe;
    };
    const QString safe = clean(name);
    if (!safe.isEmpty())
        return safe;
    // The fallback goes through the same cleaning. If it is empty too, the fixed word is used, so
    // callers can rely on a non-empty name.
    const QString second = clean(fallback);
    return second.isEmpty() ? QStringLiteral("Preset") : second;
}

QString EditPresetsTableViewController::uniqueImportName(const QString& name) const
{
    QString candidate = name;
    long counter = 1;
    // A new candidate may clash with a preset already passed, so each clash forces another full
    // pass. With "Warm-1" and "Warm" in the list, importing "Warm" tries "Warm-1" in the first
    // pass and "Warm-2" in the second, and the third pass finds no clash.
    for (bool clash = true; clash;) {
        clash = false;
        for (const PresetPtr& preset : m_presets)
            if (preset && preset->name() == candidate) {
                // The number is added to the original name and not to the last candidate, which
                // gives "Warm-2" and not "Warm-1-2".
                candidate = name + QStringLiteral("-%1").arg(counter++);
                clash = true;
            }
    }
    return candidate;
}

long EditPresetsTableViewController::importPresetFiles(const QStringList& paths)
{
    long added = 0;
    QStringList refused;
    // Each file is handled on its own: a refused one is noted and the rest still go in.
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // The size is checked before the file is handed to the importer. A path that is not a
        // regular file skips this test and is left for the importer to judge.
        if (info.isFile() && info.size() > kMaximumImportFileSize) {
            NSLog(QStringLiteral("EditPresets: %1 is too large to be a preset (%2 bytes)").arg(path).arg(info.size()));
            refused << info.fileName();
            continue;
        }
        NSError error;
        const PresetPtr preset = PresetManager::importPreset(path, &error);
        if (!preset) {
            NSLog(QStringLiteral("EditPresets: cannot import %1: %2").arg(path, error.localizedDescription()));
            refused << info.fileName();
            continue;
        }
        // The unique name is worked out inside the loop, because the list grows with each file.
        // Two files in one batch that both hold "Warm" end up as "Warm" and "Warm-1". A preset
        // without a usable name takes its file's name without the last extension.
        preset->setName(uniqueImportName(sanitizedPresetName(preset->name(), info.completeBaseName())));
        m_presets << preset->copy();
        ++added;
    }
    m_presetsTable->reloadData();
    if (added > 0) {
        changed();
        // Imports are appended, so the last row is where the new ones can be seen.
        m_presetsTable->scrollRowToVisible(m_presetsTable->numberOfRows() - 1);
    }
    // One message lists all refused files. It can appear even when other files were added.
    if (!refused.isEmpty())
        showProblem(localizedString(QStringLiteral("Some files could not be imported as presets")),
                    refused.join(QStringLiteral("\n")));
    return added;
}

bool EditPresetsTableViewController::exportPresetToFile(long row, const QString& path)
{
    // The row was chosen before the save panel opened, so it is checked again against the current
    // list.
    if (row < 0 || row >= m_presets.size())
        return false;
    NSError error;
    if (PresetManager::exportPreset(m_presets[row], path, &error))
        return true;
    showProblem(localizedString(QStringLiteral("The preset could not be exported")),
                QStringLiteral("%1: %2").arg(m_presets[row]->name(), error.localizedDescription()));
    return false;
}

long EditPresetsTableViewController::exportPresetsToFolder(const NSIndexSet& rows, const QString& folder)
{
    long written = 0;
    QStringList failures;
    // Holds the lower-cased paths written by this call, so "Warm" and "warm" count as one name, as
    // they would on a file system that ignores case. The second gets a numbered path.
    QSet<QString> used;
    const QDir dir(folder);
    for (long row : rows) {
        if (row < 0 || row >= m_presets.size())
            continue;
        const PresetPtr& preset = m_presets[row];
        const QString name = sanitizedPresetName(preset->name(), QString());
        QString path = dir.filePath(name + QLatin1Char('.') + PresetManager::PresetFileExtension);
        // Presets of one export never overwrite one another; an older file of the name is replaced.
        if (used.contains(path.toLower()))
            path = uniqueNameUsingNumber(path);
        NSError error;
        if (PresetManager::exportPreset(preset, path, &error)) {
            // Recorded only after a successful write, so a failed export does not reserve its
            // name.
            used.insert(path.toLower());
            ++written;
        } else
            failures << QStringLiteral("%1: %2").arg(preset->name(), error.localizedDescription());
    }
    if (!failures.isEmpty())
        showProblem(localizedString(QStringLiteral("The preset could not be exported")), failures.join(QStringLiteral("\n")));
    return written;
}

void EditPresetsTableViewController::showProblem(const QString& message, const QString& details)
{
    NSLog(QStringLiteral("EditPresets: %1 %2").arg(message, details));
    auto alert = std::make_shared<NSAlert>();
    alert->setMessageText(message);
    alert->setInformativeText(details);
    alert->addButtonWithTitle(localizedString(QStringLiteral("OK")));
    // This member keeps the alert alive while its sheet is open. A later problem replaces it.
    m_alert = alert;
    const std::weak_ptr<EditPresetsTableViewController> weak
        = std::static_pointer_cast<EditPresetsTableViewController>(shared_from_this());
    // The handler holds the alert weakly, because an alert that owned itself through its own
    // handler would not be freed.
    const std::weak_ptr<NSAlert> shown = alert;
    alert->beginSheetModalForWindow(m_sheetWindow.get(), [weak, shown](NSModalResponse) {
        // Clears the member only if it still holds this alert, so closing an older one does not
        // drop a newer one.
        if (auto self = weak.lock(); self && self->m_alert == shown.lock())
            self->m_alert.reset();
    });
}

void EditPresetsTableViewController::editPresetsImportButtonHit(NSObject*)
{
    auto* panel = NSOpenPanel::openPanel();
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setResolvesAliases(true);
    panel->setAllowsMultipleSelection(true);
    panel->setAllowedFileTypes({PresetManager::PresetFileExtension});
    panel->setMessage(localizedString(QStringLiteral("Import message")));
    const std::weak_ptr<EditPresetsTableViewController> weak
        = std::static_pointer_cast<EditPresetsTableViewController>(shared_from_this());
    panel->beginSheetModalForWindow(m_sheetWindow.get(), [weak, panel](NSModalResponse response) {
        // The URLs are read before the panel is deleted. Deletion comes before the other tests, so
        // the panel is freed on cancel and also when the controller is gone.
        const QList<QUrl> urls = panel->URLs();
        delete panel;
        auto self = weak.lock();
        if (!self || response != NSModalResponseOK)
            return;
        QStringList paths;
        for (const QUrl& url : urls)
            paths << url.toLocalFile();
        self->importPresetFiles(paths);
    });
}

void EditPresetsTableViewController::editPresetsExportButtonHit(NSObject*)
{
    const NSIndexSet rows = m_presetsTable->selectedRowIndexes();
    if (rows.isEmpty())
        return;
    const std::weak_ptr<EditPresetsTableViewController> weak
        = std::static_pointer_cast<EditPresetsTableViewController>(shared_from_this());
    // Several presets go to a chosen folder under their own names, while a single one gets a save
    // panel where the user can change the name. The rows are captured by value, so the export uses
    // the selection as it was when the panel opened.
    if (rows.count() > 1) {
        auto* panel = NSOpenPanel::openPanel();
        panel->setCanChooseFiles(false);
        panel->setCanChooseDirectories(true);
        panel->setCanCreateDirectories(true);
        panel->setAllowsMultipleSelection(false);
        panel->setMessage(localizedString(QStringLiteral("Export message")));
        panel->beginSheetModalForWindow(m_sheetWindow.get(), [weak, panel, rows](NSModalResponse response) {
            const QUrl url = panel->URL();
            delete panel;
            if (auto self = weak.lock(); self && response == NSModalResponseOK)
                self->exportPresetsToFolder(rows, url.toLocalFile());
        });
        return;
    }
    const long row = rows.firstIndex();
    if (row < 0 || row >= m_presets.size())
        return;
    auto* panel = NSSavePanel::savePanel();
    panel->setCanCreateDirectories(true);
    panel->setAllowedFileTypes({PresetManager::PresetFileExtension});
    panel->setMessage(localizedString(QStringLiteral("Export message")));
    // The suggested name follows the same cleaning as a folder export, so a preset gets the same
    // basic file name either way.
    panel->setNameFieldStringValue(sanitizedPresetName(m_presets[row]->name(), QString()) + QLatin1Char('.')
                                   + PresetManager::PresetFileExtension);
    panel->beginSheetModalForWindow(m_sheetWindow.get(), [weak, panel, row](NSModalResponse response) {
        const QUrl url = panel->URL();
        delete panel;
        if (auto self = weak.lock(); self && response == NSModalResponseOK)
            self->exportPresetToFile(row, url.toLocalFile());
    });
}

// ---- table data ----------------------------------------------------------------------------------

long EditPresetsTableViewController::numberOfRowsInTableView(NSTableView* table)
{
    // The null test matters because the guarded table pointers can be null themselves, and a null
    // table would then match.
    if (table && table == m_cameraTable.data())
        return long(m_cameraPresets.size());
    if (table && table == m_presetsTable.data())
        return long(m_presets.size());
    return 0;
}

QVariant EditPresetsTableViewController::objectValueForTableColumn(NSTableView* table, NSTableColumn* column, long row)
{
    const QString identifier = column ? column->identifier() : QString();
    // Answered before any row check, since the delete image is the same for every row of both
    // tables.
    if (identifier == kDeleteColumn)
        return variantFromObject(m_deleteButtonImage);
    if (table == m_cameraTable.data()) {
        const QString key = cameraKeyAt(row);
        return identifier == kCameraColumn ? key : m_cameraPresets.value(key);
    }
    if (table != m_presetsTable.data() || row < 0 || row >= m_presets.size())
        return {};
    const PresetPtr& preset = m_presets[row];
    // Any column other than the adjustments list shows the preset's name.
    if (identifier != kAdjustmentsColumn)
        return preset->name();
    QStringList names;
    for (const AdjustmentPtr& adjustment : preset->adjustments())
        if (adjustment)
            names << adjustment->localizedNameForPresetUI();
    return names.join(QStringLiteral(", "));
}

NSView* EditPresetsTableViewController::viewForTableColumn(NSTableView* table, NSTableColumn* column, long row)
{
    const QString identifier = column ? column->identifier() : QString();
    const QVariant value = objectValueForTableColumn(table, column, row);
    auto* cell = new NSTableCellView(NSMakeRect(0, 0, column ? column->width() : 100, 22));
    if (identifier == kDeleteColumn) {
        auto* image = new PresetImageCell(NSMakeRect(4, 3, 16, 16));
        image->setImage(m_deleteButtonImage);
        cell->addSubview(image);
        cell->setImageView(image);
        return cell;
    }
    // The camera table shows preset names too, but as plain labels: renaming is done in the
    // presets table only.
    const bool editable = table == m_presetsTable.data() && identifier == kNameColumn;
    auto* field = editable ? NSTextField::textFieldWithString(value.toString()) : NSTextField::labelWithString(value.toString());
    if (editable) {
        field->setCell(std::make_unique<PresetTextCell>());
        // The text is set again because the cell just installed replaces the one that held it.
        field->setStringValue(value.toString());
        field->setEditable(true);
        field->setBordered(false);
        field->setDrawsBackground(false);
        // The tag remembers which row the field belongs to, and controlTextDidEndEditing reads it
        // back. After the order of presets changes, the table must be reloaded or the tags would
        // point at other presets.
        field->setTag(row);
        field->setDelegate(this);
    }
    // Leaves 2 points free on each side: in a 200-point column the field starts at 2 and is 196
    // wide.
    field->setFrame(NSMakeRect(2, 1, (column ? column->width() : 100) - 4, 20));
    cell->addSubview(field);
    cell->setTextField(field);
    return cell;
}

QString EditPresetsTableViewController::toolTipForCell(NSTableView* table, NSRect*, NSTableColumn* column, long, NSPoint)
{
    if (!column || column->identifier() != kDeleteColumn)
        return {};
    if (table == m_presetsTable.data())
        return localizedString(QStringLiteral("Delete this preset"));
    if (table == m_cameraTable.data())
        return localizedString(QStringLiteral("Remove assignment of preset"));
    return {};
}

void EditPresetsTableViewController::tableViewClicked(NSTableView* table)
{
    // Column 0 is the delete column in both tables; a click elsewhere only selects.
    if (!table || table->clickedColumn() != 0)
        return;
    const long row = table->clickedRow();
    if (row < 0 || row >= table->numberOfRows())
        return;
    if (table == m_cameraTable.data())
        editPresetCameraDeleteButtonHit(row);
    else if (table == m_presetsTable.data())
        editPresetDeleteButtonHit(row);
}

void EditPresetsTableViewController::tableViewSelectionDidChange(NSTableView* table)
{
    if (table != m_presetsTable.data())
        return;
    const NSIndexSet selection = m_presetsTable->selectedRowIndexes();
    m_exportButton->setEnabled(!selection.isEmpty());
    // Assigning needs exactly one preset and a known camera, while export above accepts any number
    // of rows.
    m_applyCameraButton->setEnabled(selection.count() == 1 && !m_cameraModel.isEmpty());
}

// ---- renaming ---------------------------------------------------------------------------------------

void EditPresetsTableViewController::controlTextDidChange(const NSNotification& notification)
{
    // Filters the name while it is being typed. The finished text is still cleaned again in
    // renamePresetAtRow.
    filterPresetNameEditor(presetNameFieldEditor(notification));
}

void EditPresetsTableViewController::controlTextDidEndEditing(const NSNotification& notification)
{
    NSTextView* editor = presetNameFieldEditor(notification);
    if (!editor)
        return;
    // The row whose cell was edited: the selection may already be another one.
    long row = -1;
    // Finds the edited field by comparing its address with the sender of the notification, then
    // takes the row from its tag. If no field matches, the row stays -1 and the rename is refused.
    for (NSTextField* field : m_presetsTable->findChildren<NSTextField*>())
        if (static_cast<const void*>(field) == notification.object && field->delegate() == this)
            row = field->tag();
    renamePresetAtRow(row, editor->string());
}

bool EditPresetsTableViewController::renamePresetAtRow(long row, const QString& text)
{
    if (row < 0 || row >= m_presets.size())
        return false;
    const QString name = fileSystemSafeString(text);
    const QString old = m_presets[row]->name();
    if (name.isEmpty() || name == old)
        return false;
    // Names are compared without regard to case. A clash beeps and returns before the preset or an
    // assignment has been touched.
    for (const PresetPtr& preset : m_presets)
        if (preset && preset->name().compare(name, Qt::CaseInsensitive) == 0) {
            NSBeep();
            return false;
        }
    // Cameras that used the old name follow the preset to its new one; otherwise their assignments
    // would point at nothing.
    for (auto it = m_cameraPresets.begin(); it != m_cameraPresets.end(); ++it)
        if (it.value() == old)
            it.value() = name;
    m_presets[row]->setName(name);
    // The table reloads once the field editor has let go of the cell.
    const std::weak_ptr<EditPresetsTableViewController> weak
        = std::static_pointer_cast<EditPresetsTableViewController>(shared_from_this());
    // Queued, so it runs from the event loop after this method has returned. Qt drops the call if
    // the table is destroyed first, and the weak pointer covers a controller that is gone by then.
    QMetaObject::invokeMethod(m_presetsTable.data(), [weak] {
        if (auto self = weak.lock())
            self->reloadBoth();
    }, Qt::QueuedConnection);
    m_cameraTable->reloadData();
    changed();
    return true;
}

// ---- reordering by drag ----------------------------------------------------------------------------

bool EditPresetsTableViewController::writeRowsWithIndexes(NSTableView* table, const NSIndexSet& rows,
                                                          NSPasteboard* pasteboard)
{
    if (table != m_presetsTable.data() || rows.isEmpty() || !pasteboard)
        return false;
    // The types are declared before the data is set, as the pasteboard expects.
    pasteboard->declareTypes(m_draggableTypes, this);
    const QByteArray data = archiveOfIndexes(rows);
    // An empty archive or a refused write returns false, so no drag starts without its row data.
    return !data.isEmpty() && pasteboard->setDataForType(data, kDragType);
}

NSDragOperation EditPresetsTableViewController::validateDrop(NSTableView* table, const NSDraggingInfo* info, long,
                                                             NSTableViewDropOperation operation)
{
    // Only drops between rows are accepted, because a drop onto a row has no meaning for
    // reordering.
    if (operation == NSTableViewDropOn || !info || table != m_presetsTable.data())
        return NSDragOperationNone;
    // Rows travel only within this table; anything else is refused, whatever it allows.
    if (info->draggingSourceView() != m_presetsTable.data())
        return NSDragOperationNone;
    NSPasteboard* pasteboard = info->draggingPasteboard();
    return pasteboard && !pasteboard->availableTypeFromArray(m_draggableTypes).isEmpty() ? NSDragOperationMove
                                                                                        : NSDragOperationNone;
}

bool EditPresetsTableViewController::acceptDrop(NSTableView* table, const NSDraggingInfo* info, long row,
                                                NSTableViewDropOperation operation)
{
    // Repeats the checks made during the drag. Passing them also guarantees that the dragging info
    // and its pasteboard are not null below.
    if (validateDrop(table, info, row, operation) == NSDragOperationNone)
        return false;
    bool moved = false;
    for (const NSPasteboardItemPtr& item : info->draggingPasteboard()->pasteboardItems()) {
        const QByteArray data = item ? item->dataForType(kDragType) : QByteArray();
        if (!data.isEmpty() && moveRows(indexesFromArchive(data), row))
            moved = true;
    }
    if (moved) {
        m_presetsTable->reloadData();
        changed();
    }
    return moved;
}

bool EditPresetsTableViewController::moveRows(const QList<long>& indexes, long dropRow)
{
    const long count = long(m_presets.size());
    // A drop row equal to the count is valid and means after the last preset.
    if (dropRow < 0 || dropRow > count)
        return false;
    QList<long> valid;
    // Out-of-range and repeated indexes are dropped, since the offsets below count each row
    // exactly once.
    for (long index : indexes)
        if (index >= 0 && index < count && !valid.contains(index))
            valid << index;
    // Ascending order keeps the moved presets in their present order and is what makes the two
    // offsets correct.
    std::sort(valid.begin(), valid.end());
    long upper = 0;
    long lower = 0;
    // Example: A B C D E with rows 0, 1 and 4 dropped at 3. Moving A to position 2 gives B C A D
    // E. Row 1 is now at 0, and moving it to 2 gives C A B D E. Row 4 then moves to 3, giving C A
    // B E D, so the three stand together where the drop was.
    for (long i : valid) {
        if (i < dropRow) {
            // Each earlier move from above the drop point shifted the remaining rows up by one,
            // which upper corrects. The target stays the same because the gap closes each time.
            m_presets.move(i + upper, dropRow - 1);
            --upper;
        } else {
            // Rows from below the drop point do not shift the later ones, so i needs no
            // correction. Each lands one place after the one before it.
            m_presets.move(i, dropRow + lower);
            ++lower;
        }
    }
    // True whenever at least one valid row was given, even if the order ends up the same, for
    // example when row 0 is dropped at 0.
    return !valid.isEmpty();
}
