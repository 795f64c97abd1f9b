#include "platform/appkit/NSActionTable.h"

NSActionTable::NSActionTable(const NSActionTable* super)
{
    if (super)
        m_entries = super->m_entries;
}
