/*
 * Builds the two channel panels and fills them from the frame store. The constructor stores each
 * channel's option, value box and unit label under the channel number, so one index reaches all
 * three. showvalues() sets captions, texts and tool tips and notes in outOfLimits_ which values
 * break their limits; it ends in highlight(), which turns those notes and the selected channel
 * into box colours. Selection runs the other way: a click or select() toggles an option, and the
 * button group's signal becomes optionSelected().
 */
#include "value_panel.h"

#include <QLocale>
#include <QPalette>
#include <cmath>
#include <cstdio>

#include "widget_helpers.h"

namespace qualt1 {
namespace {

struct Place {
    int option, value, unit;
};
// The x positions of the three controls, one entry per column of four channels; both frames use
// the same ones.
constexpr std::array<Place, 3> columns{{{16, 136, 192}, {224, 344, 400}, {440, 560, 616}}};

void setBackground(QLineEdit* box, const QColor& colour)
{
    QPalette palette = box->palette();
    if (palette.color(QPalette::Base) == colour) return;
    palette.setColor(QPalette::Base, colour);
    box->setPalette(palette);
}

void setFlag(QLineEdit* box, const QString& flag, bool unrecognised)
{
    const QColor textColour = unrecognised ? ValuePanel::flaggedColour : QColor(Qt::black);
    QPalette palette = box->palette();
    if (palette.color(QPalette::Text) != textColour) {
        palette.setColor(QPalette::Text, textColour);
        box->setPalette(palette);
    }
    if (box->toolTip() != flag) box->setToolTip(flag);
}

}  // namespace

const QColor ValuePanel::flaggedColour(204, 0, 0);
const QColor ValuePanel::outOfLimitsColour(255, 170, 170);
const QColor ValuePanel::selectedColour(255, 255, 192);

QString valueText(double value, QChar decimalPoint)
{
    char figures[64];
    const int length = std::snprintf(figures, sizeof figures, "%.2f", value);
    // A number too long for the buffer, such as 1e70, gives an empty text rather than a cut one.
    // Otherwise -0.004 becomes "-0.00" and then "0.00", and 1234.5 with a decimal comma becomes
    // "1234,50".
    QString text = QString::fromLatin1(figures, length > 0 && length < static_cast<int>(sizeof figures) ? length : 0);
    if (text == QLatin1String("-0.00")) text.remove(0, 1);  // a value that rounds to zero shows no sign
    text.replace(QLatin1Char('.'), decimalPoint);
    return text;
}

// The window owns the controls, directly or through a frame. The panel holds plain pointers to
// them, so it must not use them once the window is gone.
ValuePanel::ValuePanel(QWidget* window) : QObject(window)
{
    const QFont small = msSansSerif(8.25);
    const QFont frameFont = msSansSerif(8.25, true);
    frameA_ = new QGroupBox(QStringLiteral("Ch A"), window);
    frameA_->setObjectName(QStringLiteral("Frame1_0"));
    frameA_->setGeometry(8, 96, 649, 97);
    frameB_ = new QGroupBox(QStringLiteral("Ch B"), window);
    frameB_->setObjectName(QStringLiteral("Frame1_2"));
    frameB_->setGeometry(8, 200, 649, 97);
    for (QGroupBox* frame : {frameA_, frameB_}) frame->setFont(frameFont);

    group_.setExclusive(true);
    for (int n = 0; n <= channelCount; ++n) {
        const Channel& ch = channel(n);
        const auto index = static_cast<std::size_t>(n);
        QWidget* parent = window;
        // These defaults serve element 0, a child of the window itself, to the right of both
        // frames, which end at x 657.
        int optionX = 688, valueX = 816, unitX = 864, y = 496, optionWidth = 113;
        if (n > 0) {
            // k is the position within the channel's own kind, from 1. For k = 6 the column is (6
            // - 1) / 4 = 1, which puts the option at x 224, and the row is (6 - 1) % 4 = 1, which
            // makes y 24 + 16 = 40.
            const int k = ch.kind == FrameKind::A ? n : n - channelsPerKind;
            const Place& place = columns[static_cast<std::size_t>((k - 1) / 4)];
            parent = frame(ch.kind);
            optionX = place.option;
            valueX = place.value;
            unitX = place.unit;
            y = 24 + 16 * ((k - 1) % 4);
            if (n == 3 || n == 7 || n == 8) optionWidth = 105;
        }
        auto* option =
            new QRadioButton(QString::fromUtf8(ch.caption.data(), static_cast<qsizetype>(ch.caption.size())), parent);
        option->setObjectName(QStringLiteral("Option1_%1").arg(n));
        option->setGeometry(optionX, y, optionWidth, 17);
        option->setFont(small);
        option->setAutoExclusive(false);  // the group below makes all 25 exclusive, across both panels
        group_.addButton(option, n);
        options_[index] = option;

        auto* value = new QLineEdit(parent);
        value->setObjectName(QStringLiteral("Text1_%1").arg(n));
        value->setGeometry(valueX, y, 49, 19);
        value->setFont(small);
        value->setReadOnly(true);
        value->setTextMargins(0, 0, 0, 0);
        values_[index] = value;

        auto* unit = new QLabel(QString::fromUtf8(ch.unit.data(), static_cast<qsizetype>(ch.unit.size())), parent);
        unit->setObjectName(QStringLiteral("Label2_%1").arg(n));
        unit->setGeometry(unitX, y, 25, 17);
        unit->setFont(small);
        units_[index] = unit;
    }
    // The group also reports the option being switched off; passing on just the checked one gives
    // a single signal per change.
    connect(&group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) emit optionSelected(id);
    });
}

