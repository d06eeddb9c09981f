// Writes the program's icon as PNG files for the desktop's icon theme:
//   qm571-make-icon OUT_DIR SIZE...
// makes OUT_DIR/SIZExSIZE.png for each size, drawn by the same code as the
// window's icon. Needs no display.
#include <QImage>
#include <QPainter>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "ui/ui_fonts.h"

using namespace qm571;

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "Usage: qm571-make-icon OUT_DIR SIZE...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 16 || size > 1024) {
            std::fprintf(stderr, "qm571-make-icon: size '%s' is not 16..1024\n", argv[i]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        PaintAppIcon(painter, size);
        painter.end();
        const QString path =
            QStringLiteral("%1/%2x%2.png").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "qm571-make-icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
