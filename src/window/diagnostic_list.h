#pragma once

#include <QAbstractListModel>
#include <string>
#include <string_view>
#include <vector>

namespace qualt1 {

// The entries of the diagnostics view (the hidden list "List1"): the most recent ones only, so that memory stays
// bounded however many decode passes run and however long their lines are. A ring of fixed capacity holds them, and the
// memory their text holds is bounded too: the oldest entries go when a new one would exceed the byte budget. Entries
// are kept as UTF-8 and turned into text only when a view asks for them.
class DiagnosticList : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr std::size_t defaultCapacity = 10000;
    // 16 MB of entry text: a whole pass of a few MB of beacon text, or one 10 MB line, still fits, and a ring of
    // long lines stays far from gigabytes.
    static constexpr std::size_t defaultByteBudget = std::size_t{16} << 20;
    // Ends an entry that was cut: one longer than the whole byte budget, or a long one as a view shows it.
    static constexpr std::string_view cutMark = "\u2026";
    // A view shows at most this much of an entry: laying out a line of megabytes would stall it, and the
    // list shows a few dozen characters anyway.
    static constexpr std::size_t shownBytes = 4096;

    explicit DiagnosticList(std::size_t capacity = defaultCapacity, std::size_t byteBudget = defaultByteBudget,
                            QObject* parent = nullptr);

    // Appends during a decode pass; views hear of the new entries at endPass(). An entry longer than the
    // whole byte budget is kept cut to the budget, ending in cutMark, so it still shows and the cut is seen.
    void append(std::string_view entry);
    void beginPass();
    void endPass();

    std::size_t capacity() const { return slots_.size(); }
    std::size_t size() const { return size_; }
    // The memory held by the entries' text (the capacity of their strings); at most byteBudget().
    std::size_t bytes() const { return bytes_; }
    std::size_t byteBudget() const { return byteBudget_; }
    // Entry n, oldest first.
    std::string_view entry(std::size_t n) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void dropOldest();

    std::vector<std::string> slots_;
    std::size_t byteBudget_;
    std::size_t next_ = 0;  // slot of the next entry
    std::size_t size_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace qualt1
