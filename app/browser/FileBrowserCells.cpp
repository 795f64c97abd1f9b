#include "app/browser/FileBrowserCells.h"

#include "LumoraExtension/shell/ThemeManager.h"
#include "platform/appkit/NSImageView.h"
#include "platform/graphics/NSColor.h"

namespace {
constexpr double kCellWidth = 200;
constexpr double kCellHeight = 22;

NSTextField* makeLabel(NSView* cell, double x)
{
    auto* field = new BrowserTextField(NSMakeRect(x, 3, kCellWidth - x, 16));
    field->setEditable(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    cell->addSubview(field);
    return field;
}
} // namespace

FileBrowserHeaderCell::FileBrowserHeaderCell(const NSRect& frame) : NSTableCellView(frame) {}

FileBrowserDataCell::FileBrowserDataCell(const NSRect& frame) : NSTableCellView(frame) {}

void FileBrowserDataCell::awakeFromNib()
{
    if (textField())
        if (const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Label Text Field Text Color")))
            textField()->setTextColor(color);
}

bool BrowserTextField::becomeFirstResponder()
{
    setStringValue(m_editableName);
    return NSTextField::becomeFirstResponder();
}

void registerFileBrowserCellBuilders(NSTableView* outlineView)
{
    for (const QString& identifier : {QStringLiteral("FileBrowserHeader_Browser"), QStringLiteral("FileBrowserHeader_Favorites")}) {
        outlineView->registerViewBuilder(identifier, [identifier](NSObject*) -> NSView* {
            auto* cell = new FileBrowserHeaderCell(NSMakeRect(0, 0, kCellWidth, kCellHeight));
            cell->setIdentifier(identifier);
            cell->setTextField(makeLabel(cell, 2));
            if (const NSColorPtr color = ThemeManager::sharedThemeManager().colorForKey(QStringLiteral("Label Text Field Text Color")))
                cell->textField()->setTextColor(color);
            cell->awakeFromNib();
            return cell;
        });
    }
    outlineView->registerViewBuilder(QStringLiteral("FileBrowserDataCell"), [](NSObject*) -> NSView* {
        auto* cell = new FileBrowserDataCell(NSMakeRect(0, 0, kCellWidth, kCellHeight));
        cell->setIdentifier(QStringLiteral("FileBrowserDataCell"));
        auto* image = new NSImageView(NSMakeRect(2, 3, 16, 16));
        cell->addSubview(image);
        cell->setImageView(image);
        cell->setTextField(makeLabel(cell, 22));
        cell->awakeFromNib();
        return cell;
    });
}
