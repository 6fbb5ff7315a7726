#include "session/smooth_scaler.h"

#include <algorithm>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QOR_SCALE_AVX2 1
#include <immintrin.h>
#endif

namespace {

// Weights are 128ths: seven bits keep every product of a channel and a weight, and
// their sum, inside 16 bits, where the vector blend computes.
constexpr int WeightOne = 128;
constexpr int WeightShift = 7;
// Every pixel written is opaque, as every pixel of the host is.
constexpr quint32 Opaque = 0xFF000000u;
// How many target rows ahead the source rows are fetched.
constexpr int PrefetchRows = 2;

// (first * (128 - w) + second * w + 64) >> 7 for each channel: red and blue in one
// multiplication, alpha and green in another, each channel in a 16-bit lane of its
// own that the sum never overflows.
inline quint32 blendPixel(quint32 first, quint32 second, quint32 weight)
{
    const quint32 keep = WeightOne - weight;
    const quint32 rb =
        ((first & 0x00FF00FFu) * keep + (second & 0x00FF00FFu) * weight + 0x00400040u) >>
        WeightShift;
    const quint32 ag = (((first >> 8) & 0x00FF00FFu) * keep +
                        ((second >> 8) & 0x00FF00FFu) * weight + 0x00400040u) >>
                       WeightShift;
    return (rb & 0x00FF00FFu) | ((ag & 0x00FF00FFu) << 8) | Opaque;
}

void copyOpaque(const quint32* from, quint32* out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = from[i] | Opaque;
}

void blendRowsPortable(const quint32* first, const quint32* second, quint32* out, int count,
                       int weight)
{
    for (int i = 0; i < count; ++i)
        out[i] = blendPixel(first[i], second[i], quint32(weight));
}

// Target columns from..to-1; out points at column origin's pixel.
void blendColumnsPortable(const quint32* row, const int* columns, const quint8* weights,
                          quint32* out, int origin, int from, int to)
{
    for (int x = from; x < to; ++x)
        out[x - origin] = blendPixel(row[columns[x]], row[columns[x] + 1], weights[x]);
}

#ifdef QOR_SCALE_AVX2

bool processorHasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// The vector blends multiply unsigned channels with signed weights, two products
// summed into 16 bits, and round with mulhrs: (S * 256 + 2^14) >> 15 = (S + 64) >> 7,
// exactly what blendPixel computes. A weight of 128 does not fit a signed byte: rows
// that need it are copied instead, and a column that takes one source pixel alone
// blends that pixel with itself at 64 and 64.
__attribute__((target("avx2"))) void blendRowsAvx2(const quint32* first, const quint32* second,
                                                   quint32* out, int count, int weight)
{
    const __m256i weights = _mm256_set1_epi16(short((weight << 8) | (WeightOne - weight)));
    const __m256i round = _mm256_set1_epi16(1 << (15 - WeightShift));
    const __m256i opaque = _mm256_set1_epi32(int(Opaque));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + i));
        const __m256i low =
            _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), weights), round);
        const __m256i high =
            _mm256_mulhrs_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), weights), round);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_or_si256(_mm256_packus_epi16(low, high), opaque));
    }
    blendRowsPortable(first + i, second + i, out + i, count - i, weight);
}

inline qint64 pixelPair(const quint32* at)
{
    qint64 pair;
    std::memcpy(&pair, at, sizeof pair);
    return pair;
}

// Four target pixels of a group, two in each 128-bit half, from the source pixels
// loaded for it: a window of four pixels per half, or the two pixel pairs.
template <bool Window>
__attribute__((target("avx2"), always_inline)) inline __m256i
blendGroupAvx2(const quint32* row, const int* loads, const quint8* masks, const quint8* weights,
               int group)
{
    const int* at = loads + 4 * qint64(group);
    __m256i pixels;
    if (Window)
        pixels = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + at[2]),
                                     reinterpret_cast<const __m128i*>(row + at[0]));
    else
        pixels = _mm256_setr_epi64x(pixelPair(row + at[0]), pixelPair(row + at[1]),
                                    pixelPair(row + at[2]), pixelPair(row + at[3]));
    const __m256i sideBySide = _mm256_shuffle_epi8(
        pixels, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + 32 * qint64(group))));
    return _mm256_mulhrs_epi16(
        _mm256_maddubs_epi16(sideBySide, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                             weights + 32 * qint64(group)))),
        _mm256_set1_epi16(1 << (15 - WeightShift)));
}

