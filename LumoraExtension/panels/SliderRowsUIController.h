#pragma once

#include "LumoraExtension/panels/SingleAdjustmentUIController.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <limits>

/// A panel that is rows of title, slider and numeric field, each bound to one double key of
/// its adjustment. Every change goes through the base's single-parameter change (one undo
/// step per gesture) and the reset through the all-parameters change. Subclasses give the
/// table of rows and the adjustment.
class SliderRowsUIController : public SingleAdjustmentUIController {
public:
    /// One row: the adjustment key, the title's localization key, the slider's range and the
    /// default, the range the action clamps to (none when both are infinite), the change's
    /// undo name and the clipping-display type sent to the column (-1: none).
    struct Row {
        QString key;
        QString title;
        double minimum = 0;
        double maximum = 1;
        double defaultValue = 0;
        double clampMinimum = -std::numeric_limits<double>::infinity();
        double clampMaximum = std::numeric_limits<double>::infinity();
        QString undoName;
        int hotPixelsType = -1;
    };

    virtual const QList<Row>& rows() const = 0;
    virtual QString resetUndoName() const = 0;

    void setupControls(const CIFilterPtr& rawFilter) override;
    void reset() override;
    AdjustmentPtr adjustmentWithDefaultValues(const CIFilterPtr& rawFilter) const override;
    bool adjustmentIsAtDefaultValues() const override;

    /// The slider action of the row with `key`: read the slider, clamp, clipping display, change.
    void sliderChanged(const QString& key);
    /// The row's change operation: `value` to the key as one undo step per gesture.
    void changeValue(const QString& key, double value);

    AdjustmentSlider* slider(const QString& key) const;
    NSTextField* field(const QString& key) const;

    /// One row on a single line at `y` of `body`: title, slider and field, the slider's
    /// action running `action` while `owner` lives. Answers the slider; the field in `field`.
    static AdjustmentSlider* addInlineRow(SingleAdjustmentUIController& owner, NSView* body, double y,
        const QString& title, double minimum, double maximum, double defaultValue, NSTextField** field,
        std::function<void()> action);

protected:
    /// A new adjustment of the panel's class (its own defaults).
    virtual AdjustmentPtr makeAdjustment() const = 0;
    /// Keys without a row that still count in the defaults (key → default).
    virtual QList<QPair<QString, double>> extraDefaults() const { return {}; }

    void buildBody(NSView* body) override;
    void copyExtraStateTo(SingleAdjustmentUIController& copy) const override;

private:
    int indexOf(const QString& key) const;

    QList<QPointer<AdjustmentSlider>> m_sliders;
    QList<QPointer<NSTextField>> m_fields;
};
