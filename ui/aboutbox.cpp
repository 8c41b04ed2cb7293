#include "aboutbox.h"

#include <algorithm>

#include <QKeyEvent>
#include <QLabel>

#include "window_layout.h"

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent)
{
    ui.setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // Closing the main window ends the program even while the box is showing.
    setAttribute(Qt::WA_QuitOnClose, false);

    setFont(WindowFont());
    ScaleLayout(this, LayoutScale(font()));
    for (QLabel* label : {ui.ProductName, ui.Label1, ui.Comments})
        label->adjustSize();

    connect(ui.OKButton, &QPushButton::clicked, this, &TAboutBox::OKButtonClick);
}

void TAboutBox::ShowBeside(const QWidget& owner)
{
    if (!HasBeenShown) {
        // The box is not framed until it is shown; its frame will be the owner's.
        const QRect ownerFrame = owner.frameGeometry();
        const QSize frameMargins = ownerFrame.size() - owner.geometry().size();
        const QSize boxFrame = size() + frameMargins;
        const int left = ownerFrame.left() + (ownerFrame.width() - boxFrame.width()) / 2;
        const int top = ownerFrame.top() + (ownerFrame.height() - boxFrame.height()) / 2;
        move(std::max(left, 0), std::max(top, 0));
        HasBeenShown = true;
    }
    show();
    raise();
    activateWindow();
}

void TAboutBox::OKButtonClick()
{
    accept();
}

void TAboutBox::keyPressEvent(QKeyEvent* event)
{
    // Not a cancel button anywhere: Escape leaves the box open.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
