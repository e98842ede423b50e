/*
 * Keeps frames in a disk outbox and sends them one at a time as web forms from a worker thread.
 * Callers put a frame in the outbox and wake the worker, which posts the frame without holding the
 * lock and then takes the lock to record the answer. An accepted or refused frame leaves the
 * outbox, and after any other failure it stays and the next try waits longer. The mutex guards the
 * retry time and the stop and hurry flags, and the condition variable carries news both ways
 * between worker and callers.
 */
#include "forward_sink.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "quoted_name.h"
#include "utc_time.h"

namespace qualt1 {
namespace {

// A frame as a message names it: when it was heard and its characters.
std::string named(const ArchivedFrame& frame)
{
    std::string name;
    if (frame.utc) appendIsoTime(name, *frame.utc);
    return name + " " + frame.received;
}

// How a post went.
struct Answer {
    // Both taken and refused let run() remove the frame; failed keeps it for another try.
    enum class Kind { taken, refused, failed } kind;
    std::string why;
};

// Blocks the calling thread in an event loop of its own until the reply finishes. A 404 is
// refused, while a 503 or no HTTP answer at all is failed.
Answer post(QNetworkAccessManager& network, const std::string& url, const std::string& form, double seconds,
            const QList<QSslCertificate>& authorities)
{
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    if (!authorities.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(authorities);
        request.setSslConfiguration(tls);
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // In milliseconds, so 10 s becomes 10000. Without a timeout a silent server could hold
    // loop.exec(), and with it finish(), for good.
    request.setTransferTimeout(static_cast<int>(seconds * 1000));
    QNetworkReply* reply = network.post(request, QByteArray::fromStdString(form));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // The attribute is empty when no HTTP answer came, which makes the status 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    Answer answer{Answer::Kind::failed, {}};
    if (status >= 200 && status < 300) {
        answer.kind = Answer::Kind::taken;
    } else if (status >= 400 && status < 500) {
        answer = {Answer::Kind::refused,
                  "HTTP " + std::to_string(status) + ": " + reply->readAll().left(200).toStdString()};
    } else {
        answer.why = status != 0 ? "HTTP " + std::to_string(status) : reply->errorString().toStdString();
    }
    reply->deleteLater();
    return answer;
}

}  // namespace

// The outbox folder is derived from url_, not from the parameter, which has been moved from by
// then; url_ must therefore stay declared before outbox_.
ForwardSink::ForwardSink(std::string url, SidsStation station, Report report, Settings settings)
    : url_(std::move(url)),
      station_(std::move(station)),
      report_(std::move(report)),
      settings_(settings),
      outbox_(Outbox::folderFor("forward " + url_))
{
    if (!settings_.caCertificates.empty()) {
        const QList<QSslCertificate> certificates =
            QSslCertificate::fromPath(QString::fromStdString(settings_.caCertificates), QSsl::Pem);
        if (certificates.isEmpty())
            throw ForwardError("no certificate in " + quotedName(settings_.caCertificates) +
                               ": the authorities to trust are given as a PEM file");
        for (const QSslCertificate& certificate : certificates) authorities_ += certificate.toPem().toStdString();
    }
    if (QCoreApplication::instance() == nullptr)
        throw OutboxError("forwarding to " + quotedName(url_) + " needs the program's Qt application object");
    if (outbox_.size() > 0)
        report_(counted(outbox_.size(), "frame") + " left by an earlier run wait in " + outbox_.folder().string() +
                " to be sent to " + quotedName(url_));
    // Started last, since run() uses the other members, authorities_ included.
    worker_.reset(QThread::create([this] { run(); }));
    worker_->start();
}

ForwardSink::~ForwardSink()
{
    finish(0);
}

void ForwardSink::add(const ArchivedFrame& frame)
{
    // The frame goes in before the lock is taken: the worker either sees it when it checks the
    // size or is already waiting when the notice comes, so no wake-up is lost.
    outbox_.add(frame);
    const std::lock_guard lock(mutex_);
    wake_.notify_all();
}

std::size_t ForwardSink::finish(double seconds)
{
    if (worker_) {
        std::unique_lock lock(mutex_);
        hurry_ = true;
        // A retry due in 40 s would outlast a short finish(), so it is brought forward to half a
        // second from now; an earlier one stays as it is.
        next_ = std::min(next_, std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
        wake_.notify_all();
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                   std::chrono::duration<double>(std::max(0.0, seconds)));
        while (outbox_.size() > 0 && std::chrono::steady_clock::now() < until)
            wake_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
        stopping_ = true;
        wake_.notify_all();
        // The worker needs mutex_ to record its last answer and to see stopping_; waiting for it
        // with the lock held would never end.
        lock.unlock();
        // A post under way ends within requestSeconds.
        worker_->wait();
        worker_.reset();
    }
    const std::size_t left = outbox_.size();
    // The destructor calls finish() again, and named_ keeps the same list from being reported
    // twice.
    if (left > 0 && !named_) {
        named_ = true;
        std::string message = counted(left, "frame") + " could not be sent to " + quotedName(url_) + "; they wait in " +
                              outbox_.folder().string() + " for the next run:";
        for (const ArchivedFrame& frame : outbox_.waiting(left)) message += "\n  " + named(frame);
        report_(message);
    }
    return left;
}

void ForwardSink::run()
{
    // A network manager has to be used in the thread it lives in, so it is made here and not in
    // the constructor.
    QNetworkAccessManager network;
    const QList<QSslCertificate> authorities =
        QSslCertificate::fromData(QByteArray::fromStdString(authorities_), QSsl::Pem);
    double retry = settings_.firstRetrySeconds;
    bool down = false;
    std::size_t late = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Checked again after each wake-up, as finish() may have moved next_ or a wake-up may
            // come for no reason.
            while (!stopping_ && (outbox_.size() == 0 || std::chrono::steady_clock::now() < next_)) {
                if (outbox_.size() == 0) {
                    wake_.wait(lock);
                } else {
                    wake_.wait_until(lock, next_);
                }
            }
            if (stopping_) break;
        }
        const ArchivedFrame frame = outbox_.waiting(1).front();
        const Answer answer = post(network, url_, sidsForm(frame.received, frame.utc.value_or(0), station_),
                                   settings_.requestSeconds, authorities);
        // The reports below are made with mutex_ held, so a Report must not call add() or
        // finish().
        const std::lock_guard lock(mutex_);
        try {
            if (answer.kind == Answer::Kind::failed) {
                if (!down) {
                    report_(quotedName(url_) + " could not be reached: " + answer.why + "; the frames wait in " +
                            outbox_.folder().string() + " and are sent when it is back");
                    down = true;
                }
                const double wait = hurry_ ? std::min(retry, 0.5) : retry;
                next_ =
                    std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(wait));
                // The wait doubles up to the limit: with the default settings 32 s is followed by
                // 60, not 64.
                retry = std::min(retry * 2, settings_.lastRetrySeconds);
            } else {
                if (answer.kind == Answer::Kind::refused) {
                    ++refused_;
                    report_(quotedName(url_) + " refused the frame " + named(frame) + " (" + answer.why +
                            "); it is not sent again");
                } else if (down) {
                    ++late;
                }
                // Removed only after the answer, so a program that ends in between sends the frame
                // twice rather than losing it.
                outbox_.taken(1);
                retry = settings_.firstRetrySeconds;
                // The outage counts as over only when the outbox is empty. With five frames
                // waiting and one of them refused, four are reported as sent late.
                if (down && outbox_.size() == 0) {
                    report_("forwarding back: " + counted(late, "frame") + " sent late to " + quotedName(url_));
                    down = false;
                    late = 0;
                }
            }
        } catch (const OutboxError& error) {
            report_(error.what());
        }
        wake_.notify_all();
    }
}

}  // namespace qualt1
