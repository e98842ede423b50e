/*
 * Turns the forwarding settings into one sink per distinct server URL and hands each forwardable
 * frame to all of them. Problems found during construction are held until start() reports them,
 * since no signal can be connected to the object before then. Later messages, including those from
 * the sinks' threads, go through report(), which queues the signal to this object's thread.
 */
#include "forward_links.h"

#include <QMetaObject>

#include <algorithm>
#include <cstdio>

#include "archive.h"
#include "quoted_name.h"
#include "sids_form.h"

namespace qualt1 {

ForwardLinks::ForwardLinks(const Settings& settings, const std::string& station, QObject* parent) : QObject(parent)
{
    if (settings.forward.empty()) return;
    const std::string noradId = settings.noradId.value_or("");
    const auto location = parseLocation(settings.location.value_or(""));
    const bool numbered = catalogueNumber(noradId);
    // A station of only blanks counts as missing. Returning here leaves sinks_ empty, which makes
    // add() and close() do nothing.
    if (station.find_first_not_of(" \t") == std::string::npos || !numbered || !location) {
        problems_.push_back(
            "FORWARD needs STATION (a call sign), NORAD_ID (the satellite's catalogue number) and "
            "LOCATION (LAT,LON in degrees) in conf.ini: nothing is forwarded");
        return;
    }
    const SidsStation sids{station, noradId, location->first, location->second};
    ForwardSink::Settings sinkSettings;
    sinkSettings.caCertificates = settings.forwardCa.value_or("");
    std::vector<std::string> urls;
    for (const std::string& given : settings.forward) {
        const std::optional<std::string> url = forwardUrl(given);
        if (!url) {
            problems_.push_back("FORWARD: " + quotedName(shownUrl(given)) + " is not an http:// or https:// URL");
            continue;
        }
        // Compares the URL forwardUrl() returned, not the text as given, so two spellings it turns
        // into the same URL get one sink.
        if (std::find(urls.begin(), urls.end(), *url) != urls.end()) {
            problems_.push_back("FORWARD: " + quotedName(shownUrl(*url)) +
                                " is given twice; each frame is sent to it once");
            continue;
        }
        urls.push_back(*url);
        // A sink that cannot be built costs only its own server: the error is kept for start() and
        // the loop goes on.
        try {
            sinks_.push_back(std::make_unique<ForwardSink>(
                *url, sids, [this](const std::string& message) { report(message); }, sinkSettings));
        } catch (const ForwardError& error) {
            problems_.push_back(error.what());
        } catch (const OutboxError& error) {
            problems_.push_back(error.what());
        }
    }
}

ForwardLinks::~ForwardLinks()
{
    close(std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(closingSeconds * 1000)));
}

void ForwardLinks::close(std::chrono::steady_clock::time_point until)
{
    // The sinks send on their own threads all the while: each gets what is left of the same time, and each names
    // on standard error the frames still waiting at the end.
    for (const auto& sink : sinks_)
        sink->finish(std::max(0.0, std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count()));
    sinks_.clear();
}

void ForwardLinks::start()
{
    for (const std::string& problem : problems_) report(problem);
    problems_.clear();
}

void ForwardLinks::add(const HeardFrame& heard)
{
    if (sinks_.empty() || !forwardable(heard)) return;
    const ArchivedFrame frame = archivedFrame(heard);
    for (const auto& sink : sinks_) {
        // Caught per sink, so one outbox that fails does not keep the frame from the other
        // servers.
        try {
            sink->add(frame);
        } catch (const OutboxError& error) {
            report(error.what());
        }
    }
}

void ForwardLinks::report(const std::string& message)
{
    // Called from the sinks' threads too: told in the window's.
    std::fprintf(stderr, "qualt1: %s\n", message.c_str());
    QMetaObject::invokeMethod(
        this, [this, text = QString::fromStdString(message)] { emit reported(text); }, Qt::QueuedConnection);
}

}  // namespace qualt1
