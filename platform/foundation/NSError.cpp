/*
 * Words an error for display; a stored description that is missing or empty counts as none.
 */
#include "platform/foundation/NSError.h"

QString NSError::localizedDescription() const
{
    const QString text = m_userInfo.value(NSLocalizedDescriptionKey).toString();
    if (!text.isEmpty())
        return text;
    return QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)").arg(m_domain).arg(m_code);
}
