/*
 * Sends frames to a server one at a time from an outbox on disk, on a worker thread. add() stores
 * a frame and wakes run(), which hands the first waiting frame to forwarding::post() and, by the
 * kind of answer, takes it out or sets the time of the next try. The flags and times that finish()
 * and run() share are guarded by mutex_, and wake_ signals between them in both directions.
 * finish() must end the worker before the members go, so the destructor calls it too.
 */
#include "forward_sink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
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
#include <cstdio>
#include <filesystem>

#include "forward_post.h"
#include "quoted_name.h"
#include "utc_time.h"

namespace qualt1 {
namespace {

// A frame as a message names it: when it was heard and its characters.
std::string named(const ArchivedFrame& frame)
{
    // A frame without a time gets a name that begins with the space.
    std::string name;
    if (frame.utc) appendIsoTime(name, *frame.utc);
    return name + " " + frame.received;
}

// Seconds as a message gives them: "10", "0.5".
std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

constexpr qint64 answerBytes = 4096;  // of an answer's body, only this much is read
// Hops count from 0, so one call makes at most six posts: the first and five redirected ones. The
// message for one redirect too many spells the 5 out and must change with this.
constexpr int mostRedirects = 5;

// The seconds a Retry-After header asks for (a number of seconds or an HTTP date); 0 when it says nothing usable.
double retryAfterSeconds(const QByteArray& header)
{
    const QByteArray text = header.trimmed();
    if (text.isEmpty()) return 0;
    bool number = false;
    const qlonglong seconds = text.toLongLong(&number);
    // A plain "120" gives 120, while "0" or "-5" gives 0, which leaves the wait to the sink's own
    // retry interval.
    if (number) return seconds > 0 ? static_cast<double>(seconds) : 0;
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
    if (!when.isValid()) return 0;
    // A date already past would give a negative wait, so it counts as 0.
    return static_cast<double>(std::max<qint64>(0, QDateTime::currentDateTimeUtc().secsTo(when)));
}

// Posts the form to the URL and follows the redirects that keep a POST, all within `seconds`.
}  // namespace

namespace forwarding {

Answer post(QNetworkAccessManager& network, const std::string& url, const std::string& form, double seconds,
            const QList<QSslCertificate>& authorities, const std::atomic<bool>& abandon)
{
    const QByteArray body = QByteArray::fromStdString(form);
    QUrl target(QString::fromStdString(url));
    QElapsedTimer clock;
    clock.start();
    // One clock covers all hops: with 10 s allowed and 4 s used by the first post, the redirected
    // one gets 6 s.
    const qint64 allowed = static_cast<qint64>(seconds * 1000);
    for (int hop = 0;; ++hop) {
        QNetworkRequest request(target);
        if (!authorities.isEmpty()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            // Added to the default configuration rather than replacing its list, so the system's
            // authorities still count.
            tls.addCaCertificates(authorities);
            request.setSslConfiguration(tls);
        }
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        // Redirects are looked at here: Qt would follow a 301 or 302 with a GET.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = network.post(request, body);
        // Without a limit Qt would buffer as much of the body as the server sends.
        reply->setReadBufferSize(answerBytes);
        QByteArray head;  // the beginning of the answer's body
        int status = 0;
        bool late = false, enough = false;
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        // abort() makes the reply finish, which ends the event loop below; the flag tells this end
        // from a failure of the connection.
        QObject::connect(&deadline, &QTimer::timeout, reply, [&] {
            late = true;
            reply->abort();
        });
        // Leaves status at 0 until a status line has come, and the code below takes 0 to mean that
        // the server did not answer.
        const auto readStatus = [&] {
            if (const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute); code.isValid())
                status = code.toInt();
        };
        // As soon as the status is known, an answer whose body is not needed, or too long to read, is cut: the
        // network's thread would otherwise go on taking it in.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
            readStatus();
            if (status == 0) return;
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            // Only a refusal's body is quoted later, so any other answer is cut once its headers
            // are in. A 404 that announces 5000 bytes is cut as well, and its reason phrase then
            // stands in for the body.
            const bool refusal = status >= 400 && status < 500 && status != 429;
            if (!refusal || (length.isValid() && length.toLongLong() > answerBytes)) {
                enough = true;
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
            readStatus();
            while (!enough && reply->bytesAvailable() > 0) {
                // Asks only for what is still missing: with 4000 bytes held, at most 96 more are
                // read.
                head += reply->read(answerBytes - head.size());
                enough = head.size() >= answerBytes;
            }
            // The rest is not needed: the answer is cut here, however long the server would go on.
            if (enough) reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The sink's end, when its time is up, cuts the post short: the frame stays in the outbox.
        bool abandoned = false;
        QTimer watch;
        // The flag is set by another thread, which posts no event to this loop, so a timer looks
        // at it every 50 ms.
        QObject::connect(&watch, &QTimer::timeout, reply, [&] {
            if (!abandon) return;
            abandoned = true;
            reply->abort();
        });
        watch.start(50);
        deadline.start(static_cast<int>(std::max<qint64>(1, allowed - clock.elapsed())));
        // A reply that has finished already emits no further signal, and the loop would have
        // nothing to quit it.
        if (!reply->isFinished()) loop.exec();
        deadline.stop();
        watch.stop();
        readStatus();
        // Picks up bytes left in a reply that ended by itself; an aborted one is closed and cannot
        // be read.
        if (!enough && reply->isOpen()) head += reply->read(answerBytes - head.size());
        QUrl moved = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (moved.isEmpty() && reply->hasRawHeader("Location"))
            moved = QUrl::fromEncoded(reply->rawHeader("Location").trimmed());
        const std::string reason =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
        const QByteArray retryAfter = reply->rawHeader("Retry-After");
        const std::string error = reply->errorString().toStdString();
        reply->deleteLater();
        // The status goes before the cut: when a 2xx has come, the frame counts as taken even if
        // the post was then cut short or ran late. Otherwise a frame the server already has would
        // be sent again.
        if (abandoned && status == 0) return {Answer::Kind::stopped, {}};
        if (late && status == 0) return {Answer::Kind::failed, "no answer within " + secondsText(seconds) + " s"};
        if (status >= 200 && status < 300) return {Answer::Kind::taken, {}};
        const std::string code = "HTTP " + std::to_string(status);
        if (status == 307 || status == 308) {
            // The address may be relative: "/b" answered to a post to "/a/x" leads to "/b" on the
            // same server.
            const QUrl next = target.resolved(moved);
            if (moved.isEmpty() || !next.isValid())
                return {Answer::Kind::failed, code + " without a valid address to go to"};
            if (target.scheme() == QStringLiteral("https") && next.scheme() != QStringLiteral("https"))
                return {Answer::Kind::failed, code + " to " + quotedName(shownUrl(next.toString().toStdString())) +
                                                  ": a redirect from https to another scheme is not followed"};
            if (hop >= mostRedirects) return {Answer::Kind::failed, "more than 5 redirects"};
            if (clock.elapsed() >= allowed)
                return {Answer::Kind::failed, "no answer within " + secondsText(seconds) + " s"};
            target = next;
            continue;
        }
        if (status >= 300 && status < 400) {
            const std::string to = moved.isEmpty()
                                       ? std::string()
                                       : " to " + quotedName(shownUrl(target.resolved(moved).toString().toStdString()));
            return {Answer::Kind::failed,
                    code + to +
                        ", a redirect that would send the frame again without its form (only 307 and 308 "
                        "are followed); correct the URL"};
        }
        // Must come before the 4xx test, which would make a 429 a refusal and lose the frame. A
        // 503 without Retry-After falls through to the plain failure at the end.
        if (status == 429 || (status == 503 && !retryAfter.isEmpty()))
            return {Answer::Kind::busy, code, retryAfterSeconds(retryAfter)};
        if (status >= 400 && status < 500) {
            // At most 200 bytes of the body go into the message, escaped because the server chose
            // them.
            const std::string text = head.isEmpty() ? reason : head.left(200).toStdString();
            return {Answer::Kind::refused, code + ": " + escapedText(text)};
        }
        // With no status the reason is Qt's own error text, such as a refused connection or a
        // failed TLS handshake.
        return {Answer::Kind::failed, status != 0 ? code : error};
    }
}

}  // namespace forwarding

// The parameter url is moved from at once, so the later members are built from url_ and shown_.
// This relies on both being declared before outbox_ in the class.
ForwardSink::ForwardSink(std::string url, SidsStation station, Report report, Settings settings)
    : url_(std::move(url)),
      shown_(shownUrl(url_)),
      station_(std::move(station)),
      report_(std::move(report)),
      settings_(settings),
      outbox_(Outbox::folderFor("forward " + shown_, "forward " + url_))
{
    if (!settings_.caCertificates.empty()) {
        const QList<QSslCertificate> certificates =
            QSslCertificate::fromPath(QString::fromStdString(settings_.caCertificates), QSsl::Pem);
        if (certificates.isEmpty())
            throw ForwardError("no certificate in " + quotedName(settings_.caCertificates) +
                               ": the authorities to trust are given as a PEM file");
        // Kept as PEM text, which run() parses once when it starts, so it has to be complete
        // before the worker is started.
        for (const QSslCertificate& certificate : certificates) authorities_ += certificate.toPem().toStdString();
    }
    if (QCoreApplication::instance() == nullptr)
        throw OutboxError("forwarding to " + quotedName(shown_) + " needs the program's Qt application object");
    outbox_.onRemade(report_);
    // Earlier versions named the folder after the whole URL, secrets and all: what waits there comes here, and the
    // folder goes.
    if (const std::filesystem::path earlier = Outbox::folderFor("forward " + url_); earlier != outbox_.folder()) {
        std::error_code error;
        if (std::filesystem::is_directory(earlier, error)) {
            {
                Outbox old(earlier);
                if (const std::size_t count = old.size(); count > 0) {
                    // Added here before being taken there: if adding throws, the frames are still
                    // in the old outbox. The inner block ends the old outbox's life before its
                    // folder is removed.
                    outbox_.add(old.waiting(count));
                    old.taken(count);
                }
            }
            std::filesystem::remove(earlier, error);  // only when nothing else is left in it
        }
    }
    if (outbox_.size() > 0)
        report_(counted(outbox_.size(), "frame") + " left by an earlier run wait in " + outbox_.folder().string() +
                " to be sent to " + quotedName(shown_));
    // Started last, because run() uses the other members at once, and because an exception from
    // the constructor skips the destructor, which is what stops the thread.
    worker_.reset(QThread::create([this] { run(); }));
    worker_->start();
}

ForwardSink::~ForwardSink()
{
    finish(0);
}

void ForwardSink::add(const ArchivedFrame& frame)
{
    // The server gets every character received, the closing pair too: kept with the others in the outbox's line,
    // which earlier versions read as they always did.
    ArchivedFrame kept = frame;
    // With "AB" received and "CD" closing, "ABCD" is stored and closing is empty, so run() can
    // append closing to any frame without doubling it.
    kept.received += kept.closing;
    kept.closing.clear();
    outbox_.add(kept);
    // run() checks the outbox's size under this mutex before it sleeps. Taking it here means the
    // worker either sees the new frame or is already waiting when the notification comes.
    const std::lock_guard lock(mutex_);
    wake_.notify_all();
}

std::size_t ForwardSink::finish(double seconds)
{
    if (worker_) {
        std::unique_lock lock(mutex_);
        hurry_ = true;
        // A retry due in 40 s is brought forward to half a second from now. notBefore_ is left
        // alone, so a pause the server asked for still holds.
        next_ = std::min(next_, std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
        wake_.notify_all();
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                   std::chrono::duration<double>(std::max(0.0, seconds)));
        // The wait releases the mutex, which run() needs to record each answer. It ends early once
        // the outbox is empty.
        while (outbox_.size() > 0 && std::chrono::steady_clock::now() < until)
            wake_.wait_until(lock, std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
        // Two flags are needed: stopping_ ends a worker that sleeps on wake_, abandon_ one that is
        // inside post().
        stopping_ = true;
        abandon_ = true;  // a post under way is cut within a twentieth of a second
        wake_.notify_all();
        // The worker must get the mutex to see stopping_, so joining it with the lock held would
        // never return.
        lock.unlock();
        worker_->wait();
        worker_.reset();
    }
    try {
        // The error is reported rather than passed on because the destructor comes through here
        // too, and an exception leaving it would end the program.
        outbox_.keep();  // the frames left are on the disk at the folder named, whatever happened to it
    } catch (const OutboxError& error) {
        report_(error.what());
    }
    const std::size_t left = outbox_.size();
    // finish() may run again from the destructor; named_ keeps the list of frames from being
    // reported twice.
    if (left > 0 && !named_) {
        named_ = true;
        std::string message = counted(left, "frame") + " could not be sent to " + quotedName(shown_) +
                              "; they wait in " + outbox_.folder().string() + " for the next run:";
        for (const ArchivedFrame& frame : outbox_.waiting(left)) message += "\n  " + named(frame);
        report_(message);
    }
    return left;
}

void ForwardSink::run()
{
    using forwarding::Answer;
    // Created here because a network manager has to be used in the thread it belongs to.
    QNetworkAccessManager network;
    const QList<QSslCertificate> authorities =
        QSslCertificate::fromData(QByteArray::fromStdString(authorities_), QSsl::Pem);
    double retry = settings_.firstRetrySeconds;
    bool down = false;
    std::size_t late = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // The later of the sink's own retry time and the server's request decides. Both start
            // at the clock's epoch, so the first frame goes out at once. It is worked out anew
            // after each wake, since finish() may have moved next_.
            const auto ready = [&] { return std::max(next_, notBefore_); };
            while (!stopping_ && (outbox_.size() == 0 || std::chrono::steady_clock::now() < ready())) {
                if (outbox_.size() == 0) {
                    wake_.wait(lock);
                } else {
                    wake_.wait_until(lock, ready());
                }
            }
            if (stopping_) break;
        }
        try {
            outbox_.keep();
        } catch (const OutboxError& error) {
            report_(error.what());
        }
        // The loop above ends without stopping only when a frame waits, so front() has one. The
        // frame stays in the outbox during the post: a crash can make it go twice but does not
        // lose it.
        const ArchivedFrame frame = outbox_.waiting(1).front();
        // Posted without mutex_ held, so add() and finish() are not kept waiting by a slow server.
        const Answer answer =
            forwarding::post(network, url_, sidsForm(frame.received + frame.closing, frame.utc.value_or(0), station_),
                             settings_.requestSeconds, authorities, abandon_);
        const std::lock_guard lock(mutex_);
        if (answer.kind == Answer::Kind::stopped) break;  // the frame waits; finish() names it
        try {
            if (answer.kind == Answer::Kind::failed || answer.kind == Answer::Kind::busy) {
                const bool busy = answer.kind == Answer::Kind::busy;
                // Hurrying shortens this wait only, not the stored interval: with retry at 8 the
                // wait is 0.5 s.
                double wait = hurry_ ? std::min(retry, 0.5) : retry;
                const auto now = std::chrono::steady_clock::now();
                if (busy && answer.retryAfter > 0) {
                    // As the server asks, however hurried: at most an hour.
                    wait = std::min(answer.retryAfter, 3600.0);
                    notBefore_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(wait));
                }
                if (!down) {
                    if (busy) {
                        report_(quotedName(shown_) + " is busy (" + answer.why + "); the frames wait in " +
                                outbox_.folder().string() + " and are sent " +
                                (answer.retryAfter > 0 ? "after the " + secondsText(wait) + " s it asks for"
                                                       : "when it takes them again"));
                    } else {
                        report_(quotedName(shown_) + " could not be reached: " + answer.why + "; the frames wait in " +
                                outbox_.folder().string() + " and are sent when it is back");
                    }
                    down = true;
                }
                next_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(wait));
                // With the default settings the waits run 1, 2, 4, 8, 16, 32 and then 60 s. Taking
                // a frame out of the outbox sets the interval back to the first.
                retry = std::min(retry * 2, settings_.lastRetrySeconds);
            } else {
                if (answer.kind == Answer::Kind::refused) {
                    ++refused_;
                    report_(quotedName(shown_) + " refused the frame " + named(frame) + " (" + answer.why +
                            "); it is not sent again");
                } else if (down) {
                    ++late;
                }
                // Taken and refused frames both leave the outbox, but only those the server took
                // during an outage count as late.
                outbox_.taken(1);
                retry = settings_.firstRetrySeconds;
                // An outage ends only when the outbox is empty, so a server that fails again
                // halfway through the backlog causes no second report.
                if (down && outbox_.size() == 0) {
                    report_("forwarding back: " + counted(late, "frame") + " sent late to " + quotedName(shown_));
                    down = false;
                    late = 0;
                }
            }
        } catch (const OutboxError& error) {
            report_(error.what());
        }
        // Lets finish() look at the outbox again without waiting out its 50 ms.
        wake_.notify_all();
    }
}

}  // namespace qualt1
