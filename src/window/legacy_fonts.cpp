/*
 * Asks for each font as an ordered list of families, of which Qt uses those installed, ending with
 * the desktop's own general or fixed font.
 */
#include "legacy_fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace qualt1 {

QFont msSansSerif(double pointSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
    // The hint guides Qt's matching only where none of the families listed is found.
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

}  // namespace qualt1
