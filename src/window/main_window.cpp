#include "main_window.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QProgressDialog>
#include <QSaveFile>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QStringDecoder>
#include <QStyleHints>
#include <QSvgGenerator>
#include <QTextBlock>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "recording_job.h"
#include "settings.h"
#include "snapshot_converter.h"
#include "stream_decoder.h"
#include "utc_time.h"
#include "widget_helpers.h"
#include "window_config.h"

namespace qualt1 {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                              Qt::MSWindowsFixedSizeDialogHint),
      diagnostics_(new DiagnosticList(DiagnosticList::defaultCapacity, DiagnosticList::defaultByteBudget, this))
{
    setObjectName(QStringLiteral("Form1"));  // the name the snapshot and the end-to-end tests know it by
    setWindowTitle(QStringLiteral("QUALT-1 CW Telemetry Decoder (MERIDAX)"));
    setFont(msSansSerif(9.75, true));
    setWindowIcon(QIcon(QStringLiteral(":/qualt1.png")));
    setAcceptDrops(true);
    createMenus();
    createControls();
    converter_ = new SnapshotConverter(this);
    connect(converter_, &SnapshotConverter::finished, this, [this](const QString& bmpFile, bool success) {
        statusLine_->setText(success ? convertedFileName(bmpFile) + QStringLiteral(" converted and saved")
                                     : QStringLiteral("conversion of %1 failed").arg(bmpFile));
        emit conversionFinished(success);
    });
    connect(converter_, &SnapshotConverter::notFound, this, [this] {
        showMessage(QMessageBox::Information, QStringLiteral("Error"),
                    QStringLiteral("nconvert not found\n\nThe snapshot is saved as a BMP. To have a PNG made beside "
                                   "it, install nconvert, XnView's command-line image converter (xnview.com), "
                                   "and put it on your PATH."));
        emit conversionFinished(false);
    });
    // Window load: the settings first, then the snapshot buffer.
    readconf();
    snapshotPicture_->fit(centralWidget()->size());

    // A fixed client area of 662 x 636 below the menu bar; the window cannot be resized.
    setFixedSize(clientWidth, menuBar()->sizeHint().height() + clientHeight);
    centreOnScreen(this);
}

void MainWindow::createMenus()
{
    // The usual mnemonics and shortcuts: without them Alt+F would type an "f" into the beacon text.
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("MnuFile"));
    QAction* open = file->addAction(QStringLiteral("&Open text…"));
    open->setShortcut(QKeySequence::Open);
    connect(open, &QAction::triggered, this, [this] {
        const QString name = QFileDialog::getOpenFileName(this, QStringLiteral("Open beacon text"), QString(),
                                                          QStringLiteral("Text files (*.txt *.log);;All files (*)"));
        if (!name.isEmpty()) openText(name);
    });
    QAction* recording = file->addAction(QStringLiteral("Open &recording…"));
    recording->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    connect(recording, &QAction::triggered, this, [this] {
        // One recording, or several (a pass archive's files) chosen together.
        const QStringList names = QFileDialog::getOpenFileNames(
            this, QStringLiteral("Open beacon recordings"), QString(),
            QStringLiteral("Recordings (*.wav *.flac *.ogg *.oga *.opus *.mp3 *.aif *.aiff *.au);;"
                           "All files (*)"));
        if (!names.isEmpty()) openRecordings(names);
    });
    QAction* listen = file->addAction(QStringLiteral("&Listen…"));
    listen->setObjectName(QStringLiteral("MnuListen"));
    listen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(listen, &QAction::triggered, this, &MainWindow::showListenWindow);
    QAction* history = file->addAction(QStringLiteral("&History…"));
    history->setObjectName(QStringLiteral("MnuHistory"));
    history->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(history, &QAction::triggered, this, &MainWindow::showHistoryWindow);
    QAction* exportAction = file->addAction(QStringLiteral("&Export CSV…"));
    exportAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    connect(exportAction, &QAction::triggered, this, [this] {
        const QString name =
            QFileDialog::getSaveFileName(this, QStringLiteral("Export frames as CSV"),
                                         QStringLiteral("qualt1-frames.csv"), QStringLiteral("CSV files (*.csv)"));
        if (!name.isEmpty()) exportCsv(name);
    });
    QAction* chartAction = file->addAction(QStringLiteral("Save &chart…"));
    chartAction->setShortcut(QKeySequence::Save);
    connect(chartAction, &QAction::triggered, this, [this] {
        const QString name =
            QFileDialog::getSaveFileName(this, QStringLiteral("Save chart"), QStringLiteral("qualt1-chart.png"),
                                         QStringLiteral("PNG image (*.png);;SVG image (*.svg)"));
        if (!name.isEmpty()) saveChart(name);
    });
    file->addSeparator();
    QAction* exit = file->addAction(QStringLiteral("E&xit"));
    exit->setShortcut(QKeySequence::Quit);
    exit->setObjectName(QStringLiteral("MenuFileExit"));
    connect(exit, &QAction::triggered, qApp, &QApplication::quit);

    // Info is a top-level item that acts when clicked.
    QAction* info = menuBar()->addAction(QStringLiteral("&Info"));
    info->setShortcut(QKeySequence::HelpContents);
    info->setObjectName(QStringLiteral("MnuInfo"));
    connect(info, &QAction::triggered, this, &MainWindow::infoRequested);
    connect(info, &QAction::triggered, this, &MainWindow::showInfo);
}

