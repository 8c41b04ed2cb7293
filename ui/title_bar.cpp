/*
 * Draws a strip with icon, caption and close box inside the window, in place of the frame Qt draws
 * on Wayland. The strip starts hidden and filters the window's events; at Show it starts filtering
 * those of the native handle too. An Expose that finds frame margins there calls TakeOver, which
 * makes room for the strip and drops the frame. From then on the strip follows the window's width.
 */
#include "title_bar.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

namespace {

constexpr int IconSize = 16;

}  // namespace

TitleBar::TitleBar(QWidget* window)
    : QWidget(window), Window(window), Icon(new QLabel(this)), Caption(new QLabel(this)),
      CloseBox(new QToolButton(this))
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Mid);
    Caption->setAlignment(Qt::AlignCenter);
    CloseBox->setAutoRaise(true);
    CloseBox->setFocusPolicy(Qt::NoFocus);
    CloseBox->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    CloseBox->setToolTip(QStringLiteral("閉じる"));
    connect(CloseBox, &QToolButton::clicked, Window, &QWidget::close);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 2, 2);
    layout->addWidget(Icon);
    layout->addWidget(Caption, 1);
    layout->addWidget(CloseBox);
    hide();
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        Window->installEventFilter(this);
}

bool TitleBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Window) {
        // The native handle exists by the time of Show. Installing the same filter again at a
        // later Show does not double it.
        if (event->type() == QEvent::Show)
            Window->windowHandle()->installEventFilter(this);
        else if (event->type() == QEvent::Resize)
            resize(Window->width(), height());
    } else if (event->type() == QEvent::Expose && isHidden()
               && !Window->windowHandle()->frameMargins().isNull()) {
        // Qt's decoration shows as margins round the window once it is on the screen.
        TakeOver();
    }
    return QWidget::eventFilter(watched, event);
}

void TitleBar::TakeOver()
{
    // Icon, caption and font are copied once, here; later changes to the window's do not reach the
    // strip.
    Icon->setPixmap(Window->windowIcon().pixmap(IconSize, IconSize));
    Caption->setText(Window->windowTitle());
    Caption->setFont(Window->font());
    adjustSize();
    const int height = sizeHint().height();
    Window->setContentsMargins(0, height, 0, 0);
    setGeometry(0, 0, Window->width(), height);
    // No longer hidden, so the next Expose does not take over again.
    show();
    QWindow* handle = Window->windowHandle();
    handle->setFlags(handle->flags() | Qt::FramelessWindowHint);
}

void TitleBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        Window->windowHandle()->startSystemMove();
}

// A fixed-size window has nothing to maximize.
void TitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}
