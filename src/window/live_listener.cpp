/*
 * Decodes live audio in a thread of its own and hands the results to the thread that made the
 * listener. LiveListener queues each start, stop and follow to a ListenWorker, which opens one
 * source at a time: UDP, a parec process or a Qt input device. A timer then runs read(), which
 * turns waiting audio into mono floats for the decoder, and give(), which emits the lines and rows
 * it has ready. The decoder exists only between begin() and stopSource(), so a null decoder_ means
 * that nothing is being listened to.
 */
#include "live_listener.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "audio_reader.h"
#include "receiver.h"

namespace qualt1 {

namespace {

constexpr int udpSampleRate = 48000;     // what gqrx and SDR++ send
constexpr int serverSampleRate = 48000;  // what parec is asked for
constexpr int readEveryMs = 50;

// Seconds since 1970 with their fraction, from the system clock, as line times are sent as time of
// day.
double wallClock()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Interleaved samples of an audio device's format (the machine's own byte order: little-endian) as mono floats in
// -1..1, the channels mixed.
void appendMono(const QByteArray& bytes, const QAudioFormat& format, std::vector<float>& out)
{
    morse::SampleType type = morse::SampleType::s16le;
    // A format outside these four adds no samples. Leaving here also keeps an unknown format,
    // whose bytesPerSample() is 0, away from the division below.
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8: type = morse::SampleType::u8; break;
    case QAudioFormat::Int16: type = morse::SampleType::s16le; break;
    case QAudioFormat::Int32: type = morse::SampleType::s32le; break;
    case QAudioFormat::Float: type = morse::SampleType::f32le; break;
    default: return;
    }
    const int channels = std::max(1, format.channelCount());
    // Whole frames only: 4800 bytes of 16-bit stereo are 4800 / (2 * 2) = 1200 frames, and the
    // bytes of a frame cut short at the end are not counted.
    const auto frames = static_cast<std::size_t>(bytes.size() / (format.bytesPerSample() * channels));
    morse::appendMixed(reinterpret_cast<const unsigned char*>(bytes.constData()), frames, channels, type, out);
}

// The format to ask a device for: 48 kHz (or the device's own rate between 8 and 48 kHz) in signed 16 bits, mono
// where the device gives it.
std::optional<QAudioFormat> formatFor(const QAudioDevice& device)
{
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (device.isFormatSupported(format)) return format;
    // The device's own format is bent only where it must be: a preferred 44.1 kHz stays, 96 kHz
    // becomes 48 kHz. The changed format is asked about again, since the device may refuse it.
    format = device.preferredFormat();
    if (format.sampleRate() < 8000 || format.sampleRate() > 48000) format.setSampleRate(48000);
    if (format.sampleFormat() == QAudioFormat::Unknown) format.setSampleFormat(QAudioFormat::Int16);
    if (device.isFormatSupported(format)) return format;
    return std::nullopt;
}

// What an input device gives, kept until the next read: the audio source writes into it (its push mode), so
// that nothing here reads a device the audio backend owns.
class CaptureBuffer : public QIODevice {
public:
    explicit CaptureBuffer(QObject* parent) : QIODevice(parent) { open(QIODevice::WriteOnly); }
    // Hands over the bytes and leaves the buffer empty, so no block is decoded twice.
    QByteArray take() { return std::exchange(bytes_, {}); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // Takes each block whole and says so by returning its size; the buffer grows until read()
    // empties it.
    qint64 writeData(const char* data, qint64 size) override
    {
        bytes_.append(data, static_cast<qsizetype>(size));
        return size;
    }

private:
    QByteArray bytes_;
};

}  // namespace

