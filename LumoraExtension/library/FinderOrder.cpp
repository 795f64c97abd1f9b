#include "LumoraExtension/library/FinderOrder.h"

#include <QCollator>
#include <QLocale>
#include <vector>

struct FinderOrder::Keys {
    QStringList texts;
    std::vector<QCollatorSortKey> keys;
};

namespace {

QLocale collationLocale()
{
    // The C locale collates by code points, with no numeric runs or case folding; names
    // then collate by the English rules, which are the common root rules.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    return locale;
}

QCollator makeCollator(const QLocale& locale)
{
    QCollator collator{locale};
    // Case-insensitive collation is ICU's secondary strength: accents still count, case and
    // width do not.
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    return collator;
}

} // namespace

FinderOrder::FinderOrder(const QStringList& texts) : m_keys(std::make_unique<Keys>())
{
    const QCollator collator = makeCollator(collationLocale());
    m_keys->texts = texts;
    m_keys->keys.reserve(std::size_t(texts.size()));
    for (const QString& text : texts)
        m_keys->keys.push_back(collator.sortKey(text));
}

QCollatorSortKey FinderOrder::sortKey(const QString& text, QString* localeName)
{
    // A collator per thread, made again only when the locale changes.
    thread_local QString madeFor;
    thread_local std::unique_ptr<QCollator> collator;
    const QLocale locale = collationLocale();
    if (!collator || madeFor != locale.name()) {
        collator = std::make_unique<QCollator>(makeCollator(locale));
        madeFor = locale.name();
    }
    if (localeName)
        *localeName = madeFor;
    return collator->sortKey(text);
}

FinderOrder::~FinderOrder() = default;

int FinderOrder::compare(qsizetype a, qsizetype b) const
{
    const int collated = m_keys->keys[std::size_t(a)].compare(m_keys->keys[std::size_t(b)]);
    if (collated != 0)
        return collated;
    return QString::compare(m_keys->texts.at(a), m_keys->texts.at(b), Qt::CaseSensitive);
}
