#include "LumoraExtension/library/FinderOrder.h"

#include <QCollator>
#include <QLocale>
#include <vector>

struct FinderOrder::Keys {
    QStringList texts;
    std::vector<QCollatorSortKey> keys;
};

FinderOrder::FinderOrder(const QStringList& texts) : m_keys(std::make_unique<Keys>())
{
    // The C locale collates by code points, with no numeric runs or case folding; names
    // then collate by the English rules, which are the common root rules.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator{locale};
    // Case-insensitive collation is ICU's secondary strength: accents still count, case and
    // width do not.
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    m_keys->texts = texts;
    m_keys->keys.reserve(std::size_t(texts.size()));
    for (const QString& text : texts)
        m_keys->keys.push_back(collator.sortKey(text));
}

FinderOrder::~FinderOrder() = default;

int FinderOrder::compare(qsizetype a, qsizetype b) const
{
    const int collated = m_keys->keys[std::size_t(a)].compare(m_keys->keys[std::size_t(b)]);
    if (collated != 0)
        return collated;
    return QString::compare(m_keys->texts.at(a), m_keys->texts.at(b), Qt::CaseSensitive);
}
