#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>

#include <atomic>
#include <string>

// One POST of a form to a telemetry server, as the forward sink makes it, and what its answer means.
namespace qualt1::forwarding {

struct Answer {
    enum class Kind { taken, refused, busy, failed, stopped } kind;
    std::string why;        // for refused and failed: the server's status and words, control characters escaped
    double retryAfter = 0;  // for busy: the seconds the server asked to wait, 0 when it did not say
};

// Posts the form to the URL and follows the redirects that keep a POST (307, 308; at most 5, never from https to
// another scheme), all within `seconds`; reads at most the first 4 KiB of an answer. `abandon` set cuts it short
// (stopped). Runs an event loop of its own in the calling thread.
Answer post(QNetworkAccessManager& network, const std::string& url, const std::string& form, double seconds,
            const QList<QSslCertificate>& authorities, const std::atomic<bool>& abandon);

}  // namespace qualt1::forwarding