MainWindow::~MainWindow()
{
    const auto closingStarted = std::chrono::steady_clock::now();
    // Closing the window moves the focus while the widgets go: no slot of this half-destroyed window may run.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    disconnect(pasteBox_, nullptr, this, nullptr);
    if (steadyCursor_) QGuiApplication::styleHints()->setCursorFlashTime(normalFlashTime_);
    // A recording still being decoded is cancelled, and its thread ended, before the window goes.
    delete recording_;
    for (const QPointer<RecordingJob>& job : batchJobs_) delete job;
    delete listen_;
    delete info_;
    delete history_;
    // Text pasted a moment ago is stored before the window goes, and every store on its way is finished: the
    // servers and the archive share the closing's time, whatever each of them does.
    if (pasteStill_.isActive()) archivePasted();
    const auto until = closingStarted + std::chrono::milliseconds(static_cast<int>(ArchiveLink::closingSeconds * 1000));
    forward_->close(until);
    archive_->close(until);
    delete forward_;
    delete archive_;
}

void MainWindow::createControls()
{
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("client"));
    area->setFixedSize(clientWidth, clientHeight);
    setCentralWidget(area);

    pasteBox_ = new QPlainTextEdit(area);
    pasteBox_->setObjectName(QStringLiteral("Text8"));
    pasteBox_->setGeometry(8, 0, 649, 89);
    pasteBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pasteBox_->setFont(courierNew(9));
    // Breaking a long line anywhere, not only between words: looking for a word boundary in a line of
    // megabytes without blanks made every change take minutes.
    pasteBox_->setWordWrapMode(QTextOption::WrapAnywhere);
    QPalette pastePalette = pasteBox_->palette();
    pastePalette.setColor(QPalette::Base, QColor(240, 240, 240));
    pasteBox_->setPalette(pastePalette);
    connect(pasteBox_, &QPlainTextEdit::textChanged, this, &MainWindow::pasteBoxChanged);
    connect(pasteBox_, &QPlainTextEdit::cursorPositionChanged, this, &MainWindow::steadyCursorOnLongLines);
    connect(qApp, &QApplication::focusChanged, this, &MainWindow::steadyCursorOnLongLines);
    pasteBox_->setAcceptDrops(false);  // a dropped file goes to the window, which opens it
    // What to do first, where the eye goes, until there is text.
    pasteBox_->setPlaceholderText(QStringLiteral(
        "Paste the beacon's text here (HI HI DE QUALT1 A45 TA UT ... XX), or open a recording or a text file "
        "(File menu, or drop it on the window), or listen live (File > Listen...)."));
    pasteBox_->installEventFilter(this);

    panel_ = new ValuePanel(area);
    connect(panel_, &ValuePanel::optionSelected, this, &MainWindow::selectchannel);
    chart_ = new FrameChart(area);
    connect(chart_, &FrameChart::rowChosen, this, &MainWindow::browse);

    snapshotButton_ = new QPushButton(QStringLiteral("S"), area);
    snapshotButton_->setObjectName(QStringLiteral("Command1"));
    snapshotButton_->setGeometry(8, 608, 33, 17);
    snapshotButton_->setFont(msSansSerif(8.25));
    // A click does not keep the focus on the button: Space would take another snapshot, and typing go nowhere.
    snapshotButton_->setFocusPolicy(Qt::TabFocus);
    connect(snapshotButton_, &QPushButton::clicked, this, &MainWindow::snapshot);

    statusLine_ = new QLineEdit(area);
    statusLine_->setObjectName(QStringLiteral("Text7"));
    statusLine_->setGeometry(48, 608, 433, 17);
    statusLine_->setFrame(false);
    statusLine_->setFont(msSansSerif(8.25));
    QPalette statusPalette = statusLine_->palette();
    statusPalette.setColor(QPalette::Base, statusPalette.color(QPalette::Button));
    statusPalette.setColor(QPalette::Text, QColor(128, 128, 128));
    statusLine_->setPalette(statusPalette);

    // How many frames the text holds, and how many lines look like a frame but are not one (their list in the
    // tool tip): the panels alone cannot tell a text without frames from one whose first frame reads zero.
    frameCount_ = new QLabel(area);
    frameCount_->setObjectName(QStringLiteral("FrameCount"));
    frameCount_->setGeometry(488, 608, 169, 17);
    frameCount_->setFont(msSansSerif(8.25));
    frameCount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextColour(frameCount_, QColor(96, 96, 96));

    diagnosticsView_ = new QListView(area);
    diagnosticsView_->setObjectName(QStringLiteral("List1"));
    diagnosticsView_->setGeometry(688, 168, 353, 316);
    diagnosticsView_->setUniformItemSizes(true);
    diagnosticsView_->setModel(diagnostics_);

    snapshotPicture_ = new SnapshotBuffer(area);
}

