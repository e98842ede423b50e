#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

// Small helpers that the main window and the About box share.
namespace qualt1 {

// The window's fonts, as its layout was drawn for them, with the nearest fonts of this desktop standing in for those it
// lacks: "MS Sans Serif" by a sans serif of similar width, "Courier New" by a monospace font, "Arial" by Liberation
// Sans.
QFont msSansSerif(double pointSize, bool bold = false);
QFont courierNew(double pointSize);
QFont arial(double pointSize);

// Places a top-level widget in the middle of the primary screen's free area.
void centreOnScreen(QWidget* window);

// Sets the colour of a widget's text (its window text and text roles).
void setTextColour(QWidget* widget, const QColor& colour);

}  // namespace qualt1
