#include "session/smooth_scaler.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Opaque noise: neighbours differ by anything, the worst case for a blend's rounding.
QImage noise(QSize size, quint32 seed, QImage::Format format = QImage::Format_ARGB32_Premultiplied)
{
    QImage image(size, format);
    quint32 v = seed * 2654435761u + 1;
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            v = v * 1664525u + 1013904223u;
            line[x] = 0xFF000000u | (v >> 8);
        }
    }
    return image;
}

// The toolkit's smooth scaling of the whole picture, as the frame painted it before.
QImage toolkitScaled(const QImage& source, QSize size)
{
    QImage out(size, QImage::Format_RGB32);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), source);
    return out;
}

// Bilinear scaling in floating point, sampled at each target pixel's centre: what the
// scaler approximates with weights in 128ths.
QImage exactlyScaled(const QImage& source, QSize size)
{
    const auto sample = [](int i, int from, int to, int& first, int& second, double& weight) {
        const double at =
            std::clamp((i + 0.5) * from / to - 0.5, 0.0, double(std::max(0, from - 1)));
        first = int(at);
        second = std::min(first + 1, from - 1);
        weight = at - first;
    };
    QImage out(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        int y0, y1;
        double fy;
        sample(y, source.height(), size.height(), y0, y1, fy);
        for (int x = 0; x < size.width(); ++x) {
            int x0, x1;
            double fx;
            sample(x, source.width(), size.width(), x0, x1, fx);
            quint32 pixel = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const auto c = [&](int px, int py) {
                    return double((source.pixel(px, py) >> shift) & 0xFF);
                };
                const double top = c(x0, y0) * (1 - fx) + c(x1, y0) * fx;
                const double bottom = c(x0, y1) * (1 - fx) + c(x1, y1) * fx;
                pixel |= quint32(std::lround(top * (1 - fy) + bottom * fy)) << shift;
            }
            out.setPixel(x, y, pixel);
        }
    }
    return out;
}

int largestChannelDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const quint32*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const quint32*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            for (int shift = 0; shift < 24; shift += 8)
                largest = std::max(
                    largest, std::abs(int((p[x] >> shift) & 0xFF) - int((q[x] >> shift) & 0xFF)));
    }
    return largest;
}

struct TScaleCase
{
    const char* name;
    QSize source;
    QSize target;
    // The toolkit weighs in 16ths where it shrinks more than twice, in 256ths elsewhere.
    int toolkitTolerance;
};

const TScaleCase ScaleCases[] = {
    {"FullHdTo720p", {1920, 1080}, {1280, 720}, 4},
    {"FullHdToKeptProportions", {1920, 1080}, {711, 400}, 16},
    {"SmallHostEnlarged", {320, 200}, {1280, 720}, 4},
    {"ShrunkAcrossEnlargedDown", {200, 100}, {100, 280}, 4},
    {"SameWidthShorter", {640, 480}, {640, 301}, 4},
    {"SameHeightNarrower", {640, 480}, {333, 480}, 4},
    {"OddSmallSizes", {7, 5}, {13, 3}, 4},
    {"OnePixel", {1, 1}, {5, 4}, 4},
    {"OneRowToOneColumn", {3, 1}, {1, 7}, 4},
    {"MuchSmaller", {1000, 900}, {97, 61}, 16},
    {"SameSize", {130, 70}, {130, 70}, 0},
};

class SmoothScalerTest : public ::testing::TestWithParam<TScaleCase>
{
};

// Within steps of rounding of exact bilinear scaling, and close to the toolkit's own
// smooth scaling, on noise, where every difference of weights shows.
TEST_P(SmoothScalerTest, MatchesBilinearScaling)
{
    const TScaleCase& c = GetParam();
    const QImage source = noise(c.source, 1);
    TSmoothScaler scaler;
    const QImage ours = scaler.scaled(source, c.target);
    ASSERT_EQ(ours.size(), c.target);
    EXPECT_LE(largestChannelDifference(ours, exactlyScaled(source, c.target)), 3);
    EXPECT_LE(largestChannelDifference(ours, toolkitScaled(source, c.target)), c.toolkitTolerance);
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x)
            ASSERT_EQ(qAlpha(ours.pixel(x, y)), 255);
}

// The vector code and the portable code give the same pixels, so that a machine
// without the vector instructions shows the same picture.
TEST_P(SmoothScalerTest, VectorAndPortableAgree)
{
    const TScaleCase& c = GetParam();
    const QImage source = noise(c.source, 2);
    TSmoothScaler vector(TSmoothScaler::KernelVector);
    TSmoothScaler portable(TSmoothScaler::KernelPortable);
    EXPECT_EQ(vector.scaled(source, c.target), portable.scaled(source, c.target));
}

