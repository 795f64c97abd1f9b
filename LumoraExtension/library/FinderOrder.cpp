#include "LumoraExtension/library/FinderOrder.h"

#include <QLocale>

#include <unicode/ucol.h>

#include <algorithm>
#include <functional>

struct FinderOrder::Keys {
    QStringList texts;
    std::vector<QByteArray> keys;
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

/// An ICU collator for a file manager's order: secondary strength, so accents count while
/// case and width do not, and digit runs compared by value.
class Collator {
public:
    explicit Collator(const QString& localeName)
    {
        UErrorCode status = U_ZERO_ERROR;
        m_collator = ucol_open(localeName.toLatin1().constData(), &status);
        if (U_FAILURE(status)) {
            m_collator = nullptr;
            return;
        }
        ucol_setAttribute(m_collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
        ucol_setAttribute(m_collator, UCOL_STRENGTH, UCOL_SECONDARY, &status);
        ucol_setAttribute(m_collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    }
    ~Collator()
    {
        if (m_collator)
            ucol_close(m_collator);
    }
    Collator(const Collator&) = delete;
    Collator& operator=(const Collator&) = delete;

    QByteArray key(const QString& text) const
    {
        if (!m_collator) // no collation data: case folded code points still give an order
            return text.toCaseFolded().toUtf8();
        const auto* chars = reinterpret_cast<const UChar*>(text.utf16());
        const auto length = int32_t(text.size());
        QByteArray key(qMax<qsizetype>(32, text.size() * 3), Qt::Uninitialized);
        int32_t needed = ucol_getSortKey(m_collator, chars, length, reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
        if (needed > key.size()) {
            key.resize(needed);
            needed = ucol_getSortKey(m_collator, chars, length, reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
        }
        key.truncate(needed > 0 ? needed - 1 : 0); // less the terminating zero
        return key;
    }

private:
    UCollator* m_collator = nullptr;
};

} // namespace

FinderOrder::FinderOrder(const QStringList& texts) : m_keys(std::make_unique<Keys>())
{
    const Collator collator(collationLocale().name());
    m_keys->texts = texts;
    m_keys->keys.reserve(std::size_t(texts.size()));
    for (const QString& text : texts)
        m_keys->keys.push_back(collator.key(text));
}

QByteArray FinderOrder::sortKey(const QString& text, QString* localeName)
{
    // A collator per thread, made again only when the locale changes.
    thread_local QString madeFor;
    thread_local std::unique_ptr<Collator> collator;
    const QString name = collationLocale().name();
    if (!collator || madeFor != name) {
        collator = std::make_unique<Collator>(name);
        madeFor = name;
    }
    if (localeName)
        *localeName = madeFor;
    return collator->key(text);
}

FinderOrder::~FinderOrder() = default;

int FinderOrder::compare(qsizetype a, qsizetype b) const
{
    const int collated = m_keys->keys[std::size_t(a)].compare(m_keys->keys[std::size_t(b)]);
    if (collated != 0)
        return collated;
    return QString::compare(m_keys->texts.at(a), m_keys->texts.at(b), Qt::CaseSensitive);
}

std::vector<qsizetype> FinderOrder::sortedPositions(const std::vector<QByteArray>& keys,
                                                    const std::function<bool(qsizetype, qsizetype)>& tieBreak)
{
    // Names of one folder mostly share their first bytes ("IMG_"): the eight after the shared
    // part, as one number, decide most comparisons. Keys hold no zero byte, so the zeros
    // padding a short key sort it before every longer one, as its bytes would.
    qsizetype shared = keys.empty() ? 0 : keys.front().size();
    for (const QByteArray& key : keys) {
        qsizetype i = 0;
        const qsizetype limit = std::min(shared, key.size());
        while (i < limit && key.at(i) == keys.front().at(i))
            ++i;
        shared = i;
    }
    struct Entry {
        quint64 head;
        qsizetype position;
    };
    std::vector<Entry> entries;
    entries.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const QByteArray& key = keys[i];
        quint64 head = 0;
        for (qsizetype k = 0; k < 8; ++k)
            head = (head << 8) | (shared + k < key.size() ? quint8(key.at(shared + k)) : 0);
        entries.push_back({head, qsizetype(i)});
    }
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        if (a.head != b.head)
            return a.head < b.head;
        const int c = keys[std::size_t(a.position)].compare(keys[std::size_t(b.position)]);
        return c != 0 ? c < 0 : tieBreak(a.position, b.position);
    });
    std::vector<qsizetype> order;
    order.reserve(entries.size());
    for (const Entry& entry : entries)
        order.push_back(entry.position);
    return order;
}
