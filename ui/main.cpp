/*
 * Settles the command line before any display is touched, then opens the display under guard,
 * builds both windows and stays in the event loop until the program quits.
 */
#include <QApplication>

#include "aboutbox.h"
#include "form1.h"
#include "startup.h"

int main(int argc, char* argv[])
{
    const StartupRequest request = ReadCommandLine(argc, argv);
    if (request.Reply != StartupRequest::Answer::OpenWindow)
        return AnswerOnTerminal(request);

    GuardDisplayOpening(request.DisplayName);
    QApplication app(argc, argv);
    DisplayOpened();
    LoadJapaneseQtTranslation(app);

    TForm1 Form1;
    TAboutBox AboutBox;
    Form1.SetAboutBox(&AboutBox);
    ShowAsRequested(Form1, request.WindowState);
    return app.exec();
}
