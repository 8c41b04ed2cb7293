/*
 * Drives a TForm1 through its widgets and compares what they then hold, covering conversion,
 * accessible names, keyboard and mouse focus, scaled layout and font coverage. Each test builds
 * its own form, so no option, text or focus carries over from one case to the next. Tests that
 * only convert leave the form hidden, while those that depend on focus, geometry or accessibility
 * show it and wait for the window first. A failed check returns from the test function at once, so
 * later steps can rely on earlier ones.
 */
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QScreen>
#include <QTest>

#include "form1.h"
#include "kana_key_table.h"
#include "window_layout.h"

// Qt Test runs the private slots as tests, except those ending in _data: such a slot fills the
// table for the slot of the same name, which then runs once per row. QFETCH looks columns up by
// name and type, so both must match addColumn.
class Form1Test : public QObject {
    Q_OBJECT

private slots:
    void convertsOnRequest_data();
    void convertsOnRequest();
    void readsTheOptionsOnlyWhenConverting();
    void takesTextOfAnyLength();
    void namesEveryControl_data();
    void namesEveryControl();
    void tabsInOrderAndSelectsAll();
    void leftClickPlacesTheCaret();
    void layoutFollowsTheTextHeight_data();
    void layoutFollowsTheTextHeight();
    void fontHasEveryKana();
};

namespace {

enum class Trigger { Button, Enter, CtrlM };

// Sends simulated input events to the widgets instead of calling a conversion method, so the
// form's own signal and key handling is under test too.
void Request(TForm1& form, Trigger trigger)
{
    switch (trigger) {
    case Trigger::Button:
        QTest::mouseClick(form.ui.Button1, Qt::LeftButton);
        break;
    case Trigger::Enter:
        QTest::keyClick(form.ui.Edit1, Qt::Key_Return);
        break;
    case Trigger::CtrlM:
        // Ctrl+M types a carriage return, as Enter does.
        QTest::sendKeyEvent(QTest::Click, form.ui.Edit1, Qt::Key_M, QStringLiteral("\r"),
                            Qt::ControlModifier);
        break;
    }
}

}  // namespace

void Form1Test::convertsOnRequest_data()
{
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<bool>("capsLock");
    QTest::addColumn<bool>("ro");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("kana");

    // The first two rows should agree up to the last kana: capitals with Caps Lock on read like
    // small letters with it off, and t@ joins into が. Only the backslash differs, giving ー or ろ by
    // the ro option.
    const struct {
        const char* name;
        bool capsLock;
        bool ro;
        const char* keys;
        const char* kana;
    } rows[] = {
        {"defaults", false, false, "3lt@s4\\", "ありがとうー"},
        {"caps lock and ro", true, true, "3LT@S4\\", "ありがとうろ"},
        {"yen key", false, false, "-¥", "ほー"},
        {"empty", false, false, "", ""},
    };
    const std::pair<const char*, Trigger> triggers[] = {
        {"button", Trigger::Button}, {"enter", Trigger::Enter}, {"ctrl+m", Trigger::CtrlM}};
    // Crosses 3 triggers with 4 rows into 12 cases, named like "enter, yen key".
    for (const auto& [triggerName, trigger] : triggers)
        for (const auto& row : rows)
            QTest::addRow("%s, %s", triggerName, row.name)
                << trigger << row.capsLock << row.ro << QString::fromUtf8(row.keys)
                << QString::fromUtf8(row.kana);
}

void Form1Test::convertsOnRequest()
{
    QFETCH(Trigger, trigger);
    QFETCH(bool, capsLock);
    QFETCH(bool, ro);
    QFETCH(QString, keys);
    QFETCH(QString, kana);

    TForm1 form;
    form.ui.CheckBox1->setChecked(capsLock);
    (ro ? form.ui.modeRo : form.ui.modeChoonpu)->setChecked(true);
    form.ui.Edit1->setText(keys);
    // Stale text makes the "empty" row meaningful: without it, an empty result would also pass if
    // no conversion ran.
    form.ui.Edit2->setText(QStringLiteral("前の結果"));

    Request(form, trigger);
    QCOMPARE(form.ui.Edit2->text(), kana);
    QCOMPARE(form.ui.Edit1->text(), keys);
}

