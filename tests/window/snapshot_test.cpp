/*
 * Drives a real MainWindow through its snapshot button and checks what reaches the disk, the
 * status line, the message box and the external converter. A typical test writes a settings file,
 * puts a shell script named nconvert first on PATH, opens the window, clicks the button and waits
 * for conversionFinished. The script's log then shows which arguments the converter was given.
 * Settings and environment have to be in place before the window opens and the click comes, and
 * cleanup puts them back after each test or data row. Further tests cover the settings file, the
 * limits and the about box.
 */
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <memory>

#include "main_window.h"

using qualt1::MainWindow;

namespace {

// Gives the date part that snapshot names carry: 28 April 2016 becomes "28042016".
QString today()
{
    return QDate::currentDate().toString(QStringLiteral("ddMMyyyy"));
}
// Sample input for the paste box. The limits test counts on its values: channel 1 lies above 10,
// channel 2 lies within 0 to 5, and channel 5 lies outside 0.5 to 0.8.
const QString workedExample = QStringLiteral("HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX");

// A stand-in converter that records its arguments, one per line, and exits with NCONVERT_EXIT.
void writeStandIn(const QString& folder)
{
    QFile script(QDir(folder).filePath(QStringLiteral("nconvert")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // printf repeats its format for each argument, so an argument containing blanks still takes
    // one line in the log, while one split by a shell would show up as several. The redirection
    // empties an earlier log, and the exit status is 0 when NCONVERT_EXIT is unset or empty.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$NCONVERT_LOG\"\nexit \"${NCONVERT_EXIT:-0}\"\n");
    script.close();
    // A newly written file has no execute permission, and without it the script could not be
    // started as a program.
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot with a matching
// _data function once for each row. The private functions above the slots are helpers and are not
// run as tests.
class SnapshotTest : public QObject {
    Q_OBJECT

private:
    // Shared by all tests and removed with the test object, so files from earlier tests are still
    // there. Tests that check a whole folder listing therefore make a subfolder of their own.
    QTemporaryDir scratch;
    QString configFile;
    QByteArray originalPath;
    QString originalFolder;
    // Null between tests: openWindow fills it and cleanup empties it. The widgets a test gets from
    // the window are gone after that.
    std::unique_ptr<MainWindow> window;

    // A stand-in converter first on PATH, which writes its arguments to log and exits with the given status.
    void useStandInConverter(const QString& log, const QByteArray& exitStatus)
    {
        const QString bin = scratch.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        writeStandIn(bin);
        qputenv("NCONVERT_LOG", log.toLocal8Bit());
        qputenv("NCONVERT_EXIT", exitStatus);
        // Built from the PATH saved at the start, not from the current one, so repeated calls do
        // not pile up entries. Being first, the script wins over an nconvert installed on the
        // machine.
        qputenv("PATH", bin.toLocal8Bit() + ":" + originalPath);
    }

    void writeConf(const QByteArray& text)
    {
        // The settings folder may not exist yet in Qt's test location, and opening a file for
        // writing does not create its parent folders.
        QDir().mkpath(QFileInfo(configFile).path());
        QFile conf(configFile);
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(text);
    }
    // Call this after writeConf and after any change to PATH or the current folder, so that the
    // window starts under the conditions of the test. It waits until the window is exposed,
    // because the tests click on it and read its geometry.
    void openWindow()
    {
        window = std::make_unique<MainWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    // Searches the window's children at the time of the call and gives null while there is no box.
    // The tests therefore poll it with QTRY_VERIFY after a click that should report an error.
    QMessageBox* messageBox() const { return window->findChild<QMessageBox*>(); }
    // The stand-in converter first on PATH, recording its arguments in the returned file.
    QString useStandIn()
    {
        const QString bin = scratch.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        writeStandIn(bin);
        const QString log = scratch.filePath(QStringLiteral("arguments.txt"));
        // An old log would let a test pass on the arguments of an earlier run if the converter did
        // not start this time.
        QFile::remove(log);
        qputenv("NCONVERT_LOG", log.toLocal8Bit());
        qputenv("NCONVERT_EXIT", "0");
        qputenv("PATH", bin.toLocal8Bit() + ":" + originalPath);
        return log;
    }

private slots:
    void initTestCase()
    {
        // This has to come before writableLocation is asked for a path. It moves the settings path
        // to a test location, so that the tests do not overwrite or delete the user's own
        // conf.ini.
        QStandardPaths::setTestModeEnabled(true);
        configFile = QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
                         .filePath(QStringLiteral("conf.ini"));
        originalPath = qgetenv("PATH");
        originalFolder = QDir::currentPath();
        // A failure here in initTestCase makes Qt Test skip all the test functions, which could
        // not work without the scratch folder.
        QVERIFY(scratch.isValid());
    }
    // Runs after each test function and each data row, also after a failed one, so a test may
    // return early without undoing its changes.
    void cleanup()
    {
        window.reset();
        // The path may hold a file, a FIFO or an empty folder, depending on the test. remove
        // handles the first two and rmdir the last; the call that does not fit fails without
        // effect.
        QFile::remove(configFile);
        QDir().rmdir(configFile);
        qputenv("PATH", originalPath);
        // converterNeverGetsAnOption moves into a folder under scratch, and later tests should not
        // start from there.
        QDir::setCurrent(originalFolder);
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("imagePath");
        QTest::addColumn<QString>("bmp");
        QTest::addColumn<QString>("png");
        QTest::newRow("folder") << "/home/ham/"
                                << "/home/ham/qualt1_28042016.bmp"
                                << "/home/ham/qualt1_28042016.png";
        // Guards against replacing each "bmp" in the path: only the extension at the end may
        // change, so "bmpshots" has to stay the same in the png name.
        QTest::newRow("bmp in the folder name stays") << "/data/bmpshots/"
                                                      << "/data/bmpshots/qualt1_28042016.bmp"
                                                      << "/data/bmpshots/qualt1_28042016.png";
        // The image path is put in front of the name as it is, with no separator added:
        // "/tmp/shot" and "qualt1_28042016.bmp" give "/tmp/shotqualt1_28042016.bmp".
        QTest::newRow("prefix without separator") << "/tmp/shot"
                                                  << "/tmp/shotqualt1_28042016.bmp"
                                                  << "/tmp/shotqualt1_28042016.png";
    }

    void fileNames()
    {
        QFETCH(QString, imagePath);
        QFETCH(QString, bmp);
        QFETCH(QString, png);
        QCOMPARE(qualt1::snapshotFileName(imagePath, QDate(2016, 4, 28)), bmp);
        QCOMPARE(qualt1::convertedFileName(bmp), png);
    }

    void buttonFollowsTheSettings_data()
    {
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<bool>("visible");
        // An empty array means that no settings file is written at all, which leaves the button
        // visible. That differs from the last row, where the key is present with an empty value
        // and hides the button.
        QTest::newRow("no file") << QByteArray() << true;
        // This row also covers a key in lower case, blanks around the equals sign and a CRLF line
        // end.
        QTest::newRow("yes") << QByteArray("screenshot = Yes\r\n") << true;
        QTest::newRow("no") << QByteArray("SCREENSHOT=NO\n") << false;
        QTest::newRow("empty value") << QByteArray("SCREENSHOT=\n") << false;
    }

    void buttonFollowsTheSettings()
    {
        QFETCH(QByteArray, conf);
        QFETCH(bool, visible);
        if (!conf.isEmpty()) writeConf(conf);
        openWindow();
        QCOMPARE(window->snapshotButton()->isVisible(), visible);
    }

    void unreadableConfFileIsNamedAndSkipped_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QByteArray>("why");
        QTest::newRow("folder") << true << QByteArray("it is a folder");
        QTest::newRow("FIFO") << false << QByteArray("it is a FIFO, not a regular file");
    }

    void unreadableConfFileIsNamedAndSkipped()
    {
        QFETCH(bool, folder);
        QFETCH(QByteArray, why);
        QFile::remove(configFile);  // left by a run that crashed
        QDir().rmdir(configFile);
        if (folder) {
            QVERIFY(QDir().mkpath(configFile));
        } else {
            QDir().mkpath(QFileInfo(configFile).path());
            // mkfifo fails when the name exists, hence the removal above. A plain open of a FIFO
            // for reading waits for a writer, and there is none here, so a window that tried it
            // would hang instead of starting.
            QCOMPARE(::mkfifo(QFile::encodeName(configFile).constData(), 0600), 0);
        }
        // What the window writes on stderr while it starts.
        QTemporaryFile captured;
        QVERIFY(captured.open());
        // Pushes out text buffered earlier, which would otherwise end up in the captured file and
        // break the exact comparison below.
        std::fflush(stderr);
        // Keeps a second descriptor for the real stderr, so that it can be put back once
        // descriptor 2 has been pointed at the temporary file.
        const int savedStderr = ::dup(2);
        ::dup2(captured.handle(), 2);
        openWindow();
        // Flush before descriptor 2 is switched back, or text still in the buffer would go to the
        // real stderr and be missing from the capture.
        std::fflush(stderr);
        ::dup2(savedStderr, 2);
        ::close(savedStderr);

        QVERIFY(window->snapshotButton()->isVisible());  // the settings as if there were no file
        QVERIFY(window->imagePath().endsWith(QDir::separator()));
        // The duplicated descriptor shares its file offset with captured, so after the window's
        // output the offset stands at the end and reading has to be moved back to the start.
        QVERIFY(captured.seek(0));
        const QByteArray expected =
            "qualt1: settings file '" + QFile::encodeName(configFile) + "' skipped: " + why + "\n";
        // The whole output is compared, so a second message on stderr during the start fails the
        // test as well.
        QCOMPARE(captured.readAll(), expected);
    }

    void defaultImagePathIsTheProgramFolder()
    {
        openWindow();
        const QString folder = QCoreApplication::applicationDirPath();
        // The program folder is expected as the default only if it can be written to. Otherwise
        // just the closing separator is checked, which makes the path a folder and not a name
        // prefix.
        if (QFileInfo(folder).isWritable()) QCOMPARE(window->imagePath(), folder + QDir::separator());
        QVERIFY(window->imagePath().endsWith(QDir::separator()));
    }

    void bufferCoversTheClientArea()
    {
        openWindow();
        QCOMPARE(window->snapshotPicture()->geometry(), QRect(0, 0, 662, 636));
        QCOMPARE(window->snapshotPicture()->image().size(), QSize(662, 636));
        // The picture widget serves as a buffer of the full client size, 662 by 636, and stays
        // hidden.
        QVERIFY(!window->snapshotPicture()->isVisible());
    }

    void snapshotSavesTheWindowAndStartsTheConverterSafely()
    {
        // Blanks, quotes and shell characters in the folder must reach the converter as one argument.
        const QString folder = scratch.filePath(QStringLiteral("My Shots $(touch pwned); 'x' & y"));
        QVERIFY(QDir().mkpath(folder));
        const QString log = scratch.filePath(QStringLiteral("arguments.txt"));
        useStandInConverter(log, "0");
        // The slash at the end matters: without it the last part of the path would become a prefix
        // of the file name instead of the folder.
        writeConf("IMAGE_PATH = " + folder.toUtf8() + "/\n");
        openWindow();
        window->pasteBox()->setPlainText(workedExample);

        // The spy has to exist before the click, since it records only signals sent after it was
        // made.
        QSignalSpy finished(window.get(), &MainWindow::conversionFinished);
        QTest::mouseClick(window->snapshotButton(), Qt::LeftButton);
        const QString bmp = folder + QStringLiteral("/qualt1_") +
                            QDate::currentDate().toString(QStringLiteral("ddMMyyyy")) + QStringLiteral(".bmp");
        QVERIFY(window->snapshotButton()->isVisible());
        // Checked before the wait below, because the end of the conversion replaces this text with
        // the one about the png.
        QCOMPARE(window->statusLine()->text(), bmp + QStringLiteral(" saved"));

        const QImage saved(bmp, "BMP");
        QCOMPARE(saved.size(), QSize(662, 636));
        QCOMPARE(saved.pixelColor(352 + 24, 120 + 9), QColor(255, 255, 192));   // channel 5's box, highlighted
        // Compares the point (24, 616), where the button stands in the window, with the plain
        // background at (4, 630). Equal colours mean that the button was hidden while the picture
        // was taken.
        QCOMPARE(saved.pixelColor(8 + 16, 608 + 8), saved.pixelColor(4, 630));  // no button in the picture

        // wait runs the event loop and returns true only for a signal that arrives during the
        // call. A signal sent within the click itself would be in the spy, but this line would
        // still time out.
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        // chopped(4) takes off ".bmp", so the expected text has the same path with ".png".
        QCOMPARE(window->statusLine()->text(), bmp.chopped(4) + QStringLiteral(".png converted and saved"));
        QFile arguments(log);
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        QStringList expected = {"-out",  "png", "-transpcolor", "240", "240", "240", "-colors", "256", "-quiet",
                                "-crop", "1",   "95",           "659", "510", "-D",  bmp};
        // The log ends with a newline, which would give an empty last entry if empty parts were
        // kept. The path must arrive as the single sixteenth argument, in spite of its blanks and
        // quotes.
        QCOMPARE(QString::fromUtf8(arguments.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
        // A shell that expanded the folder name would run the touch command in it and leave a file
        // "pwned" in its working folder. The current folder and the snapshot folder are both
        // checked.
        QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
        QVERIFY(!QFile::exists(QDir(folder).filePath(QStringLiteral("pwned"))));
    }

    // Hiding "S" must not hand the focus to the status line for the grab: its caret would be in every picture.
    void snapshotHasNoCaretAndGivesTheFocusBack()
    {
        useStandInConverter(scratch.filePath(QStringLiteral("arguments.txt")), "0");
        writeConf("IMAGE_PATH=" + scratch.path().toUtf8() + "/\n");
        openWindow();
        window->show();
        // Qt reports a focus widget only while one of its windows is active, so being exposed is
        // not enough for the focus checks below.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->pasteBox()->setFocus();
        QCOMPARE(QApplication::focusWidget(), window->pasteBox());

        // A click takes the snapshot and leaves the focus where it was, so that typing goes on in the box (and
        // Space does not take another snapshot).
        QSignalSpy finished(window.get(), &MainWindow::conversionFinished);
        QTest::mouseClick(window->snapshotButton(), Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), window->pasteBox());
        const QString bmp =
            scratch.filePath(QStringLiteral("qualt1_") + QDate::currentDate().toString(QStringLiteral("ddMMyyyy")) +
                             QStringLiteral(".bmp"));
        const QImage saved(bmp, "BMP");
        QCOMPARE(saved.size(), QSize(662, 636));
        // The empty status line where its caret would stand: all of its background colour.
        const QColor background = saved.pixelColor(470, 616);
        // Covers 6 by 16 pixels, 96 in all. A caret drawn there would change at least some of them
        // from the background colour taken further right at (470, 616).
        for (int y = 609; y <= 624; ++y)
            for (int x = 48; x <= 53; ++x) QCOMPARE(saved.pixelColor(x, y), background);
        QVERIFY(finished.wait(10000));
    }

    void failedConversionIsReported()
    {
        // Any exit status other than 0 would do for a failure; 3 reaches the script through
        // NCONVERT_EXIT and must come out as false in the signal.
        useStandInConverter(scratch.filePath(QStringLiteral("ignored.txt")), "3");
        writeConf("IMAGE_PATH=" + scratch.path().toUtf8() + "/\n");
        openWindow();
        QSignalSpy finished(window.get(), &MainWindow::conversionFinished);
        QTest::mouseClick(window->snapshotButton(), Qt::LeftButton);
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(window->statusLine()->text().startsWith(QStringLiteral("conversion of ")));
        QVERIFY(window->statusLine()->text().endsWith(QStringLiteral(" failed")));
        QVERIFY(window->snapshotButton()->isVisible());
    }

    void missingConverterShowsTheMessageAndKeepsTheBmp()
    {
        const QString empty = scratch.filePath(QStringLiteral("empty-bin"));
        QVERIFY(QDir().mkpath(empty));
        // PATH is replaced, not extended, so that an nconvert installed on the machine is not
        // found either.
        qputenv("PATH", empty.toLocal8Bit());
        writeConf("IMAGE_PATH=" + scratch.path().toUtf8() + "/\n");
        openWindow();
        QSignalSpy finished(window.get(), &MainWindow::conversionFinished);
        QTest::mouseClick(window->snapshotButton(), Qt::LeftButton);
        QTRY_VERIFY(messageBox() != nullptr);
        QCOMPARE(messageBox()->windowTitle(), QStringLiteral("Error"));
        QVERIFY2(messageBox()->text().startsWith(QStringLiteral("nconvert not found\n")),
                 qPrintable(messageBox()->text()));
        QVERIFY(messageBox()->text().contains(QStringLiteral("PATH")));
        QVERIFY(!messageBox()->text().contains(QStringLiteral(".exe")));
        QCOMPARE(messageBox()->icon(), QMessageBox::Information);
        QVERIFY(window->snapshotButton()->isVisible());
        const QString bmp =
            scratch.filePath(QStringLiteral("qualt1_") + QDate::currentDate().toString(QStringLiteral("ddMMyyyy")) +
                             QStringLiteral(".bmp"));
        // The bmp is written before the converter is looked for, so a missing converter costs only
        // the png, and the status line still says that the bmp was saved.
        QVERIFY(QFile::exists(bmp));
        QCOMPARE(window->statusLine()->text(), bmp + QStringLiteral(" saved"));
        messageBox()->close();
    }

    void plantedLinkIsReplacedNotFollowed_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("link to a file") << true;
        QTest::newRow("link to no file yet") << false;
    }

    void plantedLinkIsReplacedNotFollowed()
    {
        QFETCH(bool, targetExists);
        // The flag becomes 1 or 0 in the name, giving "shared-1" and "shared-0", so the two rows
        // do not meet each other's files.
        const QString folder = scratch.filePath(QStringLiteral("shared-%1").arg(targetExists));
        QVERIFY(QDir().mkpath(folder));
        const QString target = scratch.filePath(QStringLiteral("victim-%1").arg(targetExists));
        if (targetExists) {
            QFile victim(target);
            QVERIFY(victim.open(QIODevice::WriteOnly));
            victim.write("keep me");
        }
        const QString bmp = folder + QStringLiteral("/qualt1_") + today() + QStringLiteral(".bmp");
        // Makes a symbolic link with the snapshot's name that points to target. In the second row
        // the link dangles, and a plain write through it would create the target.
        QVERIFY(QFile::link(target, bmp));
        useStandIn();
        writeConf("IMAGE_PATH=" + folder.toUtf8() + "/\n");
        openWindow();
        QSignalSpy finished(window.get(), &MainWindow::conversionFinished);
        QTest::mouseClick(window->snapshotButton(), Qt::LeftButton);
        QCOMPARE(window->statusLine()->text(), bmp + QStringLiteral(" saved"));
        QVERIFY(finished.wait(10000));

        QFile victim(target);
        // Catches both ways of following the link: the existing file must still be there, and the
        // absent one must not have come into being.
        QCOMPARE(victim.exists(), targetExists);
        if (targetExists) {
            QVERIFY(victim.open(QIODevice::ReadOnly));
            QCOMPARE(victim.readAll(), QByteArray("keep me"));
        }
        QVERIFY(!QFileInfo(bmp).isSymLink());
        QVERIFY(QFileInfo(bmp).isFile());
        QCOMPARE(QImage(bmp, "BMP").size(), QSize(662, 636));
        // Nothing else is left in the folder: no temporary file.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(bmp).fileName()});
    }

    void converterNeverGetsAnOption_data()
    {
        QTest::addColumn<QByteArray>("imagePath");
        QTest::addColumn<QString>("bmp");  // in the current folder
        // Relative image paths that begin with a dash give file names that a program could read as
        // options, such as "-Dqualt1_28042016.bmp" for that date.
        QTest::newRow("-D") << QByteArray("-D") << QStringLiteral("-Dqualt1_") + today() + QStringLiteral(".bmp");
        QTest::newRow("-x/") << QByteArray("-x/") << QStringLiteral("-x/qualt1_") + today() + QStringLiteral(".bmp");
        QTest::newRow("--") << QByteArray("--") << QStringLiteral("--qualt1_") + today() + QStringLiteral(".bmp");
    }

    void converterNeverGetsAnOption()
    {
        QFETCH(QByteArray, imagePath);
        QFETCH(QString, bmp);
        const QString current = scratch.filePath(QStringLiteral("current ") + QString::fromUtf8(imagePath));
        // Creates the current folder and inside it "-x", which the row "-x/" needs as its snapshot
        // folder. The other rows leave it empty.
        QVERIFY(QDir().mkpath(current + QStringLiteral("/-x")));
        QVERIFY(QDir::setCurrent(current));
        const QString log = useStandIn();
        writeConf("IMAGE_PATH=" + imagePath + "\n");
        openWindow();
        QSignalSpy finished(window.get(), &MainWindow::conversionFinished);
        QTest::mouseClick(window->snapshotButton(), Qt::LeftButton);
        // The status line shows the name as the settings give it, dash included. Only the form
        // handed to the converter may differ.
        QCOMPARE(window->statusLine()->text(), bmp + QStringLiteral(" saved"));
        QVERIFY(finished.wait(10000));
        QCOMPARE(window->statusLine()->text(), bmp.chopped(4) + QStringLiteral(".png converted and saved"));

        QFile arguments(log);
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        const QStringList got = QString::fromUtf8(arguments.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList options = {"-out",  "png", "-transpcolor", "240", "240", "240", "-colors", "256", "-quiet",
                                     "-crop", "1",   "95",           "659", "510", "-D"};
        // Compares the 15 fixed options first and the file apart from them, because the test
        // leaves open how the path is written as long as it does not start with a dash.
        QCOMPARE(got.size(), options.size() + 1);
        QCOMPARE(got.first(options.size()), options);
        const QString file = got.last();
        QVERIFY2(!file.startsWith(QLatin1Char('-')), qPrintable(file));
        const QFileInfo written(QDir(current).filePath(bmp));
        QVERIFY(written.isFile());
        // Canonical paths make different spellings comparable, such as an absolute path or one
        // starting with "./". A relative one resolves correctly because the current folder is
        // still the one set above.
        QCOMPARE(QFileInfo(file).canonicalFilePath(), written.canonicalFilePath());
        QCOMPARE(QImage(file, "BMP").size(), QSize(662, 636));
    }

    void failedWriteLeavesTheNameAsItWas_data()
    {
        QTest::addColumn<QByteArray>("earlier");  // what had the name before; empty: nothing
        QTest::newRow("earlier snapshot") << QByteArray("an earlier snapshot");
        QTest::newRow("no earlier snapshot") << QByteArray();
    }

    void failedWriteLeavesTheNameAsItWas()
    {
        QFETCH(QByteArray, earlier);
        // The size keeps the rows apart: the 19 characters of "an earlier snapshot" give
        // "full-19", and the empty row gives "full-0".
        const QString folder = scratch.filePath(QStringLiteral("full-%1").arg(earlier.size()));
        QVERIFY(QDir().mkpath(folder));
        const QString bmp = folder + QStringLiteral("/qualt1_") + today() + QStringLiteral(".bmp");
        if (!earlier.isEmpty()) {
            QFile old(bmp);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(earlier);
        }
        writeConf("IMAGE_PATH=" + folder.toUtf8() + "/\n");
        openWindow();
        window->statusLine()->setText(QStringLiteral("before"));

        // The write fails part way, as on a full disk: files of this process may not grow past 64 KB.
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit), 0);
        // Only the soft limit is lowered. The hard limit stays, since a process without privileges
        // may raise its soft limit again only up to the hard one.
        const rlimit small{64 * 1024, limit.rlim_max};
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error the window can report, so this has to precede setrlimit. The
        // picture has 662 * 636 = 421032 pixels, so even one byte for each would pass the 65536
        // bytes allowed.
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QTest::mouseClick(window->snapshotButton(), Qt::LeftButton);
        // The limit goes back before the signal handler, so there is no moment with a small limit
        // and the fatal default action. Both are restored before the checks, which may return
        // early.
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, previous);

        QTRY_VERIFY(messageBox() != nullptr);
        QVERIFY2(messageBox()->text().startsWith(QStringLiteral("The snapshot could not be saved as %1: ").arg(bmp)),
                 qPrintable(messageBox()->text()));
        QCOMPARE(window->statusLine()->text(), QStringLiteral("before"));
        QVERIFY(window->snapshotButton()->isVisible());
        messageBox()->close();
        // A file that had the name before must be the only entry afterwards; with none before, the
        // folder must be empty. Hidden entries are listed too, so a temporary file left behind
        // would show.
        const QStringList expected = earlier.isEmpty() ? QStringList() : QStringList{QFileInfo(bmp).fileName()};
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 expected);
        if (!earlier.isEmpty()) {
            QFile old(bmp);
            QVERIFY(old.open(QIODevice::ReadOnly));
            QCOMPARE(old.readAll(), earlier);
        }
    }

    void missingFolderIsReportedAndNothingElseChanges()
    {
        writeConf("IMAGE_PATH=/nonexistent-folder-qualt1/shots/\n");
        openWindow();
        // A marker text, so that the check below notices any change to the status line, including
        // clearing it.
        window->statusLine()->setText(QStringLiteral("before"));
        QTest::mouseClick(window->snapshotButton(), Qt::LeftButton);
        QTRY_VERIFY(messageBox() != nullptr);
        QVERIFY(messageBox()->text().contains(QStringLiteral("/nonexistent-folder-qualt1/shots/qualt1_")));
        QVERIFY(messageBox()->text().contains(QStringLiteral("No such file or directory")));
        QCOMPARE(window->statusLine()->text(), QStringLiteral("before"));
        QVERIFY(window->snapshotButton()->isVisible());
        messageBox()->close();
    }

    void limitsMarkValuesAndChart()
    {
        // The line for channel 7 has words in place of numbers. It must be skipped without
        // spoiling the others, and leaves channel 7 without limits.
        writeConf("LIMIT_5 = 0.5 0.8\nLIMIT_1 = 0 10\nLIMIT_2 = 0 5\nLIMIT_7 = low high\n");
        openWindow();
        window->pasteBox()->setPlainText(workedExample);
        // Reads the palette afresh at each call, so the same lambda shows the colours before and
        // after another channel is selected.
        const auto colour = [&](int i) { return window->panel().valueBox(i)->palette().color(QPalette::Base); };
        QCOMPARE(colour(1), qualt1::ValuePanel::outOfLimitsColour);  // 19.84 above 10
        QCOMPARE(window->panel().valueBox(1)->toolTip(), QStringLiteral("outside the limits 0 to 10"));
        QCOMPARE(colour(2), QColor(Qt::white));  // 0.94 within 0 to 5
        QCOMPARE(window->panel().valueBox(2)->toolTip(), QString());
        QCOMPARE(colour(7), QColor(Qt::white));                   // the bad line was skipped
        QCOMPARE(colour(5), qualt1::ValuePanel::selectedColour);  // selected: stays pale yellow
        QCOMPARE(window->panel().valueBox(5)->toolTip(), QStringLiteral("outside the limits 0.5 to 0.8"));
        QList<QPointF> lines = window->chart().limitPoints();
        // Two points for each limit line: 0 and 1 belong to the lower limit, 0.5, and 2 and 3 to
        // the upper one, 0.8. The chart shows the limits of the selected channel, here 5.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0].y(), 0.5);
        QCOMPARE(lines[2].y(), 0.8);

        window->panel().channelOption(7)->setChecked(true);
        // With channel 7 selected, channel 5 no longer has the selection colour, which had hidden
        // its mark for being outside the limits. The chart has no limit lines now, as channel 7
        // has no limits.
        QCOMPARE(colour(5), qualt1::ValuePanel::outOfLimitsColour);
        QVERIFY(window->chart().limitPoints().isEmpty());
        window->panel().channelOption(1)->setChecked(true);
        QCOMPARE(window->chart().limitPoints()[2].y(), 10.0);
    }

    void aboutBoxIsOneWindowWithItsTexts()
    {
        openWindow();
        window->showInfo();
        qualt1::AboutBox* about = window->aboutBox();
        QVERIFY(about != nullptr);
        QVERIFY(about->isVisible());
        QVERIFY(!about->isModal());
        window->showInfo();
        QCOMPARE(window->aboutBox(), about);
        int open = 0;
        // Counts the visible boxes among all top-level windows, which would also find a second box
        // that aboutBox() does not return.
        for (QWidget* top : QApplication::topLevelWidgets())
            open += qobject_cast<qualt1::AboutBox*>(top) != nullptr && top->isVisible() ? 1 : 0;
        QCOMPARE(open, 1);

        QCOMPARE(about->windowTitle(), QStringLiteral("Info"));
        QCOMPARE(about->size(), QSize(611, 331));
        // Equal minimum and maximum sizes keep the user from resizing the box.
        QCOMPARE(about->minimumSize(), about->maximumSize());
        QCOMPARE(about->label1()->text(), QStringLiteral("QUALT-1 CW Telemetry Decoder"));
        QCOMPARE(about->unitLabel()->text(), QStringLiteral("Version 0.1    (8 March 2016)"));
        QVERIFY(about->label11()->text().contains(QStringLiteral("without warranty")));
        QCOMPARE(about->label11()->palette().color(QPalette::WindowText), QColor(128, 128, 128));
        QCOMPARE(about->palette().color(QPalette::Window), QColor(Qt::white));
        QCOMPARE(about->image1()->geometry(), QRect(312, 0, 296, 232));
        QVERIFY(!about->image1()->pixmap().isNull());
        QVERIFY(!about->windowIcon().isNull());

        // It says where its manual is, and closes with Escape (it has no button, and without a window manager
        // no close button either).
        bool manual = false;
        // Looks through all labels for an absolute path ending in "/README.md", so the test does
        // not depend on which label holds it or on where the program is installed.
        for (const QLabel* label : about->findChildren<QLabel*>())
            manual = manual || (label->text().startsWith(QLatin1Char('/')) &&
                                label->text().endsWith(QStringLiteral("/README.md")));
        QVERIFY(manual);
        QTest::keyClick(about, Qt::Key_Escape);
        // Polled, because the box may be destroyed only after control returns to the event loop.
        QTRY_VERIFY(window->aboutBox() == nullptr);  // closed boxes are gone; Info opens a new one
        window->showInfo();
        QVERIFY(window->aboutBox() != nullptr);
    }
};

// Supplies main with the application object the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(SnapshotTest)
#include "snapshot_test.moc"
