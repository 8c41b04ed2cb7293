#pragma once

#include <QString>
#include <QStringList>
#include <Qt>

class QCoreApplication;
class QWidget;

// What the command line asks of this run: the window, or only an answer on the terminal.
struct StartupRequest {
    enum class Answer { OpenWindow, Help, Version, UsageError };

    Answer Reply = Answer::OpenWindow;
    QString Mistake;  // what is wrong with the command line, for UsageError
    Qt::WindowStates WindowState = Qt::WindowNoState;
    QString DisplayName;  // -display, which Qt reads in place of $DISPLAY
};

// Reads the program's own options. Qt's own (-platform, -display, -style...) are
// accepted and left in place for QApplication.
StartupRequest ParseCommandLine(const QStringList& arguments);

// Reads the command line before any display is opened, with Qt's messages in Japanese.
StartupRequest ReadCommandLine(int& argc, char** argv);

// Prints the help, the version or the mistake with the usage; returns the exit status.
int AnswerOnTerminal(const StartupRequest& request);

// From here until DisplayOpened(), a toolkit that cannot open the display ends the
// program with one line naming the problem and status 1, instead of an abort. What
// the toolkit says meanwhile is held back, then passed on.
void GuardDisplayOpening(const QString& displayName);
void DisplayOpened();

// Qt's own texts (the edit boxes' context menu among them) in Japanese, as on
// the Japanese systems the program is made for.
void LoadJapaneseQtTranslation(QCoreApplication& app);

// Shows the main window in the state asked for. A minimized start is one made in
// the background, so it leaves the focus where it was.
void ShowAsRequested(QWidget& window, Qt::WindowStates state);
