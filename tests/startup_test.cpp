/*
 * Checks how command lines become a start-up request, and how that request shapes the window. Qt
 * Test runs a test function once for each row its _data partner adds, and both tests put a program
 * name before the row's arguments and hand the list to ParseCommandLine. One test expects
 * OpenWindow, then shows a fresh TForm1 and compares its real state with the row. The other
 * expects help, version or a usage error, and never builds a form.
 */
#include <QApplication>
#include <QStringList>
#include <QTest>

#include "form1.h"
#include "startup.h"

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void opensAsAsked_data();
    void opensAsAsked();
    void answersWithoutAWindow_data();
    void answersWithoutAWindow();
};

namespace {

QStringList CommandLine(const QStringList& arguments)
{
    // A program name comes first, as in argv, so the row "-iconic" becomes the list kanakeys,
    // -iconic.
    return QStringList{QStringLiteral("kanakeys")} + arguments;
}

}  // namespace

void StartupTest::opensAsAsked_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Qt::WindowStates>("state");

    const Qt::WindowStates both = Qt::WindowMinimized | Qt::WindowMaximized;
    // The enum value is wrapped because a row's data must have exactly its column's type, which is
    // the flags type here.
    QTest::newRow("nothing asked") << QStringList() << Qt::WindowStates(Qt::WindowNoState);
    QTest::newRow("--maximized") << QStringList{"--maximized"}
                                 << Qt::WindowStates(Qt::WindowMaximized);
    QTest::newRow("--minimized") << QStringList{"--minimized"}
                                 << Qt::WindowStates(Qt::WindowMinimized);
    QTest::newRow("-iconic") << QStringList{"-iconic"} << Qt::WindowStates(Qt::WindowMinimized);
    // Restored from the taskbar, the window comes back maximized.
    QTest::newRow("both") << QStringList{"-iconic", "--maximized"} << both;
    // Only -iconic may affect the result; offscreen and :1 are values of the options before them,
    // not arguments of their own.
    QTest::newRow("among Qt's options")
        << QStringList{"-platform", "offscreen", "-style=fusion", "-iconic", "-display", ":1",
                       "-reverse", "--qwindowtitle", "かな", "-geometry", "+10+10"}
        << Qt::WindowStates(Qt::WindowMinimized);
}

void StartupTest::opensAsAsked()
{
    QFETCH(QStringList, arguments);
    QFETCH(Qt::WindowStates, state);

    const StartupRequest request = ParseCommandLine(CommandLine(arguments));
    // QCOMPARE leaves the function on failure, so no window opens for a wrong reply.
    QCOMPARE(request.Reply, StartupRequest::Answer::OpenWindow);
    QCOMPARE(request.WindowState, state);

    TForm1 form;
    ShowAsRequested(form, request.WindowState);
    QVERIFY(form.isVisible());
    QCOMPARE(form.windowState(), state);
    // The offscreen platform activates every window it shows; under X the window manager
    // reads the request from _NET_WM_USER_TIME 0.
    QCOMPARE(form.testAttribute(Qt::WA_ShowWithoutActivating),
             state.testFlag(Qt::WindowMinimized));
}

void StartupTest::answersWithoutAWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<StartupRequest::Answer>("answer");
    QTest::addColumn<QString>("mistake");

    using Answer = StartupRequest::Answer;
    QTest::newRow("--help") << QStringList{"--help"} << Answer::Help << "";
    QTest::newRow("--help beside a start-up option")
        << QStringList{"--maximized", "--help"} << Answer::Help << "";
    QTest::newRow("--version") << QStringList{"--version"} << Answer::Version << "";
    QTest::newRow("misspelt option") << QStringList{"--maximised"} << Answer::UsageError
                                     << "maximised";
    // The unknown option wins although --help follows it.
    QTest::newRow("mistake before --help")
        << QStringList{"--bogus", "--help"} << Answer::UsageError << "bogus";
    QTest::newRow("single letter") << QStringList{"-m"} << Answer::UsageError << "m";
    QTest::newRow("Qt option without its value")
        << QStringList{"-iconic", "-platform"} << Answer::UsageError << "-platform";
    QTest::newRow("keys given to the window")
        << QStringList{"3lt@s4"} << Answer::UsageError << "3lt@s4";
}

void StartupTest::answersWithoutAWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(StartupRequest::Answer, answer);
    QFETCH(QString, mistake);

    const StartupRequest request = ParseCommandLine(CommandLine(arguments));
    QCOMPARE(request.Reply, answer);
    // Every string contains the empty one, so the check below passes for any text when the row
    // names no mistake; this line makes such rows demand an empty Mistake.
    QCOMPARE(request.Mistake.isEmpty(), mistake.isEmpty());
    // Looks for the option inside the message, which leaves its wording free.
    QVERIFY2(request.Mistake.contains(mistake), qPrintable(request.Mistake));
}

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
