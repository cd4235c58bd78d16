// The floor of the start-up benchmark (bench/time_to_window): the least a Qt Widgets program does
// to show a picture. Decodes FRAME.jpg (libjpeg-turbo, straight to Qt's 32-bit pixels), then makes
// a QApplication and one top-level widget the picture's size that paints it once per paint event,
// and runs the event loop until it is stopped. No style, font or anything else set.
//
//   ocularo_qt_window FRAME.jpg

#include <turbojpeg.h>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

namespace {

QImage Decode(const char* path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
  tjhandle tj = tjInitDecompress();
  int width = 0, height = 0, sampling = 0, colours = 0;
  QImage image;
  if (tj != nullptr &&
      tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &width, &height, &sampling, &colours) == 0) {
    image = QImage(width, height, QImage::Format_RGB32);
    if (tjDecompress2(tj, jpeg.data(), jpeg.size(), image.bits(), width,
                      static_cast<int>(image.bytesPerLine()), height, TJPF_BGRX, 0) != 0)
      image = QImage();
  }
  if (tj != nullptr) tjDestroy(tj);
  return image;
}

class Picture : public QWidget {
 public:
  explicit Picture(QImage image) : image_(std::move(image)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(image_.size());
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.drawImage(event->rect().topLeft(), image_, event->rect());
  }

 private:
  QImage image_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FRAME.jpg\n", argv[0]);
    return 2;
  }
  QImage image = Decode(argv[1]);
  if (image.isNull()) {
    std::fprintf(stderr, "qt window: cannot decode %s\n", argv[1]);
    return 1;
  }
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  Picture picture(std::move(image));
  picture.show();
  return QApplication::exec();
}
