#include <QAudioDevice>
#include <QMediaDevices>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "main_window.h"
#include "signal_generator.h"
#include "udp_sender.h"
#include "waterfall_view.h"

using qualt1::ListenWindow;
using qualt1::MainWindow;
using qualt1::WaterfallView;

namespace {

const QString frameA = QStringLiteral("HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX");
const QString frameB = QStringLiteral("HI HI DE QUALT1 B10 VE 64 EB 4A AT TB UV 6E EE B4 VV AA XX");

double now()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The port in "Listening to 127.0.0.1:PORT (48000 Hz)".
int portOf(const QString& status)
{
    const qsizetype colon = status.indexOf(QLatin1Char(':'));
    const qsizetype blank = status.indexOf(QLatin1Char(' '), colon);
    return colon < 0 ? -1 : status.mid(colon + 1, blank - colon - 1).toInt();
}

}  // namespace

class ListenWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // conf.ini is written where the test says, never into the user's own folder.
        QVERIFY(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", config.filePath(QStringLiteral("data")).toLocal8Bit());    // the archive too
        qputenv("XDG_STATE_HOME", config.filePath(QStringLiteral("state")).toLocal8Bit());  // and its outbox
    }
    void init() { window = std::make_unique<MainWindow>(); }
    void cleanup() { window.reset(); }

    // UDP audio as gqrx sends it: both frames go into the paste box as they are decoded, so the panels fill; the
    // Listen window lists them with their UTC time and tone, and its waterfall marks the beacon's tone.
    void udpAudioDecodedIntoThePasteBox()
    {
        ListenWindow* listen = window->listenWindow();
        listen->choose(QStringLiteral("UDP"), {}, QStringLiteral("127.0.0.1:0"));
        QSignalSpy started(&listen->listener(), &qualt1::LiveListener::started);
        QSignalSpy lines(listen, &ListenWindow::lineDecoded);
        QSignalSpy levels(&listen->listener(), &qualt1::LiveListener::level);
        const double begun = now();
        QTest::mouseClick(listen->listenButton(), Qt::LeftButton);
        QVERIFY(started.wait(5000));
        QVERIFY(listen->listening());
        QCOMPARE(listen->listenButton()->text(), QStringLiteral("&Stop"));
        QVERIFY(!listen->address()->isEnabled());
        const int port = portOf(listen->status()->text());
        QVERIFY2(port > 0, qPrintable(listen->status()->text()));

        // At four times real time, from a thread of its own as a receiver would.
        // The receiver goes on sending after the beacon: the pause that ends its transmission.
        std::vector<float> audio = qualt1::morse::clearBeacon(48000);
        audio.resize(audio.size() + 3 * 48000);
        const std::string bytes = qualt1::test::s16Bytes(audio);
        auto sending =
            std::async(std::launch::async, [&] { return qualt1::test::sendUdpAudio(port, bytes, 48000, 4); });
        QTRY_COMPARE_WITH_TIMEOUT(lines.size(), 2, 60000);
        QVERIFY(sending.get());
        QCOMPARE(QString::fromStdString(lines[0][0].value<qualt1::morse::SignalLine>().text), frameA);
        QCOMPARE(QString::fromStdString(lines[1][0].value<qualt1::morse::SignalLine>().text), frameB);
        QCOMPARE(window->pasteBox()->toPlainText(), frameA + QLatin1Char('\n') + frameB);
        QCOMPARE(window->store().countA(), 1u);
        QCOMPARE(window->store().countB(), 1u);

        // Each line listed with the UTC time its transmission began: after listening began, and the first no
        // later than its own line's arrival.
        const QStringList listed = listen->received()->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(listed.size(), 2);
        // Then the tone, and the signal-to-noise ratio where it could be measured.
        QVERIFY2(QRegularExpression(QStringLiteral(" Hz ( *-?\\d+ dB|    )  ") + QRegularExpression::escape(frameA) +
                                    QStringLiteral("$"))
                     .match(listed[0])
                     .hasMatch(),
                 qPrintable(listed[0]));
        const QDateTime first = QDateTime::fromString(listed[0].section(QLatin1Char(' '), 0, 0), Qt::ISODateWithMs);
        QVERIFY2(first.isValid(), qPrintable(listed[0]));
        const double firstSeconds = static_cast<double>(first.toMSecsSinceEpoch()) / 1000;
        QVERIFY(firstSeconds >= begun - 1);
        QVERIFY(firstSeconds <= now());
        const double tone = listed[0].section(QLatin1Char(' '), 1, 1, QString::SectionSkipEmpty).toDouble();
        QVERIFY2(std::abs(tone - 700) < 10, qPrintable(listed[0]));

        // Both frames are in the archive with their times, tone and signal-to-noise ratio, from the UDP source.
        window->archive().wait();
        const std::vector<qualt1::ArchivedFrame> archived =
            qualt1::Archive(window->archive().location().toStdString())
                .frames(begun - 1, now() + 3600);  // sent faster than it plays
        QCOMPARE(archived.size(), std::size_t{2});
        for (const qualt1::ArchivedFrame& frame : archived) {
            QVERIFY(frame.toneHz && std::abs(*frame.toneHz - 700) < 10);
            QVERIFY(frame.snrDb.has_value());
            QVERIFY(frame.source.starts_with("UDP 127.0.0.1:"));
        }
        QVERIFY(archived[0].utc && std::abs(*archived[0].utc - firstSeconds) < 0.001);

        QVERIFY(listen->waterfall()->rowCount() > 0);
        QVERIFY(std::abs(listen->waterfall()->beaconTone() - 700) < 10);
        // The meter showed the beacon's key-down level (half of full scale, -6 dB) and the silence after it.
        double loudest = -200;
        for (const QList<QVariant>& level : levels) loudest = std::max(loudest, level[0].toDouble());
        QVERIFY2(loudest > -10 && loudest < -3, qPrintable(QString::number(loudest)));
        QTRY_COMPARE(listen->meter()->format(), QStringLiteral("silence"));
        QCOMPARE(listen->meter()->value(), listen->meter()->minimum());

        QSignalSpy stopped(&listen->listener(), &qualt1::LiveListener::stopped);
        QTest::mouseClick(listen->listenButton(), Qt::LeftButton);
        QVERIFY(stopped.wait(60000));
        QCOMPARE(listen->listenButton()->text(), QStringLiteral("&Listen"));
        QVERIFY(listen->address()->isEnabled());
        QCOMPARE(listen->status()->text(), QStringLiteral("Stopped"));

        // Where it listened is remembered for the next start.
        QFile conf(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/conf.ini"));
        QVERIFY2(conf.open(QIODevice::ReadOnly), qPrintable(conf.fileName()));
        const QByteArray written = conf.readAll();
        QVERIFY2(written.contains("LISTEN_FROM = UDP\n"), written.constData());
        QVERIFY2(written.contains("LISTEN_UDP = 127.0.0.1:0\n"), written.constData());
        window.reset();
        window = std::make_unique<MainWindow>();
        QCOMPARE(window->listenWindow()->address()->text(), QStringLiteral("127.0.0.1:0"));
        QVERIFY(window->listenWindow()->address()->isEnabled());
        conf.remove();
    }

    // Stopping in the middle of a transmission still decodes what was heard of it: nothing heard is lost.
    void stopFinishesTheTransmissionUnderWay()
    {
        ListenWindow* listen = window->listenWindow();
        const int port = listenOnUdp(listen);
        QVERIFY(port > 0);
        std::vector<float> audio = qualt1::morse::clearBeacon(48000, frameA.toStdString());
        audio.resize(audio.size() * 2 / 3);
        // Four times real time: faster, a sanitizer's build on a busy machine falls behind and the socket drops
        // datagrams, as it would for any live receiver.
        // The waterfall's rows (one every tenth of a second) show how much of the audio the listener has taken.
        qsizetype rowsDrawn = 0;
        connect(&listen->listener(), &qualt1::LiveListener::rows, listen,
                [&rowsDrawn](const QVector<QVector<float>>& rows) { rowsDrawn += rows.size(); });
        QVERIFY(qualt1::test::sendUdpAudio(port, qualt1::test::s16Bytes(audio), 48000, 4));
        const auto heard = static_cast<qsizetype>(static_cast<double>(audio.size()) / 48000 * 10) - 5;
        QTRY_VERIFY_WITH_TIMEOUT(rowsDrawn >= heard, 60000);
        // All of it heard, and the transmission not over: nothing is decoded yet.
        QCOMPARE(window->pasteBox()->toPlainText(), QString());
        QSignalSpy stopped(&listen->listener(), &qualt1::LiveListener::stopped);
        listen->close();
        // The stop decodes all that was heard first: on a slow build that takes a while.
        QVERIFY(stopped.wait(60000));
        QVERIFY2(window->pasteBox()->toPlainText().startsWith(QStringLiteral("HI HI DE QUALT1 A45 TA UT")),
                 qPrintable(window->pasteBox()->toPlainText()));
    }

    void addressThatCannotBeListenedOnSaysWhy_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");
        QTest::newRow("not a port") << QStringLiteral("gqrx") << QStringLiteral("gqrx");
        QTest::newRow("port out of range") << QStringLiteral("127.0.0.1:70000") << QStringLiteral("70000");
        QTest::newRow("unknown host") << QStringLiteral("no.such.host.invalid:7355")
                                      << QStringLiteral("no.such.host.invalid");
        QTest::newRow("port in use") << QString() << QStringLiteral("in use");
    }
    void addressThatCannotBeListenedOnSaysWhy()
    {
        QFETCH(QString, address);
        QFETCH(QString, message);
        // A port another program already has.
        const int holder = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof bound;
        QCOMPARE(bind(holder, reinterpret_cast<const sockaddr*>(&bound), sizeof bound), 0);
        QCOMPARE(getsockname(holder, reinterpret_cast<sockaddr*>(&bound), &length), 0);
        if (address.isEmpty()) address = QStringLiteral("127.0.0.1:%1").arg(ntohs(bound.sin_port));

        ListenWindow* listen = window->listenWindow();
        listen->choose(QStringLiteral("UDP"), {}, address);
        QSignalSpy failed(&listen->listener(), &qualt1::LiveListener::failed);
        QTest::mouseClick(listen->listenButton(), Qt::LeftButton);
        QVERIFY(failed.wait(10000));
        close(holder);
        QVERIFY(!listen->listening());
        QVERIFY2(listen->status()->text().contains(message, Qt::CaseInsensitive), qPrintable(listen->status()->text()));
        QVERIFY(listen->listenButton()->isEnabled());
        QCOMPARE(listen->listenButton()->text(), QStringLiteral("&Listen"));
        QVERIFY(listen->address()->isEnabled());
        QVERIFY(listen->source()->isEnabled());
    }

    // A click chooses the followed signal nearest to it (within 40 Hz), or the tone clicked; a right-click goes back
    // to every signal.
    void waterfallClickChoosesASignal_data()
    {
        QTest::addColumn<double>("clickedHz");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<double>("chosenHz");
        QTest::newRow("near a followed tone") << 725.0 << Qt::LeftButton << 700.0;
        QTest::newRow("near the beacon's tone") << 1180.0 << Qt::LeftButton << 1200.0;
        QTest::newRow("away from every signal") << 2000.0 << Qt::LeftButton << 2000.0;
        QTest::newRow("right button") << 700.0 << Qt::RightButton << 0.0;
    }
    void waterfallClickChoosesASignal()
    {
        QFETCH(double, clickedHz);
        QFETCH(Qt::MouseButton, button);
        QFETCH(double, chosenHz);
        WaterfallView view;
        view.resize(700, 200);
        const QVector<QVector<float>> rows(5, QVector<float>(351, -100.0f));
        view.addRows(rows, 200, 8);
        view.setMarks({700, 1500}, 0, 1200);
        QSignalSpy chosen(&view, &WaterfallView::followRequested);
        QTest::mouseClick(&view, button, {}, QPoint(view.xOf(clickedHz), 100));
        QCOMPARE(chosen.size(), 1);
        QVERIFY2(std::abs(chosen[0][0].toDouble() - chosenHz) < 8,
                 qPrintable(QString::number(chosen[0][0].toDouble())));
        QCOMPARE(view.rowCount(), 5);
    }

    // Choosing a signal on the waterfall of live audio makes the decoder follow it alone, which the waterfall marks.
    void chosenSignalIsFollowed()
    {
        ListenWindow* listen = window->listenWindow();
        const int port = listenOnUdp(listen);
        QVERIFY(port > 0);
        listen->waterfall()->resize(700, 200);
        const std::string second = qualt1::test::s16Bytes(std::vector<float>(4800, 0.0f));
        QVERIFY(qualt1::test::sendUdpAudio(port, second, 48000, 10));
        QTRY_VERIFY(listen->waterfall()->rowCount() > 0);
        QTest::mouseClick(listen->waterfall(), Qt::LeftButton, {}, QPoint(listen->waterfall()->xOf(1000), 100));
        QVERIFY(qualt1::test::sendUdpAudio(port, second, 48000, 10));
        QTRY_VERIFY(std::abs(listen->waterfall()->followed() - 1000) < 8);
        QTest::mouseClick(listen->findChild<QPushButton*>(QStringLiteral("FollowAll")), Qt::LeftButton);
        QVERIFY(qualt1::test::sendUdpAudio(port, second, 48000, 10));
        QTRY_COMPARE(listen->waterfall()->followed(), 0.0);
    }

    // The waterfall's colours follow the signal: a receiver's filter that leaves a band of loud noise does not
    // whiten the picture, and keying in that band stands out above it, as in an SDR program's automatic range.
    void waterfallColoursFollowTheSignal()
    {
        qualt1::WaterfallView view;
        std::uint32_t seed = 7;
        const auto noise = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2 - 1;  // -1..1 dB
        };
        for (int block = 0; block < 40; ++block) {
            QVector<QVector<float>> rows;
            for (int r = 0; r < 5; ++r) {
                QVector<float> row(300);
                for (int x = 0; x < 300; ++x) row[x] = (x >= 100 && x < 200 ? -30.0f : -80.0f) + noise();
                if (block % 2 == 0) row[150] = -15;  // a mark, then a gap, five rows each
                rows << row;
            }
            view.addRows(rows, 200, 8);
        }
        const QImage& image = view.image();
        const auto brightness = [&image](int x, int y) { return qGray(image.pixel(x, y)); };
        // The newest rows at the top: the last block (a gap) in rows 0-4, the one before (a mark) in rows 5-9.
        const int mark = brightness(150, 7), band = brightness(120, 7), outside = brightness(30, 7);
        QVERIFY2(band < 128, qPrintable(QString::number(band)));  // the band's noise is not a white block
        QVERIFY2(mark > band + 80, qPrintable(QStringLiteral("%1 %2").arg(mark).arg(band)));  // keying stands out
        QVERIFY2(outside <= band + 20, qPrintable(QString::number(outside)));
    }

    // A line of a character or three (noise read as Morse) is listed but not put in the paste box.
    void noiseLinesAreListedButNotPasted()
    {
        ListenWindow* listen = window->listenWindow();
        QVERIFY(listen->findChild<QLabel*>(QStringLiteral("ReceivedHeadings")) != nullptr);
        for (const QString& line : {QStringLiteral("R"), QStringLiteral("AEI"), QStringLiteral("@I"), frameA})
            listen->showLine({line.toStdString(), 0, 700, 12.0, {}}, 1714864630.5);
        QCOMPARE(listen->received()->blockCount(), 4);
        QCOMPARE(window->pasteBox()->toPlainText(), frameA);
        // The list is wide enough for a frame line with its time, tone and SNR.
        listen->show();
        QVERIFY(QTest::qWaitForWindowExposed(listen));
        const QString last = listen->received()->document()->lastBlock().text();
        QVERIFY2(listen->received()->fontMetrics().horizontalAdvance(last) < listen->received()->viewport()->width(),
                 qPrintable(last));
        // Yet the window can be made narrow, for a small screen (the headings over the list are cut, as its lines
        // are).
        QVERIFY2(listen->minimumSizeHint().width() <= 640,
                 qPrintable(QString::number(listen->minimumSizeHint().width())));
        listen->resize(640, listen->height());
        QTRY_COMPARE(listen->width(), 640);
    }

    // Opening a recording shows its waterfall, with the beacon's tone marked, while it is decoded.
    void recordingShowsItsWaterfall()
    {
        QTemporaryDir dir;
        const auto bytes = qualt1::morse::wavBytes(qualt1::morse::clearBeacon(8000, frameA.toStdString()), 8000);
        QFile file(dir.filePath(QStringLiteral("pass.wav")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        file.close();
        QSignalSpy done(window.get(), &MainWindow::recordingDone);
        window->openRecording(file.fileName());
        QVERIFY(done.wait(30000));
        ListenWindow* listen = window->listenWindow();
        QVERIFY(listen->isVisible());
        QCOMPARE(listen->status()->text(), QStringLiteral("Waterfall of pass.wav"));
        QVERIFY(listen->waterfall()->rowCount() > 100);
        QVERIFY(std::abs(listen->waterfall()->beaconTone() - 700) < 10);
    }

    // A live line goes after the user's text on a line of its own, and the user's cursor stays where it was.
    void liveLineAppendedWithoutMovingTheCursor()
    {
        window->pasteBox()->setPlainText(QStringLiteral("my notes"));
        QTextCursor cursor = window->pasteBox()->textCursor();
        cursor.setPosition(3);
        window->pasteBox()->setTextCursor(cursor);
        window->appendReceived(frameA);
        QCOMPARE(window->pasteBox()->toPlainText(), QStringLiteral("my notes\n") + frameA);
        QCOMPARE(window->pasteBox()->textCursor().position(), 3);
        QCOMPARE(window->store().countA(), 1u);
        window->pasteBox()->appendPlainText(QString());  // the text now ends with a line end
        window->appendReceived(frameB);
        QCOMPARE(window->pasteBox()->toPlainText(), QStringLiteral("my notes\n") + frameA + QLatin1Char('\n') + frameB);
    }

    // With an audio server running (the audio-server test starts one with a null sink and plays the beacon into
    // it), the window captures the sink's monitor through the sound-card path, while the batch decoder gets the
    // same audio over UDP: the same frames come out of both, with UTC times within a second of each other.
    void soundCardCapture();
    // The monitors of the audio server's outputs (what an SDR program plays, looped back), which Qt does not
    // offer, are listed and recorded; an output added while the window runs is offered when Listen opens again.
    void monitorSourceCapture();

private:
    // Plays one transmission and the pause after it into the audio server's sink, from a file in `dir`.
    static void playBeacon(QProcess& player, const QByteArray& sink, const QTemporaryDir& dir)
    {
        std::vector<float> audio = qualt1::morse::clearBeacon(48000, frameA.toStdString());
        audio.resize(audio.size() + 3 * 48000);
        const auto wav = qualt1::morse::wavBytes(audio, 48000);
        QFile file(dir.filePath(QStringLiteral("beacon.wav")));
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(reinterpret_cast<const char*>(wav.data()), static_cast<qint64>(wav.size()));
        file.close();
        player.start(QStringLiteral("paplay"),
                     {QStringLiteral("--device=") + QString::fromUtf8(sink), file.fileName()});
    }

    // Starts the window listening for UDP audio on a port the system picks, by its Listen button; the port, or
    // -1 when it did not start.
    int listenOnUdp(ListenWindow* listen)
    {
        listen->choose(QStringLiteral("UDP"), {}, QStringLiteral("127.0.0.1:0"));
        QSignalSpy started(&listen->listener(), &qualt1::LiveListener::started);
        QTest::mouseClick(listen->listenButton(), Qt::LeftButton);
        if (!started.wait(5000) || !listen->listening()) return -1;
        return portOf(listen->status()->text());
    }

    QTemporaryDir config;
    std::unique_ptr<MainWindow> window;
};

void ListenWindowTest::soundCardCapture()
{
    const QByteArray sink = qgetenv("QUALT1_TEST_AUDIO_SINK");
    if (sink.isEmpty()) QSKIP("run by the audio-server test, which starts PulseAudio with a null sink");
    const QByteArray monitor = sink + ".input";  // the sink's monitor, remapped into an input
    const auto monitorListed = [&] {
        const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
        return std::any_of(inputs.begin(), inputs.end(),
                           [&](const QAudioDevice& device) { return device.id() == monitor; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(monitorListed(), 10000);

    // The window listens to the sink's monitor, as a station's window listens to its receiver's sound card.
    ListenWindow* listen = window->listenWindow();
    listen->show();
    listen->choose(QStringLiteral("DEVICE"), monitor, {});
    QCOMPARE(listen->source()->currentData(Qt::UserRole + 1).toByteArray(), monitor);
    QSignalSpy started(&listen->listener(), &qualt1::LiveListener::started);
    QSignalSpy lines(listen, &ListenWindow::lineDecoded);
    QTest::mouseClick(listen->listenButton(), Qt::LeftButton);
    QVERIFY2(started.wait(10000), qPrintable(listen->status()->text()));

    // The batch decoder listens for UDP audio on a port the system picks.
    QProcess decoder;
    decoder.start(QStringLiteral(QUALT1_DECODE_PROGRAM), {QStringLiteral("--udp"), QStringLiteral("127.0.0.1:0")});
    QVERIFY(decoder.waitForStarted());
    QByteArray said;
    while (!said.contains('\n') && decoder.waitForReadyRead(5000)) said += decoder.readAllStandardError();
    const QByteArray prefix = "listening for UDP audio on 127.0.0.1:";
    QVERIFY2(said.contains(prefix), said.constData());
    const int port = said.mid(said.indexOf(prefix) + prefix.size()).trimmed().toInt();

    // A receiver's program takes the same audio from the audio server and sends it on over UDP, as gqrx does:
    // parec records the sink's monitor, and each block it gives goes out in datagrams of at most 1024 samples.
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    QVERIFY(sender >= 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QProcess recorder;
    QByteArray pending;
    connect(&recorder, &QProcess::readyReadStandardOutput, &recorder, [&] {
        pending += recorder.readAllStandardOutput();
        const qsizetype whole = pending.size() - pending.size() % 2;
        for (qsizetype at = 0; at < whole; at += 2048) {
            const auto size = static_cast<std::size_t>(std::min<qsizetype>(2048, whole - at));
            sendto(sender, pending.constData() + at, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        pending.remove(0, whole);
    });
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("--device=") + QString::fromUtf8(sink) + QStringLiteral(".monitor"),
                    QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                    QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    QVERIFY(recorder.waitForStarted());

    // One transmission and the pause after it, played into the sink.
    QTemporaryDir dir;
    QProcess player;
    playBeacon(player, sink, dir);
    QVERIFY(player.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(lines.size(), 1, 90000);
    QVERIFY(player.waitForFinished(90000));  // real-time playback, on a busy machine
    QCOMPARE(player.exitCode(), 0);
    QTest::qWait(500);  // the last blocks on their way to the batch decoder
    recorder.terminate();
    QVERIFY(recorder.waitForFinished(5000));
    close(sender);
    decoder.terminate();  // SIGTERM: the decoder finishes and writes what it has
    QVERIFY(decoder.waitForFinished(10000));
    QCOMPARE(decoder.exitCode(), 0);

    // The same frame in both, to every value.
    QCOMPARE(QString::fromStdString(lines[0][0].value<qualt1::morse::SignalLine>().text), frameA);
    const QStringList cli =
        QString::fromUtf8(decoder.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList windowCsv =
        QString::fromStdString(window->exportedCsv()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(cli.size(), 2);
    QCOMPARE(windowCsv.size(), 2);
    QVERIFY2(cli[1].startsWith(windowCsv[1]), qPrintable(cli[1] + QLatin1Char('\n') + windowCsv[1]));
    // Its UTC time, as the window lists it and as the batch decoder writes it, within a second.
    const QString windowTime = listen->received()->toPlainText().section(QLatin1Char(' '), 0, 0);
    const QString cliTime = cli[1].section(QLatin1Char(','), -1);
    const QDateTime a = QDateTime::fromString(windowTime, Qt::ISODateWithMs);
    const QDateTime b = QDateTime::fromString(cliTime, Qt::ISODateWithMs);
    QVERIFY2(a.isValid() && b.isValid(), qPrintable(windowTime + QLatin1Char(' ') + cliTime));
    qInfo("frame A heard at %s in the window and %s by the batch decoder", qPrintable(windowTime), qPrintable(cliTime));
    QVERIFY2(std::abs(a.msecsTo(b)) < 1000, qPrintable(windowTime + QLatin1Char(' ') + cliTime));

    // Stop asked for twice at once (Stop, then the window closed): Qt's PulseAudio source handles waiting events
    // while it is destroyed, so the second stop comes while the first is closing the source.
    QSignalSpy stopped(&listen->listener(), &qualt1::LiveListener::stopped);
    for (int round = 0; round < 5; ++round) {
        listen->listener().stop();
        listen->listener().stop();
        QVERIFY(stopped.wait(60000));
        QTRY_VERIFY(!listen->listening());
        stopped.clear();
        started.clear();
        listen->startListening();
        QVERIFY2(started.wait(10000), qPrintable(listen->status()->text()));
    }
    listen->stopListening();
}

void ListenWindowTest::monitorSourceCapture()
{
    const QByteArray sink = qgetenv("QUALT1_TEST_AUDIO_SINK");
    if (sink.isEmpty()) QSKIP("run by the audio-server test, which starts PulseAudio with a null sink");
    const auto indexOf = [](ListenWindow* listen, const QByteArray& id) {
        for (int i = 0; i < listen->source()->count(); ++i)
            if (listen->source()->itemData(i, Qt::UserRole + 1).toByteArray() == id) return i;
        return -1;
    };
    ListenWindow* listen = window->listenWindow();
    listen->show();
    const int monitor = indexOf(listen, sink + ".monitor");
    QVERIFY2(monitor >= 0, "the null sink's monitor is not offered");
    QCOMPARE(listen->source()->itemText(monitor), QStringLiteral("Monitor of ") + QString::fromUtf8(sink));

    // An output added now is offered once Listen is opened again.
    QProcess load;
    load.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                         QStringLiteral("sink_name=added_later")});
    QVERIFY(load.waitForFinished(5000));
    QCOMPARE(load.exitCode(), 0);
    const QString module = QString::fromUtf8(load.readAllStandardOutput()).trimmed();
    listen->close();
    listen->show();
    QVERIFY(indexOf(listen, "added_later.monitor") >= 0);
    QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});

    // The beacon played into the sink is decoded from its monitor.
    listen->source()->setCurrentIndex(indexOf(listen, sink + ".monitor"));
    QSignalSpy started(&listen->listener(), &qualt1::LiveListener::started);
    QSignalSpy lines(listen, &ListenWindow::lineDecoded);
    QTest::mouseClick(listen->listenButton(), Qt::LeftButton);
    QVERIFY2(started.wait(10000), qPrintable(listen->status()->text()));
    QTemporaryDir dir;
    QProcess player;
    playBeacon(player, sink, dir);
    QVERIFY(player.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(lines.size(), 1, 90000);
    QCOMPARE(QString::fromStdString(lines[0][0].value<qualt1::morse::SignalLine>().text), frameA);
    QVERIFY(player.waitForFinished(90000));  // real-time playback, on a busy machine
    QSignalSpy stopped(&listen->listener(), &qualt1::LiveListener::stopped);
    listen->listener().stop();
    QVERIFY(stopped.wait(10000));
}

QTEST_MAIN(ListenWindowTest)
#include "listen_window_test.moc"
