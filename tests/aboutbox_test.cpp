/*
 * Drives the program's two windows through Qt events and checks the about box: opened from the
 * menu, modeless, single, centred when first shown, hidden rather than destroyed, and sized by the
 * font's height. The tests that need both windows build a Program on the stack, so each data row
 * starts with a box that was never shown. In them Open comes first and ShowAbout after it, because
 * the box is placed relative to the main window. A function whose name ends in _data fills the
 * rows that Qt Test feeds one by one to the function of the same name without that ending.
 */
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "aboutbox.h"
#include "form1.h"

class AboutBoxTest : public QObject {
    Q_OBJECT

private slots:
    void showsOneModelessBox();
    void centresOnTheMainWindowTheFirstTime_data();
    void centresOnTheMainWindowTheFirstTime();
    void hidesOnOkEnterAndCloseButNotEscape_data();
    void hidesOnOkEnterAndCloseButNotEscape();
    void layoutFollowsTheTextHeight_data();
    void layoutFollowsTheTextHeight();
    void closingTheMainWindowEndsTheProgram();
};

namespace {

// The windows as the program makes them at start-up.
struct Program {
    TForm1 Form1;
    TAboutBox AboutBox;

    // Both members are already built when this body runs, so the main window gets the address of a
    // finished box.
    Program() { Form1.SetAboutBox(&AboutBox); }

    // Gives false if the window has not become active within Qt Test's default wait, so callers
    // wrap it in QVERIFY and stop there.
    bool Open()
    {
        Form1.show();
        return QTest::qWaitForWindowActive(&Form1);
    }

    // Goes through the menu action rather than showing the box directly, so the link made by
    // SetAboutBox is tested too.
    bool ShowAbout()
    {
        Form1.ui.About1->trigger();
        return QTest::qWaitForWindowActive(&AboutBox);
    }
};

int AboutBoxCount()
{
    int count = 0;
    // topLevelWidgets lists hidden windows as well, so a second box made and then hidden would
    // still be counted. Each match adds 1, since true converts to 1.
    for (QWidget* window : QApplication::topLevelWidgets())
        count += qobject_cast<TAboutBox*>(window) != nullptr;
    return count;
}

}  // namespace

void AboutBoxTest::showsOneModelessBox()
{
    Program program;
    QVERIFY(program.Open());
    QVERIFY(program.ShowAbout());
    // The second trigger comes while the box is already open; the count below shows that it reuses
    // that box.
    QVERIFY(program.ShowAbout());
    QCOMPARE(AboutBoxCount(), 1);
    QVERIFY(!program.AboutBox.isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(QApplication::focusWidget(), program.AboutBox.ui.OKButton);

    // The main window goes on working beside it.
    program.Form1.ui.Edit1->setText(QStringLiteral("byiaf"));
    QTest::mouseClick(program.Form1.ui.Button1, Qt::LeftButton);
    // Five keys give five kana: b こ, y ん, i に, a ち, f は.
    QCOMPARE(program.Form1.ui.Edit2->text(), QStringLiteral("こんにちは"));
    QVERIFY(program.AboutBox.isVisible());
}

void AboutBoxTest::centresOnTheMainWindowTheFirstTime_data()
{
    // The column name must equal the variable name in QFETCH, which looks the value up by it.
    QTest::addColumn<QPoint>("mainAt");
    QTest::newRow("clear of the screen's edge") << QPoint(300, 200);
    QTest::newRow("at the screen's corner") << QPoint(0, 0);
}

void AboutBoxTest::centresOnTheMainWindowTheFirstTime()
{
    QFETCH(QPoint, mainAt);
    Program program;
    program.Form1.move(mainAt);
    QVERIFY(program.Open());
    QVERIFY(program.ShowAbout());

    const QRect main = program.Form1.frameGeometry();
    const QRect box = program.AboutBox.frameGeometry();
    // The lower bound of 0 matters in the corner row: with the main window at 0, 200 wide, and a
    // box 260 wide, the centre formula gives -30, and the box must stand at 0 instead.
    const QPoint centred(std::max(0, main.left() + (main.width() - box.width()) / 2),
                         std::max(0, main.top() + (main.height() - box.height()) / 2));
    QCOMPARE(box.topLeft(), centred);

    // Afterwards it comes back where it was left.
    const QPoint moved = centred + QPoint(40, 30);
    // The new place has to differ from the centred one, or a box that centred itself again would
    // pass unnoticed.
    program.AboutBox.move(moved);
    program.AboutBox.ui.OKButton->click();
    QVERIFY(program.ShowAbout());
    QCOMPARE(program.AboutBox.pos(), moved);
}

void AboutBoxTest::hidesOnOkEnterAndCloseButNotEscape_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("hides");
    QTest::newRow("OK") << "ok" << true;
    QTest::newRow("Enter") << "enter" << true;
    QTest::newRow("close box") << "close" << true;
    QTest::newRow("Escape") << "escape" << false;
}