// Lives in the listener's thread.
class ListenWorker : public QObject {
    Q_OBJECT

public:
    // Ends the source before it, then opens the new one. begin() is called only once the source is
    // open; each failure returns before it with failed(), and as decoder_ is then still null, a
    // later stop() or follow() does nothing.
    void start(const ListenSource& source)
    {
        stopSource();
        if (source.kind == ListenSource::Kind::udp) {
            try {
                udp_ = std::make_unique<morse::UdpAudio>(source.udpAddress.toStdString(), udpSampleRate, 1);
            } catch (const morse::AudioError& e) {
                emit failed(QString::fromLocal8Bit(e.what()));
                return;
            }
            begin(udpSampleRate, QString::fromStdString(udp_->listening()));
            return;
        }
        if (source.kind == ListenSource::Kind::server) {
            // The audio server's own recorder, started with an argument list: the source's name is never read by
            // a shell.
            recorder_ = new QProcess(this);
            recorder_->start(QStringLiteral("parec"),
                             {QStringLiteral("--device=") + QString::fromUtf8(source.deviceId), QStringLiteral("--raw"),
                              QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                              QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=50")});
            // Blocks this thread, not the window's, for up to five seconds.
            if (!recorder_->waitForStarted(5000)) {
                emit failed(QStringLiteral("%1 could not be recorded: parec (package pulseaudio-utils) did not "
                                           "start: %2")
                                .arg(source.description, recorder_->errorString()));
                stopSource();
                return;
            }
            // Must match the arguments given to parec above, as read() interprets the recorder's
            // raw bytes by format_.
            format_ = QAudioFormat();
            format_.setSampleRate(serverSampleRate);
            format_.setChannelCount(1);
            format_.setSampleFormat(QAudioFormat::Int16);
            begin(serverSampleRate, source.description);
            return;
        }
        const QList<QAudioDevice> devices = QMediaDevices::audioInputs();
        const auto found = std::find_if(devices.begin(), devices.end(),
                                        [&](const QAudioDevice& device) { return device.id() == source.deviceId; });
        if (found == devices.end()) {
            emit failed(QStringLiteral("The input device %1 is not there.").arg(QString::fromUtf8(source.deviceId)));
            return;
        }
        const std::optional<QAudioFormat> format = formatFor(*found);
        if (!format) {
            emit failed(QStringLiteral("%1 gives no audio between 8 and 48 kHz.").arg(found->description()));
            return;
        }
        format_ = *format;
        audio_ = new QAudioSource(*found, format_, this);
        // A tenth of a second: the audio server hands over blocks of this size, so it bounds the delay.
        audio_->setBufferSize(format_.bytesForDuration(100'000));
        capture_ = new CaptureBuffer(this);
        audio_->start(capture_);
        // Opening reports its failure through error(), not by a return value. stopSource() then
        // deletes both the source and its buffer.
        if (audio_->error() != QAudio::NoError) {
            emit failed(QStringLiteral("%1 could not be opened.").arg(found->description()));
            stopSource();
            return;
        }
        begin(format_.sampleRate(), found->description());
    }

    // The order matters: read() fetches the audio still waiting, finish() ends the line under way,
    // and give() sends it while the decoder and firstSample_ still belong to this source.
    // stopped() goes out last, after every line.
    void stop()
    {
        if (!decoder_) return;
        read();
        decoder_->finish();
        give();
        stopSource();
        emit stopped();
    }

    void follow(double toneHz)
    {
        if (!decoder_) return;
        decoder_->follow(toneHz);
        // What the decoder has ready after the change is sent at once, not at the next tick.
        give();
    }

signals:
    void started(const QString& where, int sampleRate);
    void failed(const QString& message);
    void level(double dbFullScale);
    void rows(const QVector<QVector<float>>& rows, double firstToneHz, double columnHz, const QVector<double>& tones,
              double followed, double beaconTone);
    void lineDecoded(const qualt1::morse::SignalLine& line, double utcSeconds);
    void stopped();

private:
    // Each source gets a new decoder, made for its sample rate, and a new time origin, so nothing
    // carries over from the last one.
    void begin(int sampleRate, const QString& where)
    {
        decoder_ = std::make_unique<morse::Receiver>(sampleRate);
        firstSample_.reset();
        // Made at the first start, when this code already runs in the listener's thread, and kept
        // for later sources.
        if (timer_ == nullptr) {
            timer_ = new QTimer(this);
            timer_->setInterval(readEveryMs);
            connect(timer_, &QTimer::timeout, this, &ListenWorker::tick);
        }
        timer_->start();
        emit started(where, sampleRate);
    }

    void tick()
    {
        if (!decoder_) return;
        read();
        give();
        // Checked after read() and give(), so audio that came before the failure is still decoded.
        // At most one branch runs, because fail() takes the source away. An underrun only means
        // that the device had no data for a moment, so it does not end listening.
        if (udp_ && !udp_->problem().empty())
            fail(QString::fromLocal8Bit(udp_->problem()));
        else if (recorder_ != nullptr && recorder_->state() == QProcess::NotRunning)
            fail(QStringLiteral("The audio server's source stopped giving audio: %1")
                     .arg(QString::fromLocal8Bit(recorder_->readAllStandardError()).trimmed()));
        else if (audio_ != nullptr && audio_->error() != QAudio::NoError && audio_->error() != QAudio::UnderrunError)
            fail(QStringLiteral("The input device stopped giving audio."));
    }

    // Needs a live decoder_, which tick() has checked. Lines already heard go out first, then
    // failed(), then stopped(), which is what clears LiveListener's listening_.
    void fail(const QString& message)
    {
        decoder_->finish();
        give();
        stopSource();
        emit failed(message);
        emit stopped();
    }

    void read()
    {
        samples_.clear();
        if (udp_) {
            udp_->readWaiting(samples_);
        } else if (capture_ != nullptr) {
            appendMono(capture_->take(), format_, samples_);
        } else if (recorder_ != nullptr) {
            recorded_ += recorder_->readAllStandardOutput();
            // A pipe can break off inside a 16-bit sample: of 4801 bytes, 4800 are decoded and the
            // last waits in recorded_ for its other half.
            const qsizetype whole = recorded_.size() - recorded_.size() % 2;
            appendMono(recorded_.left(whole), format_, samples_);
            recorded_.remove(0, whole);
        }
        // An empty read leaves firstSample_ unset, so the clock is taken when audio really comes,
        // and sends no level.
        if (samples_.empty()) return;
        // The clock when the first sample was heard: what has come was heard over the time it lasts.
        if (!firstSample_) firstSample_ = wallClock() - static_cast<double>(samples_.size()) / decoder_->sampleRate();
        decoder_->process(samples_.data(), samples_.size());
        emit level(decoder_->levelDb());
    }

    void give()
    {
        for (const morse::SignalLine& line : decoder_->takeLines())
            emit lineDecoded(line, firstSample_.value_or(wallClock()) + line.time);
        const std::vector<std::vector<float>> taken = decoder_->takeRows();
        // Without rows the waterfall is not touched: the pointer from waterfall() is dereferenced
        // below without a check.
        if (taken.empty()) return;
        QVector<QVector<float>> out;
        out.reserve(static_cast<qsizetype>(taken.size()));
        for (const auto& row : taken) out.push_back(QVector<float>(row.begin(), row.end()));
        QVector<double> tones;
        for (const double tone : decoder_->tones()) tones.push_back(tone);
        // The column width is the distance between the tones of the first two columns.
        const morse::Waterfall& waterfall = *decoder_->waterfall();
        emit rows(out, waterfall.toneOf(0), waterfall.toneOf(1) - waterfall.toneOf(0), tones, decoder_->followed(),
                  decoder_->beaconTone().value_or(0));
    }

    // Can be called with nothing open, as start() does the first time. It drops the decoder
    // without finishing it, so a caller that wants the last line calls finish() and give() before.
    void stopSource()
    {
        if (timer_ != nullptr) timer_->stop();
        udp_.reset();
        if (QProcess* const recorder = std::exchange(recorder_, nullptr)) {
            recorder->kill();
            recorder->waitForFinished(2000);
            delete recorder;
            // A leftover half sample would shift all samples of the next recording by one byte.
            recorded_.clear();
        }
        // Qt's PulseAudio source handles this thread's waiting events while it is destroyed, so a stop or a start
        // queued meanwhile runs inside the delete: by then nothing of this source may be left to reach.
        const std::unique_ptr<morse::Receiver> decoder = std::move(decoder_);
        QAudioSource* const audio = std::exchange(audio_, nullptr);
        CaptureBuffer* const capture = std::exchange(capture_, nullptr);
        if (audio != nullptr) {
            audio->stop();
            delete audio;
            // Deleted after the source, which writes into it.
            delete capture;
        }
    }

    std::unique_ptr<morse::Receiver> decoder_;
    std::unique_ptr<morse::UdpAudio> udp_;
    QAudioSource* audio_ = nullptr;
    CaptureBuffer* capture_ = nullptr;
    QProcess* recorder_ = nullptr;  // parec, for a source of the audio server
    QByteArray recorded_;           // its bytes not yet taken (half a sample)
    // Set for the device and the recorder; UDP samples do not use it.
    QAudioFormat format_;
    QTimer* timer_ = nullptr;
    // Clock time of the decoder's sample 0, set once per source: if the first read brings 2400
    // samples at 48 kHz, it is the clock less 0.05 s. Line times are added to it.
    std::optional<double> firstSample_;
    // A member so that its memory is reused from read to read.
    std::vector<float> samples_;
};

// The worker has no parent, as Qt does not move an object with a parent to another thread.
LiveListener::LiveListener(QObject* parent) : QObject(parent), worker_(new ListenWorker)
{
    qRegisterMetaType<QVector<QVector<float>>>();
    qRegisterMetaType<QVector<double>>();
    worker_->moveToThread(&thread_);
    // The worker is deleted as its thread finishes, so the destructor does not delete it.
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &ListenWorker::started, this, [this](const QString& where, int rate) {
        // With this as the context the lambda runs in the listener's thread, so listening_ needs
        // no lock.
        listening_ = true;
        emit started(where, rate);
    });
    connect(worker_, &ListenWorker::failed, this, &LiveListener::failed);
    connect(worker_, &ListenWorker::level, this, &LiveListener::level);
    connect(worker_, &ListenWorker::rows, this, &LiveListener::rows);
    connect(worker_, &ListenWorker::lineDecoded, this, &LiveListener::lineDecoded);
    connect(worker_, &ListenWorker::stopped, this, [this] {
        listening_ = false;
        emit stopped();
    });
    thread_.start();
}

LiveListener::~LiveListener()
{
    // The worker's sockets and audio source are closed in its own thread, then the thread ends.
    QMetaObject::invokeMethod(
        worker_, [worker = worker_] { worker->stop(); }, Qt::BlockingQueuedConnection);
    // A QThread must not be destroyed while it runs, and thread_ is a member, so the wait is
    // needed.
    thread_.quit();
    thread_.wait();
}

// Returns at once; started() or failed() tells the outcome later. The lambda holds its own copy of
// source, so the caller's may go away.
void LiveListener::start(const ListenSource& source)
{
    QMetaObject::invokeMethod(worker_, [worker = worker_, source] { worker->start(source); });
}

void LiveListener::stop()
{
    // Queued behind earlier calls, so a stop right after a start takes effect after it.
    QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->stop(); });
}

void LiveListener::follow(double toneHz)
{
    QMetaObject::invokeMethod(worker_, [worker = worker_, toneHz] { worker->follow(toneHz); });
}

}  // namespace qualt1

#include "live_listener.moc"
