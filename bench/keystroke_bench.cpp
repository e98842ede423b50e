// One keystroke in a paste box that holds 1 MB of beacon text: the time from the change to the refreshed
// panels and chart, next to the toolkit's own read of the text (toPlainText), and the memory over 1,000
// keystrokes. Then a paste of 10 MB as one line (ONE_LINE_MB sets the size): the time to paste and decode
// it, and of a keystroke after it, each until the window is drawn again, and the memory. Runs offscreen:
//   QT_QPA_PLATFORM=offscreen build/bench/keystroke_bench
#include <sys/resource.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string_view>
#include <vector>

#include "beacon_format.h"
#include "main_window.h"

namespace {

QString beaconText(qsizetype bytes)
{
    constexpr std::string_view cutNumbers = qualt1::beacon::cutNumbers;
    std::mt19937 random(42);
    QString text;
    text.reserve(bytes + 100);
    while (text.size() < bytes) {
        QString line = random() % 2 ? QStringLiteral("HI HI DE QUALT1 A45") : QStringLiteral("HI HI DE QUALT1 B10");
        for (int pair = 0; pair < 12; ++pair) {
            line += QLatin1Char(' ');
            line += QLatin1Char(cutNumbers[random() % 8]);
            line += QLatin1Char(cutNumbers[random() % 8]);
        }
        text += line + QStringLiteral(" XX\n");
    }
    return text;
}

// Beacon text whose blanks and line ends were lost: one line with no place to break it between words.
QString oneLine(qsizetype characters)
{
    QString text = beaconText(characters * 3 / 2);  // blanks and line ends are a third of it
    text.remove(QLatin1Char(' '));
    text.remove(QLatin1Char('\n'));
    text.truncate(characters);
    return text;
}

// A line of /proc/self/status in KiB: VmRSS (resident now) or VmHWM (the peak).
long statusKiB(const std::string& key = "VmRSS:")
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == key) {
            long kib = 0;
            status >> kib;
            return kib;
        }
    return -1;
}

long residentKiB()
{
    return statusKiB();
}

double elapsedMs(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int typingInBeaconText()
{
    qualt1::MainWindow window;
    window.show();
    QApplication::processEvents();

    if (qEnvironmentVariableIsSet("NO_UNDO")) window.pasteBox()->setUndoRedoEnabled(false);
    const QString text = beaconText(1 << 20);
    window.pasteBox()->setPlainText(text);
    QApplication::processEvents();
    std::printf("paste box: %lld characters, %d lines, %zu Ch A frames\n", static_cast<long long>(text.size()),
                window.pasteBox()->blockCount(), window.store().countA());

    QTextCursor cursor(window.pasteBox()->document());
    cursor.movePosition(QTextCursor::End);
    std::vector<double> keystroke, read;
    const long before = residentKiB();
    long warm = 0;
    QElapsedTimer timer;
    const int keystrokes = qEnvironmentVariableIsSet("KEYSTROKES") ? qEnvironmentVariableIntValue("KEYSTROKES") : 1000;
    for (int i = 0; i < keystrokes; ++i) {
        timer.start();
        if (i % 2 == 0) {
            cursor.insertText(QStringLiteral("A"));  // the change handler runs inside
        } else {
            cursor.deletePreviousChar();
        }
        keystroke.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);

        timer.start();
        const QString plain = window.pasteBox()->toPlainText();
        read.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (plain.isEmpty()) return 1;
        if (i % 50 == 0) QApplication::processEvents();  // let the chart and panels repaint now and then
        if (i == 99) warm = residentKiB();
        if (qEnvironmentVariableIsSet("TRACE_MEMORY") && i % 500 == 499)
            std::printf("  %d: %ld KiB\n", i + 1, residentKiB());
    }
    QApplication::processEvents();
    const long after = residentKiB();

    const double k = median(keystroke), r = median(read);
    std::printf("keystroke (change to refreshed panels and chart): median %.2f ms\n", k);
    std::printf("toolkit alone (toPlainText of the same box):      median %.2f ms\n", r);
    std::printf("ratio: %.2f\n", k / r);
    std::printf(
        "resident memory: %ld KiB before, %ld KiB after 100 keystrokes, %ld KiB after %d (%+ld KiB "
        "over the rest)\n",
        before, warm, after, keystrokes, after - warm);

    // Once the box is still, its frames go to the archive: read in the window's thread, stored in the archive's.
    timer.start();
    window.archivePasted();
    const double scanned = elapsedMs(timer);
    window.archive().wait();
    const double stored = elapsedMs(timer);
    std::printf("archiving the box's frames once it is still: %.1f ms in the window's thread, %.0f ms until stored\n",
                scanned, stored);
    timer.start();
    window.archivePasted();
    std::printf("the same again (nothing new): %.1f ms in the window's thread\n", elapsedMs(timer));
    return 0;
}

