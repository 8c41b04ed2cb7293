/*
 * Parses the command line, prints the answers that need no window, and watches over the opening of
 * the display. ParseCommandLine fills a StartupRequest, and AnswerOnTerminal turns a reply into
 * output and an exit status. GuardDisplayOpening and DisplayOpened must stand before and after the
 * making of the QApplication: between them HoldOrFail is Qt's message handler and shares
 * DisplayName, PassedOnTo and HeldMessages with them. A fatal message in that span ends the
 * process; other messages are replayed to the former handler.
 */
#include "startup.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QWidget>

namespace {

constexpr int ExitUsage = 2;

constexpr const char* Usage =
    "使い方: kanakeys [--maximized] [--minimized|-iconic] [Qt のオプション...]\n"
    "かな入力のつもりで英数のまま打った文字列を、かなに戻すウィンドウを開きます。\n"
    "\n"
    "      --maximized      ウィンドウを最大化して開く\n"
    "      --minimized      ウィンドウを最小化して開き、フォーカスを移さない\n"
    "      -iconic          --minimized と同じ\n"
    "      --help           この説明を表示して終了する\n"
    "      --version        バージョンを表示して終了する\n"
    "\n"
    "Qt の標準のオプション (-platform、-display、-style など) も使えます。\n"
    "\n"
    "終了コード: 0 成功、1 ディスプレイを開けない・書き込みの失敗、2 使い方の誤り\n";

// The options QGuiApplication, QApplication and the xcb platform take for themselves,
// so that the parser steps over them and their values.
constexpr const char* QtValueOptions[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
    "qwindowicon", "icon", "qwindowtitle", "title", "session", "name", "visual", "style",
    "stylesheet",
};
constexpr const char* QtFlagOptions[] = {"reverse", "widgetcount", "testability", "nograb",
                                         "dograb"};

QString DisplayName;
QtMessageHandler PassedOnTo = nullptr;
std::vector<std::pair<QtMsgType, QString>> HeldMessages;

QByteArray DisplayProblem()
{
    // An X11 name wins over the Wayland one: with no -display, DISPLAY empty and
    // WAYLAND_DISPLAY=wayland-0, the line names wayland-0.
    const QByteArray x11 = DisplayName.isEmpty() ? qgetenv("DISPLAY") : DisplayName.toUtf8();
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    if (x11.isEmpty() && wayland.isEmpty())
        return "no display to open: DISPLAY is not set";
    return "cannot open the display " + (x11.isEmpty() ? wayland : x11);
}

void HoldOrFail(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Qt aborts once the handler of a fatal message returns, so the process has to end in here.
    // _Exit runs no destructors or exit handlers, as QApplication is still being built, and may
    // leave streams unflushed, hence the fflush.
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "kanakeys: %s\n", DisplayProblem().constData());
        std::fflush(stderr);
        std::_Exit(1);
    }
    HeldMessages.emplace_back(type, message);
}

// The exit status after printing an answer: a full disk or a closed pipe is a failure.
int WrittenOut()
{
    // fputs may only fill the buffer, so a failed write can first show at the flush.
    if (std::fflush(stdout) == 0)
        return EXIT_SUCCESS;
    std::perror("kanakeys: write error");
    return EXIT_FAILURE;
}

}  // namespace

StartupRequest ParseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    // -iconic, -display :1 and -style=fusion are single words, as in the X toolkit.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption maximized(QStringLiteral("maximized"));
    const QCommandLineOption minimized(
        QStringList{QStringLiteral("minimized"), QStringLiteral("iconic")});
    const QCommandLineOption help(QStringLiteral("help"));
    const QCommandLineOption version(QStringLiteral("version"));
    // Qt's too, read here to name the display that cannot be opened.
    const QCommandLineOption display(QStringLiteral("display"), QString(), QStringLiteral("name"));
    parser.addOptions({maximized, minimized, help, version, display});
    // Declared with a value, so that in "-style fusion" the second word is not taken for a
    // positional argument and refused below.
    for (const char* name : QtValueOptions)
        parser.addOption(
            QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    for (const char* name : QtFlagOptions)
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));

    StartupRequest request;
    // parse() only reports a mistake, where process() would print it and exit by itself.
    if (!parser.parse(arguments)) {
        request.Reply = StartupRequest::Answer::UsageError;
        request.Mistake = parser.errorText();
        return request;
    }
    if (!parser.positionalArguments().isEmpty()) {
        request.Reply = StartupRequest::Answer::UsageError;
        request.Mistake = QStringLiteral("余分な引数があります: ")
                          + parser.positionalArguments().join(u' ');
        return request;
    }
    // Mistakes have already returned, so "--help extra" is a usage error; --help wins over
    // --version.
    if (parser.isSet(help))
        request.Reply = StartupRequest::Answer::Help;
    else if (parser.isSet(version))
        request.Reply = StartupRequest::Answer::Version;
    request.WindowState.setFlag(Qt::WindowMaximized, parser.isSet(maximized));
    request.WindowState.setFlag(Qt::WindowMinimized, parser.isSet(minimized));
    // Empty without -display; DisplayProblem then looks at $DISPLAY.
    request.DisplayName = parser.value(display);
    return request;
}

StartupRequest ReadCommandLine(int& argc, char** argv)
{
    // A core application only, destroyed before QApplication: --help needs no display.
    QCoreApplication core(argc, argv);
    // Loaded before parsing, because errorText() comes out in the language installed by then.
    LoadJapaneseQtTranslation(core);
    return ParseCommandLine(QCoreApplication::arguments());
}

int AnswerOnTerminal(const StartupRequest& request)
{
    switch (request.Reply) {
    case StartupRequest::Answer::Help:
        std::fputs(Usage, stdout);
        return WrittenOut();
    case StartupRequest::Answer::Version:
        std::fputs("kanakeys " KANAKEYS_VERSION "\n", stdout);
        return WrittenOut();
    case StartupRequest::Answer::UsageError:
        std::fprintf(stderr, "kanakeys: %s\n%s", request.Mistake.toUtf8().constData(), Usage);
        return ExitUsage;
    case StartupRequest::Answer::OpenWindow:
        break;
    }
    return EXIT_SUCCESS;
}

void GuardDisplayOpening(const QString& displayName)
{
    DisplayName = displayName;
    // The name is stored first, since HoldOrFail may need it as soon as it is installed.
    PassedOnTo = qInstallMessageHandler(HoldOrFail);
}

void DisplayOpened()
{
    // The former handler is back before the replay, so new messages no longer land in
    // HeldMessages. exchange() empties the list, and the loop keeps the old contents alive.
    qInstallMessageHandler(PassedOnTo);
    for (const auto& [type, message] : std::exchange(HeldMessages, {}))
        PassedOnTo(type, QMessageLogContext(), message);
}

void LoadJapaneseQtTranslation(QCoreApplication& app)
{
    // The translator belongs to app and goes with it, so the core application and the QApplication
    // each load their own. If the file is not found, Qt's texts stay untranslated.
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_ja"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(translator);
}

void ShowAsRequested(QWidget& window, Qt::WindowStates state)
{
    window.setAttribute(Qt::WA_ShowWithoutActivating, state.testFlag(Qt::WindowMinimized));
    // Settled first: a size change inside show() makes Qt's xcb plugin drop the iconic hint.
    window.adjustSize();
    // Set before show(), so that the window opens in this state instead of changing to it.
    window.setWindowState(state);
    window.show();
}
