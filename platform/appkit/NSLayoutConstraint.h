#pragma once

#include "platform/appkit/NSNibAwakening.h"
#include "platform/foundation/NSObject.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <memory>

class NSView;

enum NSLayoutAttribute : int {
    NSLayoutAttributeNotAnAttribute = 0,
    NSLayoutAttributeLeft = 1,
    NSLayoutAttributeRight = 2,
    NSLayoutAttributeTop = 3,
    NSLayoutAttributeBottom = 4,
    NSLayoutAttributeLeading = 5,
    NSLayoutAttributeTrailing = 6,
    NSLayoutAttributeWidth = 7,
    NSLayoutAttributeHeight = 8,
    NSLayoutAttributeCenterX = 9,
    NSLayoutAttributeCenterY = 10,
};

enum NSLayoutRelation : int {
    NSLayoutRelationLessThanOrEqual = -1,
    NSLayoutRelationEqual = 0,
    NSLayoutRelationGreaterThanOrEqual = 1,
};

enum NSLayoutFormatOptions : unsigned { NSLayoutFormatDirectionLeadingToTrailing = 0 };

/// One linear relation item.attribute (=, ≥, ≤) other.attribute × multiplier + constant,
/// solved without a general solver: the view holding the constraint applies its
/// constraints in order on every layout, each setting an edge, a size or a centre of its
/// first item and keeping what the others set. That covers edge pins, widths, heights,
/// centres and bottom offsets. Setting the constant lays the holder out again.
class NSLayoutConstraint : public NSObject, public NSNibAwakening {
    LM_OBJECT(NSLayoutConstraint)
public:
    NSLayoutConstraint(NSView* firstItem, NSLayoutAttribute firstAttribute, NSLayoutRelation relation,
                       NSView* secondItem, NSLayoutAttribute secondAttribute, double multiplier, double constant);
    ~NSLayoutConstraint() override;

    static std::shared_ptr<NSLayoutConstraint> constraintWithItem(NSView* view1, NSLayoutAttribute attr1,
                                                                  NSLayoutRelation relation, NSView* view2,
                                                                  NSLayoutAttribute attr2, double multiplier,
                                                                  double constant);
    /// The visual format's simple forms: "H:|[view]|", "V:|-8-[view]-(12)-|", "H:[view(200)]",
    /// "H:[view(>=80)]". Views are named in `views`, as NSView* inside QVariant (through
    /// QVariant::fromValue<void*>). An unreadable format gives no constraints and a log line.
    static QList<std::shared_ptr<NSLayoutConstraint>> constraintsWithVisualFormat(const QString& format,
                                                                                 unsigned options,
                                                                                 const QVariantMap& metrics,
                                                                                 const QVariantMap& views);
    /// Adds each constraint to the nearest common ancestor of its items and lays it out.
    static void activateConstraints(const QList<std::shared_ptr<NSLayoutConstraint>>& constraints);
    static void deactivateConstraints(const QList<std::shared_ptr<NSLayoutConstraint>>& constraints);

    NSView* firstItem() const { return m_first; }
    NSView* secondItem() const { return m_second; }
    NSLayoutAttribute firstAttribute() const { return m_firstAttribute; }
    NSLayoutAttribute secondAttribute() const { return m_secondAttribute; }
    NSLayoutRelation relation() const { return m_relation; }
    double multiplier() const { return m_multiplier; }
    double constant() const { return m_constant; }
    virtual void setConstant(double constant);
    /// The platform's `[constraint animator]`: the constant moves over the current animation
    /// group's duration.
    class Animator {
    public:
        explicit Animator(NSLayoutConstraint* constraint) : m_constraint(constraint) {}
        void setConstant(double constant);

    private:
        NSLayoutConstraint* m_constraint;
    };
    Animator animator() { return Animator(this); }
    bool isActive() const { return m_holder != nullptr; }
    void setActive(bool active);
    float priority() const { return m_priority; }
    void setPriority(float priority) { m_priority = priority; }
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }

    /// Internal: the holding view applies its constraints, in order, during its layout.
    static void applyConstraints(const QList<std::shared_ptr<NSLayoutConstraint>>& constraints);
    void apply() const;
    void setHolder(NSView* view) { m_holder = view; }
    NSView* holder() const { return m_holder; }
    void forgetView(const NSView* view);

private:
    NSView* m_first = nullptr;
    NSView* m_second = nullptr;
    NSLayoutAttribute m_firstAttribute = NSLayoutAttributeNotAnAttribute;
    NSLayoutAttribute m_secondAttribute = NSLayoutAttributeNotAnAttribute;
    NSLayoutRelation m_relation = NSLayoutRelationEqual;
    double m_multiplier = 1;
    double m_constant = 0;
    float m_priority = 1000;
    QString m_identifier;
    NSView* m_holder = nullptr;
};

using NSLayoutConstraintPtr = std::shared_ptr<NSLayoutConstraint>;
