#pragma once

#include <QFont>

class QWidget;

// The windows are laid out for a 12-pixel text height. Qt has already scaled pixels
// by the display's DPI; a window font that still comes out taller or shorter scales
// the whole layout with it.
inline constexpr int DesignTextHeight = 12;

QFont WindowFont();
QFont ArrowButtonFont(double layoutScale);

// How much the layout grows for this font: its text height over the design's.
double LayoutScale(const QFont& windowFont);

// Scales area's fixed size (its minimum size in the form) and the geometry of
// every widget inside it.
void ScaleLayout(QWidget* area, double layoutScale);
