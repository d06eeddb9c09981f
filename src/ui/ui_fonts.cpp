/*
 * Supplies the program's fonts, icon and window centring. SongFont registers a list of substitute
 * serif faces once per process, so Qt can fall back to one of them when the named family is
 * missing. WindowFont picks that font or the desktop's general font, depending on the window's
 * language. AppIcon renders the drawing from PaintAppIcon at four sizes, and CentreOnScreen moves
 * a window to the middle of its screen's available area.
 */
#include "ui/ui_fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include "ui/language.h"

namespace qm571 {

namespace {

void installFallbacks() {
    // A function-local static runs its initialiser once per process, even with concurrent callers,
    // so later calls register nothing more.
    static const bool done = [] {
        // Song (serif) faces that render Simplified Chinese, best first.
        QFont::insertSubstitutions(
            QStringLiteral("宋体"),
            {QStringLiteral("SimSun"), QStringLiteral("NSimSun"), QStringLiteral("AR PL UMing CN"),
             QStringLiteral("AR PL SungtiL GB"), QStringLiteral("Noto Serif CJK SC"),
             QStringLiteral("Source Han Serif SC")});
        return true;
    }();
    (void)done;
}

}  // namespace

QFont SongFont(double pointSize, bool bold) {
    installFallbacks();
    QFont f(QStringLiteral("宋体"));
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    // The serif hint still steers Qt's matcher towards a serif face when neither the family nor
    // any substitute is installed.
    f.setStyleHint(QFont::Serif);
    return f;
}

QFont WindowFont(double pointSize, bool bold) {
    if (WindowLanguage() == UiLanguage::Chinese) return SongFont(pointSize, bold);
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    return f;
}

void PaintAppIcon(QPainter& p, int size) {
    p.setRenderHint(QPainter::Antialiasing);
    // Two hosts (blue, green) joined through the exchanger (dark box).
    const double s = size / 16.0;
    // Shapes are filled without outlines. Paint order matters: the circles overlap the box's
    // corners, and the yellow square is drawn last at the centre.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 60));
    p.drawRoundedRect(QRectF(4.5 * s, 4.5 * s, 7 * s, 7 * s), 1.5 * s, 1.5 * s);
    p.setBrush(QColor(0, 90, 255));
    p.drawEllipse(QRectF(0.5 * s, 0.5 * s, 5 * s, 5 * s));
    p.setBrush(QColor(0, 170, 70));
    p.drawEllipse(QRectF(10.5 * s, 10.5 * s, 5 * s, 5 * s));
    p.setBrush(QColor(255, 200, 0));
    p.drawRect(QRectF(7 * s, 7 * s, 2 * s, 2 * s));
}

QIcon AppIcon() {
    QIcon icon;
    // With several pixmaps, QIcon can pick the closest size instead of scaling a single one.
    for (int size : {16, 32, 48, 64}) {
        QPixmap pm(size, size);
        // A new QPixmap's contents are undefined, so it is cleared before painting.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        PaintAppIcon(p, size);
        // The painter is ended before the pixmap is handed to the icon, so painting on it is
        // finished.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

void CentreOnScreen(QWidget* w) {
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    // With no screen at all, the window stays where it is.
    if (!screen) return;
    // The frame includes the title bar and borders, so the whole window is centred, and move()
    // positions a top-level window by its frame.
    QRect frame = w->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    w->move(frame.topLeft());
}

}  // namespace qm571
