#pragma once

// Data flow: the paste box Text8 -> the decode pass (through DecodeSession) -> the frame store -> the value
// panel (record 1 of each kind) and the history chart (the selected channel over all frames). Every change of
// the paste box runs the whole road again; the diagnostic list List1 collects each line's entry on the way.

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "about_box.h"
#include "archive_link.h"
#include "decode_session.h"
#include "diagnostic_list.h"
#include "forward_links.h"
#include "frame_chart.h"
#include "history_window.h"
#include "listen_window.h"
#include "recording_job.h"
#include "snapshot.h"
#include "station.h"
#include "value_panel.h"

namespace qualt1 {

class SnapshotConverter;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int clientWidth = 662;
    static constexpr int clientHeight = 636;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Channel selection: highlight channel i's value box, leave only option i selected, chart channel i.
    void selectchannel(int i);
    // Shows record p of each kind in the panels.
    void showvalues(std::size_t p);
    void drawchart(int i);
    // Shows frame r of the charted kind in the panels and marks its point (browsing the history).
    void browse(int r);
    // Saves a picture of the client area as a dated BMP file and starts the converter on it.
    void snapshot();
    // Loads a text file into the paste box, which decodes it as a paste does: UTF-8, or Latin-1 for a file
    // that is not valid UTF-8. Returns false (after telling the user) when the file cannot be read.
    bool openText(const QString& file);
    // Decodes a recording of the beacon (WAV, FLAC, OGG, MP3 and the rest libsndfile reads) in the background, with a
    // progress dialog that can cancel it, then puts the decoded text into the paste box, which decodes it as a paste
    // does.
    void openRecording(const QString& file);
    // Several recordings at once, one a core: each one's frames go to the archive (and the telemetry servers) under
    // the time its name gives, and their texts into the paste box one after the other, in the order given. A file
    // that cannot be read is named at the end; the others are decoded all the same. One file is openRecording().
    void openRecordings(const QStringList& files);
    // Writes every frame of the last pass as CSV, in the batch decoder's format. Returns false on failure.
    bool exportCsv(const QString& file);
    // That CSV text.
    std::string exportedCsv() const { return session_.csv(); }
    // Writes the chart as a PNG or, for a name ending in ".svg", an SVG picture. Returns false on failure.
    bool saveChart(const QString& file);
    // Shows the About box, the one that is open if there is one.
    void showInfo();
    // The Listen window (made the first time it is asked for), and the same shown and raised.
    ListenWindow* listenWindow();
    void showListenWindow();
    // Adds a line decoded from live audio to the end of the paste box, which decodes it as a paste does; the
    // user's cursor and selection stay where they are.
    void appendReceived(const QString& line);

    // The history window (made the first time it is asked for), and the same shown and raised.
    HistoryWindow* historyWindow();
    void showHistoryWindow();
    // Stores the frames of a line decoded from live audio in the archive, with the UTC time its transmission
    // began, its tone, its signal-to-noise ratio and its source; the paste box's storing leaves them out.
    void archiveHeard(const morse::SignalLine& line, double utcSeconds, const QString& source);
    // Stores the paste box's frames that are not stored yet (the box does so by itself once it has been still
    // for a moment): pasted text has no time, so the same frame pasted again is the same frame.
    void archivePasted();
    // The telemetry archive's link, and where the archive is (conf.ini's ARCHIVE, or the user's data folder).
    ArchiveLink& archive() { return *archive_; }
    static constexpr int pasteStillMs = 1500;

