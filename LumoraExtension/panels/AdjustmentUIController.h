#pragma once

#include "LumoraExtension/workspace/ImageViewPanelColumn.h"
#include "platform/appkit/NSResponder.h"

#include <QList>
#include <QString>
#include <memory>

class Adjustment;
class EditModel;
class NSButton;

/// The column of adjustment panels of one editor: it holds the edit model's panels, records
/// undo steps and posts the change notifications the editor renders on. Main thread.
class AdjustmentUIController : public NSResponder, public ImageViewPanelColumn {
    LM_RESPONDER(AdjustmentUIController, NSResponder)
public:
    AdjustmentUIController();
    ~AdjustmentUIController() override;

    /// The column that is `object`, or whose panel is `object`: the senders of geometry
    /// notifications. Null for anything else.
    static AdjustmentUIController* columnForNotificationObject(const void* object);

    std::shared_ptr<EditModel> editModel() const override { return m_editModel.lock(); }
    const void* notificationObject() const override { return this; }
    /// No crop panel yet.
    bool isCropPanel(const void* /*object*/) const override { return false; }
    void setEditModel(const std::shared_ptr<EditModel>& model) { m_editModel = model; }
    /// Builds the panels for the model and shows the column.
    virtual void startEditing();
    /// A fresh edit may start from the camera's preset.
    void setApplyCameraPresetIfAny(bool apply) { m_applyCameraPresetIfAny = apply; }
    bool applyCameraPresetIfAny() const { return m_applyCameraPresetIfAny; }
    void setExternallyEdited(bool edited) { m_externallyEdited = edited; }
    bool externallyEdited() const { return m_externallyEdited; }
    void setHasRAWOriginal(bool raw) { m_hasRAWOriginal = raw; }
    bool hasRAWOriginal() const { return m_hasRAWOriginal; }
    void setActiveRevertToOriginalButton(NSButton* button) { m_activeRevertToOriginalButton = button; }
    NSButton* activeRevertToOriginalButton() const { return m_activeRevertToOriginalButton; }

    /// Every adjustment of the model is at its defaults.
    virtual bool imageIsUnadjusted() const;
    /// Copies of the model's applied adjustments that may go to the clipboard.
    virtual QList<std::shared_ptr<Adjustment>> copyAdjustments() const;
    virtual void pasteAdjustments(const QList<std::shared_ptr<Adjustment>>& adjustments, bool replace, bool undo,
                                  const QString& commandName);
    virtual void applyAutoEnhance(NSObject* sender, bool undo, bool allowReset);
    /// Undo steps were registered during this edit.
    virtual bool hasRemovedUndoActions() const { return m_hasRemovedUndoActions; }

    virtual void viewWillAppear() {}
    virtual void viewWillDisappear() {}
    virtual void cleanup() {}

protected:
    std::weak_ptr<EditModel> m_editModel;
    bool m_applyCameraPresetIfAny = false;
    bool m_externallyEdited = false;
    bool m_hasRAWOriginal = false;
    bool m_hasRemovedUndoActions = false;
    NSButton* m_activeRevertToOriginalButton = nullptr;
};
