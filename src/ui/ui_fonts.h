#pragma once

#include <QFont>
#include <QIcon>

class QPainter;
class QWidget;

namespace qm571 {

// The maker's web address: shown in capitals in the window caption and as
// the splash screen's link, which opens it.
inline constexpr char kMakerAddress[] = "www.qm571-exchanger.example";

// "宋体" at the given size, falling back to a Song-style (Ming) face on
// systems without it.
QFont SongFont(double pointSize, bool bold = false);

// The font of the window's controls at the given size: SongFont in the
// Chinese window; in the English one the desktop's sans-serif interface font,
// as the Song faces' Latin letters are hard to read ("l" looks like "1").
QFont WindowFont(double pointSize, bool bold = false);

// The program's own icon.
QIcon AppIcon();

// Draws the icon on a transparent size x size square; AppIcon and the
// desktop's icon files are made by it.
void PaintAppIcon(QPainter& painter, int size);

// Moves a top-level window so that it stands in the middle of its screen's
// work area.
void CentreOnScreen(QWidget* w);

}  // namespace qm571
