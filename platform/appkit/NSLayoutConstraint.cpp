/*
 * Lays views out by applying constraints one at a time instead of solving them together.
 * setActive() picks a holder view and adds the constraint to it; applyConstraints() runs a list in
 * order, and each apply() reads frames that earlier ones may have changed, so order can decide the
 * result. Edges are compared in the holder's space with y downwards, and a per-pass record of what
 * was set lets a second edge stretch a view rather than move it. constraintsWithVisualFormat()
 * turns a format string into constraints that the caller still has to activate.
 */
#include "platform/appkit/NSLayoutConstraint.h"

#include "platform/appkit/NSView.h"
#include "platform/foundation/NSLog.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace {

/// A frame in the holder's space with y growing downwards, as constraints read edges
/// ("top" is the visual top in flipped and unflipped holders alike).
struct Box {
    double left, top, width, height;
};

Box boxOf(const NSView* view, const NSView* holder)
{
    if (view == holder)
        return {0, 0, view->frame().size.width, view->frame().size.height};
    const NSRect r = view->convertRectToView(view->bounds(), holder);
    // In an unflipped holder 100 high, a view at y 10 and 20 high has top 100 - 30 = 70; setBox()
    // does the same sum backwards.
    const double top = holder->isFlipped() ? r.origin.y : holder->frame().size.height - (r.origin.y + r.size.height);
    return {r.origin.x, top, r.size.width, r.size.height};
}

void setBox(NSView* view, const NSView* holder, const Box& box)
{
    NSView* super = view->superview();
    if (!super || view == holder)
        return;
    const double y = holder->isFlipped() ? box.top : holder->frame().size.height - (box.top + box.height);
    NSRect inHolder = NSMakeRect(box.left, y, box.width, box.height);
    // A frame is in the superview's space, which is not the holder's when the view lies deeper.
    if (super != holder)
        inHolder = super->convertRectFromView(inHolder, holder);
    view->setFrame(inHolder);
}

double valueOf(const Box& b, NSLayoutAttribute attribute)
{
    switch (attribute) {
    case NSLayoutAttributeLeft:
    case NSLayoutAttributeLeading: return b.left;
    case NSLayoutAttributeRight:
    case NSLayoutAttributeTrailing: return b.left + b.width;
    case NSLayoutAttributeTop: return b.top;
    case NSLayoutAttributeBottom: return b.top + b.height;
    case NSLayoutAttributeWidth: return b.width;
    case NSLayoutAttributeHeight: return b.height;
    case NSLayoutAttributeCenterX: return b.left + b.width / 2;
    case NSLayoutAttributeCenterY: return b.top + b.height / 2;
    default: return 0;
    }
}

bool horizontal(NSLayoutAttribute a)
{
    return a == NSLayoutAttributeLeft || a == NSLayoutAttributeRight || a == NSLayoutAttributeLeading
        || a == NSLayoutAttributeTrailing || a == NSLayoutAttributeWidth || a == NSLayoutAttributeCenterX;
}

// Bits for what has been set on one axis; top counts as kMin and bottom as kMax, so both axes
// share setAxis(). They must fit in four bits, because apply() packs two axes into one value.
enum Fixed : unsigned { kMin = 1, kMax = 2, kSize = 4, kCenter = 8 };

unsigned fixedBit(NSLayoutAttribute a)
{
    switch (a) {
    case NSLayoutAttributeLeft:
    case NSLayoutAttributeLeading:
    case NSLayoutAttributeTop: return kMin;
    case NSLayoutAttributeRight:
    case NSLayoutAttributeTrailing:
    case NSLayoutAttributeBottom: return kMax;
    case NSLayoutAttributeWidth:
    case NSLayoutAttributeHeight: return kSize;
    default: return kCenter;
    }
}

// What each view had set in the current layout pass, per axis, so that a second edge
// stretches the view instead of moving it.
QHash<const NSView*, unsigned>& fixedThisPass()
{
    static QHash<const NSView*, unsigned> fixed;
    return fixed;
}

