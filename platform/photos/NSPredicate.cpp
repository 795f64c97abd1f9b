/*
 * Builds predicate trees, evaluates them against an object's properties and prints them as text.
 * The factory functions fill a fresh value whose kind says which fields count: a comparison uses
 * key, operator and value, while the joined kinds use only the child list. evaluate() walks the
 * tree recursively, asks the caller's callback for each property it needs and leaves ordering to
 * compareValues(). predicateFormat() walks the same tree to produce the text.
 */
#include "platform/photos/NSPredicate.h"

#include <QDateTime>
#include <QStringList>

namespace {

// Removes one leading prefix of five characters, matched case-sensitively, so "self.favorite"
// becomes "favorite" and a plain key passes through unchanged.
QString normalizedKey(const QString& key)
{
    return key.startsWith(QLatin1String("self.")) ? key.mid(5) : key;
}

// Orders two property values: numbers and booleans by value, dates by time, strings by
// text. Answers false when they cannot be compared.
bool compareValues(const QVariant& a, const QVariant& b, int* order)
{
    // A missing value has no place in any order, so even two missing values do not count as equal.
    if (!a.isValid() || !b.isValid() || a.isNull() || b.isNull())
        return false;
    const int ta = a.metaType().id();
    const int tb = b.metaType().id();
    // A date is compared only with another date; a date written as text is not parsed.
    if (ta == QMetaType::QDateTime || tb == QMetaType::QDateTime) {
        if (ta != tb)
            return false;
        // Milliseconds since the epoch name an instant, so two dates in different time zones
        // compare correctly.
        const qint64 x = a.toDateTime().toMSecsSinceEpoch();
        const qint64 y = b.toDateTime().toMSecsSinceEpoch();
        *order = x < y ? -1 : (x > y ? 1 : 0);
        return true;
    }
    // Without this check the conversion to double below would let the text "5" equal the number 5.
    // The comparison is case-sensitive, and its result is reduced to -1, 0 or 1.
    if (ta == QMetaType::QString || tb == QMetaType::QString) {
        if (ta != tb)
            return false;
        *order = QString::compare(a.toString(), b.toString());
        *order = *order < 0 ? -1 : (*order > 0 ? 1 : 0);
        return true;
    }
    // Booleans convert to 0 or 1, so a true property equals the number 1. A value that does not
    // convert, such as a list, makes the pair incomparable.
    bool okA = false, okB = false;
    const double x = a.toDouble(&okA);
    const double y = b.toDouble(&okB);
    if (!okA || !okB)
        return false;
    *order = x < y ? -1 : (x > y ? 1 : 0);
    return true;
}

QString valueText(const QVariant& v)
{
    // Written in UTC so that the text does not depend on the time zone the date carries.
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime().toUTC().toString(Qt::ISODateWithMs);
    if (v.metaType().id() == QMetaType::QString)
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    // Takes a QStringList as well as a QVariantList; the items "a" and "b" appear as {a, b},
    // without quotes.
    if (v.canConvert<QStringList>() && v.metaType().id() != QMetaType::QString)
        return QLatin1Char('{') + v.toStringList().join(QLatin1String(", ")) + QLatin1Char('}');
    return v.toString();
}

} // namespace

NSPredicate NSPredicate::predicateWithKey(const QString& key, Operator op, const QVariant& value)
{
    NSPredicate p;
    p.m_kind = Comparison;
    // Shortening the key here means that key(), equality and the callback in evaluate() all see
    // the same spelling.
    p.m_key = normalizedKey(key);
    p.m_op = op;
    p.m_value = value;
    return p;
}

NSPredicate NSPredicate::andPredicateWithSubpredicates(const QList<NSPredicate>& subpredicates)
{
    NSPredicate p;
    p.m_kind = And;
    p.m_subpredicates = subpredicates;
    return p;
}

