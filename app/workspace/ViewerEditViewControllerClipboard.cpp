/*
 * Answers the window's adjustment clipboard from the open editor: copying and pasting need edit
 * mode and an editor that agrees, and a paste that is not possible at that moment is dropped
 * without a message.
 */
#include "app/workspace/ViewerEditViewController.h"

#include "LumoraExtension/workspace/PhotoEditingViewController.h"

bool ViewerEditViewController::canCopyAdjustments() const
{
    return m_editing && m_photoEditingVC && m_photoEditingVC->canCopyAdjustments();
}

bool ViewerEditViewController::canPasteAdjustments() const
{
    return m_editing && m_photoEditingVC && m_photoEditingVC->canPasteAdjustments();
}

void ViewerEditViewController::pasteAdjustments(const QList<std::shared_ptr<Adjustment>>& adjustments, bool replace)
{
    // Through the editor's undo, like every other change made while editing.
    if (canPasteAdjustments())
        m_photoEditingVC->pasteAdjustments(adjustments, replace, true);
}
