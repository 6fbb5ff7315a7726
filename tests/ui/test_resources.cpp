/*
 * Checks that every compiled-in resource the program names opens and is not empty, and that each
 * SVG among them parses, has a 16x16 or 24x24 view box and paints visibly, both through
 * QSvgRenderer and through QIcon. NamedPaths drives a parameterized suite that runs both checks on
 * each path, and expectPainted is the shared test for rendered output. Separate tests check the
 * SVG image format, the logo and cursor images, and the agreement text.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include "foundations/global_const.h"

namespace {

// Every compiled-in path the program names: window, actions, views, dialogs.
const char* const NamedPaths[] = {
    "://images/ab-cloud.svg",
    "://images/ab-cloud_warning.svg",
    "://images/filled-circle.svg",
    "://images/opened-folder.svg",
    ":/il/icon_lib/ab-arrow-up.svg",
    ":/il/icon_lib/ab-connection-available.svg",
    ":/il/icon_lib/ab-connection-offline.svg",
    ":/il/icon_lib/ab-connection-online.svg",
    ":/il/icon_lib/ab-folder.svg",
    ":/il/icon_lib/ab-sandclock.svg",
    ":/images/add-connection.svg",
    ":/images/add-folder.svg",
    ":/images/add-plus.svg",
    ":/images/arrow-down.svg",
    ":/images/arrow-up.svg",
    ":/images/books.svg",
    ":/images/close-window.svg",
    ":/images/delete-bold.svg",
    ":/images/delete.svg",
    ":/images/edit.svg",
    ":/images/help.svg",
    ":/images/logo-green-256.png",
    ":/images/logoff.svg",
    ":/images/logon.svg",
    ":/images/main-green-256.svg",
    ":/images/menu-vertical-filled-24.svg",
    ":/images/rename.svg",
    ":/images/servers-group.svg",
    ":/images/wrench-filled.svg",
    ":/images/wrench.svg",
    ":/modes/modes/mode_full-control.svg",
    ":/modes/modes/mode_view-only.svg",
    ":/other/other/eula_qor.txt",
    ":/other/other/point.png",
    ":/i18n/qor/viewer_qor_en.qm",
};

// The parameter is one path from NamedPaths; both tests below run for each path.
class NamedResourceTest : public ::testing::TestWithParam<const char*>
{
};

TEST_P(NamedResourceTest, ExistsAndIsNotEmpty)
{
    // A path starting with ":" reads from the compiled-in resources; these ASCII paths convert
    // from Latin-1 unchanged.
    QFile file(QString::fromLatin1(GetParam()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << GetParam();
    EXPECT_GT(file.size(), 0);
}

// The image is drawn: some pixels are opaque, and not all of them are the same.
void expectPainted(const QImage& image, const char* path)
{
    ASSERT_FALSE(image.isNull()) << path;
    // Only pixels with alpha over 128 count as opaque, and only they add to the set of colours.
    int opaque = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) > 128) {
                ++opaque;
                colours.insert(pixel);
            }
        }
    }
    // More than 1/40 of the area must be opaque: for a 32x32 image that is more than 25 pixels,
    // and for a 16x16 pixmap more than 6, since 256/40 is 6 in integer division.
    EXPECT_GT(opaque, image.width() * image.height() / 40) << path;
    // At least two distinct opaque colours, so a single solid fill fails.
    EXPECT_GT(colours.size(), 1) << path;
}

TEST_P(NamedResourceTest, SvgRendersAndHasASmallViewBox)
{
    const QString path = QString::fromLatin1(GetParam());
    // The PNG, .txt and .qm entries are reported as skipped rather than as passed.
    if (!path.endsWith(".svg"))
        GTEST_SKIP() << "not an SVG icon";
    QSvgRenderer renderer(path);
    ASSERT_TRUE(renderer.isValid()) << GetParam();
    const QRectF box = renderer.viewBoxF();
    // The sizes are compared exactly, so a 48x48 or a 16x24 box fails.
    EXPECT_TRUE(box.size() == QSizeF(16, 16) || box.size() == QSizeF(24, 24))
        << GetParam() << " view box " << box.width() << "x" << box.height();
    // A transparent ARGB32 canvas keeps unpainted pixels at alpha 0, so only what the renderer
    // draws counts as opaque.
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // Painting ends before the image is read back.
    painter.end();
    expectPainted(image, GetParam());

    // What the views and actions use: the toolkit's SVG icon engine.
    const QPixmap pixmap = QIcon(path).pixmap(16, 16);
    // Loading an SVG into QIcon needs the SVG icon engine plugin; without it the pixmap comes back
    // null, hence the hint.
    ASSERT_FALSE(pixmap.isNull()) << GetParam() << ": is the SVG icon engine installed?";
    expectPainted(pixmap.toImage(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Paths, NamedResourceTest, ::testing::ValuesIn(NamedPaths));

TEST(ResourceTest, SvgImageFormatIsAvailable)
{
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("svg"));
}

TEST(ResourceTest, LogoAndCursorAreImages)
{
    // The logo must be exactly 256x256; a missing file yields a null image of size 0x0 and fails
    // here.
    EXPECT_EQ(QImage(":/images/logo-green-256.png").size(), QSize(256, 256));
    EXPECT_FALSE(QImage(":/other/other/point.png").isNull());
}

TEST(ResourceTest, AgreementIsPlainTextWithLineBreaks)
{
    QFile file(QString::fromLatin1(GlobalConst::EulaResPath));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(file.readAll());
    // Text mode turns CRLF into "\n", so line breaks are counted the same whatever the file's line
    // endings.
    EXPECT_GT(text.count('\n'), 10);
    EXPECT_TRUE(text.contains("License Agreement"));
}

} // namespace
