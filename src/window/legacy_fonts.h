#pragma once

#include <QFont>

namespace qualt1 {

// The fonts of the window's design, with the nearest fonts of this desktop standing in for those it lacks:
// "MS Sans Serif" by a sans serif of similar width, "Courier New" by a monospace font.
QFont msSansSerif(double pointSize, bool bold = false);
QFont courierNew(double pointSize);

}  // namespace qualt1
