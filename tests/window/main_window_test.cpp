/*
 * Drives a real MainWindow the way a user would and compares its widgets, frame store, chart,
 * diagnostics and output files with expected values. Text arrives by setting it, by clipboard, by
 * keystrokes, from a text file or from a synthesised recording; a change of the paste box starts a
 * decode pass that refills the store and, from it, the panels, the chart and the counts. Such a
 * pass is finished when the changing call returns, so most checks follow it directly, while
 * recordings are decoded in the background and tests wait for recordingDone. The window is rebuilt
 * for each test row, after a temporary data folder has been set in the environment once, so that
 * rows share no text, selection or caption.
 */
#include <QAction>
#include <QChart>
#include <QClipboard>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "decode_command.h"
#include "main_window.h"
#include "run_decode_command.h"
#include "signal_generator.h"

using qualt1::FrameKind;
using qualt1::MainWindow;

namespace {

// Without the opening words and the blanks this is a 29-character frame: A45 is three characters,
// the twelve pairs are 24 and the closing XX is two. The pairs fill channels 1 to 12 in order, so
// TA is channel 1, AB channel 5, BB channel 6 and TT channel 7. Many tests replace one of these
// pairs or compare results with fixed figures, so a change here shifts expected values throughout
// the class.
const QString workedExample = QStringLiteral("HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX");

// Builds one frame with no blanks and no opening words. With a two-character mode the length is 1
// + 2 + 24 + 2 = 29, which is what the decoder takes for a frame, so a caller with pairs of its
// own has to keep them at 24 characters. The default pairs read as zero in the fields.
QString frameLine(char kind, const QString& mode, const QString& pairs = QStringLiteral("TTTTTTTTTTTTTTTTTTTTTTTT"))
{
    return QLatin1Char(kind) + mode + pairs + QStringLiteral("XX");
}

QColor background(const QLineEdit* box)
{
    // Base is the palette role Qt fills a text field's ground with. The selection tests read it to
    // tell the selected channel's box, (255, 255, 192), from the white ones.
    return box->palette().color(QPalette::Base);
}

// Writes bytes to a file of that name in the folder and returns its path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // QVERIFY cannot stand here because it leaves the function with a bare return, which a
    // function returning a QString does not allow. qFatal ends the whole test program instead, so
    // a caller never goes on with a file that was not written in full.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    // The file is flushed and closed as it goes out of scope on return, so the caller can hand the
    // path to the window at once.
    return path;
}

// A synthetic recording of the text, as WAV file bytes.
QByteArray recording(const std::string& text, const qualt1::morse::SignalParams& params)
{
    // The header is written with the same rate the samples were made at. With two different rates
    // the keying would play faster or slower than params asks for.
    const auto bytes = qualt1::morse::wavBytes(qualt1::morse::synthesize(text, params), params.sampleRate);
    // This QByteArray constructor copies the bytes, so the result stays valid after the local
    // buffer is gone.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Five minutes of noise: long enough to act while it is decoded.
QByteArray longRecording()
{
    qualt1::morse::SignalParams params;
    // What matters is the length, not the text: the decoding has to be still running when a test
    // cancels it or destroys the window.
    params.leadIn = 150;
    params.snrDb = 0;
    return recording("HI", params);
}

}  // namespace

// QTest finds the private slots by name. It runs initTestCase() once, then init(), the test and
// cleanup() for each test, and repeats those three for each row where a slot of the same name plus
// _data supplies rows. A value in a row must have exactly its column's type, which is why key
// codes are cast to int and zero limits are written 0.0; a plain string literal is accepted for a
// QString column.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Owned by the test object and replaced for each row. A test may reset it early, as
    // closingTheWindowWhileDecodingIsSafe() does; cleanup() then resets an empty pointer, which
    // does nothing.
    std::unique_ptr<MainWindow> window;

    // Replaces the whole text, and the decode pass has run when this returns, so tests read the
    // store and the panels on the next line without an event loop. Setting the same text again
    // starts a pass too, which the first row of statusLineAndPanelsStayInStep() relies on.
    void paste(const QString& text) { window->pasteBox()->setPlainText(text); }
    // Counts over channels 0 to 24, across both panels and the option outside them. Qt's own
    // exclusion of buttons covers only those with one parent, so a result of 1 shows that the
    // window clears the option in the other panel itself.
    int checkedOptions() const
    {
        int checked = 0;
        for (int i = 0; i <= 24; ++i) checked += window->panel().channelOption(i)->isChecked() ? 1 : 0;
        return checked;
    }

    // Declared after window, so it is destroyed before it; because cleanup() has reset window by
    // then, no window outlives the folder it stores its frames in.
    QTemporaryDir data;

