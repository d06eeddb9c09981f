#pragma once

#include <QColor>
#include <QWidget>

namespace qm571 {

// An opaque oval with a solid fill, like the auto-send indicator lamp.
class OvalShape : public QWidget {
    Q_OBJECT
public:
    explicit OvalShape(QWidget* parent = nullptr);
    void setFillColor(const QColor& c);
    QColor fillColor() const { return fill_; }
    void setBorderColor(const QColor& c);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor fill_{64, 64, 64};
    QColor border_;
};

}  // namespace qm571
