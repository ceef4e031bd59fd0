// Build tool: renders one SVG source to a PNG of the given size.
//   varnel_render_art <in.svg> <out.png> <width> <height> [opaque]
// "opaque" renders onto the button face colour and writes 24-bit RGB; otherwise 32-bit ARGB.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s in.svg out.png width height [opaque]\n", argv[0]);
    return 2;
  }
  const bool opaque = argc > 5 && std::strcmp(argv[5], "opaque") == 0;
  const int width = std::atoi(argv[3]);
  const int height = std::atoi(argv[4]);
  if (width <= 0 || height <= 0) {
    std::fprintf(stderr, "bad size %s x %s\n", argv[3], argv[4]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  if (!renderer.isValid()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(opaque ? QColor(0xF0, 0xF0, 0xF0) : QColor(Qt::transparent));
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, width, height));
  }
  const QImage out = opaque ? image.convertToFormat(QImage::Format_RGB888)
                            : image.convertToFormat(QImage::Format_ARGB32);
  if (!out.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
