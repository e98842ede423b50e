/*
 * Builds a fixed-size information window wholly in its constructor, which leaves nothing to do
 * later but close it. Labels, frame and picture sit at fixed pixel positions and belong to the
 * window through Qt's parent links, so Qt deletes them with it. The key handler adds Escape as a
 * way to close.
 */
#include "about_box.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QPixmap>

#include "widget_helpers.h"

namespace qualt1 {

// CustomizeWindowHint drops the default decorations, so the title bar asks for just what is
// listed: a title and a close button, without minimise or maximise.
AboutBox::AboutBox(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("Info"));
    setWindowTitle(QStringLiteral("Info"));
    setFixedSize(clientWidth, clientHeight);
    setAutoFillBackground(true);
    // palette() returns a copy, so the white takes effect once the copy is set back.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    label1_ = new QLabel(QStringLiteral("QUALT-1 CW Telemetry Decoder"), this);
    label1_->setObjectName(QStringLiteral("Label1"));
    label1_->setGeometry(8, 8, 297, 25);
    label1_->setFont(msSansSerif(13.5));

    auto* versionFrame = new QGroupBox(this);
    versionFrame->setGeometry(8, 96, 225, 41);
    // A child of the frame, so its position counts from the frame's corner: 8 + 8 = 16 across and
    // 96 + 16 = 112 down in the window.
    label2_ = new QLabel(versionFrame);
    label2_->setObjectName(QStringLiteral("Label2"));
    label2_->setGeometry(8, 16, 209, 17);
    label2_->setAlignment(Qt::AlignCenter);
    label2_->setFont(msSansSerif(8.25));

    struct MakerLine {
        int y;
        const char* text;
    };
    // The first three lines stay above the version frame, which covers 96 to 136, and the last two
    // stand below it; a new line has to fit those gaps. QUALT1_MANUAL must expand to a string
    // constant.
    static constexpr MakerLine makerLines[] = {
        {40, "Decodes the Morse telemetry beacon"},
        {56, "of the QUALT-1 satellite."},
        {72, "Free software, written in C++ with Qt."},
        {144, "Its manual, installed with it:"},
        {168, QUALT1_MANUAL},
    };
    for (const MakerLine& line : makerLines) {
        auto* label = new QLabel(QString::fromUtf8(line.text), this);
        label->setGeometry(8, line.y, 297, 17);
        label->setFont(msSansSerif(8.25));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the manual's path can be copied
    }

    label11_ = new QLabel(this);
    label11_->setObjectName(QStringLiteral("Label11"));
    // Starts below the picture, which ends at 232. The text wraps within these 81 pixels and does
    // not make the label grow.
    label11_->setGeometry(0, 240, 609, 81);
    label11_->setWordWrap(true);
    label11_->setMargin(8);
    label11_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label11_->setFont(arial(8.25));
    setTextColour(label11_, QColor(128, 128, 128));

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

    centreOnScreen(this);
}

void AboutBox::keyPressEvent(QKeyEvent* event)
{
    // A box without a button closes with Escape, also where no window manager gives it a close button.
    if (event->key() == Qt::Key_Escape) {
        // close() hides the window and by default does not delete it. Returning here skips the
        // base class, so the event stays accepted.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace qualt1
