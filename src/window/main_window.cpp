#include "main_window.h"

#include <QApplication>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>

#include "legacy_fonts.h"

namespace qualt1 {

Form1::Form1(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                              Qt::MSWindowsFixedSizeDialogHint),
      diagnostics_(new DiagnosticList(DiagnosticList::defaultCapacity, this))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("QUALT-1 CW Telemetry Decoder (MERIDAX)"));
    setFont(msSansSerif(9.75, true));
    createMenus();
    createControls();

    // A fixed client area of 662 x 636 below the menu bar; the window cannot be resized.
    setFixedSize(clientWidth, menuBar()->sizeHint().height() + clientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void Form1::createMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("MnuFile"));
    QAction* exit = file->addAction(QStringLiteral("Exit"));
    exit->setObjectName(QStringLiteral("MenuFileExit"));
    connect(exit, &QAction::triggered, qApp, &QApplication::quit);

    // Info is a top-level item that acts when clicked.
    QAction* info = menuBar()->addAction(QStringLiteral("Info"));
    info->setObjectName(QStringLiteral("MnuInfo"));
    connect(info, &QAction::triggered, this, &Form1::infoRequested);
}

void Form1::createControls()
{
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("client"));
    area->setFixedSize(clientWidth, clientHeight);
    setCentralWidget(area);

    text8_ = new QPlainTextEdit(area);
    text8_->setObjectName(QStringLiteral("Text8"));
    text8_->setGeometry(8, 0, 649, 89);
    text8_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text8_->setFont(courierNew(9));
    QPalette pastePalette = text8_->palette();
    pastePalette.setColor(QPalette::Base, QColor(240, 240, 240));
    text8_->setPalette(pastePalette);
    connect(text8_, &QPlainTextEdit::textChanged, this, &Form1::text8Changed);

    panel_ = new ValuePanel(area);
    connect(panel_, &ValuePanel::optionSelected, this, &Form1::selectchannel);
    chart_ = new HistoryChart(area);

    command1_ = new QPushButton(QStringLiteral("S"), area);
    command1_->setObjectName(QStringLiteral("Command1"));
    command1_->setGeometry(8, 608, 33, 17);
    command1_->setFont(msSansSerif(8.25));

    text7_ = new QLineEdit(area);
    text7_->setObjectName(QStringLiteral("Text7"));
    text7_->setGeometry(48, 608, 433, 17);
    text7_->setFrame(false);
    text7_->setFont(msSansSerif(8.25));
    QPalette statusPalette = text7_->palette();
    statusPalette.setColor(QPalette::Base, statusPalette.color(QPalette::Button));
    statusPalette.setColor(QPalette::Text, QColor(128, 128, 128));
    text7_->setPalette(statusPalette);

    list1_ = new QListView(area);
    list1_->setObjectName(QStringLiteral("List1"));
    list1_->setGeometry(688, 168, 353, 316);
    list1_->setUniformItemSizes(true);
    list1_->setModel(diagnostics_);

    picture2_ = new QLabel(area);
    picture2_->setObjectName(QStringLiteral("Picture2"));
    picture2_->setGeometry(712, 24, 57, 33);
    picture2_->setVisible(false);
}

void Form1::text8Changed()
{
    diagnostics_->beginPass();
    session_.decode(text8_->document()->toRawText(), [this](std::string_view entry) { diagnostics_->append(entry); });
    diagnostics_->endPass();
    unsetCursor();
    showvalues(1);
    // Channel 5 is selected after every pass; the chart is drawn once more, as selecting an option that is
    // already selected changes nothing.
    panel_->option1(5)->setChecked(true);
    drawchart(5);
}

void Form1::showvalues(std::size_t p)
{
    panel_->showvalues(session_.store(), p);
}

void Form1::selectchannel(int i)
{
    panel_->highlight(i);
    if (!panel_->option1(i)->isChecked()) panel_->select(i);  // the group leaves every other option deselected
    drawchart(i);
}

void Form1::drawchart(int i)
{
    chart_->drawchart(session_.store(), i);
}

}  // namespace qualt1
