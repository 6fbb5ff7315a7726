/*
 * Draws the spinning indicator. The timer runs only while the widget is shown, moves angle on by
 * 30 degrees and asks for a repaint. paintEvent looks up the frame in QPixmapCache by physical
 * size, angle and style. On a miss, generatePixmap draws the frame with the chosen style's routine
 * in a 200-unit square centred on the pixmap. The frame is then drawn into a square centred in the
 * widget.
 */
#include "foundations/busyindicator.h"

#include <QConicalGradient>
#include <QPainter>
#include <QPixmapCache>

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent)
{
    color = palette().color(QPalette::WindowText);
    timer.setInterval(50);
    connect(&timer, &QTimer::timeout, this, &BusyIndicator::rotate);
}

void BusyIndicator::showEvent(QShowEvent* event)
{
    timer.start();
    QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent* event)
{
    timer.stop();
    QWidget::hideEvent(event);
}

void BusyIndicator::rotate()
{
    // Twelve positions per turn (0, 30, ..., 330), so each size and style has at most twelve
    // cached frames.
    angle = (angle + 30) % 360;
    update();
}

void BusyIndicator::setIndicatorStyle(IndicatorStyle aStyle)
{
    style = aStyle;
    update();
}

void BusyIndicator::setColor(QColor aColor)
{
    // The next tick repaints anyway.
    color = aColor;
}

QSize BusyIndicator::sizeHint() const
{
    return QSize(30, 30);
}

QSize BusyIndicator::minimumSizeHint() const
{
    return QSize(20, 20);
}

void BusyIndicator::paintEvent(QPaintEvent* /*event*/)
{
    const int w = width();
    const int h = height();
    const qreal d = devicePixelRatioF();
    const int side = qMin(w, h);

    // The key uses device pixels, so screens with different scale factors get separate frames; for
    // example, a 30x30 widget at ratio 2 gives "60:60".
    const QString key = QStringLiteral("%1:%2:%3:%4:%5")
                            .arg(QStringLiteral("BusyIndicator"))
                            .arg(QString::number(w * d, 'g', 6))
                            .arg(QString::number(h * d, 'g', 6))
                            .arg(angle)
                            .arg(static_cast<int>(style));

    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = generatePixmap(side);
        QPixmapCache::insert(key, pixmap);
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // For a 40x30 widget, side is 30 and the offset is (5, 0).
    painter.translate(w / 2 - side / 2, h / 2 - side / 2);
    painter.drawPixmap(QRect(0, 0, side, side), pixmap);
}

QPixmap BusyIndicator::generatePixmap(int side)
{
    const int p = static_cast<int>(devicePixelRatioF() * side);
    QPixmap pixmap(qMax(p, 0), qMax(p, 0));
    // A widget squeezed to nothing has nothing to draw; painting on a null
    // pixmap would only produce warnings.
    if (p <= 0)
        return pixmap;
    pixmap.fill(Qt::transparent);

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(p / 2, p / 2);
    // Scaling by p/200 maps the drawing range -100..100 onto the pixmap; for example, p = 60 gives
    // a scale of 0.3.
    painter.scale(p / 200.0, p / 200.0);

    switch (style) {
    case StyleRect:
        drawRectStyle(&painter);
        break;
    case StyleEllipse:
        drawEllipseStyle(&painter);
        break;
    case StyleArc:
        drawArcStyle(&painter);
        break;
    }
    return pixmap;
}

void BusyIndicator::drawRectStyle(QPainter* painter)
{
    QColor fill = color;
    painter->setPen(Qt::NoPen);
    painter->rotate(angle);
    painter->setBrush(fill);
    painter->drawRect(QRectF(-8, -100, 16, 35));
    // The mark at angle uses the colour's own alpha; the eleven that follow at 30-degree steps go
    // from alpha 30/360 (about 0.08) to 330/360 (about 0.92).
    for (int k = 1; k <= 11; ++k) {
        painter->rotate(30);
        fill.setAlphaF(30.0 * k / 360.0);
        painter->setBrush(fill);
        painter->drawRect(QRectF(-8, -100, 16, 35));
    }
}

void BusyIndicator::drawEllipseStyle(QPainter* painter)
{
    QColor fill = color;
    painter->setPen(Qt::NoPen);
    painter->rotate(angle);
    painter->setBrush(fill);
    painter->drawEllipse(QRectF(-10, -100, 30, 30));
    for (int k = 1; k <= 11; ++k) {
        painter->rotate(30);
        fill.setAlphaF(30.0 * k / 360.0);
        painter->setBrush(fill);
        painter->drawEllipse(QRectF(-10, -100, 30, 30));
    }
}

void BusyIndicator::drawArcStyle(QPainter* painter)
{
    // Starting at -angle makes the gradient turn with the frames. The 5760 below is sixteenths of
    // a degree, a full circle.
    QConicalGradient gradient(0, 0, -angle);
    QColor transparentColor = color;
    transparentColor.setAlpha(0);
    QColor opaqueColor = color;
    opaqueColor.setAlpha(255);
    gradient.setColorAt(0, color);
    gradient.setColorAt(0.8, transparentColor);
    gradient.setColorAt(1, opaqueColor);

    QPen pen(QBrush(gradient), 30);
    painter->setPen(pen);
    painter->drawArc(QRectF(-85, -85, 170, 170), 0, 5760);
}
