// A bare Qt line edit for the end-to-end test: Enter prints its text and quits.
// With --password it is a password field.
#include <cstdio>

#include <QApplication>
#include <QLineEdit>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLineEdit edit;
    if (app.arguments().contains(QStringLiteral("--password")))
        edit.setEchoMode(QLineEdit::Password);
    QObject::connect(&edit, &QLineEdit::returnPressed, &app, [&edit] {
        std::printf("%s\n", edit.text().toUtf8().constData());
        QApplication::quit();
    });
    edit.setWindowTitle(QStringLiteral("lineedit_probe"));
    edit.resize(300, 30);
    edit.show();
    return app.exec();
}
