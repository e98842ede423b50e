#include "diagnostic_list.h"

#include <algorithm>

namespace qualt1 {

DiagnosticList::DiagnosticList(std::size_t capacity, QObject* parent)
    : QAbstractListModel(parent), slots_(std::max<std::size_t>(capacity, 1))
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

void DiagnosticList::append(std::string_view entry)
{
    slots_[next_].assign(entry);  // reuses the slot's memory once the ring has come round
    next_ = (next_ + 1) % slots_.size();
    size_ = std::min(size_ + 1, slots_.size());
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
    const std::string_view text = entry(static_cast<std::size_t>(index.row()));
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace qualt1
