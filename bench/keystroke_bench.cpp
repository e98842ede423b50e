// One keystroke in a paste box that holds 1 MB of beacon text: the time from the change to the refreshed
// panels and chart, next to the toolkit's own read of the text (toPlainText), and the memory over 1,000
// keystrokes. Runs offscreen:
//   QT_QPA_PLATFORM=offscreen build/bench/keystroke_bench
#include <QApplication>
#include <QElapsedTimer>
#include <QTextCursor>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

#include "main_window.h"

namespace {

QString beaconText(qsizetype bytes)
{
    static const char cutNumbers[] = "TAUV4E6B";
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

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    return -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    qualt1::Form1 window;
    window.show();
    QApplication::processEvents();

    if (qEnvironmentVariableIsSet("NO_UNDO")) window.text8()->setUndoRedoEnabled(false);
    const QString text = beaconText(1 << 20);
    window.text8()->setPlainText(text);
    QApplication::processEvents();
    std::printf("paste box: %lld characters, %d lines, %zu Ch A frames\n", static_cast<long long>(text.size()),
                window.text8()->blockCount(), window.store().countA());

    QTextCursor cursor(window.text8()->document());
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
        const QString plain = window.text8()->toPlainText();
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
    return 0;
}
