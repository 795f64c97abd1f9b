#pragma once

#include "platform/appkit/NSLayoutConstraint.h"

#include <functional>

/// A constraint whose designed constant can be restored (a width, a spacing). Made by an
/// interface file it relates views like any constraint; made with an `apply` function it
/// stands alone and hands every new constant to it.
class OVLayoutConstraint : public NSLayoutConstraint {
public:
    using NSLayoutConstraint::NSLayoutConstraint;
    explicit OVLayoutConstraint(double constant = 0, std::function<void(double)> apply = {})
        : NSLayoutConstraint(nullptr, NSLayoutAttributeNotAnAttribute, NSLayoutRelationEqual, nullptr,
                             NSLayoutAttributeNotAnAttribute, 1, constant),
          m_apply(std::move(apply))
    {
    }

    QString className() const override { return QStringLiteral("OVLayoutConstraint"); }
    void setConstant(double value) override
    {
        NSLayoutConstraint::setConstant(value);
        if (m_apply)
            m_apply(value);
    }
    double ov_defaultValue() const { return m_defaultValue; }
    void setDefaultValue(double value) { m_defaultValue = value; }
    /// Called once the interface is built: remembers the designed constant.
    void awakeFromNib() override { m_defaultValue = constant(); }
    void revertToDefault() { setConstant(m_defaultValue); }

private:
    double m_defaultValue = 0;
    std::function<void(double)> m_apply;
};
