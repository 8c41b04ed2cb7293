#include <QApplication>

#include "aboutbox.h"
#include "form1.h"
#include "startup.h"

int main(int argc, char* argv[])
{
    GuardDisplayOpening();
    QApplication app(argc, argv);
    DisplayOpened();
    LoadJapaneseQtTranslation(app);

    TForm1 Form1;
    TAboutBox AboutBox;
    Form1.SetAboutBox(&AboutBox);
    Form1.show();
    return app.exec();
}