void MainWindow::readconf()
{
    const WindowConfig config = readWindowConfig();
    const Settings& settings = config.settings;
    userConfFile_ = config.userConfFile;
    imagePath_ = config.imagePath;
    listenFrom_ = QString::fromStdString(settings.listenFrom.value_or(""));
    listenDevice_ = QByteArray::fromStdString(settings.listenDevice.value_or(""));
    listenUdp_ = QString::fromStdString(settings.listenUdp.value_or(""));
    snapshotButton_->setVisible(settings.showSnapshotButton);
    panel_->setLimits(settings.limits);
    chart_->setLimits(settings.limits);
    limits_ = settings.limits;

    station_ = stationName(settings.station.value_or(""));  // "dl1abc" is DL1ABC
    heardStation_ = std::make_unique<Station>(station_);
    heardStation_->subscribe([this](const HeardFrame& heard) {
        if (forward_ != nullptr) forward_->add(heard);  // its outboxes take the exact frames from audio
        ArchivedFrame frame = archivedFrame(heard);
        heard_.insert(frame.received);
        heardFrames_.push_back(std::move(frame));
    });
    archive_ = new ArchiveLink(config.archive, this);
    connect(archive_, &ArchiveLink::failed, this, &MainWindow::archiveFailed);
    connect(archive_, &ArchiveLink::stored, this, [this](qulonglong added) {
        archiveFailing_ = false;  // the sink says "archive back: ..." once the frames that waited are all in
        if (added > 0 && history_ != nullptr && history_->isVisible()) history_->refresh();
    });
    connect(archive_, &ArchiveLink::reported, this, [this](const QString& message) {
        statusLine_->setText(QStringLiteral("Archive: %1").arg(message));
        statusLine_->setToolTip(statusLine_->text());
        statusLine_->setCursorPosition(0);
    });
    // Frames an earlier run left waiting are stored from the start.
    archive_->open();
    // Telemetry servers (FORWARD), and what went wrong with their settings, if anything.
    forward_ = new ForwardLinks(settings, station_, this);
    connect(forward_, &ForwardLinks::reported, this, [this](const QString& message) {
        statusLine_->setText(QStringLiteral("Forwarding: %1").arg(message));
        statusLine_->setToolTip(statusLine_->text());
        statusLine_->setCursorPosition(0);
    });
    forward_->start();
    pasteStill_.setSingleShot(true);
    pasteStill_.setInterval(pasteStillMs);
    connect(&pasteStill_, &QTimer::timeout, this, &MainWindow::archivePasted);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (snapshotPicture_ != nullptr) snapshotPicture_->fit(centralWidget()->size());
}

