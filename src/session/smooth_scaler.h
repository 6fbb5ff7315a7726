#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

// Smooth (bilinear) scaling of a screen picture, any part of it at a time: every
// scaled pixel blends the two nearest source columns of the two nearest source rows,
// sampled at its centre, as the toolkit's smooth pixmap transformation does, with
// weights in 128ths.
//
// Each scaled pixel is a function of its own source pixels only: a picture scaled in
// parts is the same, pixel for pixel, as one scaled whole, and the same source always
// gives the same pixels. That lets a paint scale only the area it paints, straight into
// the pixels it paints.
//
// Sources and targets are 32-bit images whose pixels are 0xAARRGGBB words (RGB32,
// ARGB32, ARGB32_Premultiplied); the colour channels are blended, and every written
// pixel is opaque, as the host's pixels are. Not thread-safe: one thread (the GUI
// thread) owns it; it keeps the sampling tables of the last sizes.
class TSmoothScaler
{
public:
    // How the blends are computed; both give the same pixels. Vector uses the
    // processor's 256-bit integer instructions where it has them (and is the
    // portable code where it has not).
    enum TKernel { KernelVector, KernelPortable };

    explicit TSmoothScaler(TKernel kernel = KernelVector) : fKernel(kernel) {}

    // Writes `area` of `source` scaled to `scaledSize` into `target`, the area's
    // top-left at `at`. The area is clipped to the scaled picture and to what the
    // target holds from `at`; nothing else of the target is written, and an empty
    // area (no width or height, or a negative one) writes nothing. False (and
    // nothing written) for an empty or non-32-bit source or target.
    bool scale(const QImage& source, QSize scaledSize, const QRect& area, QImage& target,
               QPoint at);
    // The whole source scaled to `size` (Format_RGB32), for callers that want a picture.
    QImage scaled(const QImage& source, QSize size);

    // Is the image one whose pixels scale() reads or writes?
    static bool isSupported(const QImage& image);
    // Does this processor run the vector code? Without it the portable code is
    // several times slower than the toolkit's own smooth scaling.
    static bool hasVectorKernel();

private:
    // Which two source lines (first and first + 1) each target line blends, and the
    // second one's weight in 128ths.
    struct TTaps
    {
        std::vector<int> first;
        std::vector<quint8> weight;
        void make(int sourceLength, int targetLength);
    };

    void prepare(QSize sourceSize, QSize scaledSize);
    void makeGroups();

    TKernel fKernel;
    QSize fSourceSize;
    QSize fScaledSize;
    TTaps fColumns;
    TTaps fRows;
    // The vector blend across takes target columns in groups of four, two in each
    // half of a register. Per group: where its source pixels are loaded from the
    // blended row (a window of four pixels per half when the group's columns lie that
    // close, fWindow, otherwise each column's pair), the byte shuffle that puts the
    // two pixels of each column side by side, and their weights.
    bool fWindow = false;
    std::vector<int> fGroupLoads;
    std::vector<quint8> fGroupMasks;
    std::vector<quint8> fGroupWeights;
    // One source row blended vertically; the pixels past its end are read by the
    // vector blend but never weigh in.
    std::vector<quint32> fRow;
};
