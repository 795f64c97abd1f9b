#pragma once

#include "platform/photos/PHObject.h"

/// Stands for an object a change request creates; its local identifier is known inside the
/// change block and names the object once the changes are applied. Requests of the same block
/// accept it wherever they accept the object.
class PHObjectPlaceholder : public PHObject {
    LM_OBJECT(PHObjectPlaceholder)
public:
    explicit PHObjectPlaceholder(QString localIdentifier) : PHObject(std::move(localIdentifier)) {}
};

using PHObjectPlaceholderPtr = std::shared_ptr<PHObjectPlaceholder>;
