#include "diagnostic_list.h"

#include <algorithm>

namespace qualt1 {

namespace {

// A slot's memory is reused for the next entry unless it is more than twice (and 64 bytes more than) what the
// entry needs: typing changes a line's length a little, and should not reallocate every entry, but a short
// line must not keep a long line's memory.
constexpr std::size_t reuseSlack = 64;

// The first bytes of text, at most `limit` of them with the cut mark, cut at the start of a UTF-8 sequence.
std::string cutText(std::string_view text, std::size_t limit)
{
    std::size_t keep = limit - DiagnosticList::cutMark.size();
    for (int back = 0; back < 3 && keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80; ++back) --keep;
    std::string cut;
    cut.reserve(keep + DiagnosticList::cutMark.size());
    cut.append(text.substr(0, keep)).append(DiagnosticList::cutMark);
    return cut;
}

}  // namespace

DiagnosticList::DiagnosticList(std::size_t capacity, std::size_t byteBudget, QObject* parent)
    : QAbstractListModel(parent),
      slots_(std::max<std::size_t>(capacity, 1)),
      byteBudget_(std::max<std::size_t>(byteBudget, 64))
{
}

void DiagnosticList::beginPass()
{
    beginResetModel();
}

void DiagnosticList::endPass()
{
    endResetModel();
}

void DiagnosticList::dropOldest()
{
    std::string& oldest = slots_[(next_ + slots_.size() - size_) % slots_.size()];
    bytes_ -= oldest.capacity();
    std::string().swap(oldest);  // gives the memory back
    --size_;
}

void DiagnosticList::append(std::string_view entry)
{
    std::string cut;
    if (entry.size() > byteBudget_) {
        cut = cutText(entry, byteBudget_);
        entry = cut;
    }
    std::string& slot = slots_[next_];
    if (size_ == slots_.size()) {  // the ring has come round: the slot holds the oldest entry, replaced now
        bytes_ -= slot.capacity();
        --size_;
    }
    const bool reuse = slot.capacity() >= entry.size() && slot.capacity() <= 2 * entry.size() + reuseSlack &&
                       slot.capacity() <= byteBudget_;
    const std::size_t needed = reuse ? slot.capacity() : std::max(entry.size(), std::string().capacity());
    while (size_ > 0 && bytes_ + needed > byteBudget_) dropOldest();
    if (reuse) {
        slot.assign(entry);
    } else {
        slot = std::string(entry);  // as long as the entry; the old memory goes
    }
    bytes_ += slot.capacity();
    next_ = (next_ + 1) % slots_.size();
    ++size_;
    // A library may give the new string more room than asked for.
    while (size_ > 1 && bytes_ > byteBudget_) dropOldest();
}

std::string_view DiagnosticList::entry(std::size_t n) const
{
    const std::size_t oldest = (next_ + slots_.size() - size_) % slots_.size();
    return slots_[(oldest + n) % slots_.size()];
}

int DiagnosticList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(size_);
}

QVariant DiagnosticList::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 ||
        static_cast<std::size_t>(index.row()) >= size_)
        return {};
    const std::string_view whole = entry(static_cast<std::size_t>(index.row()));
    const std::string shown = whole.size() > shownBytes ? cutText(whole, shownBytes) : std::string();
    const std::string_view text = shown.empty() ? whole : std::string_view(shown);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace qualt1
