#pragma once

#include <QAbstractListModel>
#include <string>
#include <string_view>
#include <vector>

namespace qualt1 {

// The entries of the diagnostic list List1: the most recent ones only (a ring of fixed capacity), so that
// memory stays bounded however many decode passes run. Entries are kept as UTF-8 and turned into text only
// when a view asks for them.
class DiagnosticList : public QAbstractListModel {
    Q_OBJECT

public:
    static constexpr std::size_t defaultCapacity = 10000;

    explicit DiagnosticList(std::size_t capacity = defaultCapacity, QObject* parent = nullptr);

    // Appends during a decode pass; views hear of the new entries at endPass().
    void append(std::string_view entry);
    void beginPass();
    void endPass();

    std::size_t capacity() const { return slots_.size(); }
    std::size_t size() const { return size_; }
    // Entry n, oldest first.
    std::string_view entry(std::size_t n) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    std::vector<std::string> slots_;
    std::size_t next_ = 0;  // slot of the next entry
    std::size_t size_ = 0;
};

}  // namespace qualt1
