#pragma once

#include "platform/foundation/NSObject.h"

/// A batch of library changes: the entries of the library's change sequence after
/// `fromSequence` up to and including `toSequence`, made by this process or another.
class PHChange : public NSObject {
    LM_OBJECT(PHChange)
public:
    PHChange(qint64 fromSequence, qint64 toSequence) : m_from(fromSequence), m_to(toSequence) {}

    qint64 fromSequence() const { return m_from; }
    qint64 toSequence() const { return m_to; }

private:
    qint64 m_from;
    qint64 m_to;
};

using PHChangePtr = std::shared_ptr<PHChange>;
