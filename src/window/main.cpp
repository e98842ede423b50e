/*
 * Starts the Qt application, shows the main window and runs the event loop until the program
 * quits.
 */
#include <QApplication>
#include <QIcon>

#include "main_window.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qualt1"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/qualt1.png")));
    qualt1::MainWindow window;
    window.show();
    return QApplication::exec();
}
