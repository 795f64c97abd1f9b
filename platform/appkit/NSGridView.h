#pragma once

#include "platform/appkit/NSView.h"

class NSGridView;

/// A row of a grid: its views by column; a hidden row takes no room and hides its views.
class NSGridRow {
public:
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    /// 0: as tall as its tallest view.
    double height() const { return m_height; }
    void setHeight(double height);
    long numberOfCells() const { return long(m_views.size()); }
    NSView* viewAtColumn(long column) const { return column >= 0 && column < numberOfCells() ? m_views[column] : nullptr; }

private:
    friend class NSGridView;
    NSGridView* m_grid = nullptr;
    QList<NSView*> m_views;
    bool m_hidden = false;
    double m_height = 0;
};

/// Views in rows and columns: columns as wide as their widest view, rows stacked from the top
/// with the row spacing between them.
class NSGridView : public NSView {
    LM_RESPONDER_NO_ACTIONS(NSGridView, NSView)
public:
    explicit NSGridView(const NSRect& frame = {});
    ~NSGridView() override;
    static NSGridView* gridViewWithViews(const QList<QList<NSView*>>& rows);

    long numberOfRows() const { return long(m_rows.size()); }
    long numberOfColumns() const;
    NSGridRow* rowAtIndex(long index) const;
    NSGridRow* addRowWithViews(const QList<NSView*>& views);
    void removeRowAtIndex(long index);
    double rowSpacing() const { return m_rowSpacing; }
    void setRowSpacing(double spacing) { m_rowSpacing = spacing; setNeedsLayout(true); }
    double columnSpacing() const { return m_columnSpacing; }
    void setColumnSpacing(double spacing) { m_columnSpacing = spacing; setNeedsLayout(true); }
    /// The height the visible rows need.
    double fittingHeight() const;

    bool isFlipped() const override { return true; }
    void layout() override;

private:
    QList<NSGridRow*> m_rows;
    double m_rowSpacing = 6;
    double m_columnSpacing = 6;
};
