// Draws the splash picture: the exchanger between its two hosts and the
// slave line, on a dark blue ground, labelled in Chinese or (--english) in
// English. The committed splash.jpg and splash-en.jpg were made by this
// program; run it again after changing the drawing:
//   cmake --build <build> --target qm571-make-splash
//   <build>/bin/qm571-make-splash src/ui/resources/splash.jpg
//   <build>/bin/qm571-make-splash --english src/ui/resources/splash-en.jpg
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>
#include <cstring>

namespace qm571 {

namespace {

// The image size in pixels; every coordinate below assumes it, and Ground fills exactly this area.
constexpr int kWidth = 800;
constexpr int kHeight = 641;

// Set once in main before any drawing; Text reads it for every label.
bool gEnglish = false;

// A label of the drawing in the picture's language.
QString Text(const char* chinese, const char* english) {
    // The English labels passed here are plain ASCII, so Latin-1 suffices; the Chinese ones need
    // UTF-8 decoding.
    return gEnglish ? QString::fromLatin1(english) : QString::fromUtf8(chinese);
}

// The pixel size is truncated, so 15.0 gives 15; if the named family is missing, Qt falls back
// along the serif style hint.
QFont Face(double px, bool bold = false) {
    QFont f(QStringLiteral("AR PL UMing CN"));
    f.setStyleHint(QFont::Serif);
    f.setPixelSize(static_cast<int>(px));
    f.setBold(bold);
    return f;
}

void Ground(QPainter& p) {
    QLinearGradient g(0, 0, 0, kHeight);
    g.setColorAt(0.0, QColor(10, 28, 58));
    g.setColorAt(1.0, QColor(18, 78, 118));
    p.fillRect(0, 0, kWidth, kHeight, g);

    // A faint grid, like a circuit board seen from afar.
    p.setPen(QPen(QColor(255, 255, 255, 14), 1));
    // Lines every 32 px: x runs 0..768 (25 lines) and y 0..640 (21 lines, since 640 < 641).
    for (int x = 0; x < kWidth; x += 32) p.drawLine(x, 0, x, kHeight);
    for (int y = 0; y < kHeight; y += 32) p.drawLine(0, y, kWidth, y);

    // The glow is centred at (400, 360) with radius 330 and fades to fully transparent, so filling
    // the whole image only tints that circle.
    QRadialGradient glow(kWidth / 2.0, 360, 330);
    glow.setColorAt(0.0, QColor(90, 170, 230, 70));
    glow.setColorAt(1.0, QColor(90, 170, 230, 0));
    p.fillRect(0, 0, kWidth, kHeight, glow);
}

// A nine-pin serial connector seen from the front.
void Connector(QPainter& p, QPointF centre, const QString& name) {
    // A trapezoid 62 wide and 26 high whose bottom is 6 px narrower on each side, giving a 62 px
    // top and a 50 px bottom.
    QPainterPath shell;
    const double w = 62, h = 26;
    const QPointF c = centre;
    shell.moveTo(c.x() - w / 2, c.y() - h / 2);
    shell.lineTo(c.x() + w / 2, c.y() - h / 2);
    shell.lineTo(c.x() + w / 2 - 6, c.y() + h / 2);
    shell.lineTo(c.x() - w / 2 + 6, c.y() + h / 2);
    shell.closeSubpath();
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(QColor(170, 175, 182));
    p.drawPath(shell);
    p.setBrush(QColor(60, 60, 60));
    p.setPen(Qt::NoPen);
    // Five pins at offsets -20..+20 over four at -15..+15, both rows 10 px apart, give the
    // staggered five-over-four face.
    for (int i = 0; i < 5; ++i) p.drawEllipse(QPointF(c.x() - 20 + i * 10, c.y() - 5), 2.4, 2.4);
    for (int i = 0; i < 4; ++i) p.drawEllipse(QPointF(c.x() - 15 + i * 10, c.y() + 5), 2.4, 2.4);
    p.setPen(QColor(30, 30, 30));
    p.setFont(Face(15));
    p.drawText(QRectF(c.x() - 45, c.y() + 16, 90, 20), Qt::AlignCenter, name);
}

void Lamp(QPainter& p, QPointF centre, const QColor& on, const QString& name) {
    // The 6 px disc covers only the inner two thirds of this 9 px gradient, so even its rim stays
    // a little lighter than `on`.
    QRadialGradient g(centre, 9);
    g.setColorAt(0.0, on.lighter(170));
    g.setColorAt(1.0, on);
    p.setPen(QPen(QColor(30, 30, 30), 1));
    p.setBrush(g);
    p.drawEllipse(centre, 6, 6);
    p.setPen(QColor(30, 30, 30));
    p.setFont(Face(12));
    p.drawText(QRectF(centre.x() - 30, centre.y() + 8, 60, 16), Qt::AlignCenter, name);
}

void Device(QPainter& p, const QRectF& box) {
    // Shadow, then the case with a brushed-metal shading.
    p.setPen(Qt::NoPen);
    // The shadow is drawn first, offset by (8, 10), so the case painted over it leaves only its
    // lower and right fringe showing.
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawRoundedRect(box.translated(8, 10), 14, 14);
    QLinearGradient metal(box.topLeft(), box.bottomLeft());
    metal.setColorAt(0.0, QColor(236, 238, 241));
    metal.setColorAt(0.5, QColor(206, 210, 216));
    metal.setColorAt(1.0, QColor(176, 181, 189));
    p.setBrush(metal);
    p.setPen(QPen(QColor(70, 75, 85), 2));
    p.drawRoundedRect(box, 14, 14);

    // Name plate.
    const QRectF plate(box.left() + 20, box.top() + 16, box.width() - 40, 46);
    // The plate is inset 20 px at each side and 16 from the top; its model name and product name
    // are each kept 14 px from their own end by adjusted().
    p.setBrush(QColor(20, 48, 96));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(plate, 6, 6);
    p.setPen(Qt::white);
    p.setFont(Face(30, true));
    p.drawText(plate.adjusted(14, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("QM571"));
    p.setFont(Face(16));
    p.drawText(plate.adjusted(0, 0, -14, 0), Qt::AlignRight | Qt::AlignVCenter,
               Text("数据缓存交换器", "Data Buffer Exchanger"));

    // With the box at top 250 the connectors sit at y = 358, at x = 290, 400 and 510; the cables
    // end 8 px above that, at y = 350, so the connector shells cover their ends.
    const double y = box.top() + 108;
    Connector(p, QPointF(box.left() + 70, y), Text("主口1", "Master 1"));
    Connector(p, QPointF(box.center().x(), y), Text("从机口", "Slave port"));
    Connector(p, QPointF(box.right() - 70, y), Text("主口2", "Master 2"));

    // Lamps sit 34 px above the case bottom, at y = 426 for the box in main.
    const double ly = box.bottom() - 34;
    Lamp(p, QPointF(box.left() + 60, ly), QColor(40, 200, 70), QStringLiteral("POWER"));
    Lamp(p, QPointF(box.left() + 130, ly), QColor(240, 170, 20), QStringLiteral("TX"));
    Lamp(p, QPointF(box.left() + 190, ly), QColor(240, 170, 20), QStringLiteral("RX"));
}

// A desktop computer: monitor on a foot, with a caption below.
void Host(QPainter& p, const QRectF& screen, const QString& name) {
    p.setPen(QPen(QColor(25, 30, 40), 2));
    p.setBrush(QColor(48, 54, 66));
    p.drawRoundedRect(screen, 6, 6);
    QLinearGradient glass(screen.topLeft(), screen.bottomRight());
    glass.setColorAt(0.0, QColor(70, 150, 220));
    glass.setColorAt(1.0, QColor(20, 70, 140));
    p.setBrush(glass);
    p.setPen(Qt::NoPen);
    // The glass is inset 8 px, leaving a dark bezel from the first rectangle.
    p.drawRect(screen.adjusted(8, 8, -8, -8));
    // A few lines of hexadecimal on the screen.
    p.setPen(QColor(200, 235, 255));
    p.setFont(Face(11));
    const QRectF text = screen.adjusted(14, 12, -10, -10);
    // A fixed decorative text on the screen; its content drives nothing.
    p.drawText(text, Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("00 03 00 0B\n00 01 F4 09\n00 03 02 00\n02 04 45"));
    p.setPen(QPen(QColor(25, 30, 40), 2));
    p.setBrush(QColor(60, 66, 78));
    // The foot hangs from the screen's bottom centre: a 16 px square neck, then an 80 by 8 base;
    // the caption starts 30 px below the screen and is 20 px wider on each side.
    const QPointF foot(screen.center().x(), screen.bottom());
    p.drawRect(QRectF(foot.x() - 8, foot.y(), 16, 16));
    p.drawRoundedRect(QRectF(foot.x() - 40, foot.y() + 16, 80, 8), 3, 3);
    p.setPen(Qt::white);
    p.setFont(Face(18));
    p.drawText(QRectF(screen.left() - 20, foot.y() + 30, screen.width() + 40, 24), Qt::AlignCenter,
               name);
}

// Each cable is stroked twice, 7 px dark and then 3 px light on top, leaving a 2 px dark outline
// on either side; NoBrush keeps the open curve from being filled.
void Cable(QPainter& p, QPointF from, QPointF to, QPointF c1, QPointF c2) {
    QPainterPath path(from);
    path.cubicTo(c1, c2, to);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(15, 20, 30), 7, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path);
    p.setPen(QPen(QColor(120, 200, 255), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Without a platform chosen by the caller, the offscreen one lets the program run with no
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // --english counts only as the first of exactly two arguments, so "x.jpg" alone gives Chinese,
    // while three arguments without --english fail the check below with code 2.
    gEnglish = argc == 3 && std::strcmp(argv[1], "--english") == 0;
    if (argc != (gEnglish ? 3 : 2)) {
        std::fprintf(stderr, "usage: %s [--english] OUTPUT.jpg\n", argv[0]);
        return 2;
    }
    // RGB32 has no alpha; Ground paints every pixel, so no uninitialised area remains.
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    Ground(p);

    // Title.
    p.setPen(Qt::white);
    p.setFont(Face(64, true));
    p.drawText(QRectF(0, 36, kWidth, 80), Qt::AlignCenter, QStringLiteral("QM571"));
    p.setPen(QColor(190, 225, 255));
    p.setFont(Face(32));
    p.drawText(QRectF(0, 118, kWidth, 44), Qt::AlignCenter,
               Text("双主机数据缓存交换器", "Dual-Host Data Buffer Exchanger"));

    // The exchanger spans x 220..580 and y 250..460; the hosts sit left at 40..170 and right at
    // 630..760, both at y 230..326.
    const QRectF box(220, 250, 360, 210);
    const QRectF host1(40, 230, 130, 96);
    const QRectF host2(630, 230, 130, 96);
    // Two hosts share one slave through the exchanger.
    Cable(p, QPointF(host1.right(), host1.center().y() + 10),
          QPointF(box.left() + 70, box.top() + 100),
          QPointF(host1.right() + 60, host1.center().y() + 10),
          QPointF(box.left() + 40, box.top() + 40));
    // The right cable mirrors the left, leaving the host's left edge and bending 60 px outward
    // before curving down into the box.
    Cable(p, QPointF(host2.left(), host2.center().y() + 10),
          QPointF(box.right() - 70, box.top() + 100),
          QPointF(host2.left() - 60, host2.center().y() + 10),
          QPointF(box.right() - 40, box.top() + 40));
    // All control points share x = 400, so the slave line runs straight down to y = 560, the top
    // edge of the slave box drawn below.
    Cable(p, QPointF(box.center().x(), box.top() + 100), QPointF(box.center().x(), 560),
          QPointF(box.center().x(), box.bottom() + 40), QPointF(box.center().x(), 520));
    // Cables come first so the device and the hosts, drawn after, cover their ends.
    Device(p, box);
    Host(p, host1, Text("主机 1", "Host 1"));
    Host(p, host2, Text("主机 2", "Host 2"));

    // The slave: a small instrument at the end of the slave line.
    const QRectF slave(340, 560, 120, 50);
    p.setPen(QPen(QColor(25, 30, 40), 2));
    p.setBrush(QColor(226, 230, 236));
    p.drawRoundedRect(slave, 8, 8);
    p.setPen(QColor(30, 30, 30));
    p.setFont(Face(18));
    p.drawText(slave, Qt::AlignCenter, Text("从机", "Slave"));

    p.setPen(QColor(190, 225, 255));
    p.setFont(Face(20));
    // The tool's caption sits in the lower-left corner, beside the slave.
    p.drawText(QRectF(40, 590, 240, 30), Qt::AlignLeft | Qt::AlignVCenter,
               Text("调试软件", "Configuration Tool"));
    // Painting must end before the image is saved.
    p.end();

    const char* out = argv[argc - 1];
    // JPEG at quality 90; a write failure returns 1, kept apart from the usage error's 2.
    if (!image.save(QString::fromLocal8Bit(out), "JPG", 90)) {
        std::fprintf(stderr, "cannot write %s\n", out);
        return 1;
    }
    return 0;
}

}  // namespace qm571