// Sets one attribute on one axis (origin `o`, extent `e`) keeping what was set before.
void setAxis(double& o, double& e, unsigned& fixed, unsigned bit, double value)
{
    switch (bit) {
    case kMin:
        // The far edge was set first, so it stays: origin 10 and extent 90 with a new value of 30
        // give origin 30 and extent 70.
        if (fixed & kMax)
            e = std::max(0.0, o + e - value);
        o = value;
        break;
    case kMax:
        // With the near edge set, the far one stretches the view: origin 20 and value 180 give
        // extent 160. Otherwise the view moves and keeps its extent.
        if (fixed & kMin)
            e = std::max(0.0, value - o);
        else
            o = value - e;
        break;
    case kSize: {
        // Taken before the extent changes, to hold in place a centre, or a far edge without a near
        // one, set earlier; otherwise the view grows from its origin.
        const double right = o + e, center = o + e / 2;
        e = std::max(0.0, value);
        if ((fixed & kMax) && !(fixed & kMin))
            o = right - e;
        else if (fixed & kCenter)
            o = center - e / 2;
        break;
    }
    default:
        o = value - e / 2;
        break;
    }
    fixed |= bit;
}

} // namespace

NSLayoutConstraint::NSLayoutConstraint(NSView* firstItem, NSLayoutAttribute firstAttribute, NSLayoutRelation relation,
                                       NSView* secondItem, NSLayoutAttribute secondAttribute, double multiplier,
                                       double constant)
    : m_first(firstItem), m_second(secondItem), m_firstAttribute(firstAttribute), m_secondAttribute(secondAttribute),
      m_relation(relation), m_multiplier(multiplier), m_constant(constant)
{
}

NSLayoutConstraint::~NSLayoutConstraint() = default;

std::shared_ptr<NSLayoutConstraint> NSLayoutConstraint::constraintWithItem(NSView* view1, NSLayoutAttribute attr1,
                                                                           NSLayoutRelation relation, NSView* view2,
                                                                           NSLayoutAttribute attr2, double multiplier,
                                                                           double constant)
{
    return std::make_shared<NSLayoutConstraint>(view1, attr1, relation, view2, attr2, multiplier, constant);
}

void NSLayoutConstraint::setConstant(double constant)
{
    m_constant = constant;
    if (m_holder) {
        m_holder->setNeedsLayout(true);
        m_holder->layoutSubtreeIfNeeded();
    }
}

void NSLayoutConstraint::setActive(bool active)
{
    if (active == isActive())
        return;
    // The holder is the nearest view relating both items: the superview of a lone item
    // or of siblings, else the item that contains the other.
    if (!active) {
        if (m_holder) {
            NSView* holder = m_holder;
            // removeConstraint() takes the shared pointer, so the holder's own entry for this
            // object is looked up first.
            for (const auto& c : holder->constraints())
                if (c.get() == this) {
                    holder->removeConstraint(c);
                    break;
                }
        }
        return;
    }
    if (!m_first)
        return;
    // A view with no superview holds its own constraint, which is one way apply() can meet m_first
    // == m_holder.
    NSView* holder = m_first->superview() ? m_first->superview() : m_first;
    if (m_second && m_second != holder && !m_second->isDescendantOf(holder)) {
        // The second item lies outside the first one's superview: either it is an ancestor further
        // up, or the climb stops at the nearest view that contains both.
        if (m_first->isDescendantOf(m_second))
            holder = m_second;
        else
            for (NSView* v = holder; v; v = v->superview())
                if (m_second->isDescendantOf(v)) {
                    holder = v;
                    break;
                }
    }
    // shared_from_this() needs the object to be owned by a shared_ptr already, as
    // constraintWithItem() makes it; one built on the stack can't be activated.
    holder->addConstraint(std::static_pointer_cast<NSLayoutConstraint>(shared_from_this()));
}

void NSLayoutConstraint::activateConstraints(const QList<std::shared_ptr<NSLayoutConstraint>>& constraints)
{
    for (const auto& c : constraints)
        if (c)
            c->setActive(true);
}

void NSLayoutConstraint::deactivateConstraints(const QList<std::shared_ptr<NSLayoutConstraint>>& constraints)
{
    for (const auto& c : constraints)
        if (c)
            c->setActive(false);
}

void NSLayoutConstraint::forgetView(const NSView* view)
{
    // Clearing the first item turns apply() into a no-op for this constraint.
    if (m_first == view)
        m_first = nullptr;
    if (m_second == view)
        m_second = nullptr;
}

