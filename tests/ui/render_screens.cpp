// Renders the main window and the splash screen to PNG files, headless, so
// that anyone can look at what the program really draws (fonts, captions
// that must fit their buttons, the blue captions, the overlapping buttons).
//   render_screens OUTPUT_DIR
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "fake_sio.h"
#include "fake_time.h"
#include "ui/frmmain.h"
#include "ui/frmsplash.h"
#include "ui/language.h"
#include "ui/startup.h"
#include "ui/ui_fonts.h"
#include "ui/unit_sheet.h"
#include "ui_fixture.h"

using namespace qm571;

namespace {

bool Save(const QPixmap& pm, const QString& path) {
    const bool ok = pm.save(path, "PNG");
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), pm.width(),
                pm.height());
    return ok;
}

QPixmap Scaled(const QPixmap& pm, int factor) {
    return pm.scaled(pm.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

frmSplash* FindSplash() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<frmSplash*>(w)) return s;
    return nullptr;
}

// The unit sheet after "读取全部" on a device that holds 57600 on master port
// 1, with two values of the profile changed by hand.
QPixmap RenderSheet() {
    SheetHarness h;
    h.device.restore({false, {{62, 0}, {63, 57600}, {51, 1}, {50, 100}}, {}});
    UnitSheet& sheet = h.open();
    frmMain& w = h.harness.window();
    sheet.readButton->click();
    sheet.editConfig(5, QStringLiteral("115200"));  // master1.baud
    sheet.editConfig(12, QStringLiteral("EVEN"));   // master2.parity
    sheet.resize(620, 860);
    QApplication::processEvents();
    const QPixmap pm = sheet.grab();
    w.close();
    return pm;
}

// The unit sheet's batch as the technician sees it after the second unit,
// whose baud rate did not take effect at its restart.
QPixmap RenderBatch() {
    namespace batch = qm571::batch;
    SheetHarness h;
    UnitSheet& sheet = h.open();
    sheet.editConfig(5, QStringLiteral("19200"));  // master1.baud
    sheet.editConfig(2, QStringLiteral("ODD"));    // slave.parity
    QTemporaryDir dir;
    sheet.chooseReport = [&](const QString&, const QString&) {
        return dir.filePath(QStringLiteral("units.csv"));
    };
    sheet.resize(620, 860);
    QPixmap pm;
    std::optional<batch::State> seen;
    QObject::connect(&sheet.engine(), &UnitSheetEngine::batchChanged, &sheet, [&] {
        const UnitSheetEngine::BatchStatus& b = sheet.engine().batchStatus();
        if (!b.state || b.state == seen || sheet.engine().running() != UnitSheetEngine::Run::Batch)
            return;
        seen = b.state;
        if (*b.state == batch::State::WaitingForUnit && b.done > 0) {
            h.device.newUnit(static_cast<std::uint16_t>(40000 + b.done));
            h.device.setUnitFault({qm571sim::UnitFault::Kind::LoseWrite, 63});
            h.device.powerUp(h.line.now());
        } else if (*b.state == batch::State::WaitingForRestart) {
            h.device.powerOff();
            h.line.advance(std::chrono::milliseconds(300));
            h.device.powerUp(h.line.now());
        } else if (*b.state == batch::State::WaitingToLeave) {
            if (b.done == 2) {
                QApplication::processEvents();
                pm = sheet.grab();
                sheet.stopButton->click();
            }
            h.device.powerOff();
        }
    });
    h.device.newUnit(23063);
    h.device.powerUp(h.line.now());
    sheet.batchButton->click();
    h.harness.window().close();
    return pm;
}

// The unit sheet after a write cut short: the line died after the device
// took the fifth write, before its answer.
QPixmap RenderCutShort() {
    SheetHarness h;
    UnitSheet& sheet = h.open();
    sheet.readButton->click();
    h.enterSettings();
    const auto answer = h.line.onWrite;
    int writes = 0;
    h.line.onWrite = [&](std::size_t i, const ByteArray& frame) {
        if (++writes < 5) return answer(i, frame);
        h.device.handleFrame(frame, h.line.now());
        h.line.writable = false;
    };
    sheet.writeButton->click();
    sheet.resize(620, 860);
    QApplication::processEvents();
    const QPixmap pm = sheet.grab();
    h.harness.window().close();
    return pm;
}

