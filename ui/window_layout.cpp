#include "window_layout.h"

#include <QFontMetrics>
#include <QRect>
#include <QStringList>
#include <QWidget>

namespace {

constexpr int ArrowButtonTextHeight = 32;

QRect Scaled(const QRect& rect, double scale)
{
    return {qRound(rect.x() * scale), qRound(rect.y() * scale), qRound(rect.width() * scale),
            qRound(rect.height() * scale)};
}

}  // namespace

// The Japanese system fonts the layout was drawn with come first; the IPA fonts
// have every kana of the tables and stand in for them here.
QFont WindowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")});
    font.setPixelSize(DesignTextHeight);
    return font;
}

QFont ArrowButtonFont(double layoutScale)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS UI Gothic"), QStringLiteral("IPAPGothic")});
    font.setPixelSize(qRound(ArrowButtonTextHeight * layoutScale));
    font.setBold(true);
    return font;
}

double LayoutScale(const QFont& windowFont)
{
    return static_cast<double>(QFontMetrics(windowFont).height()) / DesignTextHeight;
}

void ScaleLayout(QWidget* area, double layoutScale)
{
    if (layoutScale == 1.0)
        return;
    const QSize size = Scaled(QRect(QPoint(), area->minimumSize()), layoutScale).size();
    area->setFixedSize(size);
    for (QWidget* child : area->findChildren<QWidget*>())
        child->setGeometry(Scaled(child->geometry(), layoutScale));
}
