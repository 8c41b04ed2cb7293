#pragma once

#include <QDialog>

#include "ui_aboutbox.h"

// Names the program, its release and its author. Shown beside the main window,
// never modally, and hidden rather than destroyed when closed.
class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* parent = nullptr);

    // Shows the box and brings it forward; the first time, centred on owner.
    void ShowBeside(const QWidget& owner);

    void OKButtonClick();

    Ui::TAboutBox ui;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool HasBeenShown = false;
};