void AboutBoxTest::hidesOnOkEnterAndCloseButNotEscape()
{
    QFETCH(QString, how);
    QFETCH(bool, hides);
    Program program;
    QVERIFY(program.Open());
    QVERIFY(program.ShowAbout());
    TAboutBox& box = program.AboutBox;

    if (how == "ok")
        QTest::mouseClick(box.ui.OKButton, Qt::LeftButton);
    else if (how == "enter")
        QTest::keyClick(&box, Qt::Key_Return);
    else if (how == "close")
        box.close();
    else
        QTest::keyClick(&box, Qt::Key_Escape);

    QCOMPARE(box.isVisible(), !hides);
    QCOMPARE(AboutBoxCount(), 1);
    // The box must open again after each way of leaving it, and in the Escape row the action is
    // triggered while it still shows.
    QVERIFY(program.ShowAbout());
}

void AboutBoxTest::layoutFollowsTheTextHeight_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("designed");
    QTest::newRow("Panel1") << "Panel1" << QRect(8, 8, 241, 161);
    QTest::newRow("Label2") << "Label2" << QRect(16, 72, 209, 49);
    QTest::newRow("OKButton") << "OKButton" << QRect(175, 180, 75, 25);
    QTest::newRow("client area") << "TAboutBox" << QRect(0, 0, 257, 213);
}

void AboutBoxTest::layoutFollowsTheTextHeight()
{
    QFETCH(QString, name);
    QFETCH(QRect, designed);
    TAboutBox box;
    // The designed sizes hold for a text height of 12. At a height of 16 the scale is 1.333, and
    // Panel1's 8, 8, 241, 161 becomes 11, 11, 321, 215.
    const double scale = QFontMetrics(box.font()).height() / 12.0;
    const QRect expected(qRound(designed.x() * scale), qRound(designed.y() * scale),
                         qRound(designed.width() * scale), qRound(designed.height() * scale));
    if (name == "TAboutBox") {
        QCOMPARE(box.size(), expected.size());
        // Equal minimum and maximum sizes mean that the user cannot resize the box.
        QCOMPARE(box.minimumSize(), box.maximumSize());
        // The labels that size themselves show the whole of their text.
        for (QLabel* label : {box.ui.ProductName, box.ui.Label1, box.ui.Comments})
            QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
                     qPrintable(label->objectName()));
    } else {
        // The row's name must be the object name of a child widget, as findChild gives null for an
        // unknown name.
        QCOMPARE(box.findChild<QWidget*>(name)->geometry(), expected);
    }
}

void AboutBoxTest::closingTheMainWindowEndsTheProgram()
{
    Program program;
    QVERIFY(program.Open());
    // The box is left open on purpose: it must not keep the event loop alive once the main window
    // is closed.
    QVERIFY(program.ShowAbout());

    // The event loop ends with status 0 when the menu closes the main window, and
    // with 1 if it is still running a while later.
    QTimer::singleShot(0, program.Form1.ui.File1, &QAction::trigger);
    // Without this limit a loop that does not end would hang the test instead of failing it.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QApplication::exec(), 0);
}

QTEST_MAIN(AboutBoxTest)
#include "aboutbox_test.moc"