private slots:
    void initTestCase()
    {
        // The archive the window stores its frames in is made here, never in the user's own data folder.
        QVERIFY(data.isValid());
        // Has to come before init() makes the first window. A failed check in initTestCase() makes
        // QTest skip the test functions, so none of them runs with these variables unset.
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
        qputenv("XDG_STATE_HOME", data.filePath(QStringLiteral("state")).toLocal8Bit());  // and its outbox
    }
    void init()
    {
        // The German tests change the default locale, and a failed check returns from a test at
        // once, before any line that would set it back. Resetting it here, before the window is
        // made, keeps such a failure from spoiling the figures of the tests after it.
        QLocale::setDefault(QLocale::c());
        window = std::make_unique<MainWindow>();
        // Shown for each test because focus, painting, mouse clicks and the chart's plot area
        // depend on a window that is laid out and visible.
        window->show();
    }
    void cleanup() { window.reset(); }

    // Checks a window in which nothing has been entered yet. Later tests lean on these values: an
    // empty box, the bare titles "Ch A" and "Ch B" and the chart's own tool tip are what the
    // window must return to when there is nothing to show.
    void startState()
    {
        QCOMPARE(window->windowTitle(), QStringLiteral("QUALT-1 CW Telemetry Decoder (MERIDAX)"));
        QCOMPARE(window->client()->size(), QSize(662, 636));
        // Equal minimum and maximum sizes mean that the user cannot resize the window. The
        // positions in geometry() are fixed pixels and depend on that.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(!(window->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(window->pasteBox()->toPlainText(), QString());
        QCOMPARE(window->statusLine()->text(), QString());
        for (int i = 0; i <= 24; ++i) {
            QCOMPARE(window->panel().valueBox(i)->text(), QString());
            QVERIFY(!window->panel().channelOption(i)->isChecked());
        }
        QCOMPARE(window->panel().frame(FrameKind::A)->title(), QStringLiteral("Ch A"));
        QCOMPARE(window->panel().frame(FrameKind::B)->title(), QStringLiteral("Ch B"));
        QCOMPARE(window->chart().frame()->title(), QString());
        QCOMPARE(window->diagnostics().size(), std::size_t{0});
        QCOMPARE(window->chart().chartView()->toolTip(), QStringLiteral("graphical value"));
        QCOMPARE(window->snapshotButton()->text(), QStringLiteral("S"));
    }

    // A paste box whose cursor stands in a line of megabytes is not drawn again while nothing changes: each blink
    // of the cursor would draw the whole line. In a short line, and in other controls, the cursor blinks as ever.
    void idleWithTheCursorInALongLine()
    {
        // This is the time of a whole blink, cursor shown and hidden, in milliseconds. It is read
        // before any text is pasted, as the value to compare with at the end.
        const int normal = QGuiApplication::styleHints()->cursorFlashTime();
        // An event filter that only counts. It returns false so that the paint event still reaches
        // the viewport, and Qt drops the filter by itself when the counter is destroyed at the end
        // of the test, while the window still lives.
        struct PaintCounter : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint) ++paints;
                return false;
            }
        } counter;
        // A text edit draws its text in its viewport, a child widget, so a filter on the paste box
        // itself would not see the cursor being painted.
        window->pasteBox()->viewport()->installEventFilter(&counter);
        window->activateWindow();
        window->pasteBox()->setFocus();
        QTRY_VERIFY(window->pasteBox()->hasFocus());
        // Short, long, short: the last round shows that the blinking comes back once the long line
        // is gone, not merely that it stops.
        for (const bool longLine : {false, true, false}) {
            paste(longLine ? QString(300000, QLatin1Char('A')) : QStringLiteral("A45TAUT4T6TABBBTTUA4A6ATUUUXX"));
            // Lets the drawing caused by the new text itself finish before the counter is set to
            // zero; otherwise it would count as a repaint while idle.
            QTest::qWait(300);
            counter.paints = 0;
            // Two whole blinks hold about four changes of the cursor. The short rounds ask for
            // only two paints, which leaves room for timers that fire late.
            QTest::qWait(2 * normal);
            if (longLine) {
                QCOMPARE(counter.paints, 0);
            } else {
                QVERIFY2(counter.paints >= 2, qPrintable(QString::number(counter.paints)));  // it blinks
            }
        }
        // The flash time is a setting of the whole application, so it has to be back at its first
        // value once the box holds a short text again.
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), normal);
    }

    // A newcomer's first look says what to do: the empty box how to give it beacon text, the empty chart what
    // it will show; both go once there is text.
    void firstLookSaysWhatToDo()
    {
        const QString hint = window->pasteBox()->placeholderText();
        for (const char* word : {"Paste", "recording", "Listen"})
            QVERIFY2(hint.contains(QLatin1String(word)), qPrintable(hint));
        // The hint is carried by the chart's title, which is free on screen otherwise.
        // chartReadability() checks the same rule from the other side: the title is empty exactly
        // when the axes are shown.
        QVERIFY(window->chart().chartView()->chart()->title().contains(QStringLiteral("charted here")));
        paste(workedExample);
        QVERIFY(window->chart().chartView()->chart()->title().isEmpty());
    }

    void menus()
    {
        const QList<QAction*> top = window->menuBar()->actions();
        QCOMPARE(top.size(), 2);
        QCOMPARE(top[0]->text(), QStringLiteral("&File"));
        QVERIFY(top[0]->menu() != nullptr);
        const QList<QAction*> file = top[0]->menu()->actions();
        // Six commands, a separator and Exit. The checks below go by position, so a new entry in
        // the menu moves the indices and this count together.
        QCOMPARE(file.size(), 8);
        QCOMPARE(file[0]->text(), QStringLiteral("&Open text…"));
        QCOMPARE(file[1]->text(), QStringLiteral("Open &recording…"));
        QCOMPARE(file[2]->text(), QStringLiteral("&Listen…"));
        QCOMPARE(file[3]->text(), QStringLiteral("&History…"));
        QCOMPARE(file[4]->text(), QStringLiteral("&Export CSV…"));
        QCOMPARE(file[5]->text(), QStringLiteral("Save &chart…"));
        QVERIFY(file[6]->isSeparator());
        QCOMPARE(file.last()->text(), QStringLiteral("E&xit"));
        // Open, Save, Quit and HelpContents are taken from Qt's standard keys, whose actual
        // combination depends on the platform; the other shortcuts are the same everywhere.
        QCOMPARE(file[0]->shortcut(), QKeySequence(QKeySequence::Open));
        QCOMPARE(file[1]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+O")));
        QCOMPARE(file[2]->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
        QCOMPARE(file[3]->shortcut(), QKeySequence(QStringLiteral("Ctrl+H")));
        QCOMPARE(file[4]->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
        QCOMPARE(file[5]->shortcut(), QKeySequence(QKeySequence::Save));
        QCOMPARE(file.last()->shortcut(), QKeySequence(QKeySequence::Quit));
        QCOMPARE(top[1]->text(), QStringLiteral("&Info"));
        QCOMPARE(top[1]->shortcut(), QKeySequence(QKeySequence::HelpContents));
        QVERIFY(top[1]->menu() == nullptr);  // acts when clicked
        // The spy has to exist before the trigger, since it records only what is emitted after it
        // is made.
        QSignalSpy info(window.get(), &MainWindow::infoRequested);
        top[1]->trigger();
        QCOMPARE(info.count(), 1);
    }

    // Alt with a letter opens a menu or does nothing; it never types the letter into the beacon text.
    void altKeysNeverTypeIntoThePasteBox_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Alt+F, the File menu") << int(Qt::Key_F);
        QTest::newRow("Alt+I, Info") << int(Qt::Key_I);
        QTest::newRow("Alt+Q, nothing") << int(Qt::Key_Q);
    }

    void altKeysNeverTypeIntoThePasteBox()
    {
        QFETCH(int, key);
        window->show();
        // Menu shortcuts act only in an active window, so without this wait the Alt keys could do
        // nothing and the test would pass for the wrong reason.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        paste(workedExample);
        window->pasteBox()->setFocus();
        // Puts the cursor behind the last character, so that the plain X typed at the end of the
        // test lands after the text and the expected string is simply the example plus "x".
        window->pasteBox()->moveCursor(QTextCursor::End);
        QTest::keyClick(window->pasteBox(), static_cast<Qt::Key>(key), Qt::AltModifier);
        // Alt+F opens the File menu as a popup. It is closed so that it does not stay open and
        // take input meant for the paste box in the rest of the test.
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        QCOMPARE(window->pasteBox()->toPlainText(), workedExample);
        QCOMPARE(window->store().countA(), std::size_t{1});
        QTest::keyClick(window->pasteBox(), Qt::Key_X);  // plain keys still type
        QCOMPARE(window->pasteBox()->toPlainText(), workedExample + QStringLiteral("x"));
    }

    // Positions are relative to each widget's parent, so Option1_3 and Option1_15 can both stand
    // at (16, 56): one is in the Ch A frame, the other in the Ch B frame. The widths differ too,
    // 105 pixels for the rows marked narrow and 113 for the others. Rows with an x of 688 start
    // past 662, the width of the client area.
    void geometry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("Text8") << "Text8" << QRect(8, 0, 649, 89);
        QTest::newRow("Frame1(0)") << "Frame1_0" << QRect(8, 96, 649, 97);
        QTest::newRow("Frame1(2)") << "Frame1_2" << QRect(8, 200, 649, 97);
        QTest::newRow("Frame1(1)") << "Frame1_1" << QRect(8, 304, 649, 297);
        QTest::newRow("MSChart1") << "MSChart1" << QRect(8, 16, 633, 273);
        QTest::newRow("Command1") << "Command1" << QRect(8, 608, 33, 17);
        QTest::newRow("Text7") << "Text7" << QRect(48, 608, 433, 17);
        QTest::newRow("List1") << "List1" << QRect(688, 168, 353, 316);
        QTest::newRow("Picture2 fitted to the client area") << "Picture2" << QRect(0, 0, 662, 636);
        QTest::newRow("Option1(0)") << "Option1_0" << QRect(688, 496, 113, 17);
        QTest::newRow("Text1(0)") << "Text1_0" << QRect(816, 496, 49, 19);
        QTest::newRow("Label2(0)") << "Label2_0" << QRect(864, 496, 25, 17);
        QTest::newRow("Option1(1)") << "Option1_1" << QRect(16, 24, 113, 17);
        QTest::newRow("Option1(3) narrow") << "Option1_3" << QRect(16, 56, 105, 17);
        QTest::newRow("Option1(7) narrow") << "Option1_7" << QRect(224, 56, 105, 17);
        QTest::newRow("Option1(8) narrow") << "Option1_8" << QRect(224, 72, 105, 17);
        QTest::newRow("Option1(15) full width") << "Option1_15" << QRect(16, 56, 113, 17);
        QTest::newRow("Text1(5)") << "Text1_5" << QRect(344, 24, 49, 19);
        QTest::newRow("Label2(12)") << "Label2_12" << QRect(616, 72, 25, 17);
        QTest::newRow("Text1(24)") << "Text1_24" << QRect(560, 72, 49, 19);
    }

    void geometry()
    {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        // The lookup goes by object name, written with an underscore where the row's label has
        // brackets. The names are therefore part of what the window must keep: a renamed widget
        // gives null here and fails before the geometry is read.
        const auto* widget = window->findChild<QWidget*>(name);
        QVERIFY2(widget != nullptr, qPrintable(name));
        QCOMPARE(widget->geometry(), rect);
    }

    void channelRowsSitInTheirPanels()
    {
        // Channels 1 to 12 belong to Ch A and 13 to 24 to Ch B, and channel n of Ch A has its
        // counterpart at n + 12. Channel 0 is left out because it sits in neither panel.
        for (int i = 1; i <= 24; ++i) {
            const QWidget* frame = window->panel().frame(i <= 12 ? FrameKind::A : FrameKind::B);
            QCOMPARE(window->panel().channelOption(i)->parentWidget(), frame);
            QCOMPARE(window->panel().valueBox(i)->parentWidget(), frame);
            QVERIFY(window->panel().valueBox(i)->isReadOnly());
        }
    }

    // The captions are compared letter by letter, blanks included. Channel 23 keeps its closing
    // blank on the option, while chartCaption() expects the chart's frame to show the same caption
    // without it.
    void captionsAndUnits_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("unit");
        QTest::newRow("0") << 0 << "Option1"
                           << "";
        QTest::newRow("4") << 4 << "3v3 Current"
                           << "mA";
        QTest::newRow("8") << 8 << "OBC Temerature"
                           << "C";
        QTest::newRow("16") << 16 << "3v3 Curent"
                            << "mA";
        QTest::newRow("20") << 20 << "OBC Temperature"
                            << "C";
        QTest::newRow("23") << 23 << "PA Current "
                            << "mA";
        QTest::newRow("21") << 21 << "Ground Battery 2"
                            << "V";
    }

    void captionsAndUnits()
    {
        QFETCH(int, channel);
        QFETCH(QString, caption);
        QFETCH(QString, unit);
        QCOMPARE(window->panel().channelOption(channel)->text(), caption);
        QCOMPARE(window->panel().unitLabel(channel)->text(), unit);
    }

    void workedExampleValues_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("text");
        const char* const values[] = {"19.84",  "0.94",  "2.34", "1360.54", "0.88",  "3.70",
                                      "-50.00", "17.46", "2.26", "249.29",  "66.14", "21.43"};
        // Entry i - 1 of the array belongs to channel i, since channel 0 has no value. newRow()
        // copies the name it is given, so the temporary text behind qPrintable may go away after
        // the call.
        for (int i = 1; i <= 12; ++i) QTest::newRow(qPrintable(QString::number(i))) << i << values[i - 1];
        // The text has no Ch B frame: its boxes stay empty.
        for (int i = 13; i <= 24; ++i) QTest::newRow(qPrintable(QString::number(i))) << i << "";
    }

    void workedExampleValues()
    {
        QFETCH(int, channel);
        QFETCH(QString, text);
        paste(workedExample);
        QCOMPARE(window->panel().valueBox(channel)->text(), text);
        QCOMPARE(window->panel().frame(FrameKind::A)->title(), QStringLiteral("Ch A - Mode DEFAULT"));
        QCOMPARE(window->panel().frame(FrameKind::B)->title(), QStringLiteral("Ch B"));
        QCOMPARE(window->panel().valueBox(0)->text(), QString());
    }

    // The two characters after the kind letter count as a mode only if both are figures; otherwise
    // the title quotes them as not read. A two-figure mode with a known name shows that name, and
    // 44 leaves the title alone, which on a new window is the bare "Ch A".
    void modeCaptions_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("captionA");
        QTest::addColumn<QString>("captionB");
        QTest::newRow("0") << "00"
                           << "Ch A - Mode SILENCE"
                           << "Ch B - Mode SILENCE";
        QTest::newRow("-0 is not two figures") << "-0"
                                               << "Ch A - Mode not read: -0"
                                               << "Ch B - Mode not read: -0";
        QTest::newRow("45") << "45"
                            << "Ch A - Mode DEFAULT"
                            << "Ch B - Mode DEFAULT";
        QTest::newRow("10") << "10"
                            << "Ch A - Mode SAFE"
                            << "Ch B - Mode SAFE";
        QTest::newRow("15") << "15"
                            << "Ch A - Mode D-STAR"
                            << "Ch B - Mode D-STAR";
        QTest::newRow("44 keeps the start caption") << "44"
                                                    << "Ch A"
                                                    << "Ch B";
        QTest::newRow("4T is not two figures") << "4T"
                                               << "Ch A - Mode not read: 4T"
                                               << "Ch B - Mode not read: 4T";
        QTest::newRow("?5 would read SILENCE") << "?5"
                                               << "Ch A - Mode not read: ?5"
                                               << "Ch B - Mode not read: ?5";
    }

    void modeCaptions()
    {
        QFETCH(QString, mode);
        QFETCH(QString, captionA);
        QFETCH(QString, captionB);
        // One frame of each kind with the same mode in a single text, so that both panels are
        // captioned by the same pass.
        paste(frameLine('A', mode) + QLatin1Char('\n') + frameLine('B', mode));
        QCOMPARE(window->panel().frame(FrameKind::A)->title(), captionA);
        QCOMPARE(window->panel().frame(FrameKind::B)->title(), captionB);
    }

    // The counterpart of the 44 row in modeCaptions(): after a text with mode 10 the title still
    // says SAFE. The bare title comes back when a text has no frame of that kind, not when the
    // mode is 44.
    void mode44LeavesAnEarlierCaption()
    {
        paste(frameLine('A', QStringLiteral("10")));
        QCOMPARE(window->panel().frame(FrameKind::A)->title(), QStringLiteral("Ch A - Mode SAFE"));
        paste(frameLine('A', QStringLiteral("44")));
        QCOMPARE(window->panel().frame(FrameKind::A)->title(), QStringLiteral("Ch A - Mode SAFE"));
    }

    // A kind with no frame in the text shows empty boxes and no mode: never a value that is not in the text,
    // whether the window is fresh, the text before had frames of that kind, or the text has no frame at all.
    void kindWithoutAFrameShowsNothing_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasA");
        QTest::addColumn<bool>("hasB");
        const QString both = workedExample + QStringLiteral("\nB45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX");
        QTest::newRow("fresh window, no frame") << QString() << "CQ CQ DE QUALT1" << false << false;
        QTest::newRow("fresh window, Ch A only") << QString() << workedExample << true << false;
        QTest::newRow("both, then Ch A only") << both << workedExample << true << false;
        QTest::newRow("both, then Ch B only") << both << frameLine('B', QStringLiteral("10")) << false << true;
        QTest::newRow("both, then no frame") << both << "some words" << false << false;
    }

    void kindWithoutAFrameShowsNothing()
    {
        QFETCH(QString, before);
        QFETCH(QString, text);
        QFETCH(bool, hasA);
        QFETCH(bool, hasB);
        // An empty first text means that nothing is pasted, which leaves the window as init() made
        // it. Pasting an empty string instead would run a pass and no longer test a new window.
        if (!before.isEmpty()) paste(before);
        paste(text);
        for (int i = 1; i <= 24; ++i) {
            const bool shown = i <= 12 ? hasA : hasB;
            QCOMPARE(window->panel().valueBox(i)->text().isEmpty(), !shown);
            // The tool tip names a field that is no cut-number pair, so a box that shows no value
            // must not keep one from the text before.
            if (!shown) QCOMPARE(window->panel().valueBox(i)->toolTip(), QString());
        }
        if (!hasA) QCOMPARE(window->panel().frame(FrameKind::A)->title(), QStringLiteral("Ch A"));
        if (!hasB) QCOMPARE(window->panel().frame(FrameKind::B)->title(), QStringLiteral("Ch B"));
    }

    void boxLinesAreDecoderLines_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::newRow("LF") << "\n";
        QTest::newRow("CR LF") << "\r\n";
    }

    void boxLinesAreDecoderLines()
    {
        QFETCH(QString, separator);
        paste(workedExample + separator + frameLine('B', QStringLiteral("10")) + separator + workedExample);
        QCOMPARE(window->store().countA(), std::size_t{2});
        QCOMPARE(window->store().countB(), std::size_t{1});
        // One entry for each line, frame or not. The list is read after a single paste into a new
        // window, so it holds that pass's entries and no others.
        QCOMPARE(window->diagnostics().size(), std::size_t{3});
        // An entry is the length of the line, two blanks and the line as the decoder reads it,
        // without blanks and opening words: 3 + 24 + 2 = 29 characters here. Index 0 is the oldest
        // entry.
        QCOMPARE(QString::fromStdString(std::string(window->diagnostics().entry(0))),
                 QStringLiteral("29  A45TAUT4T6TABBBTTUA4A6ATUUUXX"));
    }

    void typingDecodesOnEveryKeystroke()
    {
        window->pasteBox()->setFocus();
        // Typed in small letters, without the opening words and one X short. The text has 28
        // characters without its blanks and is not a frame yet; the next x completes it, which
        // also shows that small letters are read like capitals.
        QTest::keyClicks(window->pasteBox(), QStringLiteral("a45 ta ut 4t 6t ab bb tt ua 4a 6a tu uu x"));
        QCOMPARE(window->store().countA(), std::size_t{0});
        QTest::keyClicks(window->pasteBox(), QStringLiteral("x"));
        QCOMPARE(window->store().countA(), std::size_t{1});
        QCOMPARE(window->panel().valueBox(1)->text(), QStringLiteral("19.84"));
        QTest::keyClick(window->pasteBox(), Qt::Key_Backspace);
        // Each pass counts the frames of the text as it now stands, so taking away one character
        // brings the count back to 0 instead of keeping the frame found before.
        QCOMPARE(window->store().countA(), std::size_t{0});
    }

    // A paste of megabytes without a blank or a line end (text whose blanks and line ends were lost) is one
    // long run with no word to break it at. Rows: the run as a line of its own, and inside one line of the
    // box, held apart from the frames by line separators (which the decoder reads as line ends).
    void longLinePasteDecodes_data()
    {
        QTest::addColumn<QString>("lineEnd");
        QTest::addColumn<int>("boxLines");
        // QPlainTextEdit starts a new block at a line feed but not at a line separator, hence
        // three box lines in one row and one in the other. The decoder is to find three lines in
        // both.
        QTest::newRow("a long line among others") << QStringLiteral("\n") << 3;
        QTest::newRow("one line of the box") << QString(QChar::LineSeparator) << 1;
    }

    void longLinePasteDecodes()
    {
        QFETCH(QString, lineEnd);
        QFETCH(int, boxLines);
        const int frames = 60000;  // 2.5 million characters
        const QString run = QStringLiteral("HIHIDEQUALT1A45TAUT4T6TABBBTTUA4A6ATUUUXX").repeated(frames);
        // Goes through the clipboard and paste(), the route a user takes, where the helper of this
        // class sets the text directly. A repeat is 12 opening characters and a 29-character
        // frame, so the run has 41 x 60000 = 2460000 characters.
        QGuiApplication::clipboard()->setText(workedExample + lineEnd + run + lineEnd +
                                              frameLine('B', QStringLiteral("10")));
        window->pasteBox()->setFocus();
        window->pasteBox()->paste();
        QCOMPARE(window->pasteBox()->blockCount(), boxLines);
        // The run is made of frames without a line end between them, so it is one line of the
        // wrong length and adds no frame. Only the worked example in front of it counts for Ch A.
        QCOMPARE(window->store().countA(), std::size_t{1});
        QCOMPARE(window->store().countB(), std::size_t{1});
        QCOMPARE(window->diagnostics().size(), std::size_t{3});
        std::string run29;  // the run's entry: markers removed, 29 characters a frame
        for (int i = 0; i < frames; ++i) run29 += "A45TAUT4T6TABBBTTUA4A6ATUUUXX";
        // The expected entry states 29 x 60000 = 1740000 characters, then two blanks and the whole
        // run. The list keeps the entry in full; only the view below shortens it.
        const std::string entry = std::to_string(run29.size()) + "  " + run29;
        QVERIFY(window->diagnostics().entry(1) == entry);
        // The list shows its start only, with the mark.
        const QString shown = window->diagnosticsView()->model()->index(1, 0).data().toString();
        QVERIFY(shown.size() <= int{qualt1::DiagnosticList::shownBytes} && shown.endsWith(QChar(0x2026)));
        // With the closing mark taken off, what is shown has to be the exact start of the entry.
        QVERIFY(QString::fromStdString(entry).startsWith(shown.chopped(1)));
        QCoreApplication::processEvents();  // draws the box

        // The next keystroke decodes again: Backspace takes the Ch B frame's closing X.
        QTest::keyClick(window->pasteBox(), Qt::Key_Backspace);
        QCOMPARE(window->store().countB(), std::size_t{0});
        QCOMPARE(window->store().countA(), std::size_t{1});
    }

    void germanDecimalComma()
    {
        // The window exists already when the locale changes, so the decimal sign has to be looked
        // up when the values are written, not once when the window is made.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        paste(workedExample);
        QCOMPARE(window->panel().valueBox(5)->text(), QStringLiteral("0,88"));
        QCOMPARE(window->panel().valueBox(7)->text(), QStringLiteral("-50,00"));
        QCOMPARE(window->panel().valueBox(4)->text(), QStringLiteral("1360,54"));  // no grouping
        QLocale::setDefault(QLocale::c());
    }

    void valueText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0.00";
        QTest::newRow("2.5") << 2.5 << "2.50";
        QTest::newRow("-5") << -5.0 << "-5.00";
        QTest::newRow("thousands") << 2083.3333333333335 << "2083.33";
        QTest::newRow("million") << 1234567.891 << "1234567.89";
        // Rounding to two places would leave a minus sign in front of zero. The expected text has
        // none, so a reading just below zero is not shown as "-0.00".
        QTest::newRow("tiny negative") << -0.001 << "0.00";
        QTest::newRow("rounds up") << 0.9409064757831325 << "0.94";
        QTest::newRow("rounds up carry") << 3.7048192771084336 << "3.70";
    }

    void valueText()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        // The decimal sign is handed in as an argument, so these rows do not depend on the locale.
        // There are two places in each result and no sign between thousands.
        QCOMPARE(qualt1::valueText(value, QLatin1Char('.')), text);
    }

    void selectionAcrossPanels()
    {
        paste(workedExample);
        QTest::mouseClick(window->panel().channelOption(3), Qt::LeftButton);
        QVERIFY(window->panel().channelOption(3)->isChecked());
        // Channel 3 is in the Ch A panel and 15 in the Ch B panel, so this click has to clear an
        // option that does not share a parent with the one clicked.
        QTest::mouseClick(window->panel().channelOption(15), Qt::LeftButton);
        QCOMPARE(checkedOptions(), 1);
        QVERIFY(window->panel().channelOption(15)->isChecked());
        for (int i = 0; i <= 24; ++i)
            QCOMPARE(background(window->panel().valueBox(i)), i == 15 ? QColor(255, 255, 192) : QColor(Qt::white));
        // The text has no Ch B frame, yet the chart takes the caption and unit of channel 15:
        // choosing a channel does not need values for it.
        QCOMPARE(window->chart().frame()->title(), QStringLiteral("Bus Voltage [V]"));
    }

    void selectingFromCodeRunsTheSelection()
    {
        // setChecked() emits toggled() but not clicked(). The selection therefore has to hang on
        // the change of state; if it were bound to clicks alone, the box colour and the chart
        // would not follow this call.
        window->panel().channelOption(20)->setChecked(true);
        QCOMPARE(checkedOptions(), 1);
        QCOMPARE(background(window->panel().valueBox(20)), QColor(255, 255, 192));
        QCOMPARE(window->chart().frame()->title(), QStringLiteral("OBC Temperature [C]"));
        window->selectchannel(0);
        QCOMPARE(checkedOptions(), 1);
        QVERIFY(window->panel().channelOption(0)->isChecked());
        QCOMPARE(window->chart().frame()->title(), QStringLiteral("Option1"));
    }

    void chartCaption_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("caption");
        QTest::newRow("5") << 5 << "Ground Battery 1 [V]";
        QTest::newRow("16 keeps its typo") << 16 << "3v3 Curent [mA]";
        QTest::newRow("23 trailing blank removed") << 23 << "PA Current [mA]";
        QTest::newRow("8") << 8 << "OBC Temerature [C]";
        QTest::newRow("0 has no unit") << 0 << "Option1";
    }

    void chartCaption()
    {
        QFETCH(int, channel);
        QFETCH(QString, caption);
        // Called without any text in the window, so the caption has to come from the option and
        // unit label of the channel and not from a frame. The unit and its brackets are left off
        // where the unit label is empty, as for channel 0.
        window->drawchart(channel);
        QCOMPARE(window->chart().frame()->title(), caption);
    }

    void afterEveryPassChannelFiveIsSelectedAndCharted()
    {
        paste(workedExample);
        QTest::mouseClick(window->panel().channelOption(22), Qt::LeftButton);
        QCOMPARE(window->chart().frame()->title(), QStringLiteral("RX Current [mA]"));
        // Adding a line changes the text and so starts a pass. Channel 22 was selected by hand
        // just before, which shows that a pass puts the selection back to channel 5 whatever the
        // user had chosen; the two rows in the chart are the two Ch A frames now in the text.
        window->pasteBox()->appendPlainText(workedExample);
        QCOMPARE(checkedOptions(), 1);
        QVERIFY(window->panel().channelOption(5)->isChecked());
        QCOMPARE(background(window->panel().valueBox(5)), QColor(255, 255, 192));
        QCOMPARE(background(window->panel().valueBox(22)), QColor(Qt::white));
        QCOMPARE(window->chart().frame()->title(), QStringLiteral("Ground Battery 1 [V]"));
        QCOMPARE(window->chart().rowCount(), std::size_t{2});
    }

    void chartRows_data()
    {
        QTest::addColumn<int>("framesA");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("points");
        // The columns rows and points differ on purpose: rowCount() gives all frames of the
        // channel's kind, while points() stops at 100. With 150 frames the chart therefore reports
        // 150 rows and plots 100.
        QTest::newRow("7 Ch A frames") << 7 << 5 << 7 << 7;
        QTest::newRow("no Ch B frame") << 7 << 17 << 0 << 0;
        QTest::newRow("150 frames plot 100") << 150 << 5 << 150 << 100;
        QTest::newRow("no frame at all") << 0 << 5 << 0 << 0;
    }

    void chartRows()
    {
        QFETCH(int, framesA);
        QFETCH(int, channel);
        QFETCH(int, rows);
        QFETCH(int, points);
        static const char pairs[] = "TAUV4EB6";
        QStringList lines;
        // The two inserted characters are the fifth pair, behind the eight characters of the first
        // four. r % 8 picks one and (r / 8) % 8 the other, so the pair runs through 64
        // combinations before it repeats, and a point drawn from the wrong frame would usually
        // show.
        for (int r = 0; r < framesA; ++r)
            lines << frameLine('A', QStringLiteral("45"),
                               QStringLiteral("TTTTTTTT%1%2TTTTTTTTTTTTTT").arg(pairs[r % 8]).arg(pairs[(r / 8) % 8]));
        paste(lines.join(QLatin1Char('\n')));
        window->panel().channelOption(channel)->setChecked(true);
        QCOMPARE(window->chart().rowCount(), static_cast<std::size_t>(rows));
        const QList<QPointF> plotted = window->chart().points();
        QCOMPARE(plotted.size(), points);
        // Rows count from 1 both on the X axis and in framesA(), while the list of points counts
        // from 0. Index 5 in the record is channel 5 itself, and the rows that use channel 17
        // never get here because they plot nothing.
        for (int r = 1; r <= plotted.size(); ++r) {
            QCOMPARE(plotted[r - 1].x(), double(r));
            QCOMPARE(plotted[r - 1].y(), (*window->store().framesA(static_cast<std::size_t>(r)))[5]);
        }
    }

    // The chart shows what there is to see: no axes without frames, no figure below zero for values that
    // cannot be negative, every point whole, markers that stay apart, and a note when frames past 100 are not
    // plotted.
    void chartReadability_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("axes");
        QTest::addColumn<double>("lowest");  // the Y axis starts at or above this
        QTest::addColumn<QString>("xTitle");
        QTest::addColumn<double>("marker");  // the markers are at most this large
        // The same character in all 24 places, so channel 5 reads 0 and the lowest figure of the
        // axis has to be exactly the one the limit in the row names.
        const QString zeros = frameLine('A', QStringLiteral("45"), QString(24, QLatin1Char('X')));
        // The axis names the kind, which the frame's caption does not.
        QTest::newRow("no frame") << "CQ" << 5 << false << 0.0 << "Ch A frame" << 6.0;
        QTest::newRow("no Ch B frame") << workedExample << 17 << false << 0.0 << "Ch B frame" << 6.0;
        QTest::newRow("volts all zero") << zeros << 5 << true << 0.0 << "Ch A frame" << 6.0;
        QTest::newRow("one voltage") << workedExample << 5 << true << 0.0 << "Ch A frame" << 6.0;
        QTest::newRow("a temperature below zero") << workedExample << 7 << true << -60.0 << "Ch A frame" << 6.0;
        QTest::newRow("150 frames") << QStringList(150, workedExample).join(QLatin1Char('\n')) << 5 << true << 0.0
                                    << "Ch A frame (1 to 100 of 150 plotted)" << 3.0;
    }

    void chartReadability()
    {
        QFETCH(QString, text);
        QFETCH(int, channel);
        QFETCH(bool, axes);
        QFETCH(double, lowest);
        QFETCH(QString, xTitle);
        QFETCH(double, marker);
        paste(text);
        window->panel().channelOption(channel)->setChecked(true);
        const qualt1::FrameChart& chart = window->chart();
        QCOMPARE(chart.axisX()->isVisible(), axes);
        QCOMPARE(chart.axisY()->isVisible(), axes);
        // The title holds the "No Ch" message when there are no frames, so it must be empty
        // exactly when the axes are visible.
        QCOMPARE(chart.chartView()->chart()->title().isEmpty(), axes);
        if (!axes) QVERIFY(chart.chartView()->chart()->title().startsWith(QStringLiteral("No Ch ")));
        if (axes) {
            // The figures begin at or above the lowest (no figure below zero for volts), and every point is drawn
            // whole, its marker inside the plot area, also on the lowest figure (0.00 V).
            QCOMPARE(chart.axisY()->tickType(), QValueAxis::TicksDynamic);
            // With dynamic ticks the figures are placed from the anchor and not from min(). The
            // axis itself may thus begin a little below the lowest figure to make room for the
            // marker, without a figure of its own there; for that reason the anchor is checked
            // here and not min().
            QVERIFY2(chart.axisY()->tickAnchor() >= lowest, qPrintable(QString::number(chart.axisY()->tickAnchor())));
            QVERIFY(chart.axisY()->max() > chart.axisY()->min());
            QChart* const drawn = chart.chartView()->chart();
            chart.chartView()->resize(600, 300);
            // The room left for the markers is a matter of pixels, so it depends on the height of
            // the chart. The chart is drawn again after the resize; without that the limits
            // checked below would belong to the old size.
            window->drawchart(channel);  // as a new pick draws it, at this size
            const QRectF area = drawn->plotArea();
            // Makes sure that the chart has been laid out. In a plot area of no height the checks
            // of the points would mean nothing.
            QVERIFY(area.height() > 100);
            for (const QPointF& p : chart.points()) {
                // Turns the value into a place on the chart in pixels, in the same coordinates as
                // the plot area. The whole marker has to fit, so its radius is kept from both
                // edges, with one pixel allowed for rounding.
                const QPointF at = drawn->mapToPosition(p, chart.line());
                const double radius = chart.line()->markerSize() / 2;
                QVERIFY2(
                    at.y() >= area.top() + radius - 1 && at.y() <= area.bottom() - radius + 1,
                    qPrintable(
                        QStringLiteral("%1 at %2 in %3-%4").arg(p.y()).arg(at.y()).arg(area.top()).arg(area.bottom())));
            }
        }
        QCOMPARE(chart.axisX()->titleText(), xTitle);
        QVERIFY(chart.line()->markerSize() <= marker);
    }

    // A field that is not a cut-number pair was never measured: it is no point on the line (which would be pulled
    // to its 0 V reading) but a square of its own inside the bottom of the chart, which browsing marks too.
    void unmeasuredValueIsNoPointOnTheLine()
    {
        QStringList lines = {workedExample, workedExample, workedExample};
        // "AB BB" are the fifth and sixth pairs, so this changes channel 5 of the second frame
        // only. The line keeps its length and is still a frame.
        lines[1].replace(QStringLiteral("AB BB"), QStringLiteral("XZ BB"));  // channel 5 of frame 2 not read
        paste(lines.join(QLatin1Char('\n')));
        const qualt1::FrameChart& chart = window->chart();
        // Frame 2 counts among the rows shown although it is missing from the line: three rows are
        // made of two points and one unmeasured row.
        QCOMPARE(chart.plottedRows(), 3);
        QCOMPARE(chart.points().size(), 2);
        QCOMPARE(chart.points()[0].x(), 1.0);
        QCOMPARE(chart.points()[1].x(), 3.0);
        QCOMPARE(chart.unmeasuredRows(), QList<int>{2});
        for (const QPointF& point : chart.points()) QVERIFY(point.y() > 0.5);  // 0.88 V each, never the unread 0 V
        // Picks the scatter series out of the chart by type. The chart holds other series as well,
        // at least the line, and the cast gives null for those that are not scatter series.
        const QList<QXYSeries*> squares = [&] {
            QList<QXYSeries*> out;
            for (QAbstractSeries* series : chart.chartView()->chart()->series())
                if (auto* scatter = qobject_cast<QScatterSeries*>(series)) out << scatter;
            return out;
        }();
        QCOMPARE(squares.size(), 1);
        const QPointF square = squares[0]->points().value(0);
        QCOMPARE(square.x(), 2.0);
        QVERIFY(square.y() > chart.axisY()->min() && square.y() < chart.axisY()->max());
        window->browse(2);
        // The square of frame 2 is the first point of its own series, so frame number and point
        // index differ: row 2 is index 0 here.
        QVERIFY(squares[0]->isPointSelected(0));
        QCOMPARE(window->statusLine()->text().left(15), QStringLiteral("Ch A frame 2 of"));
    }

    // Over a point the tool tip gives the point's frame and value; elsewhere it stays the chart's own.
    void chartPointToolTip()
    {
        QStringList lines = {workedExample, workedExample, workedExample};
        lines[2].replace(QStringLiteral("AB BB"), QStringLiteral("AB BA"));
        paste(lines.join(QLatin1Char('\n')));
        const qualt1::FrameChart& chart = window->chart();
        // Signals are public functions in Qt, so the test can send what the chart sends when the
        // pointer comes over a point, without moving a mouse. The second argument tells arriving
        // from leaving; with false the tool tip has to go back to the chart's own.
        emit chart.line()->hovered(chart.points()[2], true);
        QCOMPARE(chart.chartView()->toolTip(),
                 QStringLiteral("Ch A frame 3: %1 V").arg(qualt1::valueText(chart.points()[2].y(), QLatin1Char('.'))));
        emit chart.line()->hovered(chart.points()[2], false);
        QCOMPARE(chart.chartView()->toolTip(), QStringLiteral("graphical value"));
    }

    void unrecognisedFieldsAreFlagged_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("toolTip");
        // In each row one field is no pair, and the frame is accepted all the same. The second row
        // counts across the kinds: the first field of a Ch B frame is channel 13. The third has a
        // character outside ASCII, which has to count as one character for the frame to keep its
        // length, and which the tool tip shows whole.
        QTest::newRow("XZ in channel 2") << "A45 TA XZ 4T 6T AB BB TT UA 4A 6A TU UU XX" << 2
                                         << "not a cut-number pair: XZ";
        QTest::newRow("figures in channel 13")
            << "B45 07 UT 4T 6T AB BB TT UA 4A 6A TU UU XX" << 13 << "not a cut-number pair: 07";
        QTest::newRow("non-ASCII in channel 24") << QStringLiteral(
                                                        "A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX\n"
                                                        "B45 TA UT 4T 6T AB BB TT UA 4A 6A TU \u00e9U XX")
                                                 << 24 << QStringLiteral("not a cut-number pair: \u00e9U");
    }

    void unrecognisedFieldsAreFlagged()
    {
        QFETCH(QString, text);
        QFETCH(int, channel);
        QFETCH(QString, toolTip);
        paste(text);
        // Goes over both panels, so a mark that lands on a neighbour, or on the same field of the
        // other kind, fails as well. A box without a mark has black text and no tool tip, whether
        // it holds a value or is empty.
        for (int i = 1; i <= 24; ++i) {
            const QLineEdit* box = window->panel().valueBox(i);
            const bool flagged = i == channel;
            QCOMPARE(box->toolTip(), flagged ? toolTip : QString());
            QCOMPARE(box->palette().color(QPalette::Text),
                     flagged ? qualt1::ValuePanel::flaggedColour : QColor(Qt::black));
        }
        // A field that is not read counts as zero and goes through the channel's own formula. That
        // gives 0.00 for channels 2 and 13 but -50.00 for channel 24, so the shown figure alone
        // does not tell that the field was unread; the colour and the tool tip do.
        QCOMPARE(window->panel().valueBox(channel)->text(), channel == 24 ? QStringLiteral("-50.00") : "0.00");
        // A pass whose first frames are all pairs clears the flag.
        paste(workedExample + QStringLiteral("\nB45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX"));
        QCOMPARE(window->panel().valueBox(channel)->toolTip(), QString());
        QCOMPARE(window->panel().valueBox(channel)->palette().color(QPalette::Text), QColor(Qt::black));
    }

    void browsingTheChartShowsThatFrame()
    {
        static const char pairs[] = "TAUV4EB6";
        QStringList lines;
        for (int r = 0; r < 7; ++r)
            lines << frameLine('A', QStringLiteral("45"), QStringLiteral("TTTTTTTT%1TTTTTTTTTTTTTTT").arg(pairs[r]));
        paste(lines.join(QLatin1Char('\n')));
        QChartView* view = window->chart().chartView();
        const auto text5 = [&](std::size_t r) {
            return qualt1::valueText((*window->store().framesA(r))[5], QLatin1Char('.'));
        };

        // A click on the point of frame 3.
        QChart* chart = view->chart();
        // The point of frame 3 has index 2. mapToPosition() gives its place on the chart and
        // mapFromScene() the pixel in the viewport, which is where the click has to go, because a
        // graphics view takes its mouse events there.
        const QPointF scene = chart->mapToPosition(window->chart().points()[2], chart->series().first());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->mapFromScene(scene));
        QCOMPARE(window->chart().markedRow(), 3);
        QCOMPARE(window->panel().valueBox(5)->text(), text5(3));
        QCOMPARE(window->statusLine()->text(), QStringLiteral("Ch A frame 3 of 7, no Ch B frame 3"));

        // The arrow keys step from there, and stop at the ends.
        QTest::keyClick(view, Qt::Key_Right);
        QCOMPARE(window->chart().markedRow(), 4);
        QCOMPARE(window->panel().valueBox(5)->text(), text5(4));
        // Five steps to the left from frame 4 are two more than there are frames before it, so the
        // mark stays at 1. The nine steps to the right further down pass the end in the same way
        // and stay at 7.
        for (int i = 0; i < 5; ++i) QTest::keyClick(view, Qt::Key_Left);
        QCOMPARE(window->chart().markedRow(), 1);
        QCOMPARE(window->statusLine()->text(), QStringLiteral("Ch A frame 1 of 7, no Ch B frame 1"));
        for (int i = 0; i < 9; ++i) QTest::keyClick(view, Qt::Key_Right);
        QCOMPARE(window->chart().markedRow(), 7);
        QCOMPARE(window->panel().valueBox(5)->text(), text5(7));

        // The next decode pass shows record 1 again.
        window->pasteBox()->appendPlainText(QStringLiteral("x"));
        QCOMPARE(window->chart().markedRow(), 0);
        QCOMPARE(window->panel().valueBox(5)->text(), text5(1));
    }

    // Browsing frame 3 after a text with fewer Ch B frames: Ch B says it has no frame 3 instead of showing
    // what an earlier text left in its record 3.
    void browsingNeverShowsAnEarlierTextsValues_data()
    {
        QTest::addColumn<int>("earlierFrames");
        QTest::newRow("after a longer text") << 150;
        QTest::newRow("with no earlier text") << 0;
    }

    void browsingNeverShowsAnEarlierTextsValues()
    {
        QFETCH(int, earlierFrames);
        QStringList earlier;
        // The earlier Ch B frames differ from the later one in both mode and fields: mode 10 and V
        // in each place, against mode 45 and T. A title or value left over from them would thus be
        // visible in the checks below.
        for (int r = 0; r < earlierFrames; ++r)
            earlier << frameLine('A', QStringLiteral("45"))
                    << frameLine('B', QStringLiteral("10"), QString(24, QLatin1Char('V')));
        if (!earlier.isEmpty()) paste(earlier.join(QLatin1Char('\n')));
        QStringList lines;
        for (int r = 0; r < 3; ++r) lines << workedExample;
        // Only one Ch B frame against three of Ch A, so browsing to frame 3 asks for a Ch B frame
        // that this text does not have.
        lines << frameLine('B', QStringLiteral("45"));
        paste(lines.join(QLatin1Char('\n')));

        window->chart().rowChosen(3);  // as a click on the point of frame 3 does
        QCOMPARE(window->chart().markedRow(), 3);
        QCOMPARE(window->panel().frame(FrameKind::B)->title(), QStringLiteral("Ch B - no frame 3"));
        for (int i = 13; i <= 24; ++i) QCOMPARE(window->panel().valueBox(i)->text(), QString());
        QCOMPARE(window->panel().valueBox(1)->text(), QStringLiteral("19.84"));
        QCOMPARE(window->statusLine()->text(), QStringLiteral("Ch A frame 3 of 3, no Ch B frame 3"));

        window->chart().rowChosen(1);  // frame 1 has both kinds again
        QCOMPARE(window->panel().frame(FrameKind::B)->title(), QStringLiteral("Ch B - Mode DEFAULT"));
        // Shows that the emptied boxes are filled again on the way back, and with the 0.00 of this
        // text's frame.
        QCOMPARE(window->panel().valueBox(13)->text(), QStringLiteral("0.00"));
        QCOMPARE(window->statusLine()->text(), QStringLiteral("Ch A frame 1 of 3, Ch B frame 1 of 1"));
    }

    // The status line never names a browsed frame that the panels no longer show.
    void statusLineAndPanelsStayInStep_data()
    {
        // The row's text chooses the action in the test: "paste", "channel" with a number, or else
        // opening a file. The number is what stands after the blank, so "channel 17" clicks option
        // 17.
        QTest::addColumn<QString>("action");
        QTest::newRow("a new paste") << "paste";
        QTest::newRow("a Ch B channel") << "channel 17";
        QTest::newRow("another Ch A channel") << "channel 3";
        QTest::newRow("Open text") << "open";
    }

    void statusLineAndPanelsStayInStep()
    {
        QFETCH(QString, action);
        static const char pairs[] = "TAUV4EB6";
        QStringList lines;
        for (int r = 0; r < 5; ++r)
            lines << frameLine('A', QStringLiteral("45"), QStringLiteral("TTTTTTTT%1TTTTTTTTTTTTTTT").arg(pairs[r]))
                  << frameLine('B', QStringLiteral("10"));
        paste(lines.join(QLatin1Char('\n')));
        const QString first = window->panel().valueBox(5)->text();
        window->chart().rowChosen(4);
        QVERIFY(window->statusLine()->text().startsWith(QStringLiteral("Ch A frame 4 of 5")));
        // A guard for the last check of the test. If frame 4 showed the same value as frame 1,
        // that check would pass even if the panels had stayed at frame 4.
        QVERIFY(window->panel().valueBox(5)->text() != first);

        QTemporaryDir dir;
        if (action == QStringLiteral("paste")) {
            paste(lines.join(QLatin1Char('\n')));
        } else if (action.startsWith(QStringLiteral("channel"))) {
            QTest::mouseClick(window->panel().channelOption(action.section(QLatin1Char(' '), 1).toInt()),
                              Qt::LeftButton);
        } else {
            QVERIFY(
                window->openText(writeFile(dir, QStringLiteral("beacon.txt"), lines.join(QLatin1Char('\n')).toUtf8())));
        }
        QVERIFY2(!window->statusLine()->text().contains(QStringLiteral("frame 4")),
                 qPrintable(window->statusLine()->text()));
        QCOMPARE(window->chart().markedRow(), 0);
        // A new text and a mere choice of another channel have the same outcome: the mark is gone
        // and the panels show the first frames, which fits a status line that no longer names
        // frame 4.
        QCOMPARE(window->panel().valueBox(5)->text(), first);  // the first frames again
    }

    // The text's frame count, and the lines that look like a frame but are not one, in the count's tool tip.
    void frameCountAndUnreadLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("tipHas");
        QTest::newRow("empty") << QString() << "No frame"
                               << "0 Ch A, 0 Ch B";
        QTest::newRow("no frame") << "CQ CQ DE QUALT1"
                                  << "No frame"
                                  << "0 Ch A, 0 Ch B";
        QTest::newRow("two kinds") << workedExample + QStringLiteral("\n") + frameLine('B', QStringLiteral("10"))
                                   << "Frames A 1, B 1"
                                   << "1 Ch A, 1 Ch B";
        // One U is missing, so the line has 28 characters instead of 29 and is counted as unread.
        // The tip gives the line's number in the text, counted from 1, its length and what was
        // read of it.
        QTest::newRow("a letter missed") << workedExample +
                                                QStringLiteral(
                                                    "\nHI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU U XX")
                                         << "Frames A 1, B 0; 1 unread"
                                         << "line 2: 28  A45TAUT4T6TABBBTTUA4A6ATUUXX";
        QTest::newRow("a kind letter misread")
            << QStringLiteral("HI HI DE QUALT1 N45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX") << "No frame; 1 unread"
            << "line 1: 29  N45";
        // What the audio decoder writes where it is unsure of a frame's characters.
        QTest::newRow("a doubtful frame")
            << QStringLiteral("HI HI DE QUALT1 ??5 ?? UT 4T 6T AB BB TT UA 4A 6A TU UU XX") << "No frame; 1 unread"
            << "line 1: 29  ??5??UT";
        QTest::newRow("nothing of it read")
            << QStringLiteral("??? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? XX") << "No frame; 1 unread"
            << "line 1: 29  ?????";
        QTest::newRow("a mode figure missed")
            << QStringLiteral("A4 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX") << "No frame; 1 unread"
            << "line 1: 28  A4TAUT";
        // Without blanks this line also has 28 characters, 6 + 18 + 3 + 1, as many as a frame with
        // one letter missed. It does not end in XX and must not be counted as unread, so length
        // alone cannot decide.
        QTest::newRow("words are not unread frames")
            << QStringLiteral("CQ CQ DE DL1ABC DL1ABC DL1ABC PSE K") << "No frame"
            << "0 Ch A, 0 Ch B";
    }

    void frameCountAndUnreadLines()
    {
        QFETCH(QString, text);
        QFETCH(QString, count);
        QFETCH(QString, tipHas);
        paste(workedExample);  // an earlier text's frames count for nothing
        paste(text);
        QCOMPARE(window->frameCount()->text(), count);
        QVERIFY2(window->frameCount()->toolTip().contains(tipHas), qPrintable(window->frameCount()->toolTip()));
    }

    // A beacon keyed with letter gaps only reaches the paste box with the beacon's word gaps.
    void recordingTextHasTheBeaconsWordGaps()
    {
        qualt1::morse::SignalParams params;
        params.snrDb = 20;
        QTemporaryDir dir;
        // The transmission is keyed without a single word gap. The expected text has its blanks
        // all the same, so they are put in from the known layout of a frame and not heard in the
        // signal.
        const QString name = writeFile(dir, QStringLiteral("no-gaps.wav"),
                                       recording("HIHIDEQUALT1A45TAUT4T6TABBBTTUA4A6ATUUUXX", params));
        QSignalSpy done(window.get(), &MainWindow::recordingDone);
        window->openRecording(name);
        // wait() counts only signals emitted after it starts. The recording tests thus rely on
        // recordingDone arriving through the event loop and not from inside openRecording(); the
        // limit is 20 seconds.
        QVERIFY(done.wait(20000));
        QCOMPARE(window->pasteBox()->toPlainText().trimmed(), workedExample);
    }

    void recordingWithoutAFrameSaysSo()
    {
        qualt1::morse::SignalParams params;
        params.snrDb = 20;
        QTemporaryDir dir;
        const QString name = writeFile(dir, QStringLiteral("cq.wav"), recording("CQ CQ DE TEST", params));
        // A text with frames of both kinds before it: none of its values stays in the panels.
        paste(workedExample + QStringLiteral("\nB45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX"));
        // Makes sure there was a value to clear, so that the empty boxes checked at the end mean
        // something.
        QVERIFY(!window->panel().valueBox(1)->text().isEmpty());
        QSignalSpy done(window.get(), &MainWindow::recordingDone);
        window->openRecording(name);
        QVERIFY(done.wait(20000));
        // The signal comes after the text has been decoded and the status line written, so both
        // can be read as soon as the wait is over.
        QCOMPARE(window->statusLine()->text(), name + QStringLiteral(" decoded: it holds no frame"));
        QCOMPARE(window->frameCount()->text(), QStringLiteral("No frame"));
        for (int i = 1; i <= 24; ++i) QCOMPARE(window->panel().valueBox(i)->text(), QString());
        QCOMPARE(window->panel().frame(FrameKind::A)->title(), QStringLiteral("Ch A"));
        QCOMPARE(window->panel().frame(FrameKind::B)->title(), QStringLiteral("Ch B"));
    }

    void browsingWithoutFramesDoesNothing()
    {
        paste(QStringLiteral("no frames here"));
        QTest::keyClick(window->chart().chartView(), Qt::Key_Right);
        QCOMPARE(window->chart().markedRow(), 0);
        QCOMPARE(window->statusLine()->text(), QString());
    }

    void openTextFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("UTF-8") << QByteArray(
                                      "\xc3\xa9t\xc3\xa9 \xe2\x82\xac\nA45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX\n")
                               << QStringLiteral("\u00e9t\u00e9 \u20ac");
        // The byte E9 followed by a plain t is not valid UTF-8, so this file can only be read as
        // Latin-1. Both rows give text with the same first word, and the line end of two
        // characters leaves no carriage return at the end of the first line.
        QTest::newRow("Latin-1") << QByteArray("\xe9t\xe9\r\nA45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX\r\n")
                                 << QStringLiteral("\u00e9t\u00e9");
    }

    void openTextFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, firstLine);
        QTemporaryDir dir;
        QVERIFY(window->openText(writeFile(dir, QStringLiteral("beacon.txt"), bytes)));
        QCOMPARE(window->pasteBox()->toPlainText().split(QLatin1Char('\n')).first(), firstLine);
        QCOMPARE(window->store().countA(), std::size_t{1});
        QVERIFY(window->panel().channelOption(5)->isChecked());
    }

    void openingAMissingFileChangesNothing()
    {
        paste(workedExample);
        QVERIFY(!window->openText(QStringLiteral("/nonexistent/beacon.txt")));
        QCOMPARE(window->pasteBox()->toPlainText(), workedExample);
        // The message box is looked for again and again until it turns up, since it need not be
        // there when openText() returns. It is found as a child of the window, and is closed so
        // that it does not stay open.
        QTRY_VERIFY(window->findChild<QMessageBox*>() != nullptr);
        window->findChild<QMessageBox*>()->close();
    }

    // The same bytes read the same way in the window, in its CSV export and in the batch decoder, whatever
    // their line ends.
    // The paste box's raw text as the decoder reads it: UTF-8, separators as CR LF, a no-break space as a blank,
    // a lone surrogate as U+FFFD, the same inside and after the eight-unit blocks taken at a time.
    void boxTextConversion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("utf8");
        const QString eight = QStringLiteral("ABCDEFGH");
        QTest::newRow("ASCII") << QStringLiteral("A45 TA") << QByteArray("A45 TA");
        QTest::newRow("paragraph separator") << QStringLiteral("A\u2029B") << QByteArray("A\r\nB");
        QTest::newRow("line separator") << QStringLiteral("A\u2028B") << QByteArray("A\r\nB");
        QTest::newRow("no-break space") << QStringLiteral("A\u00A0B") << QByteArray("A B");
        QTest::newRow("two bytes") << QStringLiteral("\u00E9") << QByteArray("\xC3\xA9");
        QTest::newRow("three bytes") << QStringLiteral("\u20AC") << QByteArray("\xE2\x82\xAC");
        QTest::newRow("surrogate pair") << QString::fromUtf8("\xF0\x9F\x98\x80") << QByteArray("\xF0\x9F\x98\x80");
        // The expected bytes are split into two literals because a hexadecimal escape takes in as
        // many hexadecimal digits as follow: with the letter A directly behind it, \xBD would be
        // read as one longer number. The row with a character after a block is split for the same
        // reason.
        QTest::newRow("lone high surrogate") << QString(QChar(0xD800)) + QLatin1Char('A')
                                             << QByteArray(
                                                    "\xEF\xBF\xBD"
                                                    "A");
        QTest::newRow("lone low surrogate") << QString(QChar(0xDC00)) << QByteArray("\xEF\xBF\xBD");
        // The first eight units fill one block, so the lone surrogate is the first unit after it
        // and also the last of the text, with no unit behind it to look at.
        QTest::newRow("high surrogate at the end") << eight + QChar(0xD83D) << QByteArray("ABCDEFGH\xEF\xBF\xBD");
        // Here the character outside ASCII has index 7, the last place of the first block; in the
        // next row it has index 8, the first place after it. The two together cover both sides of
        // the boundary.
        QTest::newRow("non-ASCII last in a block")
            << QStringLiteral("ABCDEFG\u00E9IJ") << QByteArray("ABCDEFG\xC3\xA9IJ");
        QTest::newRow("non-ASCII first after a block") << eight + QStringLiteral("\u00E9") + eight
                                                       << QByteArray(
                                                              "ABCDEFGH\xC3\xA9"
                                                              "ABCDEFGH");
        QTest::newRow("separator between blocks")
            << eight + QChar(0x2029) + eight << QByteArray("ABCDEFGH\r\nABCDEFGH");
    }

    void boxTextConversion()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, utf8);
        // The result is a view and owns nothing, so the buffer is declared outside the call and
        // stays alive until the comparison is done.
        std::string buffer;
        const std::string_view converted = qualt1::boxTextToDecoderText(text, buffer);
        QCOMPARE(QByteArray(converted.data(), static_cast<qsizetype>(converted.size())), utf8);
    }

    void lineEndsReadAlikeEverywhere_data()
    {
        const QByteArray a = workedExample.toUtf8();
        const QByteArray b = frameLine('B', QStringLiteral("10")).toUtf8();
        QTest::addColumn<QByteArray>("bytes");
        // The rows differ only in how the two frames are separated and whether the last line is
        // ended. An ended last line matters for the count of entries, which the test allows for.
        QTest::newRow("lone CR") << a + "\r" + b;
        QTest::newRow("CR CR LF") << a + "\r\r\n" + b;
        QTest::newRow("LF CR") << a + "\n\r" + b + "\r";
        QTest::newRow("CR LF") << a + "\r\n" + b + "\r\n";
        QTest::newRow("mixed") << a + "\n" + b + "\r" + a + "\r\n\r\n" + b;
    }

    void lineEndsReadAlikeEverywhere()
    {
        QFETCH(QByteArray, bytes);
        // Runs the batch decoder on the very bytes of the row and takes its output. It is called
        // twice, once for the diagnostics and once with no arguments for the CSV.
        const auto batch = [&bytes](std::vector<std::string> args) {
            return QByteArray::fromStdString(qualt1::runDecodeCommand(std::move(args), bytes.toStdString()).out);
        };
        paste(QString::fromUtf8(bytes));
        QByteArray entries;
        for (std::size_t n = 0; n < window->diagnostics().size(); ++n)
            entries += QByteArray::fromStdString(std::string(window->diagnostics().entry(n))) + '\n';
        // After a last line end the box holds one more, empty line; a file's last line end only ends its line.
        const bool lastLineEnded = bytes.endsWith('\r') || bytes.endsWith('\n');
        // The box's extra empty line has an entry of its own: length 0, two blanks and no text. It
        // is added to the batch output only where the bytes end with a line end.
        QCOMPARE(entries, batch({"--diagnostics"}) + (lastLineEnded ? "0  \n" : ""));
        QTemporaryDir dir;
        QVERIFY(window->exportCsv(dir.filePath(QStringLiteral("frames.csv"))));
        QFile csv(dir.filePath(QStringLiteral("frames.csv")));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray fromWindow = csv.readAll();
        QCOMPARE(fromWindow, batch({}));
        // Two outputs that are equal could both be empty; at least three lines show that the
        // frames of both kinds were really written.
        QVERIFY(fromWindow.count('\n') >= 3);  // the header and a frame of each kind
    }

    void exportedCsvEqualsTheBatchDecoder()
    {
        QStringList lines;
        for (int r = 0; r < 150; ++r) {
            // r % 3 is 2 in 50 of the 150 rounds, so the text has 100 Ch A frames and 150 Ch B
            // frames among its 300 lines. Together with the header that makes 251 lines of CSV.
            lines << (r % 3 == 2 ? QStringLiteral("CQ CQ") : workedExample);
            lines << QStringLiteral("HI HI DE QUALT1 B10 TA UT 4T 6T XZ BB TT UA 4A 6A TU UU XX");
        }
        paste(lines.join(QLatin1Char('\n')));
        QTemporaryDir dir;
        const QString exported = dir.filePath(QStringLiteral("frames.csv"));
        QVERIFY(window->exportCsv(exported));
        QFile csv(exported);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray fromWindow = csv.readAll();

        // The text in the box has no line end after its last line. The batch decoder gets one, as
        // a text file would have, and this must make no difference to the frames.
        const qualt1::DecodeResult batch =
            qualt1::runDecodeCommand({}, lines.join(QLatin1Char('\n')).toStdString() + '\n');
        QCOMPARE(batch.status, 0);
        const QByteArray fromBatch = QByteArray::fromStdString(batch.out);
        QCOMPARE(fromWindow, fromBatch);
        QCOMPARE(fromWindow.count('\n'), 1 + 100 + 150);  // header, Ch A frames past 100, every Ch B frame
        // What both write, spelled out: the header, the worked example (channel 1 is 0.03968254 x 1000 / (0.01 x
        // 200), channel 7 is (0 - 0.5) x 100) and the Ch B frame whose fifth field is no cut-number pair (channel
        // 17, 0 V, named in the last column).
        const QByteArray expected =
            "kind,frame,line,mode,ch1,ch2,ch3,ch4,ch5,ch6,ch7,ch8,ch9,ch10,ch11,ch12,unrecognised\n"
            "A,1,1,45,19.84127,0.9409064757831325,2.340791738674699,1360.5442142857141,0.882099834939759,"
            "3.7048192771084336,-50,17.460317000000003,2.2561675280722895,249.28774871794872,66.13756666666667,"
            "21.428570999999998,\n"
            "B,1,2,10,19.84127,0.9409064757831325,2.340791738674699,1360.5442142857141,0,3.7048192771084336,-50,"
            "17.460317000000003,2.2561675280722895,249.28774871794872,66.13756666666667,21.428570999999998,17\n";
        QVERIFY2(fromWindow.startsWith(expected), fromWindow.left(expected.size()).constData());
    }

    void saveChart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("PNG") << "chart.png" << QByteArray("\x89PNG");
        QTest::newRow("SVG") << "chart.svg" << QByteArray("<?xml");
    }

    void saveChart()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, start);
        paste(workedExample);
        QTemporaryDir dir;
        // The ending of the file name chooses the format. The first bytes of the file are compared
        // to see that the content follows the name.
        QVERIFY(window->saveChart(dir.filePath(name)));
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith(start));
        // The title is put on the chart for the picture and has to be gone afterwards, because on
        // screen a title means that there are no frames to show.
        QVERIFY(window->chart().chartView()->chart()->title().isEmpty());  // only the saved picture has it
        if (name.endsWith(QStringLiteral(".svg")))
            QVERIFY2(bytes.contains("Ch A: Ground Battery 1 [V]"), bytes.left(2000).constData());
    }

    // A saved PNG is the chart with a title above it: it differs from the chart on screen.
    void savedPngIsTitled()
    {
        paste(workedExample);
        QTemporaryDir dir;
        QVERIFY(window->saveChart(dir.filePath(QStringLiteral("chart.png"))));
        const QImage saved(dir.filePath(QStringLiteral("chart.png")));
        // Images of different pixel formats count as different in Qt whatever they show. The grab
        // is converted to the saved picture's format so that the comparison below is decided by
        // the pixels, and the sizes are compared first for the same reason.
        const QImage screen = window->chart().chartView()->grab().toImage().convertToFormat(saved.format());
        QCOMPARE(saved.size(), screen.size());
        QVERIFY(saved != screen);
    }

    // The axis figures follow the locale, as the value boxes do.
    void chartAxesFollowTheLocale()
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        paste(workedExample + QStringLiteral("\n") +
              QString(workedExample).replace(QStringLiteral("TT UA"), QStringLiteral("TT UB")));
        window->show();
        // Lets the layout and drawing run so that the axis labels exist as items of the scene
        // before they are collected.
        QApplication::processEvents();
        QStringList labels;
        // Graphics items are not QObjects in general, so the text items are picked with
        // dynamic_cast and not with qobject_cast.
        for (QGraphicsItem* item : window->chart().chartView()->scene()->items())
            if (auto* text = dynamic_cast<QGraphicsTextItem*>(item)) labels << text->toPlainText();
        // Set back before the checks and not after them, since a failed check would leave the
        // function at once.
        QLocale::setDefault(QLocale::c());
        // Takes only labels that are a number with a decimal sign, either a point or a comma.
        // Whole frame numbers have none and are checked on their own below; an empty result fails,
        // so that the loop cannot pass by having nothing to look at.
        const QStringList decimals = labels.filter(QRegularExpression(QStringLiteral("^-?\\d+[.,]\\d+$")));
        QVERIFY2(!decimals.isEmpty(), qPrintable(labels.join(QLatin1Char('|'))));
        for (const QString& label : decimals) QVERIFY2(label.contains(QLatin1Char(',')), qPrintable(label));
        // and the frame numbers are still there
        QVERIFY2(labels.contains(QStringLiteral("1")) && labels.contains(QStringLiteral("2")),
                 qPrintable(labels.join(QLatin1Char('|'))));
    }

    void openRecordingDecodesIntoThePasteBox()
    {
        qualt1::morse::SignalParams params;
        params.snrDb = 15;
        const QString sent = QStringLiteral("HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX");
        QTemporaryDir dir;
        const QString name = writeFile(dir, QStringLiteral("beacon.wav"), recording(sent.toStdString(), params));

        QSignalSpy done(window.get(), &MainWindow::recordingDone);
        window->openRecording(name);
        QVERIFY(done.wait(20000));
        // The spy holds one list of arguments for each emission, so this is the first argument of
        // the first one: true if the recording was decoded to its end. It is false in the tests
        // with a cancelled, a cut or a broken recording.
        QCOMPARE(done.at(0).at(0).toBool(), true);
        // Trimmed because only the text itself is compared, not blanks or line ends around it.
        QCOMPARE(window->pasteBox()->toPlainText().trimmed(), sent);
        QCOMPARE(window->store().countA(), std::size_t{1});
        QCOMPARE(window->panel().valueBox(1)->text(), QStringLiteral("19.84"));
        QCOMPARE(window->statusLine()->text(), name + QStringLiteral(" decoded"));
    }

    void cancellingARecordingChangesNothing()
    {
        QTemporaryDir dir;
        const QString name = writeFile(dir, QStringLiteral("long.wav"), longRecording());
        paste(workedExample);

        QSignalSpy done(window.get(), &MainWindow::recordingDone);
        window->openRecording(name);
        // The dialog has to exist as soon as openRecording() returns, before any event is handled.
        // It is a child of the window, which is how it is found here and how it goes away with the
        // window in the next test.
        auto* progress = window->findChild<QProgressDialog*>();
        QVERIFY(progress != nullptr);
        emit progress->canceled();  // as the Cancel button does
        // Cancelling does not end the decoding within the call: recordingDone still comes, later
        // and with false, and only then is the state final and can be compared.
        QVERIFY(done.wait(20000));
        QCOMPARE(done.at(0).at(0).toBool(), false);
        QCOMPARE(window->pasteBox()->toPlainText(), workedExample);
        QVERIFY(window->statusLine()->text().startsWith(QStringLiteral("decoding of ")));
    }

    void closingTheWindowWhileDecodingIsSafe()
    {
        QTemporaryDir dir;
        window->openRecording(writeFile(dir, QStringLiteral("long.wav"), longRecording()));
        // A QPointer becomes null when its object is destroyed. An ordinary pointer would still
        // hold the old address after the reset, and the check after it would say nothing.
        const QPointer<QProgressDialog> progress = window->findChild<QProgressDialog*>();
        QVERIFY(progress != nullptr);
        window.reset();  // while the recording is being decoded: its thread is cancelled and ended first
        QVERIFY(progress.isNull());
        // The decoder's queued progress reports, delivered now, reach nothing.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // No window is left at all, neither a message box nor the progress dialog, which a window
        // that was not its parent could have left behind.
        QCOMPARE(QApplication::topLevelWidgets().size(), 0);
    }

    // A recording cut short: the text decoded before the cut goes into the paste box and is decoded, and
    // the user is told that the recording ends early.
    void cutRecordingKeepsTheTextBeforeTheCut()
    {
        qualt1::morse::SignalParams params;
        params.snrDb = 20;
        const std::string sent =
            "HI HI DE QUALT1 A45 TA UT 4T 6T AB BB TT UA 4A 6A TU UU XX\n"
            "HI HI DE QUALT1 B10 VE 64 EB 4A AT TB UV 6E EE B4 VV AA XX";
        QByteArray bytes = recording(sent, params);
        // Keeps three quarters of the bytes, rounded down to an even number so that no two-byte
        // sample is split: 1002 bytes would give 751 and then 750. The header still states the
        // full length, which is how the cut can be noticed.
        bytes.truncate(bytes.size() * 3 / 4 / 2 * 2);  // in the second transmission
        QTemporaryDir dir;
        const QString name = writeFile(dir, QStringLiteral("cut.wav"), bytes);
        paste(QStringLiteral("earlier text"));

        QSignalSpy done(window.get(), &MainWindow::recordingDone);
        window->openRecording(name);
        QVERIFY(done.wait(20000));
        // The signal says false although text was found. Reporting failure and keeping the text go
        // together here, in contrast to a cancelled recording, which leaves the paste box as it
        // was.
        QCOMPARE(done.at(0).at(0).toBool(), false);
        // Compares only the start, because what is decoded of the second transmission up to the
        // cut may follow. The earlier text is gone, so the new text replaces it and is not added
        // to it.
        QVERIFY(window->pasteBox()->toPlainText().startsWith(workedExample));
        QCOMPARE(window->store().countA(), std::size_t{1});
        QCOMPARE(window->panel().valueBox(1)->text(), QStringLiteral("19.84"));
        QTRY_VERIFY(window->findChild<QMessageBox*>() != nullptr);
        const QString message = window->findChild<QMessageBox*>()->text();
        QVERIFY2(message.contains(QStringLiteral("is truncated: its data ends")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("in the paste box")), qPrintable(message));
        QVERIFY(window->statusLine()->text().contains(QStringLiteral("ends early")));
        window->findChild<QMessageBox*>()->close();
    }

    void brokenRecordingIsReported()
    {
        QTemporaryDir dir;
        // The length is given because the data holds zero bytes, at the first of which a plain C
        // string would end. The 16 bytes stop right after the name of the format chunk, before its
        // size.
        const QString name = writeFile(dir, QStringLiteral("broken.wav"), QByteArray("RIFF\0\0\0\0WAVEfmt ", 16));
        QSignalSpy done(window.get(), &MainWindow::recordingDone);
        window->openRecording(name);
        QVERIFY(done.wait(20000));
        QCOMPARE(done.at(0).at(0).toBool(), false);
        QTRY_VERIFY(window->findChild<QMessageBox*>() != nullptr);
        QVERIFY(window->findChild<QMessageBox*>()->text().contains(QStringLiteral("truncated")));
        window->findChild<QMessageBox*>()->close();
    }

    // Entries of the sizes given, in runs (count, bytes): whatever they are, the text held stays within the
    // byte budget and the newest entries are kept exactly, at least minKept of them.
    void diagnosticListBoundsItsBytes_data()
    {
        using Runs = QList<std::pair<int, int>>;
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("budget");
        QTest::addColumn<Runs>("runs");
        QTest::addColumn<int>("minKept");
        // The last 100 entries have 40 bytes each, 4000 bytes in all, far below the budget, so the
        // capacity is the limit and 100 must be kept. The long entries before them must no longer
        // count once they have been replaced.
        QTest::newRow("long entries, then short ones in their slots")
            << 100 << (1 << 20) << Runs{{300, 100000}, {300, 40}} << 100;
        // 1048576 / 100000 is a little over 10, so ten whole entries fit and the budget is reached
        // long before the capacity of 100.
        QTest::newRow("long entries: as many as fit") << 100 << (1 << 20) << Runs{{300, 100000}} << 10;
        // The last entry is longer than the whole budget of 4096 bytes. It is kept in a cut form
        // and not dropped, which is why at least one entry is expected.
        QTest::newRow("short ones, then one longer than the budget, cut")
            << 10 << 4096 << Runs{{5, 100}, {1, 10000}} << 1;
        Runs passes;  // each keystroke's pass: a 200 KB line and 36 frame lines; 80 passes fit in 16 MB
        for (int pass = 0; pass < 300; ++pass) passes << std::pair{1, 200000} << std::pair{36, 33};
        // A pass adds 200000 + 36 x 33 = 201188 bytes in 37 entries, so 80 passes are 16095040
        // bytes and 2960 entries, which is below the default capacity as well.
        QTest::newRow("a 200 KB line in every pass, default budget")
            << int{qualt1::DiagnosticList::defaultCapacity} << int{qualt1::DiagnosticList::defaultByteBudget} << passes
            << 80 * 37;
    }

    void diagnosticListBoundsItsBytes()
    {
        using Runs = QList<std::pair<int, int>>;
        QFETCH(int, capacity);
        QFETCH(int, budget);
        // The alias is needed for the macro: the comma inside std::pair<int, int> would otherwise
        // split the type into two macro arguments.
        QFETCH(Runs, runs);
        QFETCH(int, minKept);
        const auto budgetBytes = static_cast<std::size_t>(budget);
        // Entry i: its number, then letters up to its size.
        const auto text = [](std::size_t i, std::size_t bytes) {
            std::string made = std::to_string(i) + ' ';
            made.resize(bytes, static_cast<char>('a' + i % 26));
            return made;
        };
        qualt1::DiagnosticList list(static_cast<std::size_t>(capacity), budgetBytes);
        std::vector<std::size_t> sizes;
        for (const auto& [count, bytes] : runs)
            for (int k = 0; k < count; ++k) {
                sizes.push_back(static_cast<std::size_t>(bytes));
                list.append(text(sizes.size() - 1, sizes.back()));
                // Checked after each entry and not just at the end, because the budget has to hold
                // at every moment, also while long entries are giving way to short ones.
                QVERIFY2(list.bytes() <= budgetBytes,
                         qPrintable(QStringLiteral("%1 bytes after entry %2").arg(list.bytes()).arg(sizes.size())));
            }
        QVERIFY(list.size() >= static_cast<std::size_t>(minKept));
        QVERIFY(list.size() <= list.capacity());
        // Walks back from the newest entry: k = 1 is the last one appended, which the list holds
        // at index size() - 1. An entry missing in the middle would shift those before it and
        // fail.
        for (std::size_t k = 1; k <= list.size(); ++k) {
            const std::size_t i = sizes.size() - k;
            std::string kept = text(i, sizes[i]);
            if (kept.size() > budgetBytes) {  // kept cut to the budget, with the mark
                // The mark counts towards the budget, so the text gives up as many bytes as the
                // mark has and the entry is then exactly as long as the budget.
                kept.resize(budgetBytes - qualt1::DiagnosticList::cutMark.size());
                kept += qualt1::DiagnosticList::cutMark;
            }
            QVERIFY2(list.entry(list.size() - k) == kept, qPrintable(QStringLiteral("entry %1").arg(i)));
        }
    }

    void diagnosticListKeepsTheMostRecentEntries()
    {
        QStringList lines;
        for (int i = 0; i < 12000; ++i) lines << QStringLiteral("line %1").arg(i);
        paste(lines.join(QLatin1Char('\n')));
        QCOMPARE(window->diagnostics().size(), qualt1::DiagnosticList::defaultCapacity);
        QCOMPARE(window->diagnosticsView()->model()->rowCount(), 10000);
        QCOMPARE(window->diagnosticsView()->model()->index(9999, 0).data().toString(), QStringLiteral("9  LINE11999"));
        QCOMPARE(window->diagnosticsView()->model()->index(0, 0).data().toString(), QStringLiteral("8  LINE2000"));
    }
};

// Supplies main() with an application object and runs the slots of the class. The class is
// declared in this source file and uses Q_OBJECT, so its generated code has to be included below,
// after the class; without it the program does not link.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