void NSLayoutConstraint::apply() const
{
    if (!m_first || !m_holder || m_firstAttribute == NSLayoutAttributeNotAnAttribute)
        return;
    // Skips a first item that is not under the holder, since its frame can't be expressed in the
    // holder's space.
    if (m_first != m_holder && !m_first->isDescendantOf(m_holder))
        return;
    const double base = m_second && m_secondAttribute != NSLayoutAttributeNotAnAttribute
        ? valueOf(boxOf(m_second, m_holder), m_secondAttribute)
        : 0;
    // The multiplier counts only with a second item: an edge at 100 with multiplier 0.5 and
    // constant 10 gives 60, while a lone item gets the constant.
    const double target = base * (m_second ? m_multiplier : 1) + m_constant;
    Box box = boxOf(m_first, m_holder);
    const double current = valueOf(box, m_firstAttribute);
    double value = target;
    // An inequality already met keeps the current value, but setAxis() still marks it as set: with
    // target 60, >= leaves 80 alone and raises 40 to 60.
    if (m_relation == NSLayoutRelationGreaterThanOrEqual)
        value = std::max(current, target);
    else if (m_relation == NSLayoutRelationLessThanOrEqual)
        value = std::min(current, target);
    unsigned& fixed = fixedThisPass()[m_first];
    const bool h = horizontal(m_firstAttribute);
    // Horizontal bits sit in the low four and vertical ones in the next four, so left and bottom
    // set together read 0x21.
    unsigned axis = h ? (fixed & 0xF) : (fixed >> 4);
    if (h)
        setAxis(box.left, box.width, axis, fixedBit(m_firstAttribute), value);
    else
        setAxis(box.top, box.height, axis, fixedBit(m_firstAttribute), value);
    fixed = h ? ((fixed & 0xF0) | axis) : ((fixed & 0xF) | (axis << 4));
    if (m_first == m_holder) {
        // A size constraint on the holder itself resizes it in its superview.
        if (m_firstAttribute == NSLayoutAttributeWidth || m_firstAttribute == NSLayoutAttributeHeight)
            m_first->setFrameSize({box.width, box.height});
        return;
    }
    setBox(m_first, m_holder, box);
}

void NSLayoutConstraint::applyConstraints(const QList<std::shared_ptr<NSLayoutConstraint>>& constraints)
{
    // A pass of its own: a nested layout (a subview resized here) must not see this one's edges.
    QHash<const NSView*, unsigned> outer = std::exchange(fixedThisPass(), {});
    for (const auto& constraint : constraints)
        constraint->apply();
    // Gives the interrupted pass its record back, so its remaining constraints still see the edges
    // already set.
    fixedThisPass() = std::move(outer);
}

namespace {

struct Token {
    QString view;        // empty for the superview edge
    double size = -1;    // predicate constant
    NSLayoutRelation relation = NSLayoutRelationEqual;
};

// Tries a literal number first and a metric of that name second, so a metric can't override a
// number. False means neither worked.
bool number(const QString& text, const QVariantMap& metrics, double* out)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (ok) {
        *out = v;
        return true;
    }
    if (metrics.contains(text)) {
        *out = metrics.value(text).toDouble(&ok);
        return ok;
    }
    return false;
}

} // namespace

