#pragma once

#include <functional>

/// A layout value whose designed constant can be restored (a width, a spacing). The layout
/// owner applies the constant through `apply` whenever it changes.
class OVLayoutConstraint {
public:
    explicit OVLayoutConstraint(double constant = 0, std::function<void(double)> apply = {})
        : m_constant(constant), m_apply(std::move(apply))
    {
    }

    double constant() const { return m_constant; }
    void setConstant(double value)
    {
        m_constant = value;
        if (m_apply)
            m_apply(value);
    }
    double ov_defaultValue() const { return m_defaultValue; }
    void setDefaultValue(double value) { m_defaultValue = value; }
    /// Called once the interface is built: remembers the designed constant.
    void awakeFromNib() { m_defaultValue = m_constant; }
    void revertToDefault() { setConstant(m_defaultValue); }

private:
    double m_constant = 0;
    double m_defaultValue = 0;
    std::function<void(double)> m_apply;
};