// The unit sheet after "读取全部" on a unit whose master port 1 got a parity
// and a gap time from the main window, pending until its restart.
QPixmap RenderPending() {
    SheetHarness h;
    UnitSheet& sheet = h.open();
    frmMain& w = h.harness.window();
    sheet.readButton->click();  // the unit is known: the window's writes are its
    h.enterSettings();
    w.CHn->setCurrentIndex(1);
    w.usart_PS->setCurrentIndex(2);
    h.windowRequest(QStringLiteral("Command60"));
    w.OverTimer->setText(QStringLiteral("8"));
    h.windowRequest(QStringLiteral("Command21"));
    sheet.readButton->click();
    sheet.resize(620, 860);
    QApplication::processEvents();
    const QPixmap pm = sheet.grab();
    w.close();
    return pm;
}

// The sheet after the unit on the open port was swapped: the first unit got
// a write from the window and from the sheet, the second one is read with a
// profile open.
QPixmap RenderSwap() {
    SheetHarness h;
    h.device.newUnit(23063);
    h.device.powerUp(h.line.now());
    UnitSheet& sheet = h.open();
    frmMain& w = h.harness.window();
    sheet.readButton->click();
    h.enterSettings();
    w.CHn->setCurrentIndex(2);
    w.usart_PS->setCurrentIndex(2);
    h.windowRequest(QStringLiteral("Command60"));
    sheet.writeButton->click();
    h.device.newUnit(16066);
    h.device.powerUp(h.line.now());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("odd.profile"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write("[master1]\nparity = odd\n");
    f.close();
    sheet.chooseFile = [&path](bool, const QString&) { return path; };
    sheet.openButton->click();
    sheet.readButton->click();
    sheet.resize(620, 860);
    QApplication::processEvents();
    const QPixmap pm = sheet.grab();
    w.close();
    return pm;
}

// Both windows as they open on a 1280x1024 screen, without their frames: the
// main window centred, the unit sheet (after a read) where it is placed there.
QPixmap RenderOnSmallScreen() {
    SheetHarness h;
    UnitSheet& sheet = h.open();
    frmMain& w = h.harness.window();
    sheet.readButton->click();
    sheet.resize(600, 820);  // as it opens, before this (800x600) screen's limits
    const QRect screen(0, 0, 1280, 1024);
    QRect main(QPoint(0, 0), w.size());
    main.moveCenter(screen.center());
    std::vector<QRect> clear;
    for (const QWidget* control :
         {static_cast<QWidget*>(w.Frame1), static_cast<QWidget*>(w.Command12),
          static_cast<QWidget*>(w.CHn)})
        clear.emplace_back(control->mapTo(&w, QPoint(0, 0)) + main.topLeft(), control->size());
    const QRect placed = UnitSheet::PlaceBeside(
        main, screen, sheet.size().expandedTo(sheet.minimumSizeHint()), sheet.leastSize(), clear);
    sheet.resize(placed.size());
    QApplication::processEvents();
    QPixmap pm(screen.size());
    pm.fill(QColor(58, 110, 165));
    QPainter p(&pm);
    p.drawPixmap(main.topLeft(), w.grab());
    p.drawPixmap(placed.topLeft(), sheet.grab());
    p.end();
    w.close();
    return pm;
}

// The pictures of one language. File names take the suffix before the
// extension and the scale ("main-en@2x.png"); Chinese has none.
bool RenderLanguage(const QString& out, UiLanguage language, QPixmap* mainShot) {
    const UiTranslation translation(language);
    if (!translation.ok()) return false;
    const QString sfx = language == UiLanguage::English ? QStringLiteral("-en") : QString();
    const auto file = [&](const char* stem, const char* scale = "") {
        return out + QLatin1Char('/') + QLatin1String(stem) + sfx + QLatin1String(scale) +
               QStringLiteral(".png");
    };
    bool ok = true;
    {
        // The main window as a user sees it after start-up, two ports listed.
        WindowHarness h({1, 3});
        frmMain& w = h.load();
        w.show();
        QApplication::processEvents();
        const QPixmap pm = w.grab();
        *mainShot = pm;
        ok &= Save(pm, file("main"));
        ok &= Save(Scaled(pm, 2), file("main", "@2x"));

        // Every list showing its widest entry, to see that the values fit.
        for (QComboBox* list : w.findChildren<QComboBox*>()) {
            int widest = 0;
            for (int i = 1; i < list->count(); ++i)
                if (list->fontMetrics().horizontalAdvance(list->itemText(i)) >
                    list->fontMetrics().horizontalAdvance(list->itemText(widest)))
                    widest = i;
            list->setCurrentIndex(widest);
        }
        w.OverTimer->setText(QStringLiteral("255"));
        w.tadjust->setText(QStringLiteral("65535"));
        QApplication::processEvents();
        ok &= Save(Scaled(w.grab(), 2), file("main-filled", "@2x"));
        w.close();
    }
    ok &= Save(RenderSheet(), file("sheet"));
    ok &= Save(RenderBatch(), file("sheet-batch"));
    ok &= Save(RenderCutShort(), file("sheet-cut-short"));
    ok &= Save(RenderPending(), file("sheet-pending"));
    ok &= Save(RenderSwap(), file("sheet-swap"));
    ok &= Save(RenderOnSmallScreen(), file("screen-1280x1024"));
    {
        // The splash as it first appears, then at tick 15 with the main window
        // centred over it.
        WindowHarness h({1});
        FakeScheduler clock;
        FakeSio sio;
        StartupServices services;
        services.makeTimer = [&clock]() -> std::unique_ptr<ITimer> { return clock.makeTimer(); };
        services.makeMainWindow = [&]() -> QWidget* {
            FormServices form;
            form.sio = &sio;
            form.tick = clock.tickFn();
            form.makeTimer = [&clock]() -> std::unique_ptr<ITimer> { return clock.makeTimer(); };
            return new frmMain(std::move(form));
        };
        Main(std::move(services));
        QApplication::processEvents();
        frmSplash* splash = FindSplash();
        if (!splash) return false;
        const QPixmap first = splash->grab();
        ok &= Save(first, file("splash"));
        ok &= Save(Scaled(first.copy(0, 630, 801, 82), 2), file("splash-strip", "@2x"));

        clock.advance(1500);
        QApplication::processEvents();
        if (QWidget* main = splash->mainWindow()) {
            QPixmap both = splash->grab();
            QPainter p(&both);
            const QPoint at((both.width() - main->width()) / 2,
                            (both.height() - main->height()) / 2);
            p.drawPixmap(at, main->grab());
            p.end();
            ok &= Save(both, file("splash-with-main"));
            main->close();
        }
        splash->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    TestApp();
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    if (!QDir().mkpath(out)) return 1;
    std::printf("\"宋体\" resolves to: %s\n", qPrintable(QFontInfo(SongFont(9)).family()));

    QPixmap chinese, english;
    bool ok = RenderLanguage(out, UiLanguage::Chinese, &chinese);
    ok &= RenderLanguage(out, UiLanguage::English, &english);
    // The two windows side by side, Chinese on the left, at twice the size.
    QPixmap both(chinese.width() + 16 + english.width(),
                 std::max(chinese.height(), english.height()));
    both.fill(Qt::white);
    {
        QPainter p(&both);
        p.drawPixmap(0, 0, chinese);
        p.drawPixmap(chinese.width() + 16, 0, english);
    }
    ok &= Save(Scaled(both, 2), out + QStringLiteral("/main-zh-en@2x.png"));
    return ok ? 0 : 1;
}
