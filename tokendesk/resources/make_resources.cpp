// Draws the tool's pictures at build time: the 580 x 99 banner as a 24-bit BMP and the 64 x 64
// window icon as a one-image, 32-bit ICO. Usage: make_resources <output folder>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// Writes the low 16 bits of v, least significant byte first as BMP and ICO headers need; higher
// bits are dropped.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Writes 32 bits little-endian as two halves, low half first: 40 gives the bytes 28 00 00 00 in
// hex.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// BITMAPINFOHEADER; `height` as written (an ICO image doubles it for its mask).
void PutInfoHeader(std::vector<uint8_t>& out, int width, int height, int bits, uint32_t imageSize) {
    // Header size, 40 bytes; the offsets 14 + 40 and 40 + imageSize elsewhere count on it.
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(width));
    Put32(out, static_cast<uint32_t>(height));
    Put16(out, 1);
    Put16(out, static_cast<uint32_t>(bits));
    Put32(out, 0);  // no compression
    Put32(out, imageSize);
    Put32(out, 2835);  // 72 dpi
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
}

std::vector<uint8_t> Bmp24(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const int width = image.width();
    const int height = image.height();
    // Rows are padded to a multiple of four bytes: a 5-pixel row takes 15 bytes and pads to 16,
    // while the 580-pixel banner's 1740 bytes need no padding.
    const int stride = (width * 3 + 3) & ~3;
    const uint32_t imageSize = static_cast<uint32_t>(stride * height);
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    // The whole file is the 14-byte file header, the 40-byte info header and the pixels; for the
    // banner that is 54 + 1740 * 99 = 172314.
    Put32(out, 14 + 40 + imageSize);
    Put32(out, 0);
    Put32(out, 14 + 40);
    PutInfoHeader(out, width, height, 24, imageSize);
    // A positive height means bottom-up rows, so the last scan line goes first.
    for (int y = height - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const size_t start = out.size();
        for (int x = 0; x < width; ++x) {
            // Pixels go out as blue, green, red; the alpha byte of RGB32 is dropped.
            out.push_back(static_cast<uint8_t>(qBlue(line[x])));
            out.push_back(static_cast<uint8_t>(qGreen(line[x])));
            out.push_back(static_cast<uint8_t>(qRed(line[x])));
        }
        out.resize(start + static_cast<size_t>(stride), 0);
    }
    return out;
}

std::vector<uint8_t> Ico32(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int size = image.width();
    // The AND mask has one bit per pixel in rows padded to four bytes: 64 pixels need (64 + 31) /
    // 32 * 4 = 8 bytes.
    const int maskStride = ((size + 31) / 32) * 4;
    // For 64 x 64 this is 16384 colour bytes plus 512 mask bytes, giving 16896.
    const uint32_t imageSize = static_cast<uint32_t>(size * size * 4 + maskStride * size);
    std::vector<uint8_t> out;
    Put16(out, 0);  // reserved
    Put16(out, 1);  // icon
    Put16(out, 1);  // one image
    out.push_back(static_cast<uint8_t>(size));
    out.push_back(static_cast<uint8_t>(size));
    out.push_back(0);  // no palette
    out.push_back(0);
    Put16(out, 1);   // planes
    Put16(out, 32);  // bits per pixel
    Put32(out, 40 + imageSize);
    // Image data begins after the 6-byte directory header and its one 16-byte entry.
    Put32(out, 6 + 16);
    PutInfoHeader(out, size, size * 2, 32, imageSize);
    for (int y = size - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < size; ++x) {
            out.push_back(static_cast<uint8_t>(qBlue(line[x])));
            out.push_back(static_cast<uint8_t>(qGreen(line[x])));
            out.push_back(static_cast<uint8_t>(qRed(line[x])));
            out.push_back(static_cast<uint8_t>(qAlpha(line[x])));
        }
    }
    // The AND mask: all zero, the alpha channel decides.
    out.resize(out.size() + static_cast<size_t>(maskStride * size), 0);
    return out;
}

