/*
 * Checks three small building blocks of the application: a last-in first-out stack, a formatter
 * that vets number text both while it is typed and when it is finished, and the removal of one
 * display mode from a toolbar's context menu. The tests do not depend on each other. The formatter
 * test swaps the beep function, which lives outside the test, and has to put the previous one back
 * before it ends.
 */
#include "app/foundation/PositiveNumberFormatter.h"
#include "app/foundation/Stack.h"

#include <gtest/gtest.h>

TEST(Stack, PushPopOrder)
{
    Stack<QString> stack;
    stack.push(QStringLiteral("A"));
    stack.push(QStringLiteral("B"));
    EXPECT_EQ(stack.contents().first(), QStringLiteral("B"));
    EXPECT_EQ(stack.pop().value_or(QString()), QStringLiteral("B"));
    EXPECT_EQ(stack.pop().value_or(QString()), QStringLiteral("A"));
    EXPECT_FALSE(stack.pop().has_value());
    EXPECT_TRUE(stack.isEmpty());
}

TEST(PositiveNumberFormatter, AcceptsOnlyPlainNumbersWithinBounds)
{
    const PositiveNumberFormatterPtr formatter = PositiveNumberFormatter::newWithMinimumNumber(1, 100000);
    // Both bounds are inclusive: 1 and 100000 pass, 0 and 100001 do not. Empty text passes too, or
    // a field could not be cleared while typing. A leading zero is refused even where the number
    // would be in range, as with 0123.
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {{"", true}, {"1", true}, {"100000", true}, {"4000", true}, {"0", false}, {"100001", false},
                 {"0123", false}, {"+5", false}, {" 5", false}, {"5a", false}, {"-3", false}};
    for (const auto& c : cases)
        EXPECT_EQ(formatter->isPartialStringValid(QString::fromLatin1(c.text)), c.accepted) << c.text;
    // A refused keystroke beeps once and offers no replacement text; an accepted one is silent.
    int beeps = 0;
    // The lambda refers to the local counter, so the previous function must be back in place
    // before this test returns.
    const NSBeepFunction previous = setNSBeepFunction([&beeps] { ++beeps; });
    QString replacement;
    EXPECT_FALSE(formatter->checkPartialString(QStringLiteral("0"), &replacement));
    EXPECT_TRUE(replacement.isNull());
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(formatter->checkPartialString(QStringLiteral("42")));
    EXPECT_EQ(beeps, 1);
    setNSBeepFunction(previous);

    // The finished text reads back as the number it shows; an empty field is no value.
    QVariant value;
    QString error;
    ASSERT_TRUE(formatter->getObjectValue(&value, QStringLiteral("4000"), &error));
    EXPECT_EQ(value.toLongLong(), 4000);
    EXPECT_EQ(formatter->stringForObjectValue(value), QStringLiteral("4000"));
    // The value still holds 4000 from the call above, so this also shows that success with empty
    // text overwrites it.
    ASSERT_TRUE(formatter->getObjectValue(&value, QString(), &error));
    EXPECT_FALSE(value.isValid());
    EXPECT_FALSE(formatter->getObjectValue(&value, QStringLiteral("0123"), &error));
    EXPECT_FALSE(error.isEmpty());
    // The text 12 would be in range, but a string is not a number object and formats to nothing.
    EXPECT_EQ(formatter->stringForObjectValue(QStringLiteral("12")), QString());
}

#include "app/foundation/NSToolbarContextMenu.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSToolbar.h"

TEST(ToolbarContextMenu, RemovesOnlyTheTextOnlyChoice)
{
    NSToolbar toolbar(QStringLiteral("Context Menu Toolbar"));
    const std::shared_ptr<NSMenu> menu = toolbar.toolbarView()->menu();
    ASSERT_NE(menu, nullptr);
    // Reads the tags afresh at each call, in menu order, and passes over items with another
    // action.
    const auto modeTags = [&] {
        QList<long> tags;
        for (const NSMenuItemPtr& item : menu->itemArray())
            if (item->action() == SEL("changeToolbarDisplayMode:"))
                tags << item->tag();
        return tags;
    };
    ASSERT_EQ(modeTags(), QList<long>({1, 2, 3}));
    disableTextOnlyMode(&toolbar);
    EXPECT_EQ(modeTags(), QList<long>({1, 2}));
    disableTextOnlyMode(&toolbar); // nothing left to remove
    EXPECT_EQ(modeTags(), QList<long>({1, 2}));
    disableTextOnlyMode(nullptr);
}
