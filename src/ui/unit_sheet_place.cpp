// Where the unit sheet opens: beside the main window, which stays centred on
// its screen, or, on a screen too narrow for that, over as little of the main
// window as can be, never over the controls the technician still uses there
// (the port, 进入设置, the channel list).
#include <QScreen>
#include <algorithm>
#include <optional>

#include "ui/unit_sheet.h"

namespace qm571 {

namespace {

long long Area(const QRect& r) {
    return r.isEmpty() ? 0 : static_cast<long long>(r.width()) * r.height();
}

// The rectangle moved (not resized) into the available area.
QRect Within(QRect r, const QRect& available) {
    if (r.right() > available.right()) r.moveRight(available.right());
    if (r.left() < available.left()) r.moveLeft(available.left());
    if (r.bottom() > available.bottom()) r.moveBottom(available.bottom());
    if (r.top() < available.top()) r.moveTop(available.top());
    return r;
}

}  // namespace

QRect UnitSheet::PlaceBeside(const QRect& main, const QRect& available, QSize frame, QSize least,
                             const std::vector<QRect>& keepClear) {
    frame = frame.boundedTo(available.size());
    least = least.boundedTo(frame);
    const int right = available.right() - main.right();
    const int left = main.left() - available.left();
    const bool onRight = right >= frame.width() || right >= left;
    const int room = onRight ? right : left;
    if (room >= least.width()) {
        QRect placed(0, main.top(), std::min(room, frame.width()), frame.height());
        if (onRight)
            placed.moveLeft(main.right() + 1);
        else
            placed.moveRight(main.left() - 1);
        return Within(placed, available);
    }

    // Over the main window: at the least width, against either edge of the
    // available area (the side with more room first), level with the window
    // or above or below a control that must stay uncovered.
    const int rightEdge = available.right() - least.width() + 1;
    std::vector<QRect> candidates;
    for (const int x :
         {onRight ? rightEdge : available.left(), onRight ? available.left() : rightEdge}) {
        candidates.push_back(
            Within(QRect(x, main.top(), least.width(), frame.height()), available));
        for (const QRect& control : keepClear) {
            const int below = std::min(frame.height(), available.bottom() - control.bottom());
            if (below >= least.height())
                candidates.emplace_back(x, control.bottom() + 1, least.width(), below);
            const int above = std::min(frame.height(), control.top() - available.top());
            if (above >= least.height())
                candidates.emplace_back(x, control.top() - above, least.width(), above);
        }
    }
    std::optional<QRect> best;
    for (const QRect& c : candidates) {
        if (std::any_of(keepClear.begin(), keepClear.end(),
                        [&](const QRect& control) { return c.intersects(control); }))
            continue;
        const long long covered = Area(c & main);
        if (!best || covered < Area(*best & main) ||
            (covered == Area(*best & main) && c.height() > best->height()))
            best = c;
    }
    if (best) return *best;
    // Nowhere clear of those controls: on the side with more room.
    QRect placed(0, main.top(), frame.width(), frame.height());
    if (onRight)
        placed.moveLeft(main.right() + 1);
    else
        placed.moveRight(main.left() - 1);
    return Within(placed, available);
}

QSize UnitSheet::leastSize() const {
    // Narrower, the sheet's controls would not show; much lower than it
    // opens, the table would show too few rows to work with.
    const QSize wanted = size().expandedTo(minimumSizeHint());
    return {minimumSizeHint().width(), std::max(minimumSizeHint().height(), wanted.height() / 2)};
}

void UnitSheet::placeBeside(const QWidget& main, const std::vector<const QWidget*>& keepClear) {
    const QScreen* screen = main.screen();
    if (!screen) return;
    // The frame the window system adds; before the sheet was first shown it
    // is not known yet, so allow for a title bar and borders.
    QSize extra = frameGeometry().size() - geometry().size();
    if (extra.isEmpty()) extra = QSize(2 * 4, 30 + 4);
    std::vector<QRect> clear;
    for (const QWidget* control : keepClear)
        clear.emplace_back(control->mapToGlobal(QPoint(0, 0)), control->size());
    const QSize wanted = size().expandedTo(minimumSizeHint()) + extra;
    const QSize least = leastSize() + extra;
    const QRect frame =
        PlaceBeside(main.frameGeometry(), screen->availableGeometry(), wanted, least, clear);
    resize(frame.size() - extra);
    move(frame.topLeft());
}

}  // namespace qm571