void Form1Test::readsTheOptionsOnlyWhenConverting()
{
    TForm1 form;
    form.ui.Edit1->setText(QStringLiteral("T@\\"));
    form.ui.Button1->click();
    QCOMPARE(form.ui.Edit2->text(), QStringLiteral("か゛ー"));

    // Changing the options must leave the old result in place; the next click then turns か゛ー into
    // がろ from the same input.
    form.ui.CheckBox1->setChecked(true);
    form.ui.modeRo->setChecked(true);
    QCOMPARE(form.ui.Edit2->text(), QStringLiteral("か゛ー"));
    form.ui.Button1->click();
    QCOMPARE(form.ui.Edit2->text(), QStringLiteral("がろ"));
}

void Form1Test::takesTextOfAnyLength()
{
    // Longer than a line edit's default limit of 32767 characters.
    TForm1 form;
    // Each a becomes one ち, so the lengths must match. A default limit left on either edit would
    // cut the text to 32767 and fail the comparison.
    form.ui.Edit1->setText(QString(40000, u'a'));
    form.ui.Button1->click();
    QCOMPARE(form.ui.Edit2->text(), QString(40000, u'ち'));
}

void Form1Test::namesEveryControl_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::newRow("input") << "Edit1" << "変換したい文字列";
    QTest::newRow("result") << "Edit2" << "変換結果";
    QTest::newRow("arrow") << "Button1" << "変換";
    QTest::newRow("caps lock") << "CheckBox1" << "Caps Lock";
    QTest::newRow("choonpu") << "modeChoonpu" << "「ー」にする";
    QTest::newRow("ro") << "modeRo" << "「ろ」にする";
}

void Form1Test::namesEveryControl()
{
    QFETCH(QString, control);
    QFETCH(QString, name);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Looks the widget up by object name, so the table's control column must match those names
    // exactly.
    auto* widget = form.findChild<QWidget*>(control);
    QVERIFY(widget);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
}

void Form1Test::tabsInOrderAndSelectsAll()
{
    TForm1 form;
    form.show();
    // Focus needs an active window, not just an exposed one; otherwise focusWidget() can be null.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), form.ui.Edit1);
    form.ui.Edit1->setText(QStringLiteral("3lt@s4"));
    form.ui.Edit2->setText(QStringLiteral("ありがとう"));

    // Asks for the focus widget at every press, because each key may have moved it.
    auto press = [](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); };
    // Five Tabs go full circle back to Edit1. modeRo is absent because the radio group is a single
    // tab stop, entered at its checked button.
    const QList<QWidget*> forward = {form.ui.Edit2, form.ui.Button1, form.ui.CheckBox1,
                                     form.ui.modeChoonpu, form.ui.Edit1};
    for (QWidget* expected : forward) {
        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    // setText leaves nothing selected, so this selection must come from arriving by Tab.
    QCOMPARE(form.ui.Edit1->selectedText(), QStringLiteral("3lt@s4"));

    // The arrow keys choose within the group; Tab and Shift+Tab reach its chosen item.
    press(Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), form.ui.modeChoonpu);
    press(Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), form.ui.modeRo);
    QVERIFY(form.ui.modeRo->isChecked());
    // Starts from modeRo, now the checked button, so one Shift+Tab leaves the group without
    // stopping at modeChoonpu.
    const QList<QWidget*> backward = {form.ui.CheckBox1, form.ui.Button1, form.ui.Edit2};
    for (QWidget* expected : backward) {
        press(Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
    QCOMPARE(form.ui.Edit2->selectedText(), QStringLiteral("ありがとう"));
}

void Form1Test::leftClickPlacesTheCaret()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.ui.Edit2->setText(QStringLiteral("ありがとう"));

    // Unlike Tab, a click must give focus without selecting the text. The point lies near the left
    // edge, inside the field.
    QTest::mouseClick(form.ui.Edit2, Qt::LeftButton, {}, QPoint(4, 10));
    QCOMPARE(QApplication::focusWidget(), form.ui.Edit2);
    QVERIFY(!form.ui.Edit2->hasSelectedText());
}

