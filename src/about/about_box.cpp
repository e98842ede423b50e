#include "about_box.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include "legacy_fonts.h"

namespace qualt1 {

AboutBox::AboutBox(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("Info"));
    setWindowTitle(QStringLiteral("Info"));
    setFixedSize(clientWidth, clientHeight);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    label1_ = new QLabel(QStringLiteral("QUALT-1 CW Telemetry Decoder"), this);
    label1_->setObjectName(QStringLiteral("Label1"));
    label1_->setGeometry(8, 8, 297, 25);
    label1_->setFont(msSansSerif(13.5));

    auto* versionFrame = new QGroupBox(this);
    versionFrame->setGeometry(8, 96, 225, 41);
    label2_ = new QLabel(versionFrame);
    label2_->setObjectName(QStringLiteral("Label2"));
    label2_->setGeometry(8, 16, 209, 17);
    label2_->setAlignment(Qt::AlignCenter);
    label2_->setFont(msSansSerif(8.25));

    const QString makerLines[][2] = {
        {QStringLiteral("40"), QStringLiteral("Decodes the Morse telemetry beacon")},
        {QStringLiteral("56"), QStringLiteral("of the QUALT-1 satellite.")},
        {QStringLiteral("72"), QStringLiteral("Free software, written in C++ with Qt.")},
        {QStringLiteral("144"), QStringLiteral("Source code and issue tracker:")},
        {QStringLiteral("168"), QStringLiteral("the qualt1 project repository.")},
    };
    for (const auto& line : makerLines) {
        auto* label = new QLabel(line[1], this);
        label->setGeometry(8, line[0].toInt(), 297, 17);
        label->setFont(msSansSerif(8.25));
    }

    label11_ = new QLabel(this);
    label11_->setObjectName(QStringLiteral("Label11"));
    label11_->setGeometry(0, 240, 609, 81);
    label11_->setWordWrap(true);
    label11_->setMargin(8);
    label11_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont arial = msSansSerif(8.25);
    arial.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), arial.family()});
    label11_->setFont(arial);
    QPalette grey = label11_->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    label11_->setPalette(grey);

    image1_ = new QLabel(this);
    image1_->setObjectName(QStringLiteral("Image1"));
    image1_->setGeometry(312, 0, 296, 232);
    image1_->setPixmap(QPixmap(QStringLiteral(":/satellite.jpg")));

    // Set when the window loads: the version line, then the disclaimer.
    label2_->setText(QStringLiteral("Version ") + QStringLiteral("0.1") + QStringLiteral("    (") +
                     QStringLiteral("8 March 2016") + QStringLiteral(")"));
    label11_->setText(QStringLiteral(
        "This program is provided as it is, without warranty of any kind, express or implied, including fitness "
        "for a particular purpose. Check the decoded values before you rely on them; nobody who made this program "
        "is liable for any loss or damage arising from its use."));

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

}  // namespace qualt1
