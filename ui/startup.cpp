#include "startup.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

namespace {

QtMessageHandler PassedOnTo = nullptr;
std::vector<std::pair<QtMsgType, QString>> HeldMessages;

QByteArray DisplayProblem()
{
    const QByteArray x11 = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    if (x11.isEmpty() && wayland.isEmpty())
        return "no display to open: DISPLAY is not set";
    return "cannot open the display " + (x11.isEmpty() ? wayland : x11);
}

void HoldOrFail(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "kanakeys: %s\n", DisplayProblem().constData());
        std::fflush(stderr);
        std::_Exit(1);
    }
    HeldMessages.emplace_back(type, message);
}

}  // namespace

void GuardDisplayOpening()
{
    PassedOnTo = qInstallMessageHandler(HoldOrFail);
}

void DisplayOpened()
{
    qInstallMessageHandler(PassedOnTo);
    for (const auto& [type, message] : std::exchange(HeldMessages, {}))
        PassedOnTo(type, QMessageLogContext(), message);
}

void LoadJapaneseQtTranslation(QApplication& app)
{
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_ja"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(translator);
}
