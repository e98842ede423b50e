#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>
#include <array>
#include <map>

#include "channel_table.h"
#include "frame_store.h"
#include "settings.h"

namespace qualt1 {

// A value as the panel shows it: two decimals, the given decimal separator, a leading minus for negative
// values, no grouping of thousands.
QString valueText(double value, QChar decimalPoint);

// The two channel panels, Ch A (Frame1(0)) and Ch B (Frame1(2)), and the per-channel control arrays
// Option1, Text1 and Label2, indexed by channel number 0-24 (element 0 is the hidden placeholder, placed
// outside the visible window). All 25 options form one exclusive group across both panels.
class ValuePanel : public QObject {
    Q_OBJECT

public:
    // Builds the controls as children of `window`, the window's client area.
    explicit ValuePanel(QWidget* window);

    // Shows record p of each kind: the mode captions, then the 24 values; a value whose field is not a
    // cut-number pair is shown in red, with the field's characters in its tool tip. A kind that has no frame p
    // in this text shows empty boxes and no mode (when browsing, its caption says so), never what an earlier
    // text left in its record.
    void showvalues(const FrameStore& store, std::size_t p, bool browsing = false);

    // All value boxes white, that of channel i pale yellow; a value outside its limits has a red box unless it
    // is the selected one.
    void highlight(int i);

    // The limits of channels, from the settings; a value outside them is marked.
    void setLimits(std::map<int, Limits> limits) { limits_ = std::move(limits); }

    // Selects option i from code (running the selection as a click does); -1 selects none.
    void select(int i);

    QGroupBox* frame(FrameKind kind) const { return kind == FrameKind::A ? frameA_ : frameB_; }
    QRadioButton* channelOption(int i) const { return options_.at(static_cast<std::size_t>(i)); }
    QLineEdit* valueBox(int i) const { return values_.at(static_cast<std::size_t>(i)); }
    QLabel* unitLabel(int i) const { return units_.at(static_cast<std::size_t>(i)); }

    static const QColor selectedColour;     // the box of the selected channel
    static const QColor flaggedColour;      // text of a value whose field is not a cut-number pair
    static const QColor outOfLimitsColour;  // the box of a value outside its channel's limits

signals:
    // Option i became selected, by a click or from code.
    void optionSelected(int i);

private:
    QGroupBox* frameA_;
    QGroupBox* frameB_;
    QButtonGroup group_;
    std::array<QRadioButton*, channelCount + 1> options_{};
    std::array<QLineEdit*, channelCount + 1> values_{};
    std::array<QLabel*, channelCount + 1> units_{};
    std::map<int, Limits> limits_;
    std::array<bool, channelCount + 1> outOfLimits_{};
    int highlighted_ = -1;
};

}  // namespace qualt1