// The share of a core (user and system time) the program takes while its event loop runs for `seconds`.
double idleShare(double seconds)
{
    const auto used = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double start = used();
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    return (used() - start) / (static_cast<double>(timer.elapsed()) / 1000) * 100;
}

void pastingOneLine()
{
    qualt1::MainWindow window;
    window.show();
    QApplication::processEvents();
    const qsizetype megabytes =
        qEnvironmentVariableIsSet("ONE_LINE_MB") ? qEnvironmentVariableIntValue("ONE_LINE_MB") : 10;
    const QString text = oneLine(megabytes * 1000 * 1000);
    QGuiApplication::clipboard()->setText(text);
    const long before = residentKiB();

    QElapsedTimer timer;
    timer.start();
    window.pasteBox()->paste();  // the change handler runs inside
    const double paste = elapsedMs(timer);
    QApplication::processEvents();  // draws the window
    const double pasteDrawn = elapsedMs(timer);
    const long pasted = residentKiB();
    std::printf("one line of %lld characters: lines in the box %d, diagnostic entries %zu (%zu bytes held)\n",
                static_cast<long long>(text.size()), window.pasteBox()->blockCount(), window.diagnostics().size(),
                window.diagnostics().bytes());
    std::printf("paste and decode: %.0f ms, drawn after %.0f ms\n", paste, pasteDrawn);
    std::fflush(stdout);

    // A key typed at the end of the line, the way the keyboard sends it.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("A"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("A"));
    timer.start();
    QApplication::sendEvent(window.pasteBox(), &press);
    QApplication::sendEvent(window.pasteBox(), &release);
    const double key = elapsedMs(timer);
    QApplication::processEvents();
    const double keyDrawn = elapsedMs(timer);
    const long after = residentKiB();
    std::printf("then a keystroke: %.0f ms, drawn after %.0f ms\n", key, keyDrawn);
    std::printf(
        "resident memory: %ld KiB before the paste, %ld KiB after it, %ld KiB after the keystroke, peak %ld KiB\n",
        before, pasted, after, statusKiB("VmHWM:"));

    // Nothing changes for five seconds, the box focused (its cursor shown), then five more with another control
    // focused: the share of a core the window takes meanwhile.
    window.activateWindow();
    window.pasteBox()->setFocus();
    std::printf("idle with the box focused: %.1f %% of a core\n", idleShare(5));
    window.snapshotButton()->setFocus();
    std::printf("idle with the box not focused: %.1f %% of a core\n", idleShare(5));
}

}  // namespace

int main(int argc, char** argv)
{
    // The window's archive goes to a folder of its own, removed at the end, never the user's.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    qputenv("XDG_STATE_HOME", data.filePath(QStringLiteral("state")).toLocal8Bit());
    QApplication app(argc, argv);
    if (const int failed = typingInBeaconText()) return failed;
    pastingOneLine();
    return 0;
}
