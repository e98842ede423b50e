/*
 * Lets the user pick an audio source, runs the live listener on it and shows what comes back. Each
 * entry of the source box carries a kind, and an id unless it is UDP, from which a start builds
 * its request. The listener answers by signals wired up in the constructor: a start or stop only
 * disables controls, and the signal that follows enables them again. Decoded lines are listed and,
 * when long enough, passed on under the source name taken at the start. Recordings borrow the same
 * waterfall while nothing is being listened to.
 */
#include "listen_window.h"

#include <QAudioDevice>
#include <QCloseEvent>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QProcess>
#include <QSet>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "settings.h"
#include "utc_time.h"

namespace qualt1 {

namespace {

constexpr int kindRole = Qt::UserRole;
constexpr int idRole = Qt::UserRole + 1;
constexpr int deviceKind = 0;
constexpr int udpKind = 1;
constexpr int serverKind = 2;  // a source of the audio server that Qt does not list, recorded with parec

// The audio server's sources (PulseAudio, or PipeWire's PulseAudio service), by name, as pactl lists them; none
// where pactl is missing or no server answers within two seconds.
QStringList serverSources()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
    // waitForFinished is also false when pactl could not be started, so a missing program takes
    // the same way out as a slow one.
    if (!pactl.waitForFinished(2000) || pactl.exitStatus() != QProcess::NormalExit || pactl.exitCode() != 0) {
        pactl.kill();
        pactl.waitForFinished(1000);
        return {};
    }
    QStringList names;
    for (const QString& line : QString::fromUtf8(pactl.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // The fields are separated by tabs and the second is the name. The empty piece after the
        // last newline has a single field and is dropped by the size test.
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() >= 2 && !fields[1].isEmpty()) names << fields[1];
    }
    return names;
}
constexpr int meterFloorDb = -60;

}  // namespace

