#pragma once

#include <QString>

#include "settings.h"

namespace qualt1 {

// The window's configuration as it starts: conf.ini in the program's folder, then the one in the user's
// configuration folder, whose lines override; a file that is there but cannot be read is named on stderr and the
// program starts with the other's settings. With it, where the things the settings leave open go.
struct WindowConfig {
    Settings settings;
    QString userConfFile;  // the user's conf.ini, where Listen saves its choices; empty without a user folder
    QString imagePath;     // where snapshots go, ending in a separator
    QString archive;       // the archive: conf.ini's, or archive.sqlite in the user's data folder
};

WindowConfig readWindowConfig();

}  // namespace qualt1
