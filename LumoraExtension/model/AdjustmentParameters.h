#pragma once

#include "platform/graphics/CGGeometry.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

class Adjustment;
class NSCoder;

/// Accepted range of a decoded number (or of each component of a point, size or rectangle).
/// Values outside it, and values that are not finite, make the archive invalid.
struct ParameterLimits {
    double minimum = -std::numeric_limits<double>::max();
    double maximum = std::numeric_limits<double>::max();
};

enum ParameterFlag : int {
    /// replaceParameters takes the value from the other adjustment.
    kParameterReplaced = 1,
    /// A missing key reads the default instead of the type's zero value.
    kParameterMissingReadsDefault = 2,
    /// A number that is not finite reads the default instead of failing the archive (doubles).
    kParameterNonFiniteReadsDefault = 4,
};

/// How a parameter type is archived, compared, copied and shown. Specialise it for a new
/// type (curve points, cube data) next to that type. `decode` answers false after it has
/// failed the coder with an error; it never leaves a half-checked value in `out`.
template <typename M>
struct ParameterTraits;

#define LM_DECLARE_PARAMETER_TRAITS(Type)                                                          \
    template <>                                                                                    \
    struct ParameterTraits<Type> {                                                                 \
        static void encode(NSCoder& coder, const QString& key, const Type& value);                 \
        static bool decode(NSCoder& coder, const QString& key, const ParameterLimits& limits, Type* out); \
        static bool equal(const Type& a, const Type& b);                                           \
        static Type copy(const Type& value) { return value; }                                      \
        static QString describe(const Type& value);                                                \
        static QVariant toVariant(const Type& value);                                              \
        static bool fromVariant(const QVariant& value, Type* out);                                 \
    };

LM_DECLARE_PARAMETER_TRAITS(double)
LM_DECLARE_PARAMETER_TRAITS(bool)
LM_DECLARE_PARAMETER_TRAITS(qint64)
LM_DECLARE_PARAMETER_TRAITS(CGPoint)
LM_DECLARE_PARAMETER_TRAITS(CGSize)
LM_DECLARE_PARAMETER_TRAITS(CGRect)
/// A null string is nil: it is archived as a nil reference and a missing key reads it.
LM_DECLARE_PARAMETER_TRAITS(QString)
/// A dictionary of numbers, strings and Booleans (the RAW filter's key values).
LM_DECLARE_PARAMETER_TRAITS(QVariantMap)

/// Fails the coder with a corrupt-archive error naming the key.
void failParameterDecoding(NSCoder& coder, const QString& key, const QString& reason);

/// One row of a parameter table, working on the adjustment it is given.
class ParameterRow {
public:
    ParameterRow(QString property, QString key, ParameterLimits limits, int flags)
        : m_property(std::move(property)), m_key(std::move(key)), m_limits(limits), m_flags(flags)
    {
    }
    virtual ~ParameterRow() = default;

    /// The name panels and key-value access use ("exposure", "bg_highlights").
    const QString& property() const { return m_property; }
    /// The archive key ("Exposure", "BG Highlights"), fixed forever.
    const QString& key() const { return m_key; }
    const ParameterLimits& limits() const { return m_limits; }
    bool isReplaced() const { return m_flags & kParameterReplaced; }

    virtual void setDefault(Adjustment& target) const = 0;
    virtual void copy(const Adjustment& from, Adjustment& to) const = 0;
    virtual bool equal(const Adjustment& a, const Adjustment& b) const = 0;
    virtual void encode(const Adjustment& source, NSCoder& coder) const = 0;
    virtual bool decode(Adjustment& target, NSCoder& coder) const = 0;
    virtual QString describe(const Adjustment& source) const = 0;
    virtual QVariant value(const Adjustment& source) const = 0;
    virtual bool setValue(Adjustment& target, const QVariant& value) const = 0;

protected:
    QString m_property;
    QString m_key;
    ParameterLimits m_limits;
    int m_flags;
};

/// The parameters of one adjustment class, walked by copy, equality, coding, description
/// and replacement. Rows of an inherited table come first.
class AdjustmentParameters {
public:
    virtual ~AdjustmentParameters() = default;

    /// A new instance of the class with its defaults (the class's init).
    virtual std::shared_ptr<Adjustment> create() const = 0;
    /// The archived class name.
    virtual QString className() const = 0;
    /// Whether `object` is an instance of the class or of a subclass.
    virtual bool isInstance(const Adjustment* object) const = 0;

    /// Every row, the inherited ones first.
    std::vector<const ParameterRow*> rows() const;
    const ParameterRow* rowForKey(const QString& key) const;
    const ParameterRow* rowForProperty(const QString& property) const;
    QStringList keys() const;

