#pragma once

#include <QLabel>
#include <QWidget>

namespace qualt1 {

// The About box "Info": the program's name, version and date, a warranty disclaimer and a picture. It is a
// window of its own, not modal, so the main window stays usable while it is open.
class AboutBox : public QWidget {
    Q_OBJECT

public:
    static constexpr int clientWidth = 611;
    static constexpr int clientHeight = 331;

    explicit AboutBox(QWidget* parent = nullptr);

    QLabel* label1() const { return label1_; }
    QLabel* unitLabel() const { return label2_; }
    QLabel* label11() const { return label11_; }
    QLabel* image1() const { return image1_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* label1_;
    QLabel* label2_;
    QLabel* label11_;
    QLabel* image1_;
};

}  // namespace qualt1
