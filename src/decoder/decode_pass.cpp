#include "decode_pass.h"

#include "byte_search.h"
#include "frame_reader.h"
#include "line_normaliser.h"

namespace qualt1 {

namespace {

std::size_t findCrLf(std::string_view text, std::size_t from)
{
    for (;;) {
        const std::size_t at = detail::findByte(text, from, '\r');
        if (at == std::string_view::npos || (at + 1 < text.size() && text[at + 1] == '\n')) return at;
        from = at + 1;
    }
}

}  // namespace

// The decode pass's access to the store's records, which nothing else writes.
struct StoreWriter {
    static std::size_t& count(FrameStore& store, FrameKind kind)
    {
        return kind == FrameKind::A ? store.countA_ : store.countB_;
    }
    static FrameRecord& record(FrameStore& store, FrameKind kind, std::size_t n)
    {
        return (kind == FrameKind::A ? store.framesA_ : store.framesB_)[n - 1];
    }
    static std::optional<Frame>& frame(FrameStore& store, FrameKind kind, std::size_t n)
    {
        return (kind == FrameKind::A ? store.readA_ : store.readB_)[n - 1];
    }
};

namespace {

// The pass, each line's reading handed to onLine (which may be empty); whether a line is nearly a frame is worked
// out only where it is wanted.
void decodeLines(std::string_view text, FrameStore& store, const LineSink& onLine, bool judgeLines)
{
    StoreWriter::count(store, FrameKind::A) = 0;
    StoreWriter::count(store, FrameKind::B) = 0;
    if (text.empty()) return;

    LineNormaliser normaliser;
    std::size_t begin = 0;
    for (;;) {
        std::size_t end = findCrLf(text, begin);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();

        const std::string_view line = normaliser.normalise(text.substr(begin, end - begin));
        const std::size_t characters = normaliser.characters();
        const auto kind = frameKind(line, characters);
        if (onLine)
            onLine({normaliser.entry(), line, characters, judgeLines && !kind && nearlyAFrame(line, characters)});
        if (kind) {
            std::size_t& count = StoreWriter::count(store, *kind);
            ++count;
            // Past the last record a frame is only counted, so its fields need no reading.
            if (count <= FrameStore::capacity) {
                const Frame frame = *readFrame(line, characters);
                FrameRecord& record = StoreWriter::record(store, *kind, count);
                StoreWriter::frame(store, *kind, count) = frame;
                record[modeSlot] = frame.mode;
                for (int place = 1; place <= channelsPerKind; ++place)
                    record[static_cast<std::size_t>(channelOf(frame.kind, place).number)] = frame.value(place);
            }
        }
        if (last) break;
        begin = end + 2;
    }
}

}  // namespace

void decodetext(std::string_view text, FrameStore& store, const DiagnosticSink& sink)
{
    LineSink onLine;
    if (sink) onLine = [&sink](const ReadLine& line) { sink(line.entry); };
    decodeLines(text, store, onLine, false);
}

void decodetext(std::string_view text, FrameStore& store, const LineSink& sink)
{
    decodeLines(text, store, sink, true);
}

}  // namespace qualt1
