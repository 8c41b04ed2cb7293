#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

// A title bar of the window's own: its icon, its whole caption and a close box. On
// Wayland a compositor that leaves decorations to clients gets Qt's, which always
// has minimize and maximize and crops the caption; the window draws this one
// instead there.
class TitleBar : public QWidget {
    Q_OBJECT

public:
    // Takes over from Qt's decoration once the window is shown without the
    // compositor's; until then, and everywhere else, it stays hidden.
    explicit TitleBar(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void TakeOver();

    QWidget* Window;
    QLabel* Icon;
    QLabel* Caption;
    QToolButton* CloseBox;
};