// Target columns from..to-1 of the blended row; out points at column from's pixel.
template <bool Window>
__attribute__((target("avx2"))) void blendColumnsAvx2(const quint32* row, const int* columns,
                                                      const quint8* columnWeights, const int* loads,
                                                      const quint8* masks, const quint8* weights,
                                                      quint32* out, int from, int to)
{
    // Groups of eight start at multiples of eight; the pixels before and after are
    // blended one by one, alike.
    const __m256i opaque = _mm256_set1_epi32(int(Opaque));
    int x = std::min(to, (from + 7) & ~7);
    blendColumnsPortable(row, columns, columnWeights, out, from, from, x);
    for (; x + 8 <= to; x += 8) {
        const __m256i low = blendGroupAvx2<Window>(row, loads, masks, weights, x / 4);
        const __m256i high = blendGroupAvx2<Window>(row, loads, masks, weights, x / 4 + 1);
        // Packing works per 128-bit half: pixels 0-1, 4-5, 2-3, 6-7; put them in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (x - from)),
                            _mm256_or_si256(packed, opaque));
    }
    blendColumnsPortable(row, columns, columnWeights, out, from, x, to);
}

#endif

} // namespace

void TSmoothScaler::TTaps::make(int sourceLength, int targetLength)
{
    first.resize(size_t(targetLength));
    weight.resize(size_t(targetLength));
    for (int i = 0; i < targetLength; ++i) {
        // The target pixel's centre in source pixels, (i + 0.5) * source / target -
        // 0.5, in 128ths; in 64 bits since the host chooses the source's length.
        const qint64 numerator = ((2 * qint64(i) + 1) * sourceLength - targetLength) * 64;
        const qint64 position = numerator < 0 ? -1 : numerator / targetLength;
        if (position < 0) {
            first[size_t(i)] = 0; // left of the first centre: the first pixel alone
            weight[size_t(i)] = 0;
        } else if (position >= qint64(sourceLength - 1) * WeightOne) {
            first[size_t(i)] = sourceLength - 1; // right of the last centre: the last alone
            weight[size_t(i)] = 0;
        } else {
            first[size_t(i)] = int(position >> WeightShift);
            weight[size_t(i)] = quint8(position & (WeightOne - 1));
        }
    }
}

void TSmoothScaler::makeGroups()
{
    const int groups = int(fColumns.first.size() / 4);
    const auto column = [this](int group, int k) { return size_t(group) * 4 + size_t(k); };
    // Windows serve when each half's two columns blend pixels at most three apart.
    fWindow = true;
    for (int group = 0; group < groups && fWindow; ++group) {
        for (int half = 0; half < 2; ++half) {
            const size_t last = column(group, half * 2 + 1);
            const int reach = fColumns.first[last] + (fColumns.weight[last] ? 1 : 0);
            if (reach - fColumns.first[column(group, half * 2)] > 3)
                fWindow = false;
        }
    }
    fGroupLoads.assign(size_t(groups) * 4, 0);
    fGroupMasks.assign(size_t(groups) * 32, 0);
    fGroupWeights.assign(size_t(groups) * 32, 0);
    for (int group = 0; group < groups; ++group) {
        for (int k = 0; k < 4; ++k) {
            const size_t c = column(group, k);
            const int half = k / 2;
            const int slot = k % 2;
            const int firstPixel = fColumns.first[c];
            const int weight = fColumns.weight[c];
            fGroupLoads[size_t(group) * 4 + size_t(k)] =
                fWindow ? fColumns.first[column(group, half * 2)] : firstPixel;
            // Where the column's two pixels sit in its half of the register.
            const int a = fWindow ? firstPixel - fColumns.first[column(group, half * 2)] : slot * 2;
            const int b = weight ? a + 1 : a;
            quint8* mask = fGroupMasks.data() + size_t(group) * 32 + size_t(half) * 16 + slot * 8;
            quint8* weights =
                fGroupWeights.data() + size_t(group) * 32 + size_t(half) * 16 + slot * 8;
            for (int channel = 0; channel < 4; ++channel) {
                mask[channel * 2] = quint8(a * 4 + channel);
                mask[channel * 2 + 1] = quint8(b * 4 + channel);
                weights[channel * 2] = quint8(weight ? WeightOne - weight : WeightOne / 2);
                weights[channel * 2 + 1] = quint8(weight ? weight : WeightOne / 2);
            }
        }
    }
}

bool TSmoothScaler::hasVectorKernel()
{
#ifdef QOR_SCALE_AVX2
    return processorHasAvx2();
#else
    return false;
#endif
}

bool TSmoothScaler::isSupported(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return !image.isNull();
    default:
        return false;
    }
}

