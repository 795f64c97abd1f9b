/*
 * Builds the info panel's text rows, a right-aligned label beside a value, and the single-column
 * outline that holds such rows.
 */
#include "app/browser/MetadataOutlineDataCell.h"

#include "platform/appkit/NSTextField.h"

#include <algorithm>

namespace {
// The label column's share of the row; values start where labels end.
constexpr double kKeyWidthFraction = 0.38;
constexpr double kInset = 4;
} // namespace

MetadataOutlineDataCell::MetadataOutlineDataCell(const NSRect& frame) : NSTableCellView(frame)
{
    m_keyTextField = NSTextField::labelWithString(QString());
    m_keyTextField->setAlignment(NSTextAlignmentRight);
    addSubview(m_keyTextField);
    NSTextField* value = NSTextField::labelWithString(QString());
    addSubview(value);
    setTextField(value);
}

MetadataOutlineMultilineDataCell::MetadataOutlineMultilineDataCell(const NSRect& frame) : MetadataOutlineDataCell(frame)
{
    // The base constructor has already made the value field, so textField() can be used here.
    textField()->cell()->setWraps(true);
}

void MetadataOutlineDataCell::layout()
{
    NSTableCellView::layout();
    const NSSize size = bounds().size;
    // In a row 300 wide keyWidth is 114, so the label spans 4 to 110 and the value 118 to 296. The
    // clamps keep widths from going negative in very narrow rows, such as the default empty frame.
    const double keyWidth = std::max(0.0, std::floor(size.width * kKeyWidthFraction));
    m_keyTextField->setFrame({{kInset, 3}, {std::max(0.0, keyWidth - 2 * kInset), 16}});
    const double valueX = keyWidth + kInset;
    const double valueHeight = wrapsValue() ? std::max(16.0, size.height - 6) : 16;
    textField()->setFrame({{valueX, 3}, {std::max(0.0, size.width - valueX - kInset), valueHeight}});
}

MetadataOutlineView::MetadataOutlineView(const NSRect& frame) : NSOutlineView(frame)
{
    addTableColumn(new NSTableColumn(QStringLiteral("Metadata")));
}

void MetadataOutlineView::setPanelWidth(double width)
{
    // A zero or negative width leaves the column as it is; front() relies on the column added in
    // the constructor.
    if (width > 0)
        tableColumns().front()->setWidth(width);
}
