#pragma once

#include <QMainWindow>

#include "ui_form1.h"

class TAboutBox;

// The main window: the keys typed with the input method off go into Edit1, their
// kana come out in Edit2.
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);

    // The About box that the menu shows; it is made after this window.
    void SetAboutBox(TAboutBox* aboutBox);

    void Button1Click();
    void Edit1KeyPress(QChar key);
    void File1Click();
    void About1Click();

    Ui::TForm1 ui;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TAboutBox* AboutBox = nullptr;
};