    void setDefaults(Adjustment& target) const;
    void copy(const Adjustment& from, Adjustment& to) const;
    bool equal(const Adjustment& a, const Adjustment& b) const;
    void replace(const Adjustment& from, Adjustment& to) const;
    void encode(const Adjustment& source, NSCoder& coder) const;
    /// False once a value was refused (the coder then holds the error).
    bool decode(Adjustment& target, NSCoder& coder) const;
    /// ", key = value" for each row.
    QString describe(const Adjustment& source) const;

protected:
    explicit AdjustmentParameters(const AdjustmentParameters* inherited) : m_inherited(inherited) {}

    const AdjustmentParameters* m_inherited;
    std::vector<std::shared_ptr<const ParameterRow>> m_rows;
};

/// The table of adjustment class A: rows in the order the coder writes them, each with its
/// property name, then its archive key.
///   const ParameterTable<VignetteAdjustment> VignetteAdjustment::kParameters{
///       {"amount", "Amount", &VignetteAdjustment::m_amount, 0.0, {0.0, 1.0}},
///       {"center", "Center", &VignetteAdjustment::m_center, CGPoint{0.5, 0.5}}};
/// A missing key reads the type's zero value unless the row says kParameterMissingReadsDefault.
template <typename A>
class ParameterTable : public AdjustmentParameters {
public:
    class Row {
    public:
        template <typename M>
        Row(const char* property, const char* key, M A::*member, std::type_identity_t<M> defaultValue,
            ParameterLimits limits = {}, int flags = kParameterReplaced)
            : m_row(std::make_shared<Typed<M>>(QString::fromUtf8(property), QString::fromUtf8(key), member,
                                               std::move(defaultValue), limits, flags))
        {
        }
        std::shared_ptr<const ParameterRow> m_row;
    };

    ParameterTable(std::initializer_list<Row> rows) : ParameterTable(nullptr, rows) {}
    /// A subclass's table: the parent's rows first, then its own.
    ParameterTable(const AdjustmentParameters* inherited, std::initializer_list<Row> rows = {})
        : AdjustmentParameters(inherited)
    {
        for (const Row& row : rows)
            m_rows.push_back(row.m_row);
    }

    std::shared_ptr<Adjustment> create() const override { return std::make_shared<A>(); }
    QString className() const override { return A::staticClassName(); }
    bool isInstance(const Adjustment* object) const override { return dynamic_cast<const A*>(object) != nullptr; }

private:
    template <typename M>
    class Typed : public ParameterRow {
    public:
        using Traits = ParameterTraits<M>;
        Typed(QString property, QString key, M A::*member, M defaultValue, ParameterLimits limits, int flags)
            : ParameterRow(std::move(property), std::move(key), limits, flags), m_member(member),
              m_default(std::move(defaultValue))
        {
        }
        static const A& of(const Adjustment& a) { return static_cast<const A&>(a); }
        static A& of(Adjustment& a) { return static_cast<A&>(a); }

        void setDefault(Adjustment& target) const override { of(target).*m_member = Traits::copy(m_default); }
        void copy(const Adjustment& from, Adjustment& to) const override
        {
            of(to).*m_member = Traits::copy(of(from).*m_member);
        }
        bool equal(const Adjustment& a, const Adjustment& b) const override
        {
            return Traits::equal(of(a).*m_member, of(b).*m_member);
        }
        void encode(const Adjustment& source, NSCoder& coder) const override
        {
            Traits::encode(coder, m_key, of(source).*m_member);
        }
        bool decode(Adjustment& target, NSCoder& coder) const override;
        QString describe(const Adjustment& source) const override { return Traits::describe(of(source).*m_member); }
        QVariant value(const Adjustment& source) const override { return Traits::toVariant(of(source).*m_member); }
        bool setValue(Adjustment& target, const QVariant& value) const override
        {
            M converted{};
            if (!Traits::fromVariant(value, &converted))
                return false;
            of(target).*m_member = std::move(converted);
            return true;
        }

    private:
        M A::*m_member;
        M m_default;
    };
};

bool parameterKeyIsPresent(NSCoder& coder, const QString& key);
/// Whether the key holds a number that is NaN or infinite.
bool parameterIsNonFiniteNumber(NSCoder& coder, const QString& key);

template <typename A>
template <typename M>
bool ParameterTable<A>::Typed<M>::decode(Adjustment& target, NSCoder& coder) const
{
    if (!parameterKeyIsPresent(coder, m_key)) {
        of(target).*m_member = (m_flags & kParameterMissingReadsDefault) ? Traits::copy(m_default) : M{};
        return true;
    }
    if constexpr (std::is_same_v<M, double>) {
        if ((m_flags & kParameterNonFiniteReadsDefault) && parameterIsNonFiniteNumber(coder, m_key)) {
            of(target).*m_member = m_default;
            return true;
        }
    }
    M value{};
    if (!Traits::decode(coder, m_key, m_limits, &value))
        return false;
    of(target).*m_member = std::move(value);
    return true;
}