void ValuePanel::showvalues(const FrameStore& store, std::size_t p, bool browsing)
{
    const FrameRecord* recordA = store.framesA(p);
    const FrameRecord* recordB = store.framesB(p);
    // A kind with no frame p in this text shows empty boxes and no mode, never values of an earlier text: when
    // browsing it says so, else it is the kind's bare caption, as before any text.
    for (const FrameKind kind : {FrameKind::A, FrameKind::B}) {
        // Frames count from 1: with three frames of a kind, p = 3 is shown, while p = 4 sets the
        // record to null, which makes the loops below skip that kind.
        if (store.count(kind) >= p) continue;
        (kind == FrameKind::A ? recordA : recordB) = nullptr;
        const QChar letter = QChar::fromLatin1(kindLetter(kind));
        frame(kind)->setTitle(browsing ? QStringLiteral("Ch %1 - no frame %2").arg(letter).arg(p)
                                       : QStringLiteral("Ch %1").arg(letter));
        const int first = kind == FrameKind::A ? 1 : channelsPerKind + 1;
        for (int i = first; i < first + channelsPerKind; ++i) {
            valueBox(i)->clear();
            setFlag(valueBox(i), QString(), false);
            // highlight() reads this at the end, so a mark left from an earlier frame would colour
            // the empty box.
            outOfLimits_[static_cast<std::size_t>(i)] = false;
        }
    }
    // A mode without a caption of its own leaves the panel's caption as it was. A mode not written in figures
    // reads as a number all the same, which would name a mode that was never sent: the caption says so.
    const auto unreadMode = [&store, p](FrameKind kind) -> QString {
        const Frame* frame = store.frame(kind, p);
        if (frame == nullptr || !frame->modeUnread()) return {};
        const std::string_view received = frame->modeText.text();
        return QStringLiteral("%1 - Mode not read: %2")
            .arg(kind == FrameKind::A ? QStringLiteral("Ch A") : QStringLiteral("Ch B"),
                 QString::fromUtf8(received.data(), static_cast<qsizetype>(received.size())));
    };
    for (const FrameKind kind : {FrameKind::A, FrameKind::B}) {
        const FrameRecord* record = kind == FrameKind::A ? recordA : recordB;
        if (record == nullptr) continue;
        if (const QString unread = unreadMode(kind); !unread.isEmpty()) {
            frame(kind)->setTitle(unread);
        } else if (const Mode* mode = findMode((*record)[modeSlot])) {
            const std::string_view caption = kind == FrameKind::A ? mode->captionA : mode->captionB;
            frame(kind)->setTitle(QString::fromLatin1(caption.data(), static_cast<qsizetype>(caption.size())));
        }
    }

    const QChar decimalPoint = QLocale().decimalPoint().front();
    for (int i = 1; i <= channelCount; ++i) {
        const FrameKind kind = i <= channelsPerKind ? FrameKind::A : FrameKind::B;
        const FrameRecord* record = kind == FrameKind::A ? recordA : recordB;
        if (record == nullptr) continue;
        const QString text = valueText((*record)[static_cast<std::size_t>(i)], decimalPoint);
        QLineEdit* box = valueBox(i);
        if (box->text() != text) box->setText(text);

        // A field that is not a cut-number pair reads 0 V: its value was never measured, so it is flagged.
        const Frame* frame = store.frame(kind, p);
        // The record is indexed by channel number for both kinds, a frame's fields by position
        // within the kind. With twelve channels per kind, channel 14 is place 2, whose characters
        // are in fields[1].
        const int place = kind == FrameKind::A ? i : i - channelsPerKind;
        QString flag;
        if (frame != nullptr && frame->unrecognised(place)) {
            const std::string_view received = frame->fields[static_cast<std::size_t>(place - 1)].text();
            flag = QStringLiteral("not a cut-number pair: ") +
                   QString::fromUtf8(received.data(), static_cast<qsizetype>(received.size()));
        }
        const auto limits = limits_.find(i);
        const double value = (*record)[static_cast<std::size_t>(i)];
        outOfLimits_[static_cast<std::size_t>(i)] = limits != limits_.end() && !limits->second.contains(value);
        // An unrecognised field keeps its own explanation, even when the 0 it reads as is outside
        // the limits too.
        if (outOfLimits_[static_cast<std::size_t>(i)] && flag.isEmpty())
            flag = QStringLiteral("outside the limits %1 to %2")
                       .arg(limits->second.low, 0, 'g', 10)
                       .arg(limits->second.high, 0, 'g', 10);
        // Only an unrecognised field gets red text; a value outside its limits shows by its box
        // and tool tip.
        setFlag(box, flag, frame != nullptr && frame->unrecognised(place));
    }
    highlight(highlighted_);
}

void ValuePanel::highlight(int i)
{
    // Remembered so that showvalues() can repaint the same choice for the next frame. With -1 no
    // box matches, and the limit marks alone decide the colours.
    highlighted_ = i;
    for (int n = 0; n <= channelCount; ++n)
        setBackground(valueBox(n), n == i                                      ? selectedColour
                                   : outOfLimits_[static_cast<std::size_t>(n)] ? outOfLimitsColour
                                                                               : QColor(Qt::white));
}

void ValuePanel::select(int i)
{
    if (i < 0 || i > channelCount) {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted for the loop. The handler ignores unchecked options, so no optionSelected()
        // follows.
        group_.setExclusive(false);
        for (QAbstractButton* button : group_.buttons()) button->setChecked(false);
        group_.setExclusive(true);
        return;
    }
    channelOption(i)->setChecked(true);
}

}  // namespace qualt1