void TSmoothScaler::prepare(QSize sourceSize, QSize scaledSize)
{
    if (sourceSize == fSourceSize && scaledSize == fScaledSize)
        return;
    fSourceSize = sourceSize;
    fScaledSize = scaledSize;
    fColumns.make(sourceSize.width(), scaledSize.width());
    fRows.make(sourceSize.height(), scaledSize.height());
    makeGroups();
    fRow.assign(size_t(sourceSize.width()) + 4, 0);
}

QImage TSmoothScaler::scaled(const QImage& source, QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    if (!scale(source, size, QRect(QPoint(0, 0), size), picture, QPoint(0, 0)))
        return QImage();
    return picture;
}

bool TSmoothScaler::scale(const QImage& source, QSize scaledSize, const QRect& area, QImage& target,
                          QPoint at)
{
    if (!isSupported(source) || !isSupported(target) || scaledSize.isEmpty())
        return false;
    // Intersecting would normalise an area of negative width or height into one that
    // is not empty: such an area, empty to the toolkit, must write nothing.
    if (area.isEmpty())
        return true;
    // What lies inside the scaled picture and lands inside the target.
    const QRect clipped =
        area & QRect(QPoint(0, 0), scaledSize) & target.rect().translated(area.topLeft() - at);
    if (clipped.isEmpty())
        return true;
    prepare(source.size(), scaledSize);
    const QPoint shift = at - area.topLeft(); // from the scaled picture to the target

    const int sourceWidth = source.width();
    const int sourceHeight = source.height();
    const int from = clipped.left();
    const int to = clipped.right() + 1;
    // A source as wide as the picture needs no blend across: its rows blend straight
    // into the target.
    const bool sameWidth = sourceWidth == scaledSize.width();
    // The source columns the area's pixels blend.
    const int firstColumn = fColumns.first[size_t(from)];
    const int lastColumn =
        sameWidth ? to - 1 : std::min(fColumns.first[size_t(to - 1)] + 1, sourceWidth - 1);
    const int count = lastColumn - firstColumn + 1;
#ifdef QOR_SCALE_AVX2
    const bool vector = fKernel == KernelVector && processorHasAvx2();
#endif
    // The source rows a few target rows ahead are asked of memory early, each once:
    // the blends are quick enough to wait for memory otherwise.
    int fetched = fRows.first[size_t(clipped.top())] - 1;
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        const int ahead =
            std::min(fRows.first[size_t(std::min(y + PrefetchRows, clipped.bottom()))] + 1,
                     sourceHeight - 1);
        for (; fetched < ahead; ++fetched) {
            const uchar* bytes = source.constScanLine(fetched + 1) + qint64(firstColumn) * 4;
            for (qint64 offset = 0; offset < qint64(count) * 4; offset += 64)
                __builtin_prefetch(bytes + offset);
        }
        // The target's pixel of column from.
        quint32* out =
            reinterpret_cast<quint32*>(target.scanLine(y + shift.y())) + (from + shift.x());
        // Where the vertical blend of columns firstColumn.. starts.
        quint32* row = sameWidth ? out : fRow.data() + firstColumn;
        const int top = fRows.first[size_t(y)];
        const int weight = fRows.weight[size_t(y)];
        const auto* first = reinterpret_cast<const quint32*>(source.constScanLine(top));
        if (weight == 0) {
            if (sameWidth)
                copyOpaque(first + firstColumn, row, count);
            else
                std::memcpy(row, first + firstColumn, size_t(count) * 4);
        } else {
            const auto* second = reinterpret_cast<const quint32*>(
                source.constScanLine(std::min(top + 1, sourceHeight - 1)));
#ifdef QOR_SCALE_AVX2
            if (vector)
                blendRowsAvx2(first + firstColumn, second + firstColumn, row, count, weight);
            else
#endif
                blendRowsPortable(first + firstColumn, second + firstColumn, row, count, weight);
        }
        if (sameWidth)
            continue;
        row = fRow.data();
#ifdef QOR_SCALE_AVX2
        if (vector && fWindow)
            blendColumnsAvx2<true>(row, fColumns.first.data(), fColumns.weight.data(),
                                   fGroupLoads.data(), fGroupMasks.data(), fGroupWeights.data(),
                                   out, from, to);
        else if (vector)
            blendColumnsAvx2<false>(row, fColumns.first.data(), fColumns.weight.data(),
                                    fGroupLoads.data(), fGroupMasks.data(), fGroupWeights.data(),
                                    out, from, to);
        else
#endif
            blendColumnsPortable(row, fColumns.first.data(), fColumns.weight.data(), out, from,
                                 from, to);
    }
    return true;
}
