#include "stream_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qualt1 {
namespace {

// A frame line has 29 characters of at most 4 bytes each; a longer line needs keeping only for its entry.
constexpr std::size_t frameBytesAtMost = beacon::frameLength * 4;

// Counts the characters of UTF-8 text that arrives in pieces, as characterCount() would count it whole: a
// character is at most 4 bytes, so the last 3 bytes of a piece wait for the next.
class CharacterCounter {
public:
    void add(std::string_view piece)
    {
        held_.append(piece);
        std::size_t offset = 0;
        while (held_.size() - offset >= 4) {
            offset += characterBytes(held_, offset);
            ++count_;
        }
        held_.erase(0, offset);
    }
    std::uint64_t finish()
    {
        count_ += characterCount(held_);
        held_.clear();
        return count_;
    }

private:
    std::string held_;
    std::uint64_t count_ = 0;
};

std::runtime_error spillError(const char* what)
{
    return std::runtime_error(std::string("cannot hold a long line for its diagnostic entry: ") + what + ": " +
                              std::strerror(errno != 0 ? errno : EIO));
}

}  // namespace

StreamDecoder::StreamDecoder(FrameHandler onFrame, EntryHandler onEntry)
    : onFrame_(std::move(onFrame)), onEntry_(std::move(onEntry)), normaliser_(onEntry_ ? spillBytes : frameBytesAtMost)
{
    if (onEntry_) normaliser_.setOverflow([this](std::string_view bytes) { spill(bytes); });
}

StreamDecoder::~StreamDecoder()
{
    if (spill_ != nullptr) std::fclose(spill_);
}

void StreamDecoder::spill(std::string_view bytes)
{
    if (spilled_ + bytes.size() > spillLimit)
        throw std::runtime_error("a line longer than 1 GiB cannot be shown as a diagnostic entry");
    if (spill_ == nullptr && (spill_ = std::tmpfile()) == nullptr) throw spillError("no temporary file");
    if (std::fwrite(bytes.data(), 1, bytes.size(), spill_) != bytes.size()) throw spillError("temporary file");
    spilled_ += bytes.size();
}

void StreamDecoder::writeSpilledEntry()
{
    // The length comes first, so the whole line is read twice: once to count, once to write.
    if (std::fflush(spill_) != 0) throw spillError("temporary file");
    std::vector<char> block(1 << 16);
    CharacterCounter counter;
    counter.add(normaliser_.text());
    std::rewind(spill_);
    for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), spill_)) > 0;)
        counter.add({block.data(), got});
    if (std::ferror(spill_)) throw spillError("temporary file");
    onEntry_(std::to_string(counter.finish()) + "  ", false);
    onEntry_(normaliser_.text(), false);
    std::rewind(spill_);
    std::uint64_t left = spilled_;
    while (left > 0) {
        const std::size_t got = std::fread(block.data(), 1, std::min<std::uint64_t>(left, block.size()), spill_);
        if (got == 0) throw spillError("temporary file");
        left -= got;
        onEntry_({block.data(), got}, left == 0);
    }
    std::fclose(spill_);
    spill_ = nullptr;
    spilled_ = 0;
}

void StreamDecoder::feed(std::string_view chunk)
{
    if (chunk.empty()) return;
    if (skipLf_) {
        skipLf_ = false;
        if (chunk.front() == '\n') chunk.remove_prefix(1);
    }
    // Each search is bounded by the next line feed, so a chunk is scanned once however many lines it holds.
    const auto find = [&chunk](char c, std::size_t from, std::size_t to) {
        const void* hit = std::memchr(chunk.data() + from, c, to - from);
        return hit == nullptr ? to : static_cast<std::size_t>(static_cast<const char*>(hit) - chunk.data());
    };
    std::size_t pos = 0;
    std::size_t lf = find('\n', 0, chunk.size());
    while (pos < chunk.size()) {
        if (lf < pos) lf = find('\n', pos, chunk.size());
        const std::size_t cr = find('\r', pos, lf);
        const std::size_t end = std::min(cr, lf);
        if (end > pos) normaliser_.feed(chunk.substr(pos, end - pos));
        lineOpen_ = true;
        if (end == chunk.size()) return;  // the line goes on in the next chunk
        endLine();
        pos = end + 1;
        if (cr < lf) {  // a CR: with an LF right after it, one line end, also across chunks
            if (pos == chunk.size()) {
                skipLf_ = true;
            } else if (chunk[pos] == '\n') {
                ++pos;
            }
        }
    }
}

void StreamDecoder::finish()
{
    skipLf_ = false;
    if (lineOpen_) endLine();
}

void StreamDecoder::endLine()
{
    normaliser_.finish();
    ++line_;
    lineOpen_ = false;
    const std::string_view text = normaliser_.text();
    if (spilled_ > 0) {
        writeSpilledEntry();
    } else if (onEntry_) {
        onEntry_(normaliser_.entry(), true);
    }
    if (normaliser_.complete()) {
        if (const auto frame = readFrame(text, normaliser_.characters())) {
            const std::uint64_t number = frame->kind == FrameKind::A ? ++countA_ : ++countB_;
            onFrame_(NumberedFrame{*frame, number, line_, time_, utc_});
        }
    }
    normaliser_.reset();
}

}  // namespace qualt1