// A key seen from the side: a ring for the head, a shaft and two teeth.
void DrawKey(QPainter& p, QPointF head, qreal radius, qreal shaftLength, const QColor& colour) {
    QPainterPath outer;
    outer.addEllipse(head, radius, radius);
    QPainterPath hole;
    hole.addEllipse(head, radius * 0.45, radius * 0.45);
    const qreal shaftHeight = radius * 0.36;
    // The shaft starts inside the ring, 0.85 radius from the centre, so the two shapes overlap and
    // join into one outline.
    const qreal shaftStart = head.x() + radius * 0.85;
    const qreal toothWidth = radius * 0.3;
    const qreal toothHeight = radius * 0.55;
    QPainterPath blade;
    blade.addRect(QRectF(shaftStart, head.y() - shaftHeight / 2, shaftLength, shaftHeight));
    // Both teeth hang down from the shaft's centre line, one at its far end and one 2.6 tooth
    // widths back at three quarters the height; at radius 24 they are 7.2 wide and 13.2 and 9.9
    // tall.
    blade.addRect(QRectF(shaftStart + shaftLength - toothWidth, head.y(), toothWidth, toothHeight));
    blade.addRect(QRectF(shaftStart + shaftLength - toothWidth * 2.6, head.y(), toothWidth, toothHeight * 0.75));
    // Winding fill followed by simplified() merges the overlapping rectangles; under the default
    // odd-even fill, their overlap would be cut out.
    blade.setFillRule(Qt::WindingFill);
    p.fillPath(outer.subtracted(hole).united(blade.simplified()), colour);
}

QImage Banner() {
    QImage image(580, 99, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 580, 99);
    sky.setColorAt(0.0, QColor(0x0B, 0x3D, 0x6E));
    sky.setColorAt(1.0, QColor(0x1F, 0x7F, 0xBF));
    p.fillRect(image.rect(), sky);
    // A soft arc across the right half.
    QPainterPath arc;
    arc.moveTo(250, 99);
    // A curve runs from the bottom edge at x 250 up to the right edge; it is closed along the
    // bottom and filled with white at alpha 28 so the gradient shows through.
    arc.cubicTo(360, 40, 470, 30, 580, 55);
    arc.lineTo(580, 99);
    arc.closeSubpath();
    p.fillPath(arc, QColor(255, 255, 255, 28));
    DrawKey(p, QPointF(52, 50), 24, 70, QColor(255, 255, 255, 235));
    QFont title(QStringLiteral("WenQuanYi Micro Hei"));
    title.setPixelSize(30);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(172, 14, 400, 42), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("TELVAR-C 用户工具"));
    QFont subtitle(QStringLiteral("WenQuanYi Micro Hei"));
    subtitle.setPixelSize(14);
    p.setFont(subtitle);
    p.setPen(QColor(0xD6, 0xE9, 0xF8));
    p.drawText(QRectF(174, 58, 400, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("设备 · 应用 · 容器 · 证书"));
    p.fillRect(QRectF(0, 97, 580, 2), QColor(0x08, 0x2C, 0x50));
    return image;
}

QImage Icon() {
    QImage image(64, 64, QImage::Format_ARGB32);
    // The transparent fill keeps the corners outside the rounded tile clear in the icon's alpha.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 64, 64);
    fill.setColorAt(0.0, QColor(0x1F, 0x7F, 0xBF));
    fill.setColorAt(1.0, QColor(0x0B, 0x3D, 0x6E));
    QPainterPath tile;
    tile.addRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    p.fillPath(tile, fill);
    DrawKey(p, QPointF(19, 32), 11, 30, Qt::white);
    return image;
}

bool Write(const QString& path, const std::vector<uint8_t>& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const auto size = static_cast<qint64>(bytes.size());
    // Success needs every byte accepted, the flush to succeed and, below, no error left after
    // closing.
    const bool ok = file.write(reinterpret_cast<const char*>(bytes.data()), size) == size && file.flush();
    file.close();
    return ok && file.error() == QFileDevice::NoError;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        // Exit code 2 means wrong usage; 1 means the folder could not be made or a file could not
        // be written.
        return 2;
    }
    // No display is needed: the pictures are drawn off screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(dir.path())) return 1;
    if (!Write(dir.filePath(QStringLiteral("title.bmp")), Bmp24(Banner()))) return 1;
    if (!Write(dir.filePath(QStringLiteral("vortan.ico")), Ico32(Icon()))) return 1;
    return 0;
}
