#include "window_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>
#include <string>

namespace qualt1 {

WindowConfig readWindowConfig()
{
    WindowConfig config;
    Settings& settings = config.settings;
    const auto read = [&settings](const QString& folder) {
        std::string skipped;
        readconfFile(QFile::encodeName(QDir(folder).filePath(QStringLiteral("conf.ini"))).toStdString(), settings,
                     &skipped);
        if (!skipped.empty()) std::fprintf(stderr, "qualt1: %s\n", skipped.c_str());
    };
    const QString programFolder = QCoreApplication::applicationDirPath();
    read(programFolder);
    const QString userFolder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (!userFolder.isEmpty()) {
        read(userFolder);
        config.userConfFile = QDir(userFolder).filePath(QStringLiteral("conf.ini"));
    }

    if (settings.imagePath) {
        config.imagePath = QString::fromStdString(*settings.imagePath);
    } else if (QFileInfo(programFolder).isWritable()) {
        config.imagePath = programFolder + QDir::separator();
    } else {
        // An installed program's folder is not writable: snapshots go to the user's pictures folder.
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        QDir().mkpath(pictures);
        config.imagePath = pictures + QDir::separator();
    }

    config.archive = QString::fromStdString(settings.archive.value_or(""));
    if (config.archive.isEmpty())
        config.archive = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                             .filePath(QStringLiteral("archive.sqlite"));
    return config;
}

}  // namespace qualt1
