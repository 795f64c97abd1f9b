#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>

/// A structured fetch predicate: comparisons of a property with a value, joined by AND, OR
/// and NOT. It is never parsed from text: the library turns it into a statement whose values
/// are all bound, so no value can change the query. A default-constructed predicate is
/// "none" and matches everything.
///
/// Keys are the properties' platform names ("localIdentifier", "favorite", "hidden",
/// "creationDate", "modificationDate", "mediaType", "mediaSubtypes", "pixelWidth",
/// "pixelHeight", "duration", "burstIdentifier", "localizedTitle"); "self.localIdentifier"
/// is read as "localIdentifier". Values are numbers, booleans, strings, QDateTime or, for
/// `In`, a QStringList or QVariantList.
class NSPredicate {
public:
    enum Kind { None, Comparison, And, Or, Not };
    enum Operator { EqualTo, NotEqualTo, LessThan, LessThanOrEqualTo, GreaterThan, GreaterThanOrEqualTo, Contains, In };

    NSPredicate() = default;

    static NSPredicate predicateWithKey(const QString& key, Operator op, const QVariant& value);
    static NSPredicate andPredicateWithSubpredicates(const QList<NSPredicate>& subpredicates);
    static NSPredicate orPredicateWithSubpredicates(const QList<NSPredicate>& subpredicates);
    static NSPredicate notPredicateWithSubpredicate(const NSPredicate& subpredicate);

    /// The forms the program asks for: "key == value", "a >= x && a <= y", "key CONTAINS s".
    static NSPredicate equal(const QString& key, const QVariant& value) { return predicateWithKey(key, EqualTo, value); }
    static NSPredicate contains(const QString& key, const QString& value) { return predicateWithKey(key, Contains, value); }
    static NSPredicate between(const QString& key, const QVariant& low, const QVariant& high);

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == None; }
    /// Comparison parts; the key already without a "self." prefix.
    const QString& key() const { return m_key; }
    Operator op() const { return m_op; }
    const QVariant& value() const { return m_value; }
    const QList<NSPredicate>& subpredicates() const { return m_subpredicates; }

    /// Evaluates against an object whose properties `valueForKey` answers (an invalid QVariant
    /// for a missing value: every comparison with it is false, except !=). None is true.
    bool evaluate(const std::function<QVariant(const QString&)>& valueForKey) const;

    /// "favorite == 1 AND creationDate >= …", for logs.
    QString predicateFormat() const;

    friend bool operator==(const NSPredicate& a, const NSPredicate& b)
    {
        return a.m_kind == b.m_kind && a.m_key == b.m_key && a.m_op == b.m_op && a.m_value == b.m_value
            && a.m_subpredicates == b.m_subpredicates;
    }

private:
    Kind m_kind = None;
    QString m_key;
    Operator m_op = EqualTo;
    QVariant m_value;
    QList<NSPredicate> m_subpredicates;
};