void Form1Test::layoutFollowsTheTextHeight_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("designed");

    // Positions and sizes as designed for a text height of 12 pixels; the test scales them to the
    // actual font.
    const std::pair<const char*, QRect> controls[] = {
        {"Label1", {8, 128, 48, 12}},   {"Label3", {8, 8, 91, 12}},
        {"Edit1", {8, 24, 273, 20}},    {"Edit2", {8, 144, 273, 20}},
        {"Button1", {112, 48, 41, 89}}, {"CheckBox1", {176, 48, 97, 17}},
        {"mode", {168, 72, 105, 57}},   {"ClientArea", {0, 0, 290, 173}},
    };
    for (const auto& [name, rect] : controls)
        QTest::newRow(name) << QString::fromLatin1(name) << rect;
}

void Form1Test::layoutFollowsTheTextHeight()
{
    QFETCH(QString, name);
    QFETCH(QRect, designed);

    // The expected pixel values assume 96 dpi, so on another screen setting the test fails here
    // rather than with puzzling geometry.
    QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInch(), 96.0);
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // With a text height of 18 the scale is 1.5, and Button1's {112, 48, 41, 89} becomes {168, 72,
    // 62, 134}. Each number is rounded on its own, so the layout code has to round the same way.
    const double scale = QFontMetrics(form.font()).height() / 12.0;
    const QRect expected(qRound(designed.x() * scale), qRound(designed.y() * scale),
                         qRound(designed.width() * scale), qRound(designed.height() * scale));
    auto* widget = form.findChild<QWidget*>(name);
    QVERIFY(widget);
    // The client area is checked by size alone, and the window must be taller by the menu bar.
    // Equal minimum and maximum sizes mean the user can't resize it.
    if (widget == form.ui.ClientArea) {
        QCOMPARE(widget->size(), expected.size());
        QCOMPARE(form.size(), QSize(expected.width(), expected.height() + form.menuBar()->height()));
        QCOMPARE(form.minimumSize(), form.maximumSize());
        QCOMPARE(form.ui.Button1->font().pixelSize(), qRound(32 * scale));
    } else {
        QCOMPARE(widget->geometry(), expected);
    }
}

void Form1Test::fontHasEveryKana()
{
    TForm1 form;
    // Adds symbols to the kana tables' output, including the brackets used in the option names.
    QString needed = QStringLiteral("→↓「」ー");
    for (std::u16string_view kana : {kana::KanaFixed, kana::VoicedKana, kana::SemiVoicedKana})
        needed += QString::fromUtf16(kana.data(), kana.size());
    needed += QChar(kana::VoicedSoundMark);
    needed += QChar(kana::SemiVoicedSoundMark);

    // Button1 is checked separately since it has a font of its own. QRawFont stands for one
    // physical font, so a glyph borrowed from a fallback font doesn't count.
    for (const QFont& font : {form.font(), form.ui.Button1->font()}) {
        const QRawFont resolved = QRawFont::fromFont(font, QFontDatabase::Japanese);
        QVERIFY2(resolved.isValid(), qPrintable(font.toString()));
        // Tests single UTF-16 units, which works only for characters that need no surrogate pair.
        for (const QChar unit : needed)
            QVERIFY2(resolved.supportsCharacter(unit),
                     qPrintable(resolved.familyName() + QStringLiteral(" lacks ") + unit));
    }
}

// Supplies main() with a QApplication, which widgets require. The moc include follows because the
// Q_OBJECT class is defined in a source file.
QTEST_MAIN(Form1Test)
#include "form1_test.moc"