// Areas of every alignment, scaled into an image at an offset, are the same pixels as
// the whole picture there, and nothing around them is written.
TEST_P(SmoothScalerTest, PartsAreTheWholeAndNothingElse)
{
    const TScaleCase& c = GetParam();
    const QImage source = noise(c.source, 3);
    for (const TSmoothScaler::TKernel kernel :
         {TSmoothScaler::KernelVector, TSmoothScaler::KernelPortable}) {
        SCOPED_TRACE(kernel == TSmoothScaler::KernelVector ? "vector" : "portable");
        TSmoothScaler scaler(kernel);
        const QImage whole = scaler.scaled(source, c.target);
        const QPoint offset(5, 3);
        const quint32 untouched = 0x12345678u;
        QImage target(c.target + QSize(10, 6), QImage::Format_ARGB32_Premultiplied);
        target.fill(untouched);
        const int w = c.target.width();
        const int h = c.target.height();
        const QRect areas[] = {
            QRect(1, 0, std::max(1, w / 2 - 1), std::max(1, h / 3)),
            QRect(w / 3, h / 2, std::max(1, w - w / 3 - 2), std::max(1, h - h / 2)),
            QRect(w - 1, 0, 1, h),
            // Empty to the toolkit, though intersecting them with the picture would
            // normalise them into a column and a row.
            QRect(w / 2, 0, -2, h),
            QRect(0, h - 1, w, -3),
        };
        QRegion written;
        for (const QRect& area : areas) {
            ASSERT_TRUE(scaler.scale(source, c.target, area, target, area.topLeft() + offset));
            if (!area.isEmpty())
                written += area & whole.rect();
        }
        for (int y = 0; y < target.height(); ++y) {
            for (int x = 0; x < target.width(); ++x) {
                const QPoint at(x, y);
                const quint32 pixel = reinterpret_cast<const quint32*>(target.constScanLine(y))[x];
                if (written.contains(at - offset))
                    ASSERT_EQ(pixel, whole.pixel(at - offset)) << x << "," << y;
                else
                    ASSERT_EQ(pixel, untouched) << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SmoothScalerTest, ::testing::ValuesIn(ScaleCases),
                         [](const ::testing::TestParamInfo<TScaleCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(SmoothScaler, ASourceOfTheTargetsSizeIsCopiedOpaque)
{
    QImage source = noise(QSize(33, 17), 4);
    source.setPixel(3, 2, 0x00102030u); // a pixel the host left transparent
    const QImage scaled = TSmoothScaler().scaled(source, source.size());
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 33; ++x)
            ASSERT_EQ(scaled.pixel(x, y), source.pixel(x, y) | 0xFF000000u);
}

// Weights exactly: 3 pixels to 2 samples at 0.25 and 1.75 of the source, i.e. a
// quarter of the way from the first to the second and three quarters from the second
// to the third.
TEST(SmoothScaler, BlendsAtEachPixelsCentre)
{
    QImage source(3, 1, QImage::Format_RGB32);
    source.setPixel(0, 0, qRgb(0, 0, 0));
    source.setPixel(1, 0, qRgb(128, 128, 128));
    source.setPixel(2, 0, qRgb(255, 0, 0));
    const QImage scaled = TSmoothScaler().scaled(source, QSize(2, 1));
    // (0 * 96 + 128 * 32 + 64) >> 7 = 32; (128 * 32 + 255 * 96 + 64) >> 7 = 223, and
    // green (128 * 32 + 64) >> 7 = 32.
    EXPECT_EQ(scaled.pixel(0, 0), qRgb(32, 32, 32));
    EXPECT_EQ(scaled.pixel(1, 0), qRgb(223, 32, 32));
}

// What lies outside the scaled picture or the target is not written; sizes or formats
// it cannot scale write nothing and say so.
TEST(SmoothScaler, ClipsAndRefuses)
{
    const QImage source = noise(QSize(40, 30), 5);
    TSmoothScaler scaler;
    const QImage whole = scaler.scaled(source, QSize(20, 20));
    QImage target(10, 10, QImage::Format_RGB32);
    target.fill(0xFF000000u);
    // Area beyond the picture's right and bottom, placed beyond the target's top-left.
    ASSERT_TRUE(scaler.scale(source, QSize(20, 20), QRect(15, 15, 20, 20), target, QPoint(-2, -3)));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const QPoint inPicture = QPoint(x, y) + QPoint(15, 15) - QPoint(-2, -3);
            const bool written = inPicture.x() < 20 && inPicture.y() < 20;
            ASSERT_EQ(target.pixel(x, y), written ? whole.pixel(inPicture) : 0xFF000000u)
                << x << "," << y;
        }

    QImage gray(10, 10, QImage::Format_Grayscale8);
    EXPECT_FALSE(scaler.scale(gray, QSize(5, 5), QRect(0, 0, 5, 5), target, QPoint()));
    QImage grayTarget(10, 10, QImage::Format_Grayscale8);
    EXPECT_FALSE(scaler.scale(source, QSize(5, 5), QRect(0, 0, 5, 5), grayTarget, QPoint()));
    EXPECT_FALSE(scaler.scale(source, QSize(0, 5), QRect(0, 0, 5, 5), target, QPoint()));
    EXPECT_TRUE(TSmoothScaler().scaled(QImage(), QSize(5, 5)).isNull());
}

// One scaler serves sources and targets of changing sizes, as a host and a window
// change size during a session.
TEST(SmoothScaler, FollowsChangingSizes)
{
    TSmoothScaler scaler;
    const std::pair<QSize, QSize> steps[] = {{{1024, 768}, {800, 600}},
                                             {{1280, 1024}, {800, 600}},
                                             {{1280, 1024}, {517, 385}},
                                             {{1024, 768}, {800, 600}}};
    for (const auto& [sourceSize, targetSize] : steps) {
        const QImage source = noise(sourceSize, 6);
        EXPECT_EQ(scaler.scaled(source, targetSize), TSmoothScaler().scaled(source, targetSize));
    }
}

} // namespace
