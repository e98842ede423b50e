/*
 * Builds fonts from ordered lists of families, centres a window and recolours a widget's text;
 * each call stands alone and keeps no state.
 */
#include "widget_helpers.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

namespace qualt1 {

QFont msSansSerif(double pointSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QFont courierNew(double pointSize)
{
    QFont font;
    font.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"),
                      QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setBold(false);
    font.setPointSizeF(pointSize);
    return font;
}

QFont arial(double pointSize)
{
    QFont font = msSansSerif(pointSize);
    // family() is read before the list is replaced: it gives the first name of msSansSerif()'s
    // list, which becomes the last choice here.
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), font.family()});
    return font;
}

void centreOnScreen(QWidget* window)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // move() places the frame, title bar included, so the frame is what gets centred: one of
        // 800 x 600 in a free area of 1920 x 1040 at (0, 0) goes to (560, 220).
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

void setTextColour(QWidget* widget, const QColor& colour)
{
    // Changing a copy of the palette keeps its other roles as they were.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

}  // namespace qualt1
