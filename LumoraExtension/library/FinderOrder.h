#pragma once

#include <QByteArray>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

/// Orders texts as a file manager lists names: case and width folded, runs of digits by
/// their value (IMG_9 before IMG_10), in the user's locale taken when the order is made, and
/// the exact characters deciding between texts that still compare equal. Collation keys are
/// made once per text, so a sort costs one key per item instead of one collation per
/// comparison.
class FinderOrder {
public:
    explicit FinderOrder(const QStringList& texts);
    ~FinderOrder();
    FinderOrder(const FinderOrder&) = delete;
    FinderOrder& operator=(const FinderOrder&) = delete;

    /// Negative, zero or positive as text `a` sorts before, with or after text `b`; zero only
    /// for identical texts.
    int compare(qsizetype a, qsizetype b) const;

    /// One text's collation key in this order for the user's locale now, and that locale's
    /// name, so that a caller keeping keys can tell when they went stale. Keys compare as
    /// unsigned bytes (QByteArray's own comparison) and never hold a zero byte. Any thread.
    static QByteArray sortKey(const QString& text, QString* localeName = nullptr);

    /// The positions of `keys` in ascending key order, keys that compare equal in the order
    /// `tieBreak(a, b)` (a less-than on positions) gives them. Most comparisons look at eight
    /// bytes past the prefix every key shares, held side by side, instead of two keys apiece.
    static std::vector<qsizetype> sortedPositions(const std::vector<QByteArray>& keys,
                                                  const std::function<bool(qsizetype, qsizetype)>& tieBreak);

private:
    struct Keys;
    std::unique_ptr<Keys> m_keys;
};
