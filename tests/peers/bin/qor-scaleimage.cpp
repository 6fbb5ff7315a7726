// qor-scaleimage: draws a picture scaled into a given size the way a stretched
// session view paints it (QPainter with smooth pixmap transformation), so that a
// screenshot of the view can be compared with what Qt makes of the host's picture.
//
//   qor-scaleimage INPUT OUTPUT WIDTH HEIGHT

#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: qor-scaleimage INPUT OUTPUT WIDTH HEIGHT\n");
        return 2;
    }
    const int width = QString::fromLocal8Bit(argv[3]).toInt();
    const int height = QString::fromLocal8Bit(argv[4]).toInt();
    constexpr int MaxSide = 8192;
    if (width < 1 || height < 1 || width > MaxSide || height > MaxSide) {
        std::fprintf(stderr, "qor-scaleimage: bad size\n");
        return 2;
    }
    QImage input(QString::fromLocal8Bit(argv[1]));
    if (input.isNull()) {
        std::fprintf(stderr, "qor-scaleimage: cannot read %s\n", argv[1]);
        return 1;
    }
    // The view's back buffer holds the host's picture in this format.
    input = input.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage output(width, height, QImage::Format_RGB32);
    output.fill(Qt::black);
    {
        QPainter painter(&output);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, width, height), input);
    }
    if (!output.save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "qor-scaleimage: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