ListenWindow::ListenWindow(QString confFile, QWidget* parent)
    : QWidget(parent, Qt::Window), confFile_(std::move(confFile))
{
    setObjectName(QStringLiteral("ListenWindow"));
    setWindowTitle(QStringLiteral("Listen - QUALT-1 CW Telemetry Decoder"));

    source_ = new QComboBox(this);
    source_->setObjectName(QStringLiteral("ListenSource"));
    source_->setMinimumContentsLength(28);
    source_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    address_ = new QLineEdit(QStringLiteral("7355"), this);
    address_->setObjectName(QStringLiteral("ListenAddress"));
    address_->setPlaceholderText(QStringLiteral("[host:]port"));
    address_->setToolTip(
        QStringLiteral("Where gqrx or SDR++ sends its UDP audio: a port, or host:port "
                       "(0.0.0.0:port takes audio from other machines)"));
    address_->setMaximumWidth(160);
    listen_ = new QPushButton(QStringLiteral("&Listen"), this);
    listen_->setObjectName(QStringLiteral("ListenButton"));
    listen_->setDefault(true);

    meter_ = new QProgressBar(this);
    meter_->setObjectName(QStringLiteral("LevelMeter"));
    meter_->setRange(meterFloorDb, 0);
    meter_->setValue(meterFloorDb);
    meter_->setFormat(QStringLiteral("no audio"));
    meter_->setToolTip(QStringLiteral("The audio's level, in dB below full scale"));
    followAll_ = new QPushButton(QStringLiteral("&Every signal"), this);
    followAll_->setObjectName(QStringLiteral("FollowAll"));
    followAll_->setToolTip(QStringLiteral("Decode every signal in the passband again"));
    followAll_->setEnabled(false);

    waterfall_ = new WaterfallView(this);
    received_ = new QPlainTextEdit(this);
    received_->setObjectName(QStringLiteral("Received"));
    received_->setReadOnly(true);
    received_->setMaximumBlockCount(2000);
    received_->setWordWrapMode(QTextOption::NoWrap);
    received_->setFixedHeight(110);
    QFont mono(QStringLiteral("Liberation Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(8.5);
    received_->setFont(mono);
    // Headings over the list's columns, in its font, so that they stand over them.
    auto* headings = new QLabel(
        QStringLiteral("%1 %2 %3  %4")
            .arg(QStringLiteral("UTC, as the line began"), -24)
            .arg(QStringLiteral("Tone"), -9)
            .arg(QStringLiteral("SNR"), -6)
            .arg(QStringLiteral("Text as received (a line of fewer than %1 characters is not put in the paste box)")
                     .arg(shortestKeptLine)),
        this);
    headings->setObjectName(QStringLiteral("ReceivedHeadings"));
    headings->setFont(mono);
    headings->setContentsMargins(received_->frameWidth() + 4, 0, 0, 0);  // over the list's text
    // The headings are cut where the window is narrow, as the list's lines are: their length would otherwise
    // keep the window from being made narrower than 840 pixels.
    headings->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("ListenStatus"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setText(QStringLiteral("Choose where the audio comes from, then Listen."));

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Audio from:"), this));
    top->addWidget(source_, 1);
    top->addWidget(address_);
    top->addWidget(listen_);
    auto* second = new QHBoxLayout;
    second->addWidget(new QLabel(QStringLiteral("Level:"), this));
    second->addWidget(meter_, 1);
    second->addWidget(followAll_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(second);
    layout->addWidget(waterfall_, 1);
    layout->addWidget(headings);
    layout->addWidget(received_);
    layout->addWidget(status_);
    // Wide enough for a frame line with its time, tone and SNR.
    resize(std::max(640, QFontMetrics(mono).horizontalAdvance(QString(104, QLatin1Char('0'))) + 40), 500);

    fillDevices();
    sourceChanged();
    connect(&devices_, &QMediaDevices::audioInputsChanged, this, &ListenWindow::fillDevices);
    connect(source_, &QComboBox::currentIndexChanged, this, &ListenWindow::sourceChanged);
    connect(listen_, &QPushButton::clicked, this, [this] {
        if (listener_.listening())
            stopListening();
        else
            startListening();
    });
    connect(followAll_, &QPushButton::clicked, this, [this] { listener_.follow(0); });
    // The waterfall can also be showing a recording, and a click on that must not reach the
    // listener.
    connect(waterfall_, &WaterfallView::followRequested, this, [this](double tone) {
        if (listener_.listening()) listener_.follow(tone);
    });

    connect(&listener_, &LiveListener::started, this, [this](const QString& where, int rate) {
        waterfall_->clear();
        listen_->setText(QStringLiteral("&Stop"));
        listen_->setEnabled(true);
        followAll_->setEnabled(true);
        // The stopped handler recognises this text by its first word, "Listening", so the two must
        // be changed together.
        status_->setText(QStringLiteral("Listening to %1 (%2 Hz)").arg(where).arg(rate));
        emit listeningChanged(true);
    });
    // A message that comes while listening goes on is only shown. When listening is not under way,
    // as after an opening that failed, the controls that startListening disabled are given back.
    connect(&listener_, &LiveListener::failed, this, [this](const QString& message) {
        status_->setText(message);
        if (!listener_.listening()) {
            listen_->setText(QStringLiteral("&Listen"));
            listen_->setEnabled(true);
            // This comes before sourceChanged, which leaves the address field disabled as long as
            // the source box is.
            source_->setEnabled(true);
            sourceChanged();
        }
    });
    connect(&listener_, &LiveListener::stopped, this, [this] {
        listen_->setText(QStringLiteral("&Listen"));
        listen_->setEnabled(true);
        source_->setEnabled(true);
        followAll_->setEnabled(false);
        sourceChanged();
        meter_->setValue(meterFloorDb);
        meter_->setFormat(QStringLiteral("no audio"));
        // A failure that ended listening stays in view.
        if (status_->text().startsWith(QStringLiteral("Listening"))) status_->setText(QStringLiteral("Stopped"));
        emit listeningChanged(false);
    });
    connect(&listener_, &LiveListener::level, this, [this](double db) {
        // The bar stops at its floor while the text gives the real figure: -72.4 dB sets the bar
        // to -60 and reads "-72 dB". From -150 dB down the text is "silence".
        meter_->setValue(std::clamp(static_cast<int>(std::lround(db)), meterFloorDb, 0));
        meter_->setFormat(db <= -150 ? QStringLiteral("silence") : QStringLiteral("%1 dB").arg(db, 0, 'f', 0));
    });
    connect(&listener_, &LiveListener::rows, this,
            [this](const QVector<QVector<float>>& rows, double firstToneHz, double columnHz,
                   const QVector<double>& tones, double followed, double beaconTone) {
                waterfall_->addRows(rows, firstToneHz, columnHz);
                waterfall_->setMarks(tones, followed, beaconTone);
            });
    connect(&listener_, &LiveListener::lineDecoded, this, &ListenWindow::showLine);
}

// Builds the source list anew and picks the earlier choice again by its id, since positions shift
// as devices come and go. A device that is no longer listed leaves the UDP entry chosen. It runs
// at construction, when Qt reports changed inputs and when the window is shown while not
// listening, and waits for pactl each time.
void ListenWindow::fillDevices()
{
    const int kind = source_->currentData(kindRole).toInt();
    const QByteArray id = source_->count() > 0 ? source_->currentData(idRole).toByteArray() : wantedDevice_;
    // The UDP entry has no id, so an empty id alone could not tell "UDP was chosen" from "nothing
    // chosen yet", which leads to the default input.
    const bool wasUdp = source_->count() > 0 && kind == udpKind;
    // Clearing and filling would otherwise emit an index change for passing states. With the
    // signals held back, sourceChanged has to be called by hand at the end.
    const QSignalBlocker blocker(source_);
    source_->clear();
    QSet<QByteArray> listed;
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        source_->addItem(device.description());
        source_->setItemData(source_->count() - 1, deviceKind, kindRole);
        source_->setItemData(source_->count() - 1, device.id(), idRole);
        source_->setItemData(source_->count() - 1, QString::fromUtf8(device.id()), Qt::ToolTipRole);
        listed.insert(device.id());
    }
    // What Qt leaves out: the monitors of the outputs (an SDR program's audio, looped back) and sources added
    // since Qt looked.
    for (const QString& name : serverSources()) {
        // The server names its inputs too, so a source whose name is the id of a device Qt listed
        // would appear twice.
        if (listed.contains(name.toUtf8())) continue;
        const QString description =
            name.endsWith(QStringLiteral(".monitor")) ? QStringLiteral("Monitor of %1").arg(name.chopped(8)) : name;
        source_->addItem(description);
        source_->setItemData(source_->count() - 1, serverKind, kindRole);
        source_->setItemData(source_->count() - 1, name.toUtf8(), idRole);
        source_->setItemData(source_->count() - 1,
                             QStringLiteral("%1, recorded from the audio server with parec").arg(name),
                             Qt::ToolTipRole);
    }
    // UDP has to stay the last entry: the searches here and in choose stop one short of the end,
    // and choose selects UDP as the last index.
    source_->addItem(QStringLiteral("UDP audio from gqrx or SDR++"));
    source_->setItemData(source_->count() - 1, udpKind, kindRole);
    int chosen = source_->count() - 1;
    if (!wasUdp) {
        for (int i = 0; i + 1 < source_->count(); ++i)
            if (source_->itemData(i, idRole).toByteArray() == id) chosen = i;
        // Without a device named, the default input.
        if (id.isEmpty() && source_->count() > 1) {
            const QByteArray defaultId = QMediaDevices::defaultAudioInput().id();
            // The first entry serves when the default input is not among those listed.
            chosen = 0;
            for (int i = 0; i + 1 < source_->count(); ++i)
                if (source_->itemData(i, idRole).toByteArray() == defaultId) chosen = i;
        }
    }
    source_->setCurrentIndex(chosen);
    sourceChanged();
}

// An empty address leaves the one in the field. Any value of from other than "UDP", in upper or
// lower case, is taken as a device, and an id that is not in the list leaves the selection as it
// was.
void ListenWindow::choose(const QString& from, const QByteArray& deviceId, const QString& udpAddress)
{
    if (!udpAddress.isEmpty()) address_->setText(udpAddress);
    wantedDevice_ = deviceId;
    if (from.compare(QStringLiteral("UDP"), Qt::CaseInsensitive) == 0) {
        source_->setCurrentIndex(source_->count() - 1);
        return;
    }
    for (int i = 0; i + 1 < source_->count(); ++i)
        if (source_->itemData(i, idRole).toByteArray() == deviceId) source_->setCurrentIndex(i);
}

void ListenWindow::sourceChanged()
{
    const bool udp = source_->currentData(kindRole).toInt() == udpKind;
    // The disabled source box also marks an opening under way. The list can be refilled during
    // that time, and without this test the address would become editable again.
    address_->setEnabled(udp && !listener_.listening() && source_->isEnabled());
}

// Ends before the outcome is known here: the listener's started or failed signal brings it, and
// their handlers enable the button again.
void ListenWindow::startListening()
{
    if (listener_.listening()) return;
    ListenSource source;
    if (source_->currentData(kindRole).toInt() == udpKind) {
        source.kind = ListenSource::Kind::udp;
        source.udpAddress = address_->text().trimmed();
        // Kept apart from the box, whose selection can change when the devices do, so that lines
        // are passed on under the name they were started with.
        sourceName_ = QStringLiteral("UDP ") + source.udpAddress;
    } else {
        source.kind = source_->currentData(kindRole).toInt() == serverKind ? ListenSource::Kind::server
                                                                           : ListenSource::Kind::device;
        source.deviceId = source_->currentData(idRole).toByteArray();
        source.description = source_->currentText();
        sourceName_ = source_->currentText();
    }
    // The controls are disabled before start is called, so that a failure reported from within
    // that call would not have its enabling undone afterwards.
    listen_->setEnabled(false);
    source_->setEnabled(false);
    address_->setEnabled(false);
    status_->setText(QStringLiteral("Opening…"));
    // Saved before the source opens, so the choice is remembered even if opening it fails.
    remember();
    listener_.start(source);
}

void ListenWindow::stopListening()
{
    if (!listener_.listening()) return;
    // The button stays disabled until the stopped signal, so a second click cannot ask again
    // meanwhile.
    listen_->setEnabled(false);
    listener_.stop();
}

// Both device kinds are stored as "DEVICE", since the id is enough to find the entry again. With
// UDP chosen there is no id and LISTEN_DEVICE is left out of the keys. A failed write is reported
// on stderr and does not keep listening from starting.
void ListenWindow::remember()
{
    if (confFile_.isEmpty()) return;
    const bool udp = source_->currentData(kindRole).toInt() == udpKind;
    ConfKeys keys = {{"LISTEN_FROM", udp ? "UDP" : "DEVICE"}, {"LISTEN_UDP", address_->text().trimmed().toStdString()}};
    if (!udp) keys.emplace_back("LISTEN_DEVICE", source_->currentData(idRole).toByteArray().toStdString());
    std::string problem;
    if (!writeconfFile(QFile::encodeName(confFile_).toStdString(), keys, &problem))
        std::fprintf(stderr, "qualt1: %s\n", problem.c_str());
}

void ListenWindow::showLine(const morse::SignalLine& line, double utcSeconds)
{
    const QString text = QString::fromStdString(line.text);
    const double toneHz = line.toneHz;
    std::string time;
    appendIsoTime(time, utcSeconds);
    const QString snr = line.snrDb ? QStringLiteral("%1 dB").arg(*line.snrDb, 3, 'f', 0) : QStringLiteral("    ");
    // The received text is put in by the last arg call, so a percent sign in it is not taken for a
    // place marker.
    received_->appendPlainText(
        QStringLiteral("%1 %2 Hz %3  %4").arg(QString::fromStdString(time)).arg(toneHz, 6, 'f', 1).arg(snr, text));
    // A character or three from noise ("R", "AEI", "@I") are listed here but not put in the paste box.
    qsizetype characters = 0;
    // Blanks do not count: "A B C" has 3 characters and is only listed, "CQ DE" has 4 and is
    // passed on.
    for (const QChar c : text) characters += c.isSpace() ? 0 : 1;
    if (characters >= shortestKeptLine) emit lineDecoded(line, utcSeconds, sourceName_);
}

void ListenWindow::beginRecording(const QString& name)
{
    if (listener_.listening()) return;
    // Rows of an earlier recording or of live audio would otherwise stay above or below the new
    // ones.
    waterfall_->clear();
    status_->setText(QStringLiteral("Waterfall of %1").arg(name));
}

void ListenWindow::showRecordingRows(const QVector<QVector<float>>& rows, double firstToneHz, double columnHz,
                                     const QVector<double>& tones, double beaconTone)
{
    if (listener_.listening()) return;  // the live waterfall has the view
    waterfall_->addRows(rows, firstToneHz, columnHz);
    // The 0 stands where the live rows give the followed tone: no single signal is picked out in a
    // recording.
    waterfall_->setMarks(tones, 0, beaconTone);
}

void ListenWindow::showEvent(QShowEvent* event)
{
    // Devices plugged in, and outputs added, while the window was closed are offered when it opens again.
    if (!listener_.listening()) fillDevices();
    QWidget::showEvent(event);
}

void ListenWindow::closeEvent(QCloseEvent* event)
{
    // Closing the window ends listening; the transmission under way is still decoded and handed on.
    stopListening();
    QWidget::closeEvent(event);
}

}  // namespace qualt1
