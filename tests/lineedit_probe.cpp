// A bare Qt line edit for the end-to-end tests: Enter prints its text and quits.
// With --password it is a password field; with --text-edit a multi-line text edit.
// With --watch FILE its text is written to FILE on every change, so that a test can
// read it without a key. With --log FILE each change of the text or of the input
// method's composition is added to FILE as it comes, as tests/report_log.py writes it.
#include <chrono>
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QSaveFile>
#include <QTextEdit>

namespace {

QByteArray Escaped(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n");
    return bytes;
}

// The lines of report_log.py: the steady clock is the monotonic one every process shares.
class ReportLog : public QObject {
public:
    explicit ReportLog(const QString& path) : Out(std::fopen(path.toLocal8Bit().constData(), "a")) {}
    ~ReportLog() override
    {
        if (Out != nullptr)
            std::fclose(Out);
    }
    void Text(const QString& text) { Report(text, Composition); }

protected:
    // The composition as the application has it, before the widget draws it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::InputMethod)
            Report(Current, static_cast<QInputMethodEvent*>(event)->preeditString());
        return QObject::eventFilter(watched, event);
    }

private:
    void Report(const QString& text, const QString& composition)
    {
        const double stamp = std::chrono::duration<double>(
            std::chrono::steady_clock::now().time_since_epoch()).count();
        if (Out == nullptr || (Reported && text == Current && composition == Composition))
            return;
        Reported = true;
        Current = text;
        Composition = composition;
        std::fprintf(Out, "%.6f\t%s\t%s\n", stamp, Escaped(text).constData(), Escaped(composition).constData());
        std::fflush(Out);
    }

    std::FILE* Out;
    bool Reported = false;
    QString Current;
    QString Composition;
};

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
    const qsizetype logAt = arguments.indexOf(QStringLiteral("--log"));
    std::unique_ptr<ReportLog> log;
    if (logAt > 0 && logAt + 1 < arguments.size()) {
        log = std::make_unique<ReportLog>(arguments[logAt + 1]);
        app.installEventFilter(log.get());
    }
    QLineEdit edit;
    QTextEdit textEdit;
    QWidget* window = &edit;
    if (arguments.contains(QStringLiteral("--text-edit"))) {
        window = &textEdit;
        textEdit.setAcceptRichText(false);
        if (!file.isEmpty())
            QObject::connect(&textEdit, &QTextEdit::textChanged, &app,
                             [&] { Write(file, textEdit.toPlainText()); });
        if (log)
            QObject::connect(&textEdit, &QTextEdit::textChanged, &app,
                             [&] { log->Text(textEdit.toPlainText()); });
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
        if (log)
            QObject::connect(&edit, &QLineEdit::textChanged, &app,
                             [&log](const QString& text) { log->Text(text); });
    }
    if (!file.isEmpty())
        Write(file, QString());
    window->setWindowTitle(QStringLiteral("lineedit_probe"));
    window->resize(300, window == &edit ? 30 : 200);
    window->show();
    return app.exec();
}