    QWidget* client() const { return centralWidget(); }
    QPlainTextEdit* pasteBox() const { return pasteBox_; }
    QLineEdit* statusLine() const { return statusLine_; }
    QLabel* frameCount() const { return frameCount_; }
    QPushButton* snapshotButton() const { return snapshotButton_; }
    QListView* diagnosticsView() const { return diagnosticsView_; }
    SnapshotBuffer* snapshotPicture() const { return snapshotPicture_; }
    const QString& imagePath() const { return imagePath_; }
    AboutBox* aboutBox() const { return info_; }
    ValuePanel& panel() { return *panel_; }
    FrameChart& chart() { return *chart_; }
    const DiagnosticList& diagnostics() const { return *diagnostics_; }
    const FrameStore& store() const { return session_.store(); }

signals:
    void infoRequested();
    // A recording has been decoded into the paste box, or its decoding was cancelled or failed.
    void recordingDone(bool decoded);
    // The converter started on a snapshot has finished, with success or not.
    void conversionFinished(bool success);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createMenus();
    void createControls();
    void readconf();
    void pasteBoxChanged();
    void steadyCursorOnLongLines();
    void recordingFinished(const QString& name, const QString& text, const std::vector<morse::SignalLine>& lines,
                           bool cancelled, const QString& problem, const QString& error);
    void showFrameCount(std::size_t unreadCount, const QStringList& unread);
    void placeBeside(QWidget* other) const;
    void showMessage(QMessageBox::Icon icon, const QString& title, const QString& text);
    // Hands a line heard from audio (live or a recording) to the station, whose frames go to the archive; the
    // paste box's storing leaves them out from now on.
    void hear(const morse::SignalLine& line, std::optional<double> utc, const std::string& source);
    // Returns why the time in the recording's name is not used, if it is not (empty otherwise).
    QString archiveRecording(const QString& name, const std::vector<morse::SignalLine>& lines);
    void archiveFailed(const QString& message, qulonglong waiting);

    DecodeSession session_;
    int browsed_ = 0;  // the frame number the panels show while browsing the chart; 0 for the first frames
    DiagnosticList* diagnostics_;
    QPlainTextEdit* pasteBox_ = nullptr;  // the paste box, decoded on every change (object name "Text8")
    QLineEdit* statusLine_ = nullptr;     // the status line below the chart ("Text7")
    QLabel* frameCount_ = nullptr;
    QPushButton* snapshotButton_ = nullptr;      // the "S" button, which takes a snapshot ("Command1")
    QListView* diagnosticsView_ = nullptr;       // the hidden list of the last pass's diagnostic entries ("List1")
    SnapshotBuffer* snapshotPicture_ = nullptr;  // the hidden picture the snapshot is copied into ("Picture2")
    QString imagePath_;
    SnapshotConverter* converter_ = nullptr;
    QPointer<AboutBox> info_;
    QPointer<RecordingJob> recording_;  // the recording being decoded, if any
    // Several recordings being decoded (openRecordings()): each one's outcome, the jobs under way, the next to
    // start, and the dialog that shows their progress and can cancel them.
    struct BatchRecording {
        QString name, text, problem, error;
        std::vector<morse::SignalLine> lines;
        double done = 0;
        bool finished = false, cancelled = false;
    };
    std::vector<BatchRecording> batch_;
    std::vector<QPointer<RecordingJob>> batchJobs_;
    std::size_t batchNext_ = 0;
    bool batchCancelled_ = false;
    QPointer<QProgressDialog> batchDialog_;
    void startNextOfBatch();
    void batchFinished();
    QPointer<ListenWindow> listen_;
    // Where the Listen window takes its audio (conf.ini), and the file where its choice is remembered.
    QString listenFrom_, listenUdp_;
    QByteArray listenDevice_;
    QString userConfFile_;
    ValuePanel* panel_ = nullptr;
    FrameChart* chart_ = nullptr;
    std::map<int, Limits> limits_;
    // The archive, the station its frames are stored as received by, and the frames stored or on their way:
    // those heard from audio (stored with their times, which the paste box's text does not have) and those
    // pasted, each by its characters.
    ArchiveLink* archive_ = nullptr;
    ForwardLinks* forward_ = nullptr;  // the telemetry servers the frames heard from audio are forwarded to
    std::string station_;
    std::unique_ptr<Station> heardStation_;   // what the station hears from audio, made with the station's name
    std::vector<ArchivedFrame> heardFrames_;  // its frames of the line being heard
    QTimer pasteStill_;
    std::unordered_set<std::string> heard_, pasted_;
    QPointer<HistoryWindow> history_;
    bool archiveFailing_ = false;
    // The cursor does not blink in a line longer than this (the application's flash time is set to 0 meanwhile).
    static constexpr int longLineCharacters = 100000;
    bool steadyCursor_ = false;
    int normalFlashTime_ = 1000;
};

}  // namespace qualt1
