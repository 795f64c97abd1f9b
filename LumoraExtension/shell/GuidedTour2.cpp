#include "LumoraExtension/shell/GuidedTour2.h"

#include "LumoraExtension/foundation/UtilitiesCommon.h"
#include "platform/appkit/NSPanel.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/WKWebView.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"

#include <QDir>

GuidedTour2::GuidedTour2() = default;
GuidedTour2::~GuidedTour2() = default;

QStringList GuidedTour2::applicationPageStrings()
{
    return { QStringLiteral("10 Quick Things to Know"), QStringLiteral("New in Lumora"), QStringLiteral("File Browser"),
        QStringLiteral("Grid and Filmstrip"), QStringLiteral("Export"), QStringLiteral("Batch Processing"),
        QStringLiteral("Ratings, Flagging"), QStringLiteral("Single File Editor"), QStringLiteral("Working with Photos.app"),
        QStringLiteral("Thumbnails and Previews"), QStringLiteral("Editing"), QStringLiteral("Copy and Paste"),
        QStringLiteral("Crop and Straighten"), QStringLiteral("Auto Enhance"), QStringLiteral("RAW Processing"),
        QStringLiteral("White Balance"), QStringLiteral("LUTs"), QStringLiteral("Tone"), QStringLiteral("HSL Color"),
        QStringLiteral("Depth Effect"), QStringLiteral("Basics"), QStringLiteral("Levels"), QStringLiteral("Curves"),
        QStringLiteral("Sharpen"), QStringLiteral("Black and White"), QStringLiteral("Perspective"),
        QStringLiteral("Enhance"), QStringLiteral("Chromatic Aberration"), QStringLiteral("Vignette"),
        QStringLiteral("Channel Mixer"), QStringLiteral("Reconnect") };
}

QStringList GuidedTour2::extensionPageStrings()
{
    return { QStringLiteral("5 Quick Things to Know"), QStringLiteral("New in Lumora"),
        QStringLiteral("Working with Photos.app"), QStringLiteral("Editing"), QStringLiteral("Copy and Paste"),
        QStringLiteral("Auto Enhance"), QStringLiteral("Crop and Straighten"), QStringLiteral("RAW Processing"),
        QStringLiteral("White Balance"), QStringLiteral("LUTs"), QStringLiteral("Tone"), QStringLiteral("HSL Color"),
        QStringLiteral("Depth Effect"), QStringLiteral("Basics"), QStringLiteral("Levels"), QStringLiteral("Curves"),
        QStringLiteral("Sharpen"), QStringLiteral("Black and White"), QStringLiteral("Perspective"),
        QStringLiteral("Enhance"), QStringLiteral("Chromatic Aberration"), QStringLiteral("Vignette"),
        QStringLiteral("Channel Mixer") };
}

const NSBundle& GuidedTour2::bundle() const
{
    return m_bundle ? *m_bundle : NSBundle::mainBundle();
}

void GuidedTour2::showGuidedTour(NSWindow*, bool)
{
    if (guidedTourPanel)
        guidedTourPanel->makeKeyAndOrderFront(nullptr);
    if (tableView) {
        // Reloading keeps the selection, and with it the page shown.
        const NSIndexSet selection = tableView->selectedRowIndexes();
        tableView->reloadData();
        if (tableView->selectedRowIndexes() != selection)
            tableView->selectRowIndexes(selection, false);
        // The first time, the list's first page is the one shown, as a table selects its first
        // row when it is first shown; the pane is never left blank.
        if (tableView->selectedRowIndexes().isEmpty() && tableView->numberOfRows() > 0)
            tableView->selectRowIndexes(NSIndexSet::indexSetWithIndex(0), false);
    }
}

QString GuidedTour2::pageNameForRow(long row) const
{
    return m_pageStrings.value(int(row)) + QStringLiteral(" Help Page");
}

QString GuidedTour2::helpNameForRow(long row) const
{
    return pageNameForRow(row) + QStringLiteral(".rtfd");
}

QString GuidedTour2::helpPathForRow(long row) const
{
    const QString language =
        currentLanguageCode() == 1 ? bundle().preferredLocalizations().value(0, QStringLiteral("fr")) : QStringLiteral("Base");
    return QDir(bundle().resourcePath()).filePath(language + QStringLiteral(".lproj/") + helpNameForRow(row));
}

long GuidedTour2::numberOfRowsInTableView(NSTableView*)
{
    return m_pageStrings.size();
}

NSView* GuidedTour2::viewForTableColumn(NSTableView* table, NSTableColumn*, long row)
{
    auto* cell = dynamic_cast<NSTableCellView*>(table->makeViewWithIdentifier(QStringLiteral("Page Name"), nullptr));
    if (!cell)
        return nullptr;
    if (cell->textField())
        cell->textField()->setStringValue(localizedStringInBundle(bundle(), pageNameForRow(row)));
    return cell;
}

void GuidedTour2::tableViewSelectionDidChange(NSTableView* table)
{
    const long row = table ? table->selectedRow() : -1;
    if (row < 0 || row >= m_pageStrings.size())
        return;
    const QString path = helpPathForRow(row);
    const bool success = textView && textView->readRTFDFromFile(path);
    NSLog(QStringLiteral("success = %1 for %2").arg(success ? 1 : 0).arg(path));
}
