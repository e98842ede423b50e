#include <QApplication>

#include "main_window.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qualt1"));
    QApplication::setOrganizationName(QStringLiteral("qualt1"));
    qualt1::Form1 window;
    window.show();
    return QApplication::exec();
}