NSPredicate NSPredicate::orPredicateWithSubpredicates(const QList<NSPredicate>& subpredicates)
{
    NSPredicate p;
    p.m_kind = Or;
    p.m_subpredicates = subpredicates;
    return p;
}

NSPredicate NSPredicate::notPredicateWithSubpredicate(const NSPredicate& subpredicate)
{
    NSPredicate p;
    p.m_kind = Not;
    p.m_subpredicates = {subpredicate};
    return p;
}

// Both ends are included: between("duration", 5, 10) accepts 5 and 10. A missing property fails
// the lower comparison and so the whole range.
NSPredicate NSPredicate::between(const QString& key, const QVariant& low, const QVariant& high)
{
    return andPredicateWithSubpredicates(
        {predicateWithKey(key, GreaterThanOrEqualTo, low), predicateWithKey(key, LessThanOrEqualTo, high)});
}

bool NSPredicate::evaluate(const std::function<QVariant(const QString&)>& valueForKey) const
{
    switch (m_kind) {
    case None:
        return true;
    // Stops at the first child that fails; with no children the answer is true.
    case And:
        for (const NSPredicate& p : m_subpredicates)
            if (!p.evaluate(valueForKey))
                return false;
        return true;
    // Stops at the first child that holds; with no children the answer is false, the opposite of
    // And.
    case Or:
        for (const NSPredicate& p : m_subpredicates)
            if (p.evaluate(valueForKey))
                return true;
        return false;
    case Not:
        return m_subpredicates.isEmpty() || !m_subpredicates.first().evaluate(valueForKey);
    case Comparison:
        break;
    }
    const QVariant actual = valueForKey(m_key);
    // Both sides are taken as text and matched case-sensitively. An empty search text is found in
    // any property that is present.
    if (m_op == Contains) {
        if (!actual.isValid() || actual.isNull())
            return false;
        return actual.toString().contains(m_value.toString());
    }
    // Candidates of another type are passed over rather than ending the search. An empty list or a
    // missing property gives false.
    if (m_op == In) {
        const QVariantList list = m_value.toList();
        for (const QVariant& candidate : list) {
            int order = 0;
            if (compareValues(actual, candidate, &order) && order == 0)
                return true;
        }
        return false;
    }
    int order = 0;
    // Values that cannot be compared are taken as different: with a missing "burstIdentifier", !=
    // holds and the other ordering operators fail.
    if (!compareValues(actual, m_value, &order))
        return m_op == NotEqualTo;
    switch (m_op) {
    case EqualTo: return order == 0;
    case NotEqualTo: return order != 0;
    case LessThan: return order < 0;
    case LessThanOrEqualTo: return order <= 0;
    case GreaterThan: return order > 0;
    case GreaterThanOrEqualTo: return order >= 0;
    default: return false;
    }
}

QString NSPredicate::predicateFormat() const
{
    switch (m_kind) {
    case None:
        return QStringLiteral("TRUEPREDICATE");
    case And:
    case Or: {
        QStringList parts;
        // Joined children get parentheses so that nesting stays readable, as in a == 1 AND (b == 2
        // OR c == 3).
        for (const NSPredicate& p : m_subpredicates)
            parts << (p.kind() == Comparison ? p.predicateFormat() : QLatin1Char('(') + p.predicateFormat() + QLatin1Char(')'));
        return parts.join(m_kind == And ? QLatin1String(" AND ") : QLatin1String(" OR "));
    }
    case Not:
        return QStringLiteral("NOT (%1)").arg(m_subpredicates.value(0).predicateFormat());
    case Comparison:
        break;
    }
    // Indexed by the operator's number, so the entries must stay in the order of the Operator
    // enum.
    static const char* const names[] = {"==", "!=", "<", "<=", ">", ">=", "CONTAINS", "IN"};
    // Passing the three texts in one arg() call keeps a "%1" inside a value from being replaced in
    // turn.
    return QStringLiteral("%1 %2 %3").arg(m_key, QLatin1String(names[m_op]), valueText(m_value));
}