void MainWindow::steadyCursorOnLongLines()
{
    // Each blink of the cursor draws the whole line it is in again: on a line of megabytes that is a good part of a
    // core for as long as the box has the focus. There the cursor stays lit instead.
    const bool steady = pasteBox_->hasFocus() && pasteBox_->textCursor().block().length() > longLineCharacters;
    if (steady == steadyCursor_) return;
    steadyCursor_ = steady;
    QStyleHints* hints = QGuiApplication::styleHints();
    if (steady) normalFlashTime_ = hints->cursorFlashTime();
    hints->setCursorFlashTime(steady ? 0 : normalFlashTime_);
    // The box reads the flash time when it gains the focus.
    if (pasteBox_->hasFocus()) {
        QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason), in(QEvent::FocusIn, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(pasteBox_, &out);
        QCoreApplication::sendEvent(pasteBox_, &in);
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // An Alt key that no menu takes is no text: the paste box would type its letter into the beacon text.
    if (watched == pasteBox_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & Qt::AltModifier) && !(key->modifiers() & Qt::ControlModifier) && !key->text().isEmpty())
            return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::snapshot()
{
    // Hiding "S" would hand the focus on to the status line, whose caret would then be in the picture: no
    // widget has the focus while the window is grabbed, and afterwards it goes back where it was.
    QWidget* const focused = QApplication::focusWidget();
    snapshotButton_->hide();
    if (QWidget* now = QApplication::focusWidget()) now->clearFocus();
    const auto restoreFocus = qScopeGuard([this, focused] {
        snapshotButton_->show();
        if (focused != nullptr) focused->setFocus(Qt::OtherFocusReason);
    });
    // The client area as logical pixels: on a scaled display the grab has more pixels, so it is scaled back.
    QImage picture = centralWidget()->grab().toImage();
    if (picture.size() != centralWidget()->size())
        picture = picture.scaled(centralWidget()->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    picture.setDevicePixelRatio(1);  // one image pixel for one logical pixel, whatever the display's scale
    snapshotPicture_->copy(picture);

    const QString file = snapshotFileName(imagePath_, QDate::currentDate());
    QString reason;
    if (!saveBmp(snapshotPicture_->image(), file, &reason)) {
        showMessage(QMessageBox::Warning, QStringLiteral("Snapshot"),
                    QStringLiteral("The snapshot could not be saved as %1: %2").arg(file, reason));
        return;
    }
    statusLine_->setText(file + QStringLiteral(" saved"));
    converter_->convert(file);
}

bool MainWindow::openText(const QString& name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        showMessage(QMessageBox::Warning, QStringLiteral("Open text"),
                    QStringLiteral("%1 could not be read: %2").arg(name, file.errorString()));
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        showMessage(QMessageBox::Warning, QStringLiteral("Open text"),
                    QStringLiteral("%1 could not be read: %2").arg(name, file.errorString()));
        return false;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) text = QString::fromLatin1(bytes);
    pasteBox_->setPlainText(text);
    statusLine_->setText(QStringLiteral("%1 opened").arg(name));
    return true;
}

void MainWindow::openRecording(const QString& name)
{
    if (recording_ != nullptr) return;  // one recording at a time
    auto* progress = new QProgressDialog(QStringLiteral("Decoding %1").arg(QFileInfo(name).fileName()),
                                         QStringLiteral("Cancel"), 0, 1000, this);
    progress->setWindowTitle(QStringLiteral("Open recording"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(300);
    progress->setAttribute(Qt::WA_DeleteOnClose);

    recording_ = new RecordingJob(QFile::encodeName(name).toStdString(), this);
    const QPointer<QProgressDialog> dialog(progress);
    connect(progress, &QProgressDialog::canceled, recording_, &RecordingJob::cancel);
    connect(recording_, &RecordingJob::progress, this, [dialog](double done) {
        if (dialog) dialog->setValue(static_cast<int>(done * 1000));
    });
    // The recording's waterfall, unless live audio has the Listen window.
    if (listen_ == nullptr || !listen_->listening()) {
        listenWindow()->beginRecording(QFileInfo(name).fileName());
        if (!listen_->isVisible()) placeBeside(listen_);
        listen_->show();
        connect(recording_, &RecordingJob::rows, listen_.data(), &ListenWindow::showRecordingRows);
    }
    connect(recording_, &RecordingJob::finished, this,
            [this, dialog, name](const QString& text, bool cancelled, const QString& problem, const QString& error) {
                if (dialog) dialog->close();
                const std::vector<morse::SignalLine> lines = recording_->lines();
                recording_->deleteLater();
                recording_ = nullptr;
                recordingFinished(name, text, lines, cancelled, problem, error);
            });
    recording_->start();
}

void MainWindow::openRecordings(const QStringList& files)
{
    if (files.size() == 1) {
        openRecording(files.front());
        return;
    }
    if (files.isEmpty() || recording_ != nullptr || !batchJobs_.empty()) return;  // one decoding at a time
    batch_.clear();
    for (const QString& file : files) batch_.push_back({file, {}, {}, {}, {}, 0, false, false});
    batchNext_ = 0;
    batchCancelled_ = false;
    auto* progress = new QProgressDialog(QStringLiteral("Decoding %1 recordings").arg(files.size()),
                                         QStringLiteral("Cancel"), 0, 1000, this);
    progress->setWindowTitle(QStringLiteral("Open recordings"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(300);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    batchDialog_ = progress;
    connect(progress, &QProgressDialog::canceled, this, [this] {
        if (batchJobs_.empty()) return;  // the dialog closed at the end says so too
        batchCancelled_ = true;
        for (const QPointer<RecordingJob>& job : batchJobs_)
            if (job) job->cancel();
    });
    const int cores = std::max(1, QThread::idealThreadCount());
    for (int k = 0; k < cores && batchNext_ < batch_.size(); ++k) startNextOfBatch();
}

void MainWindow::startNextOfBatch()
{
    const std::size_t index = batchNext_++;
    auto* job = new RecordingJob(QFile::encodeName(batch_[index].name).toStdString(), this);
    batchJobs_.emplace_back(job);
    connect(job, &RecordingJob::progress, this, [this, index](double done) {
        batch_[index].done = done;
        double all = 0;
        for (const BatchRecording& recording : batch_) all += recording.done;
        if (batchDialog_) batchDialog_->setValue(static_cast<int>(all / static_cast<double>(batch_.size()) * 1000));
    });
    connect(job, &RecordingJob::finished, this,
            [this, job, index](const QString& text, bool cancelled, const QString& problem, const QString& error) {
                BatchRecording& recording = batch_[index];
                recording.text = text;
                recording.cancelled = cancelled;
                recording.problem = problem;
                recording.error = error;
                recording.lines = job->lines();
                recording.done = 1;
                recording.finished = true;
                std::erase(batchJobs_, QPointer<RecordingJob>(job));
                job->deleteLater();
                if (!batchCancelled_ && batchNext_ < batch_.size()) startNextOfBatch();
                if (batchJobs_.empty()) batchFinished();
            });
    job->start();
}

void MainWindow::batchFinished()
{
    if (batchDialog_) batchDialog_->close();
    // In the order given: each recording's frames to the archive under its own time, its text after the last's. A
    // recording cut short gives what came before the cut; one cancelled, nothing.
    QString text;
    QStringList failures;
    std::size_t decoded = 0;
    for (BatchRecording& recording : batch_) {
        if (!recording.finished || recording.cancelled) continue;
        if (!recording.error.isEmpty()) {
            failures << recording.error;
            continue;
        }
        archiveRecording(recording.name, recording.lines);
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
        text += recording.text;
        if (!recording.problem.isEmpty()) {
            failures << recording.problem;
        } else {
            ++decoded;
        }
    }
    const std::size_t count = batch_.size();
    batch_.clear();
    pasteBox_->setPlainText(text);
    QString status = QStringLiteral("%1 of %2 recordings decoded").arg(decoded).arg(count);
    if (batchCancelled_) status += QStringLiteral(" (cancelled)");
    if (session_.store().countA() + session_.store().countB() == 0) status += QStringLiteral(": they hold no frame");
    statusLine_->setText(status);
    if (!failures.isEmpty()) {
        // One message for them all, the first few named: a dialog for each would stand in the way.
        const qsizetype shown = std::min<qsizetype>(failures.size(), 8);
        QString list = failures.mid(0, shown).join(QStringLiteral("\n"));
        if (failures.size() > shown) list += QStringLiteral("\n… and %1 more").arg(failures.size() - shown);
        showMessage(
            QMessageBox::Warning, QStringLiteral("Open recordings"),
            QStringLiteral("%1\n\nThe text of every recording that could be read is in the paste box.").arg(list));
    }
    emit recordingDone(!batchCancelled_ && failures.isEmpty());
}

void MainWindow::recordingFinished(const QString& name, const QString& text,
                                   const std::vector<morse::SignalLine>& lines, bool cancelled, const QString& problem,
                                   const QString& error)
{
    if (!error.isEmpty()) {
        showMessage(QMessageBox::Warning, QStringLiteral("Open recording"), error);
        emit recordingDone(false);
    } else if (cancelled) {
        statusLine_->setText(QStringLiteral("decoding of %1 cancelled").arg(name));
        emit recordingDone(false);
    } else if (!problem.isEmpty()) {
        // The text decoded before the cut is kept, and the user is told that it is not all.
        archiveRecording(name, lines);
        pasteBox_->setPlainText(text);
        statusLine_->setText(QStringLiteral("%1 decoded up to where it ends early").arg(name));
        showMessage(QMessageBox::Warning, QStringLiteral("Open recording"),
                    QStringLiteral("%1\n\nThe text decoded before that is in the paste box.").arg(problem));
        emit recordingDone(false);
    } else {
        const QString timeProblem = archiveRecording(name, lines);
        pasteBox_->setPlainText(text);
        const bool frames = session_.store().countA() + session_.store().countB() > 0;
        QString status =
            frames ? QStringLiteral("%1 decoded").arg(name) : QStringLiteral("%1 decoded: it holds no frame").arg(name);
        // As the batch decoder says it: a time in the name that is not used leaves the frames without one.
        if (!timeProblem.isEmpty()) status += QStringLiteral("; ") + timeProblem;
        statusLine_->setText(status);
        emit recordingDone(true);
    }
}

void MainWindow::placeBeside(QWidget* other) const
{
    // To the right of this window where the screen has room, else to its left, else over it.
    const QScreen* screen = this->screen();
    if (screen == nullptr) return;
    const QRect free = screen->availableGeometry();
    const QRect mine = frameGeometry();
    const QSize size = other->frameGeometry().size().expandedTo(other->sizeHint());
    QPoint at(mine.right() + 8, mine.top());
    if (at.x() + size.width() > free.right()) at.setX(mine.left() - 8 - size.width());
    if (at.x() < free.left()) at.setX(free.left());
    at.setY(std::clamp(at.y(), free.top(), std::max(free.top(), free.bottom() - size.height())));
    other->move(at);
}

ListenWindow* MainWindow::listenWindow()
{
    if (listen_ == nullptr) {
        listen_ = new ListenWindow(userConfFile_, this);
        listen_->choose(listenFrom_, listenDevice_, listenUdp_);
        connect(listen_.data(), &ListenWindow::lineDecoded, this,
                [this](const morse::SignalLine& line, double utcSeconds, const QString& source) {
                    archiveHeard(line, utcSeconds, source);
                    appendReceived(QString::fromStdString(line.text));
                });
    }
    return listen_;
}

void MainWindow::showListenWindow()
{
    if (!listenWindow()->isVisible()) placeBeside(listen_);
    listen_->show();
    listen_->raise();
    listen_->activateWindow();
}

HistoryWindow* MainWindow::historyWindow()
{
    if (history_ == nullptr) history_ = new HistoryWindow(archive_->location(), limits_, this);
    return history_;
}

void MainWindow::showHistoryWindow()
{
    if (!historyWindow()->isVisible()) {
        placeBeside(history_);
        history_->show();
        // What was stored a moment ago is there to see.
        if (pasteStill_.isActive()) archivePasted();
        archive_->wait(2);
        history_->showWhole();
    }
    history_->raise();
    history_->activateWindow();
}

void MainWindow::hear(const morse::SignalLine& line, std::optional<double> utc, const std::string& source)
{
    heardStation_->heard(line, utc, source);
}

void MainWindow::archiveHeard(const morse::SignalLine& line, double utcSeconds, const QString& source)
{
    hear(line, utcSeconds, source.toStdString());
    archive_->store(std::exchange(heardFrames_, {}));
}

QString MainWindow::archiveRecording(const QString& name, const std::vector<morse::SignalLine>& lines)
{
    // A recorder that wrote the time it started into the file's name gives each frame its UTC time; without it
    // a frame has no time of day.
    const std::string file = QFileInfo(name).fileName().toStdString();
    const RecordingStart named = recordingStart(file);
    for (const morse::SignalLine& line : lines)
        hear(line, named.utc ? std::optional<double>(*named.utc + line.time) : std::nullopt, file);
    archive_->store(std::exchange(heardFrames_, {}));
    return QString::fromStdString(named.problem);
}

void MainWindow::archivePasted()
{
    pasteStill_.stop();
    std::vector<ArchivedFrame> frames;
    Station pasted(station_);
    pasted.subscribe([&](const HeardFrame& heard) {
        ArchivedFrame frame = archivedFrame(heard);
        if (heard_.contains(frame.received) || !pasted_.insert(frame.received).second) return;
        frames.push_back(std::move(frame));
    });
    pasted.read(session_.text(), "pasted text");
    pasted.finish();
    archive_->store(std::move(frames));
}

void MainWindow::archiveFailed(const QString& message, qulonglong waiting)
{
    statusLine_->setText(QStringLiteral("Archive: %1; %2 frame%3 wait to be stored")
                             .arg(message)
                             .arg(waiting)
                             .arg(waiting == 1 ? QString() : QStringLiteral("s")));
    statusLine_->setToolTip(statusLine_->text());
    statusLine_->setCursorPosition(0);
    if (archiveFailing_) return;  // said once, until the archive works again
    archiveFailing_ = true;
    showMessage(QMessageBox::Warning, QStringLiteral("Archive"),
                QStringLiteral("%1\n\nThe frames are shown all the same. They wait on this computer's disk and are "
                               "stored as soon as the archive can be written, also after the program is closed "
                               "and opened again.")
                    .arg(message));
}

void MainWindow::appendReceived(const QString& line)
{
    QTextCursor end(pasteBox_->document());
    end.movePosition(QTextCursor::End);
    // The view follows new lines only when it was at the end already, so reading higher up is not disturbed.
    QScrollBar* bar = pasteBox_->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    // On a line of its own, after the user's last line.
    const bool newLine = pasteBox_->document()->isEmpty() || pasteBox_->document()->lastBlock().text().isEmpty();
    end.insertText(newLine ? line : QStringLiteral("\n") + line);
    if (atEnd) bar->setValue(bar->maximum());
}

bool MainWindow::exportCsv(const QString& name)
{
    QSaveFile file(name);
    const std::string csv = session_.csv();
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size()) || !file.commit()) {
        showMessage(QMessageBox::Warning, QStringLiteral("Export CSV"),
                    QStringLiteral("%1 could not be written: %2").arg(name, file.errorString()));
        return false;
    }
    statusLine_->setText(QStringLiteral("%1 exported").arg(name));
    return true;
}

bool MainWindow::saveChart(const QString& name)
{
    QChartView* view = chart_->chartView();
    // On screen the chart's frame names the channel; a saved picture has no frame, so it gets a title.
    const QString title = chart_->frame()->title().isEmpty() ? QString()
                                                             : QStringLiteral("Ch %1: %2")
                                                                   .arg(QChar::fromLatin1(kindLetter(chart_->kind())))
                                                                   .arg(chart_->frame()->title());
    view->chart()->setTitle(title);
    QCoreApplication::sendPostedEvents(view->chart(), QEvent::LayoutRequest);  // room for it now, not later
    const auto untitled = qScopeGuard([view] {
        view->chart()->setTitle(QString());
        QCoreApplication::sendPostedEvents(view->chart(), QEvent::LayoutRequest);
    });
    bool saved = false;
    if (name.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setFileName(name);
        svg.setSize(view->size());
        svg.setViewBox(view->rect());
        svg.setTitle(title);
        QPainter painter;
        if (painter.begin(&svg)) {
            view->render(&painter);
            saved = painter.end();
        }
        saved = saved && QFileInfo(name).size() > 0;
    } else {
        saved = view->grab().save(name, "PNG");
    }
    if (!saved) {
        showMessage(QMessageBox::Warning, QStringLiteral("Save chart"),
                    QStringLiteral("%1 could not be written").arg(name));
        return false;
    }
    statusLine_->setText(QStringLiteral("%1 saved").arg(name));
    return true;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() && !event->mimeData()->urls().isEmpty() &&
        event->mimeData()->urls().first().isLocalFile())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    openText(urls.first().toLocalFile());
}

void MainWindow::showMessage(QMessageBox::Icon icon, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void MainWindow::showInfo()
{
    if (info_ == nullptr) {
        // A window of its own: closing the main window leaves it open until it is closed too.
        info_ = new AboutBox;
        info_->setAttribute(Qt::WA_DeleteOnClose);
        info_->setWindowIcon(windowIcon());
    }
    info_->show();
    info_->raise();
    info_->activateWindow();
}

void MainWindow::pasteBoxChanged()
{
    if (browsed_ != 0) {  // the browsed frame belonged to the text before this change
        browsed_ = 0;
        statusLine_->clear();
    }
    diagnostics_->beginPass();
    std::size_t line = 0;
    QStringList unread;  // lines that look like a frame but are not one
    std::size_t unreadCount = 0;
    session_.decode(pasteBox_->document()->toRawText(), [&](const ReadLine& read) {
        diagnostics_->append(read.entry);
        ++line;
        if (read.nearlyAFrame && unreadCount++ < 20)
            unread << QStringLiteral("line %1: %2")
                          .arg(line)
                          .arg(QString::fromUtf8(read.entry.data(),
                                                 static_cast<qsizetype>(std::min<std::size_t>(read.entry.size(), 48))));
    });
    diagnostics_->endPass();
    pasteStill_.start();  // the frames are stored once the box has been still for a moment
    showFrameCount(unreadCount, unread);
    unsetCursor();
    showvalues(1);
    // Channel 5 is selected after every pass; the chart is drawn once more, as selecting an option that is
    // already selected changes nothing.
    panel_->channelOption(defaultChannel)->setChecked(true);
    drawchart(defaultChannel);
}

void MainWindow::showFrameCount(std::size_t unreadCount, const QStringList& unread)
{
    const std::size_t a = session_.store().countA();
    const std::size_t b = session_.store().countB();
    QString text = a + b == 0 ? QStringLiteral("No frame") : QStringLiteral("Frames A %1, B %2").arg(a).arg(b);
    QString tip = QStringLiteral("Frames in the text: %1 Ch A, %2 Ch B").arg(a).arg(b);
    if (unreadCount > 0) {
        text += QStringLiteral("; %1 unread").arg(unreadCount);
        tip += QStringLiteral("\n%1 line%2 like a frame but not one (length, then the line as read):\n")
                   .arg(unreadCount)
                   .arg(unreadCount == 1 ? QString() : QStringLiteral("s")) +
               unread.join(QLatin1Char('\n'));
        if (unreadCount > static_cast<std::size_t>(unread.size())) tip += QStringLiteral("\n…");
    }
    frameCount_->setText(text);
    frameCount_->setToolTip(tip);
}

void MainWindow::showvalues(std::size_t p)
{
    panel_->showvalues(session_.store(), p);
}

void MainWindow::selectchannel(int i)
{
    panel_->highlight(i);
    if (!panel_->channelOption(i)->isChecked()) panel_->select(i);  // the group leaves every other option deselected
    drawchart(i);
    // A new chart has no frame marked: the panels go back to the first frames, so that they and the status
    // line never speak of different frames.
    if (browsed_ != 0) {
        browsed_ = 0;
        showvalues(1);
        statusLine_->clear();
    }
}

void MainWindow::drawchart(int i)
{
    chart_->drawchart(session_.store(), i);
}

void MainWindow::browse(int r)
{
    if (r < 1 || r > chart_->plottedRows()) return;
    browsed_ = r;
    panel_->showvalues(session_.store(), static_cast<std::size_t>(r), true);
    chart_->markRow(r);
    const FrameKind kind = chart_->kind();
    const FrameKind other = kind == FrameKind::A ? FrameKind::B : FrameKind::A;
    const auto count = [this](FrameKind k) { return static_cast<int>(session_.store().count(k)); };
    QString status =
        QStringLiteral("Ch %1 frame %2 of %3").arg(QChar::fromLatin1(kindLetter(kind))).arg(r).arg(count(kind));
    status += count(other) >= r
                  ? QStringLiteral(", Ch %1 frame %2 of %3")
                        .arg(QChar::fromLatin1(kindLetter(other)))
                        .arg(r)
                        .arg(count(other))
                  : QStringLiteral(", no Ch %1 frame %2").arg(QChar::fromLatin1(kindLetter(other))).arg(r);
    statusLine_->setText(status);
}

}  // namespace qualt1