// Reads the format left to right and joins each element to the one before. With a superview 300
// wide, "|-[a(100)]-[b]|" yields a's width 100, a's left 8, b's left 108 + 8 = 116 and b's right
// 300; applied in that order, b stretches to 184. A failure logs the reason and returns an empty
// list, dropping the constraints built so far.
QList<std::shared_ptr<NSLayoutConstraint>> NSLayoutConstraint::constraintsWithVisualFormat(
    const QString& format, unsigned, const QVariantMap& metrics, const QVariantMap& views)
{
    QList<std::shared_ptr<NSLayoutConstraint>> result;
    QString text = format;
    text.remove(QLatin1Char(' '));
    bool vertical = false;
    if (text.startsWith(QLatin1String("V:"))) {
        vertical = true;
        text = text.mid(2);
    } else if (text.startsWith(QLatin1String("H:"))) {
        text = text.mid(2);
    }
    const auto fail = [&](const QString& why) {
        NSLog(QStringLiteral("Unable to parse constraint format '%1': %2").arg(format, why));
        return QList<std::shared_ptr<NSLayoutConstraint>>();
    };
    const NSLayoutAttribute minA = vertical ? NSLayoutAttributeTop : NSLayoutAttributeLeft;
    const NSLayoutAttribute maxA = vertical ? NSLayoutAttributeBottom : NSLayoutAttributeRight;
    const NSLayoutAttribute sizeA = vertical ? NSLayoutAttributeHeight : NSLayoutAttributeWidth;
    // Elements: "|", "[name(pred)]", connections "-", "-N-", "-(N)-".
    static const QRegularExpression element(
        QStringLiteral(R"(^(\||\[(\w+)(?:\(([^)]*)\))?\]|-(?:\(?([\w.]+)\)?-)?))"));
    QString rest = text;
    NSView* previous = nullptr; // null with previousIsEdge: the superview edge
    bool previousIsEdge = false, havePrevious = false;
    double gap = 0;
    bool pendingGap = false;
    NSView* superview = nullptr;
    while (!rest.isEmpty()) {
        // Each alternative takes at least one character, so the loop ends. A relation inside a
        // gap, as in "-(>=8)-", matches only the dash and then fails on the bracket.
        const QRegularExpressionMatch m = element.match(rest);
        if (!m.hasMatch())
            return fail(QStringLiteral("unexpected '%1'").arg(rest));
        const QString token = m.captured(0);
        rest = rest.mid(token.size());
        if (token.startsWith(QLatin1Char('-'))) {
            if (!pendingGap) {
                pendingGap = true;
                gap = 8; // the standard spacing
            }
            if (!m.captured(4).isEmpty() && !number(m.captured(4), metrics, &gap))
                return fail(QStringLiteral("unknown metric '%1'").arg(m.captured(4)));
            continue;
        }
        NSView* view = nullptr;
        const bool isEdge = token == QLatin1String("|");
        if (!isEdge) {
            // The map must hold each NSView* as a void*; static_cast from void* adjusts nothing,
            // so a pointer of another base type could come out wrong.
            view = static_cast<NSView*>(views.value(m.captured(2)).value<void*>());
            if (!view)
                return fail(QStringLiteral("unknown view '%1'").arg(m.captured(2)));
            if (!superview)
                superview = view->superview();
            // A view can carry several sizes: "(>=50,<=200)" adds two constraints. Sizes are
            // numbers or metrics; `views` is not consulted for them.
            for (const QString& predicate : m.captured(3).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                NSLayoutRelation relation = NSLayoutRelationEqual;
                QString amount = predicate;
                if (amount.startsWith(QLatin1String(">=")))
                    relation = NSLayoutRelationGreaterThanOrEqual;
                else if (amount.startsWith(QLatin1String("<=")))
                    relation = NSLayoutRelationLessThanOrEqual;
                if (amount.startsWith(QLatin1String(">=")) || amount.startsWith(QLatin1String("<="))
                    || amount.startsWith(QLatin1String("==")))
                    amount = amount.mid(2);
                double size = 0;
                if (!number(amount, metrics, &size))
                    return fail(QStringLiteral("bad size '%1'").arg(predicate));
                result.append(constraintWithItem(view, sizeA, relation, nullptr, NSLayoutAttributeNotAnAttribute, 1, size));
            }
        }
        if (havePrevious) {
            const double spacing = pendingGap ? gap : 0;
            if (previousIsEdge && view) {
                result.append(constraintWithItem(view, minA, NSLayoutRelationEqual, nullptr, minA, 1, spacing));
                result.last()->m_second = nullptr; // resolved to the superview below
                result.last()->m_secondAttribute = minA;
            } else if (isEdge && previous) {
                result.append(constraintWithItem(previous, maxA, NSLayoutRelationEqual, nullptr, maxA, 1, -spacing));
                result.last()->m_secondAttribute = maxA;
            } else if (previous && view) {
                result.append(constraintWithItem(view, minA, NSLayoutRelationEqual, previous, maxA, 1, spacing));
            }
        }
        previous = view;
        previousIsEdge = isEdge;
        havePrevious = true;
        pendingGap = false;
    }
    if (!superview && !result.isEmpty())
        return fail(QStringLiteral("no view with a superview"));
    // A null second item with an attribute marks a "|" edge left open above; size constraints
    // carry NSLayoutAttributeNotAnAttribute and stay without a second item.
    for (const auto& c : result)
        if (!c->m_second && c->m_secondAttribute != NSLayoutAttributeNotAnAttribute)
            c->m_second = superview;
    return result;
}
