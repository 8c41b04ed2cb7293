/*
 * Turns the text typed in Edit1 into kana in Edit2. The button, and a carriage return typed in
 * Edit1, both lead to Button1Click, which reads the options from the widgets at that moment. The
 * constructor scales the layout to the font and makes these connections. An event filter on both
 * edit boxes sees their keys and focus changes before they do and lets them through.
 */
#include "form1.h"

#include <string>
#include <string_view>

#include <QAction>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLayout>

#include "aboutbox.h"
#include "convert_kana_keys.h"
#include "title_bar.h"
#include "window_layout.h"

namespace {

// The view borrows the buffer of text, so the QString must outlive it; Button1Click keeps its own
// in a local.
std::u16string_view KeyText(const QString& text)
{
    return {QStringView(text).utf16(), static_cast<std::size_t>(text.size())};
}

// An edit box selects all its text when the focus comes from another control,
// so that tabbing into the result selects it ready to copy; a left click places
// the caret instead, and the window coming back or a menu closing moves nothing.
bool SelectsAllOnFocus(Qt::FocusReason reason)
{
    switch (reason) {
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
        return false;
    case Qt::MouseFocusReason:
        return !(QGuiApplication::mouseButtons() & Qt::LeftButton);
    default:
        return true;
    }
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent)
{
    ui.setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/icons/kanakeys-32.png")));
    new TitleBar(this);

    setFont(WindowFont());
    const double layoutScale = LayoutScale(font());
    ScaleLayout(ui.ClientArea, layoutScale);
    ui.Button1->setFont(ArrowButtonFont(layoutScale));
    // The window follows its layout's size hint, and the user cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // checkedId() goes straight into BackslashKana, so these ids are conversion values. Left
    // alone, QButtonGroup would hand out negative ones.
    ui.modeItems->setId(ui.modeChoonpu, 0);
    ui.modeItems->setId(ui.modeRo, 1);

    connect(ui.Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui.File1, &QAction::triggered, this, &TForm1::File1Click);
    connect(ui.About1, &QAction::triggered, this, &TForm1::About1Click);
    ui.Edit1->installEventFilter(this);
    ui.Edit2->installEventFilter(this);
    ui.Edit1->setFocus();
}

void TForm1::SetAboutBox(TAboutBox* aboutBox)
{
    AboutBox = aboutBox;
}

void TForm1::Button1Click()
{
    kana::ConversionOptions options;
    options.CapsLock = ui.CheckBox1->isChecked();
    options.BackslashKana = ui.modeItems->checkedId();
    const QString text = ui.Edit1->text();
    const std::u16string kana = kana::ConvertKanaKeys(kana::WidenKeyText(KeyText(text)), options);
    ui.Edit2->setText(QString::fromStdU16String(kana));
}

void TForm1::Edit1KeyPress(QChar key)
{
    // Enter, and Ctrl+M, which types the same carriage return.
    if (key == u'\r')
        Button1Click();
}

void TForm1::File1Click()
{
    close();
}

void TForm1::About1Click()
{
    // Until SetAboutBox is called the menu item does nothing.
    if (AboutBox)
        AboutBox->ShowBeside(*this);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui.Edit1 && event->type() == QEvent::KeyPress) {
        // Arrows and other keys without text give an empty string and are passed over.
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (text.size() == 1)
            Edit1KeyPress(text.front());
    } else if (event->type() == QEvent::FocusIn) {
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (edit && SelectsAllOnFocus(static_cast<QFocusEvent*>(event)->reason()))
            edit->selectAll();
    }
    return QMainWindow::eventFilter(watched, event);
}
