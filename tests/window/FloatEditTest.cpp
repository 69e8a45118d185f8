// The numeric field: clamping and formatting, and what happens to typed text
// when the user leaves the field, presses Escape or types letters.
#include "app/window/FloatEdit.h"

#include "tests/window/WindowFixture.h"

#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace window_testing {
namespace {

// Fixture for a TFloatEdit with NumericSetting {1, 1000, 0, 300}. As the tests show, that is a
// minimum of 1, a maximum of 1000, no decimals and a starting value of 300. A second line edit is
// there to receive the focus.
class FloatEditFocus : public testing::Test {
protected:
    QWidget host;
    TFloatEdit* field = nullptr;
    QLineEdit* other = nullptr;

    void SetUp() override
    {
        field = new TFloatEdit(NumericSetting{1, 1000, 0, 300}, &host);
        field->setGeometry(0, 0, 60, 21);
        other = new QLineEdit(&host);
        other->setGeometry(0, 30, 60, 21);
        host.show();
        // The host window must be active for focus changes to deliver focus-out events. leave()
        // relies on those to confirm or revert the text.
        QApplication::setActiveWindow(&host);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
        field->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(field->hasFocus());
    }

    // Selects all and deletes so the typed keys replace the text. keyClicks goes through the
    // field's keystroke filter, unlike setText.
    void type(const char* text)
    {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, QString::fromLatin1(text));
    }

    void leave()
    {
        other->setFocus(Qt::TabFocusReason);
        // Lets the focus-out handling run before the test reads the field.
        QCoreApplication::processEvents();
    }
};

TEST(FloatEditValue, setValueClampsSilentlyAndFormatsWithTheFieldsDecimals)
{
    struct Case {
        NumericSetting setting;
        double value;
        const char* text;
    };
    // Worked cases: with one decimal 2.46 shows as 2.5, with none 300.6 becomes 301, and 0 is
    // above the maximum of -1 so it is clamped to -1.
    const Case cases[] = {
        {{0, 5, 1, 1.3}, 7, "5.0"},        {{0, 5, 1, 1.3}, -1, "0.0"},   {{0, 5, 1, 1.3}, 2.46, "2.5"},
        {{-50, 50, 0, 15}, -80, "-50"},    {{1, 1000, 0, 300}, 300.6, "301"}, {{-200, -1, 0, -105}, 0, "-1"},
        {{0, 10000, 0, 60}, 10000, "10000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TFloatEdit edit(c.setting);
        edit.setValue(c.value);
        EXPECT_EQ(edit.text().toStdString(), c.text);
        EXPECT_GE(edit.Value(), edit.Min());
        EXPECT_LE(edit.Value(), edit.Max());
    }
}

TEST_F(FloatEditFocus, leavingWithANumberWithinTheLimitsTakesItFormatted)
{
    type("450.4");
    leave();
    EXPECT_EQ(field->text(), QStringLiteral("450"));
    EXPECT_EQ(field->Value(), 450);
    EXPECT_TRUE(other->hasFocus());
}

TEST_F(FloatEditFocus, leavingWithTextThatIsNoNumberWithinTheLimitsRevertsAndKeepsTheFocus)
{
    // Out-of-range and malformed texts alike revert to 300. QTRY waits because the field may take
    // the focus back only after events run.
    for (const char* refused : {"2000", "0", "-5", "1e", "3-", "12x", "1.2.3"}) {
        SCOPED_TRACE(refused);
        // setText skips the keystroke filter, which is how texts with letters reach the check at
        // all.
        field->setText(QString::fromLatin1(refused));  // pasted text is not filtered
        leave();
        EXPECT_EQ(field->text(), QStringLiteral("300"));
        EXPECT_EQ(field->Value(), 300);
        QTRY_VERIFY(field->hasFocus());
    }
}

TEST_F(FloatEditFocus, anEmptyFieldTakesItsMinimum)
{
    type("");
    leave();
    EXPECT_EQ(field->text(), QStringLiteral("1"));
    EXPECT_EQ(field->Value(), 1);
}

TEST_F(FloatEditFocus, escapeRestoresTheValueTheFieldHadWhenItWasEntered)
{
    type("777");
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(field->text(), QStringLiteral("300"));
    EXPECT_EQ(field->Value(), 300);
}

TEST_F(FloatEditFocus, typingAcceptsOnlyDigitsMinusExponentAndPoint)
{
    // Letters, space, comma, plus and the capital E are dropped as typed. Digits, the point, a
    // lower-case e and the minus remain, so the input becomes "45.e-9".
    type("4a5 ,E.e-+x9");
    EXPECT_EQ(field->text(), QStringLiteral("45.e-9"));
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), QStringLiteral("45.e-"));
}

TEST_F(FloatEditFocus, theExponentFormIsANumberToo)
{
    type("4.5e2");
    leave();
    EXPECT_EQ(field->text(), QStringLiteral("450"));
}

}  // namespace
}  // namespace window_testing
