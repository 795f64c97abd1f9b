#pragma once

#include "app/browser/MacCollectionViewItem.h"

/// A cell of a Photos library grid: the same cell, from its own interface file.
class MacPHCollectionViewItem : public MacCollectionViewItem {
    LM_RESPONDER_NO_ACTIONS(MacPHCollectionViewItem, MacCollectionViewItem)
public:
    static const QString kIdentifier;
    static MacPHCollectionViewItem* makeItem();
};
