// A bare Qt line edit for the end-to-end tests: Enter prints its text and quits.
// With --password it is a password field; with --text-edit a multi-line text edit.
// With --watch FILE its text is written to FILE on every change, so that a test can
// read it without a key.
#include <cstdio>

#include <QApplication>
#include <QLineEdit>
#include <QSaveFile>
#include <QTextEdit>

namespace {

void Write(const QString& file, const QString& text)
{
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(text.toUtf8());
        out.commit();
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qsizetype watch = arguments.indexOf(QStringLiteral("--watch"));
    const QString file = watch > 0 && watch + 1 < arguments.size() ? arguments[watch + 1] : QString();
    QLineEdit edit;
    QTextEdit textEdit;
    QWidget* window = &edit;
    if (arguments.contains(QStringLiteral("--text-edit"))) {
        window = &textEdit;
        textEdit.setAcceptRichText(false);
        if (!file.isEmpty())
            QObject::connect(&textEdit, &QTextEdit::textChanged, &app,
                             [&] { Write(file, textEdit.toPlainText()); });
    } else {
        if (arguments.contains(QStringLiteral("--password")))
            edit.setEchoMode(QLineEdit::Password);
        QObject::connect(&edit, &QLineEdit::returnPressed, &app, [&edit] {
            std::printf("%s\n", edit.text().toUtf8().constData());
            QApplication::quit();
        });
        if (!file.isEmpty())
            QObject::connect(&edit, &QLineEdit::textChanged, &app,
                             [&file](const QString& text) { Write(file, text); });
    }
    if (!file.isEmpty())
        Write(file, QString());
    window->setWindowTitle(QStringLiteral("lineedit_probe"));
    window->resize(300, window == &edit ? 30 : 200);
    window->show();
    return app.exec();
}
