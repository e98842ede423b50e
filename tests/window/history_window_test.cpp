// The window and the telemetry archive: what is stored from the paste box, from live audio and from recordings,
// what happens when the archive cannot be written, and the history window's chart, range and export.
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "archive.h"
#include "channel_table.h"
#include "form_server.h"
#include "frame_reader.h"
#include "main_window.h"
#include "pair_value.h"
#include "signal_generator.h"
#include "test_archives.h"

using qualt1::Archive;
using qualt1::ArchivedFrame;
using qualt1::ChannelPoint;
using qualt1::HistoryWindow;
using qualt1::MainWindow;

namespace {

const QString lineA = QStringLiteral("A45TAUT4T6TABBBTTUA4A6ATUUUXX");
const QString lineB = QStringLiteral("B10VE64EB4AATTBUV6EEEB4VVAAXX");
constexpr double day = 1714780800;  // 2024-05-04T00:00:00Z

// A line as the Listen window hands it on: its text, tone and signal-to-noise ratio.
qualt1::morse::SignalLine heardLine(const QString& text, double toneHz, double snrDb)
{
    return {text.toStdString(), 0, toneHz, snrDb, {}};
}

// A frame of kind A whose channel 5 reads pair `pair`, the rest as lineA, with its time.
ArchivedFrame frameWithBattery(int pair, double utc)
{
    std::string line = lineA.toStdString();
    line[11] = qualt1::beacon::cutNumbers[static_cast<std::size_t>(pair / 8)];
    line[12] = qualt1::beacon::cutNumbers[static_cast<std::size_t>(pair % 8)];
    ArchivedFrame frame = qualt1::archivedFrame(*qualt1::readFrame(line, line.size()));
    frame.utc = utc;
    frame.station = "DL1ABC";
    frame.source = "UDP 7355";
    return frame;
}

double battery(int pair)
{
    return qualt1::convert(qualt1::Conversion::Voltage3v3, qualt1::pairValue(pair));
}

}  // namespace

class HistoryWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<MainWindow> window;

    QString archiveFile() const { return home->filePath(QStringLiteral("data/qualt1/archive.sqlite")); }
    // A new window with this conf.ini in the user's configuration folder.
    void open(const QByteArray& conf = {})
    {
        QDir().mkpath(home->filePath(QStringLiteral("config/qualt1")));
        QFile file(home->filePath(QStringLiteral("config/qualt1/conf.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(conf);
        file.close();
        window = std::make_unique<MainWindow>();
    }
    // Stores the paste box's frames now and waits until they are in.
    void storePasted()
    {
        window->archivePasted();
        window->archive().wait();
    }
    std::unique_ptr<Archive> archive() { return std::make_unique<Archive>(archiveFile().toStdString()); }
    // The history window reads the archive in a thread of its own: waits until what was asked is shown.
    static void settle(HistoryWindow* history) { QTRY_VERIFY_WITH_TIMEOUT(!history->loading(), 20000); }

private slots:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("qualt1")); }
    void init()
    {
        QLocale::setDefault(QLocale::c());
        home = std::make_unique<QTemporaryDir>();
        QVERIFY(home->isValid());
        qputenv("XDG_CONFIG_HOME", home->filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", home->filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_STATE_HOME", home->filePath(QStringLiteral("state")).toLocal8Bit());
    }
    void cleanup()
    {
        window.reset();
        home.reset();
    }

    void timeTicks_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("seconds") << day + 10.5 << day + 40.0
                                 << QStringList{"00:00:15", "00:00:20", "00:00:25", "00:00:30", "00:00:35", "00:00:40"};
        QTest::newRow("hours across midnight")
            << day - 3 * 3600.0 - 1 << day + 3 * 3600.0 << QStringList{"05-03 22:00", "05-04 00:00", "05-04 02:00"};
        QTest::newRow("days") << day << day + 5 * 86400.0 << QStringList{"2024-05-04", "2024-05-05", "2024-05-06",
                                                                         "2024-05-07", "2024-05-08", "2024-05-09"};
        QTest::newRow("months of a year") << day << day + 365 * 86400.0 << QStringList{"2024-07", "2024-09", "2024-11",
                                                                                       "2025-01", "2025-03", "2025-05"};
        QTest::newRow("years") << day << day + 20 * 365.25 * 86400 << QStringList{"2025", "2030", "2035", "2040"};
        QTest::newRow("no range") << day << day << QStringList{};
    }
    // Ticks fall on round UTC times inside the range, labelled so that no two are alike.
    void timeTicks()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(QStringList, labels);
        QStringList got;
        for (const qualt1::TimeTick& tick : qualt1::timeTicks(from, to, 6)) {
            QVERIFY(tick.utc >= from && tick.utc <= to);
            got << tick.label;
        }
        QCOMPARE(got, labels);
    }

    // Pasted frames are stored once the box is still, as received by the station conf.ini names, from
    // "pasted text" and without a time; pasting them again, or a window opened again, adds nothing.
    void pastedFramesStoredOnce()
    {
        open("STATION = DL1ABC\n");
        window->pasteBox()->setPlainText(lineA + QStringLiteral("\n") + lineB);
        QSignalSpy stored(&window->archive(), &qualt1::ArchiveLink::stored);
        QVERIFY(stored.wait(MainWindow::pasteStillMs + 5000));
        QCOMPARE(stored.takeFirst().at(0).toULongLong(), 2ull);
        window->pasteBox()->setPlainText(lineB + QStringLiteral("\n") + lineA + QStringLiteral("\nsome words"));
        storePasted();
        window.reset();
        open("STATION = DL1ABC\n");
        window->pasteBox()->setPlainText(lineA);
        window.reset();  // closing stores what was pasted a moment ago
        const auto stored2 = archive();
        QCOMPARE(stored2->size(), std::size_t{2});
        QVERIFY(stored2->query(5, -1e12, 1e12).empty());  // no time: not on the time axis
    }

    // A live line is stored with its UTC time, tone and source; the same frame in the paste box afterwards is
    // not stored again as pasted text.
    void heardFramesStoredWithTheirTime()
    {
        open("STATION=G4XYZ\n");
        window->archiveHeard(heardLine(lineA, 712.5, 8.4), day + 3600.25, QStringLiteral("UDP 7355"));
        window->appendReceived(lineA);
        storePasted();
        const std::vector<ArchivedFrame> frames = archive()->frames(day, day + 7200);
        QCOMPARE(frames.size(), std::size_t{1});
        QCOMPARE(*frames[0].utc, day + 3600.25);
        QCOMPARE(*frames[0].toneHz, 712.5);
        QCOMPARE(*frames[0].snrDb, 8.4);
        QCOMPARE(frames[0].source, std::string("UDP 7355"));
        QCOMPARE(frames[0].station, std::string("G4XYZ"));
        QCOMPARE(archive()->size(), std::size_t{1});
    }

    // A recording's frames are stored under its file's name, with the tone and signal-to-noise ratio they were
    // heard at, and their UTC times when the recorder wrote the time it started into the name; the same text in
    // the paste box afterwards adds nothing.
    void recordingFramesStoredUnderItsName()
    {
        open();
        qualt1::morse::SignalParams params;
        params.snrDb = 12;
        params.toneHz = 650;
        const auto wav = qualt1::morse::wavBytes(
            qualt1::morse::synthesize("HI HI DE QUALT1 " + lineA.toStdString(), params), params.sampleRate);
        const QString file = home->filePath(QStringLiteral("pass_2024-05-04T23-17-10.wav"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char*>(wav.data()), static_cast<qint64>(wav.size()));
        out.close();
        QSignalSpy done(window.get(), &MainWindow::recordingDone);
        window->openRecording(file);
        QVERIFY(done.wait(60000));
        QCOMPARE(done.takeFirst().at(0).toBool(), true);
        storePasted();
        const auto stored = archive();
        QCOMPARE(stored->size(), std::size_t{1});
        constexpr double start = 1714864630;  // 2024-05-04T23:17:10Z
        const std::vector<ArchivedFrame> frames = stored->frames(start, start + 600);
        QCOMPARE(frames.size(), std::size_t{1});
        QCOMPARE(frames[0].source, std::string("pass_2024-05-04T23-17-10.wav"));
        QVERIFY2(*frames[0].utc > start && *frames[0].utc < start + 10, qPrintable(QString::number(*frames[0].utc)));
        QVERIFY(std::abs(*frames[0].toneHz - 650) < 5);
        QVERIFY2(std::abs(*frames[0].snrDb - 12) < 2, qPrintable(QString::number(*frames[0].snrDb)));
    }

    // A recording of the line, as a file of this name in the test's home.
    QString writeRecording(const QString& name, const QString& line, double toneHz = 650)
    {
        qualt1::morse::SignalParams params;
        params.snrDb = 12;
        params.toneHz = toneHz;
        const auto wav = qualt1::morse::wavBytes(
            qualt1::morse::synthesize("HI HI DE QUALT1 " + line.toStdString(), params), params.sampleRate);
        const QString file = home->filePath(name);
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly)) return {};
        out.write(reinterpret_cast<const char*>(wav.data()), static_cast<qint64>(wav.size()));
        return file;
    }

    // Several recordings opened together: each one's frames stored under the time its name gives, their texts in
    // the paste box in the order chosen, and a file that cannot be read named once at the end.
    void severalRecordingsAtOnce()
    {
        open("STATION = DL1ABC\n");
        const QString first = writeRecording(QStringLiteral("pass_2024-05-04T23-17-10.wav"), lineA);
        const QString second = writeRecording(QStringLiteral("pass_2024-05-05T01-02-03.wav"), lineB, 800);
        const QString broken = home->filePath(QStringLiteral("broken.wav"));
        {
            QFile out(broken);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("RIFF, and nothing of a recording");
        }
        QSignalSpy done(window.get(), &MainWindow::recordingDone);
        window->openRecordings({second, broken, first});
        QVERIFY(done.wait(60000));
        QCOMPARE(done.takeFirst().at(0).toBool(), false);  // one of them failed
        const QString text = window->pasteBox()->toPlainText().remove(QLatin1Char(' '));
        QVERIFY2(text.indexOf(lineB) >= 0 && text.indexOf(lineB) < text.indexOf(lineA), qPrintable(text));
        QCOMPARE(window->store().countA(), std::size_t{1});
        QCOMPARE(window->store().countB(), std::size_t{1});
        QCOMPARE(window->statusLine()->text(), QStringLiteral("2 of 3 recordings decoded"));
        QTRY_VERIFY(window->findChild<QMessageBox*>() != nullptr);
        QVERIFY2(window->findChild<QMessageBox*>()->text().contains(QStringLiteral("broken.wav")),
                 qPrintable(window->findChild<QMessageBox*>()->text()));
        storePasted();
        const auto stored = archive();
        QCOMPARE(stored->size(), std::size_t{2});
        const std::vector<ArchivedFrame> frames = stored->frames(1714864630, 1714871000);
        QCOMPARE(frames.size(), std::size_t{2});
        QCOMPARE(frames[0].source, std::string("pass_2024-05-04T23-17-10.wav"));
        QCOMPARE(frames[1].source, std::string("pass_2024-05-05T01-02-03.wav"));
        QVERIFY(*frames[1].utc > 1714870923 && *frames[1].utc < 1714870933);
    }

    // A recording whose name holds a time that is not used (no real date, or before 1970) is decoded without a time
    // of day, and the status line says why, as the batch decoder does.
    void timeInTheNameThatIsNotUsedIsSaid_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("said");
        QTest::newRow("no real date") << QStringLiteral("pass_2024-02-30T10-00-00.wav")
                                      << QStringLiteral("; '2024-02-30T10-00-00' in its name is no real date and time");
        QTest::newRow("before 1970") << QStringLiteral("pass_0000-01-01T00-00-00.wav")
                                     << QStringLiteral("; the time its name gives is before 1970 and is not used");
    }
    void timeInTheNameThatIsNotUsedIsSaid()
    {
        QFETCH(QString, name);
        QFETCH(QString, said);
        open();
        QSignalSpy done(window.get(), &MainWindow::recordingDone);
        window->openRecording(writeRecording(name, lineA));
        QVERIFY(done.wait(60000));
        QVERIFY2(window->statusLine()->text().contains(said), qPrintable(window->statusLine()->text()));
        storePasted();
        const auto stored = archive();
        QCOMPARE(stored->size(), std::size_t{1});
        QVERIFY(stored->frames(-1e12, 1e12).empty());  // stored without a time of day
    }

    // With FORWARD, STATION, NORAD_ID and LOCATION in conf.ini, each exact frame heard from audio goes to the
    // telemetry server as a SiDS form with its time, once; pasted text does not.
    void forwardsFramesHeardFromAudio()
    {
        qualt1::test::FormServer server(201);
        open("STATION = DL1ABC\nNORAD_ID = 99999\nLOCATION = 50.1,10.5\nFORWARD = " +
             QByteArray::fromStdString(server.url()) + "\n");
        const QString file = writeRecording(QStringLiteral("pass_2024-05-04T23-17-10.wav"), lineA);
        QSignalSpy done(window.get(), &MainWindow::recordingDone);
        window->openRecording(file);
        QVERIFY(done.wait(60000));
        window->pasteBox()->appendPlainText(lineB);  // typed by hand: not forwarded
        QTRY_COMPARE_WITH_TIMEOUT(server.forms().size(), std::size_t{1}, 10000);
        window.reset();  // closing gives the frames waiting their last chance
        const std::vector<std::string> forms = server.forms();
        QCOMPARE(forms.size(), std::size_t{1});
        QVERIFY2(forms[0].find("noradID=99999&source=DL1ABC&timestamp=2024-05-04T23%3A17%3A1") != std::string::npos,
                 forms[0].c_str());
        QVERIFY2(forms[0].find("&frame=4134") != std::string::npos, forms[0].c_str());  // "A4": the Ch A frame
    }

    // FORWARD without the station's name, number or place forwards nothing and says what is missing.
    void forwardingWithoutItsSettingsSaysWhatIsMissing()
    {
        open("FORWARD = https://db.example.org/api/telemetry/\nSTATION = DL1ABC\n");
        QTRY_VERIFY2(window->statusLine()->text().startsWith(QStringLiteral("Forwarding: FORWARD needs STATION")),
                     qPrintable(window->statusLine()->text()));
    }

    // An archive that cannot be written is said in the status line and once in a message box; the frames are
    // shown all the same, and wait to be stored.
    void archiveThatCannotBeWritten()
    {
        const QString folder = home->filePath(QStringLiteral("a folder"));
        QVERIFY(QDir().mkpath(folder));
        open("ARCHIVE = " + folder.toUtf8() + "\n");
        QSignalSpy failed(&window->archive(), &qualt1::ArchiveLink::failed);
        window->pasteBox()->setPlainText(lineA);
        storePasted();
        QTRY_VERIFY(failed.count() >= 1);
        QCOMPARE(failed.last().at(1).toULongLong(), 1ull);
        QTRY_VERIFY2(window->statusLine()->text().contains(QStringLiteral("not a regular file")),
                     qPrintable(window->statusLine()->text()));
        QVERIFY(window->statusLine()->text().contains(QStringLiteral("1 frame wait")));
        QCOMPARE(window->panel().valueBox(5)->text().isEmpty(), false);  // still shown
        QTRY_VERIFY(window->findChild<QMessageBox*>() != nullptr);
        window->findChild<QMessageBox*>()->close();
        window->pasteBox()->setPlainText(lineA + QStringLiteral("\n") + lineB);
        failed.clear();
        storePasted();
        QTRY_VERIFY(failed.count() >= 1);
        QCOMPARE(failed.last().at(1).toULongLong(), 2ull);  // the first frame still waits, with the new one
        // The window has taken the second failure in (the status line says it), where a second box would open.
        QTRY_VERIFY2(window->statusLine()->text().contains(QStringLiteral("2 frames wait")),
                     qPrintable(window->statusLine()->text()));
        QVERIFY(window->findChild<QMessageBox*>() == nullptr);  // told once
    }

    // Frames that could not be stored go in by themselves once the archive can be written: the sink tries again
    // on its own, without new frames to push it.
    void waitingFramesGoInOnceTheArchiveWorks()
    {
        const QString location = home->filePath(QStringLiteral("later.sqlite"));
        QVERIFY(QDir().mkpath(location));  // a folder where the file should be, for now
        qualt1::ArchiveLink link(location, nullptr, std::chrono::milliseconds(300));
        QSignalSpy failed(&link, &qualt1::ArchiveLink::failed);
        QSignalSpy stored(&link, &qualt1::ArchiveLink::stored);
        QSignalSpy reported(&link, &qualt1::ArchiveLink::reported);
        link.store({frameWithBattery(10, day)});
        link.store({frameWithBattery(11, day + 60)});
        link.wait();
        QTRY_VERIFY(failed.count() >= 1);
        QCOMPARE(failed.last().at(1).toULongLong(), 2ull);
        QVERIFY(QDir(location).removeRecursively());
        QVERIFY(stored.wait(5000));
        QCOMPARE(stored.at(0).at(0).toULongLong(), 2ull);
        QCOMPARE(Archive(location.toStdString()).size(), std::size_t{2});
        QTRY_VERIFY(!reported.isEmpty() &&
                    reported.last().at(0).toString().startsWith(QStringLiteral("archive back: 2 frames stored late")));
    }

    // A window closed while its archive cannot be written closes within a few seconds; its frames stay on the
    // disk, and the next window stores them as soon as the archive can be written, without a frame to push it.
    void framesLeftAtCloseAreStoredByTheNextWindow()
    {
        const QString location = home->filePath(QStringLiteral("later.sqlite"));
        QVERIFY(QDir().mkpath(location));
        open("ARCHIVE = " + location.toUtf8() + "\n");
        window->pasteBox()->setPlainText(lineA + QStringLiteral("\n") + lineB);
        storePasted();
        QElapsedTimer closing;
        closing.start();
        window.reset();
        QVERIFY2(static_cast<double>(closing.elapsed()) < (qualt1::ArchiveLink::closingSeconds + 2) * 1000,
                 qPrintable(QString::number(closing.elapsed())));
        QVERIFY(QDir(location).removeRecursively());
        open("ARCHIVE = " + location.toUtf8() + "\n");
        QSignalSpy stored(&window->archive(), &qualt1::ArchiveLink::stored);
        QVERIFY(stored.wait(5000));
        QCOMPARE(stored.at(0).at(0).toULongLong(), 2ull);
        QCOMPARE(Archive(location.toStdString()).size(), std::size_t{2});
    }

    // Closing the window while a telemetry server holds a post without answering, and (on a server the test can
    // freeze) while the archive's server is frozen with a frame on its way: the window is gone within the 3 s the
    // frames waiting get, and those frames stay in the outboxes.
    void closingWithAHungServerAndAFrozenArchive_data()
    {
        QTest::addColumn<int>("backend");
        const std::vector<qualt1::test::ArchiveBackend> backends = qualt1::test::archiveBackends();
        for (std::size_t i = 0; i < backends.size(); ++i) QTest::newRow(backends[i].name) << static_cast<int>(i);
    }
    void closingWithAHungServerAndAFrozenArchive()
    {
        QFETCH(int, backend);
        const qualt1::test::ArchiveBackend kind = qualt1::test::archiveBackends()[static_cast<std::size_t>(backend)];
        const qualt1::test::ScratchArchive scratch(kind, "closing");
        qualt1::test::FormServer hung(201);
        hung.silent = true;
        open("ARCHIVE = " + QByteArray::fromStdString(scratch.location()) +
             "\nSTATION = DL1ABC\nNORAD_ID = 99999\nLOCATION = 50.1,10.5\nFORWARD = " +
             QByteArray::fromStdString(hung.url()) + "\n");
        const QString file = writeRecording(QStringLiteral("pass_2024-05-04T23-17-10.wav"), lineA);
        QSignalSpy done(window.get(), &MainWindow::recordingDone);
        window->openRecording(file);
        QVERIFY(done.wait(60000));
        QTRY_COMPARE_WITH_TIMEOUT(hung.requests().size(), std::size_t{1}, 10000);  // the post under way, unanswered
        const char* control = std::getenv("QUALT1_TEST_POSTGRESQL_SERVER");
        const bool frozen = kind.server != nullptr && control != nullptr;
        if (frozen) QVERIFY(std::system((std::string(control) + " freeze").c_str()) == 0);
        window->pasteBox()->setPlainText(lineB);  // stored as the window closes
        QElapsedTimer closing;
        closing.start();
        window.reset();
        const qint64 took = closing.elapsed();
        if (frozen) QVERIFY(std::system((std::string(control) + " thaw").c_str()) == 0);
        QVERIFY2(took < 4000, qPrintable(QStringLiteral("closing took %1 ms").arg(took)));
        // The forwarded frame waits in its outbox for the next run.
        int waiting = 0;
        QDirIterator outboxes(home->filePath(QStringLiteral("state/qualt1-decoder/outbox")),
                              {QStringLiteral("*.frames")}, QDir::Files, QDirIterator::Subdirectories);
        while (outboxes.hasNext()) {
            QFile box(outboxes.next());
            QVERIFY(box.open(QIODevice::ReadOnly));
            waiting += static_cast<int>(box.readAll().count('\n'));
        }
        QVERIFY2(waiting >= 1, qPrintable(QString::number(waiting)));
    }

    // The history window charts a channel over the whole archive, each column from its frames' lowest to highest;
    // the limits of conf.ini are drawn; another channel and a narrower range read the archive again.
    void chartsAChannelOverTime()
    {
        {
            QDir().mkpath(home->filePath(QStringLiteral("data/qualt1")));
            std::vector<ArchivedFrame> frames;
            for (int i = 0; i < 3 * 24 * 60; ++i) frames.push_back(frameWithBattery(20 + i % 40, day + 60.0 * i));
            QCOMPARE(archive()->store(frames), frames.size());
        }
        open("LIMIT_5 = 3.0 3.6\n");
        window->show();
        window->showHistoryWindow();
        HistoryWindow* history = window->historyWindow();
        settle(history);
        QVERIFY(history->isVisible());
        QCOMPARE(history->channel(), 5);
        QVERIFY(history->from() <= day && history->to() >= day + 3 * 86400 - 60);
        std::size_t frames = 0;
        double low = 1e9, high = -1e9;
        for (const qualt1::ChannelSpan& span : history->plot()->spans()) {
            frames += span.frames;
            low = std::min(low, span.low);
            high = std::max(high, span.high);
        }
        QCOMPARE(frames, std::size_t{3 * 24 * 60});
        QCOMPARE(low, battery(20));
        QCOMPARE(high, battery(59));
        QVERIFY(history->status()->text().startsWith(QStringLiteral("4320 frames of Ch A")));
        const QList<QPointF> limits = history->plot()->limitPoints();
        QCOMPARE(limits.size(), 4);
        QCOMPARE(limits[0].y(), 3.0);
        QCOMPARE(limits[2].y(), 3.6);
        QVERIFY(!history->plot()->axisX()->categoriesLabels().isEmpty());

        history->showRange(day + 3600, day + 3600 + 600);  // ten minutes: each frame its own point
        settle(history);
        QCOMPARE(history->plot()->spans().size(), std::size_t{11});
        for (const qualt1::ChannelSpan& span : history->plot()->spans()) QCOMPARE(span.low, span.high);
        QCOMPARE(history->fromEdit()->dateTime(), QDateTime::fromSecsSinceEpoch(day + 3600, Qt::UTC));

        history->showChannel(17);  // Ch B: no frames
        settle(history);
        QVERIFY(history->plot()->spans().empty());
        QVERIFY(history->status()->text().startsWith(QStringLiteral("0 frames of Ch B")));
        QVERIFY(history->plot()->limitPoints().isEmpty());
    }

    // An archive that cannot be read says why in the history window, which stays usable and exports nothing.
    void historyOfAnUnusableArchive()
    {
        const QString folder = home->filePath(QStringLiteral("a folder"));
        QVERIFY(QDir().mkpath(folder));
        open("ARCHIVE = " + folder.toUtf8() + "\n");
        window->showHistoryWindow();
        HistoryWindow* history = window->historyWindow();
        settle(history);
        QVERIFY2(history->status()->text().contains(QStringLiteral("not a regular file")),
                 qPrintable(history->status()->text()));
        history->showRange(day, day + 3600);
        settle(history);
        QVERIFY(history->plot()->spans().empty());
        QVERIFY(history->status()->text().contains(QStringLiteral("not a regular file")));
        QVERIFY(!history->exportCsv(home->filePath(QStringLiteral("range.csv"))));
        QVERIFY(!QFile::exists(home->filePath(QStringLiteral("range.csv"))));
    }

    // The wheel zooms about the pointer, dragging and the arrow keys pan, Home goes back to the whole archive.
    void zoomAndPan()
    {
        {
            QDir().mkpath(home->filePath(QStringLiteral("data/qualt1")));
            QCOMPARE(archive()->store({frameWithBattery(30, day), frameWithBattery(31, day + 86400)}), std::size_t{2});
        }
        open();
        window->showHistoryWindow();
        HistoryWindow* history = window->historyWindow();
        settle(history);
        qualt1::HistoryPlot* plot = history->plot();
        const double from = history->from(), to = history->to();
        const double x = plot->viewXOf(day + 43200);
        QVERIFY(x > 0 && x < plot->width());
        QWheelEvent wheel(QPointF(x, plot->height() / 2.0), plot->mapToGlobal(QPointF(x, plot->height() / 2.0)),
                          QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(plot->viewport(), &wheel);
        QVERIFY(history->to() - history->from() < (to - from) * 0.81);
        QVERIFY(std::abs(plot->utcAt(x) - (day + 43200)) < (to - from) / 200);  // the time under the pointer stays
        settle(history);
        const double zoomedFrom = history->from(), width = history->to() - history->from();
        plot->setFocus();
        QTest::keyClick(plot, Qt::Key_Right);
        settle(history);
        QVERIFY(std::abs(history->from() - (zoomedFrom + width * 0.1)) < 1);
        QTest::mousePress(plot->viewport(), Qt::LeftButton, {}, QPoint(300, 100));
        QTest::mouseMove(plot->viewport(), QPoint(200, 100));
        QTest::mouseRelease(plot->viewport(), Qt::LeftButton, {}, QPoint(200, 100));
        settle(history);
        QVERIFY(history->from() > zoomedFrom + width * 0.1);  // dragged left: later times
        QTest::keyClick(plot, Qt::Key_Home);
        settle(history);
        QCOMPARE(history->from(), from);
        QCOMPARE(history->to(), to);
    }

    // The range goes out as the batch decoder's CSV with UTC times, which reads back as the same frames.
    void exportsTheRange()
    {
        {
            QDir().mkpath(home->filePath(QStringLiteral("data/qualt1")));
            std::vector<ArchivedFrame> frames;
            for (int i = 0; i < 10; ++i) frames.push_back(frameWithBattery(10 + i, day + 60.0 * i));
            QCOMPARE(archive()->store(frames), frames.size());
        }
        open();
        window->showHistoryWindow();
        HistoryWindow* history = window->historyWindow();
        history->showRange(day + 120, day + 300);
        settle(history);
        const QString file = home->filePath(QStringLiteral("range.csv"));
        QVERIFY(history->exportCsv(file));
        QFile csv(file);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = csv.readAll().split('\n');
        QCOMPARE(lines.size(), 1 + 4 + 1);  // the header, four frames, the end of the last line
        QCOMPARE(lines[0], QByteArray("kind,frame,line,mode,ch1,ch2,ch3,ch4,ch5,ch6,ch7,ch8,ch9,ch10,ch11,ch12,"
                                      "unrecognised,time"));
        for (int i = 0; i < 4; ++i) {
            const std::optional<ArchivedFrame> row = qualt1::archivedFrameFromCsv(lines[1 + i].toStdString());
            QVERIFY2(row.has_value(), lines[1 + i].constData());
            const ArchivedFrame original = frameWithBattery(12 + i, day + 60.0 * (2 + i));
            QCOMPARE(*row->utc, *original.utc);
            QVERIFY(row->pairs == original.pairs);
            QCOMPARE(row->received, original.received);
        }
        QVERIFY(!history->exportCsv(home->filePath(QStringLiteral("no such folder/range.csv"))));
    }

    // The chart says why it draws nothing: an empty archive (whose range ends now, not in the future), frames
    // that have no time of day, none in the range shown; and that it is reading meanwhile.
    void saysWhyNothingIsDrawn()
    {
        open();
        window->showHistoryWindow();
        HistoryWindow* history = window->historyWindow();
        QVERIFY(history->loading());
        QCOMPARE(history->plot()->message(), QStringLiteral("Reading the archive…"));
        settle(history);
        QVERIFY2(history->plot()->message().startsWith(QStringLiteral("The archive holds no frame yet")),
                 qPrintable(history->plot()->message()));
        QVERIFY(history->to() <= static_cast<double>(QDateTime::currentSecsSinceEpoch()) + 1);
        window->pasteBox()->setPlainText(lineA);
        storePasted();
        history->showWhole();
        settle(history);
        QVERIFY2(history->plot()->message().startsWith(QStringLiteral("None of the archive's 1 frame has a time")),
                 qPrintable(history->plot()->message()));
        window->archiveHeard(heardLine(lineA, 700, 10), day + 60, QStringLiteral("UDP 7355"));
        window->archive().wait();
        history->showRange(day + 86400, day + 2 * 86400);
        settle(history);
        QVERIFY2(history->plot()->message().startsWith(QStringLiteral("No Ch A frame in this range")),
                 qPrintable(history->plot()->message()));
        history->showWhole();
        settle(history);
        QCOMPARE(history->plot()->message(), QString());
        QCOMPARE(history->plot()->spans().size(), std::size_t{1});
    }

    void archiveOnEachBackend_data()
    {
        QTest::addColumn<int>("backend");
        const std::vector<qualt1::test::ArchiveBackend> backends = qualt1::test::archiveBackends();
        for (std::size_t i = 0; i < backends.size(); ++i) QTest::newRow(backends[i].name) << static_cast<int>(i);
    }
    // The archive conf.ini names, an SQLite file or a postgresql:// address (the password in PGPASSWORD): pasted
    // and heard frames go in, the history window charts them and exports them.
    void archiveOnEachBackend()
    {
        QFETCH(int, backend);
        const qualt1::test::ScratchArchive scratch(qualt1::test::archiveBackends()[static_cast<std::size_t>(backend)],
                                                   "window");
        open("ARCHIVE = " + QByteArray::fromStdString(scratch.location()) + "\nSTATION = DL1ABC\n");
        window->archiveHeard(heardLine(lineB, 700, 10), day + 60, QStringLiteral("UDP 7355"));
        window->appendReceived(lineB);
        window->pasteBox()->setPlainText(lineA + QStringLiteral("\n") + window->pasteBox()->toPlainText());
        storePasted();
        QVERIFY2(window->statusLine()->text().isEmpty(), qPrintable(window->statusLine()->text()));
        QCOMPARE(Archive(scratch.location()).size(), std::size_t{2});  // lineA pasted, lineB heard with its time
        window->showHistoryWindow();
        HistoryWindow* history = window->historyWindow();
        history->showChannel(17);
        history->showWhole();
        settle(history);
        QCOMPARE(history->plot()->spans().size(), std::size_t{1});
        QCOMPARE(history->plot()->spans()[0].firstUtc, day + 60);
        const QString file = home->filePath(QStringLiteral("range.csv"));
        QVERIFY(history->exportCsv(file));
        QFile csv(file);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QCOMPARE(csv.readAll().count('\n'), 2);  // the header and the heard frame: the pasted one has no time

        // A server that stops answering (its processes frozen) fails the export after its time-out, with a
        // message, instead of holding the window for ever.
        const char* control = std::getenv("QUALT1_TEST_POSTGRESQL_SERVER");
        if (!qualt1::test::archiveBackends()[static_cast<std::size_t>(backend)].server || control == nullptr) return;
        const auto server = [control](const char* what) {
            return std::system((std::string(control) + " " + what).c_str()) == 0;
        };
        QVERIFY(server("freeze"));
        const bool exported = history->exportCsv(home->filePath(QStringLiteral("frozen.csv")));
        QVERIFY(server("thaw"));
        QVERIFY(!exported);
        QTRY_VERIFY(window->findChild<QMessageBox*>() != nullptr || history->findChild<QMessageBox*>() != nullptr);
    }
};

QTEST_MAIN(HistoryWindowTest)
#include "history_window_test.moc"
