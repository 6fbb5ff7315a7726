#pragma once

#include <QColor>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

class QPainter;

// A spinning busy sign. It turns by 30 degrees every 50 ms while it is shown; a
// hidden indicator (or one inside a hidden window) has no timer running, so it
// costs an idle program no wake-ups. Each frame is drawn once per size, angle and style and then
// taken from the process-wide pixmap cache, so a spinning indicator stops
// drawing shapes after its first turn. The colour is deliberately not part of
// the cache key: indicators of one size and style share their frames.
// GUI thread only.
class BusyIndicator : public QWidget
{
    Q_OBJECT

public:
    enum IndicatorStyle { StyleRect = 0, StyleEllipse = 1, StyleArc = 2 };

    explicit BusyIndicator(QWidget* parent = nullptr);

    void setIndicatorStyle(IndicatorStyle aStyle);
    void setColor(QColor aColor);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    QPixmap generatePixmap(int side);
    void drawRectStyle(QPainter* painter);
    void drawEllipseStyle(QPainter* painter);
    void drawArcStyle(QPainter* painter);

    QTimer timer;
    int angle = 0;
    IndicatorStyle style = StyleArc;
    QColor color;

private slots:
    void rotate();
};
