#include "ui/frmsplash.h"

#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QWindow>

#include "serial/timer.h"
#include "ui/startup.h"
#include "ui/ui_fonts.h"

// The picture is compiled into the program; a static library needs its
// resources registered by hand.
static void InitSplashResources() {
    Q_INIT_RESOURCE(splash);
}

namespace qm571 {

namespace {

// The picture fills the window above the bottom strip.
constexpr int kPictureWidth = 800;
constexpr int kPictureHeight = 641;

const QString kSplashVersion = QStringLiteral("V1.0");

void SetTextColour(QLabel* label, const QColor& c) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, c);
    label->setPalette(pal);
}

}  // namespace

frmSplash::frmSplash(TimerFactory makeTimer, WindowFactory makeMainWindow, QWidget* parent)
    : QWidget(parent), makeMainWindow_(std::move(makeMainWindow)) {
    InitSplashResources();
    setObjectName(QStringLiteral("frmSplash"));
    // Borderless and out of the task bar. Such windows are not counted when
    // Qt decides whether the last window has closed; the splash must be, so
    // that closing it before the main window appears ends the program.
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_QuitOnClose, true);
    setAttribute(Qt::WA_DeleteOnClose, true);
    setWindowIcon(AppIcon());
    setFixedSize(801, 712);
    CentreOnScreen(this);

    // The picture's labels are in the window's language: the translation
    // names the picture drawn for it.
    picture_.load(tr(":/qm571/splash.jpg", "resource path of the splash picture"));

    Timer1 = makeTimer();
    Timer1->stop();
    Timer1->setInterval(100);
    tickSub_ = Subscription(Timer1->Tick, [this] { Timer1_Timer(); });

    Frame1 = new QGroupBox(tr("版权信息"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(0, 642, 802, 67);
    Frame1->setMouseTracking(true);
    Frame1->setAttribute(Qt::WA_NoMousePropagation);  // a click on the strip is no picture click
    Frame1->installEventFilter(this);

    Label1 = new QLabel(QStringLiteral("Label1"), Frame1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(9, 18, 484, 19);
    Label1->setFont(SongFont(9));
    // Clicks and movements over the product line stay with it: they neither
    // close the splash nor reset the link colour.
    Label1->setAttribute(Qt::WA_NoMousePropagation);

    labURL = new QLabel(QString::fromLatin1(kMakerAddress), Frame1);
    labURL->setObjectName(QStringLiteral("labURL"));
    labURL->setFont(SongFont(9));
    labURL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labURL->adjustSize();
    labURL->move(346, 36);
    labURL->setMouseTracking(true);
    labURL->installEventFilter(this);

    focus_ = QGuiApplication::focusWindow();
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            [this](QWindow* now) { FocusWindowChanged(now); });

    Form_Load();
}

frmSplash::~frmSplash() {
    tickSub_.reset();
}

void frmSplash::Form_Load() {
    Label1->setText(tr("QM571 双主机数据缓存交换器 调试软件 Veltrano") + QLatin1Char(' ') +
                    kSplashVersion);
}

void frmSplash::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Many desktops never focus a borderless splash window, and a bare X
    // server has no window manager to do it: the first showing starts the
    // countdown by itself.
    if (!shownOnce_) {
        shownOnce_ = true;
        Form_Activate();
    }
}

void frmSplash::FocusWindowChanged(QWindow* now) {
    const QPointer<QWindow> previous = focus_;
    focus_ = now;
    if (!now || now != windowHandle()) return;
    if (!previous || previous == now) return;  // came from another application
    Form_Activate();
}

void frmSplash::Form_Activate() {
    // Before the hand-over, activating the splash keeps it counting; after it,
    // the user came back from the main window to look at the splash, so it
    // stays until its picture is clicked.
    Timer1->setEnabled(SplashPhase);
}

void frmSplash::Timer1_Timer() {
    ++SplashTicks;
    if (SplashTicks == 15) {
        SplashPhase = false;
        ShowMainWindow();
    } else if (SplashTicks == 20) {
        Timer1->stop();
        SplashTicks = 0;
        close();
    }
}

void frmSplash::ShowMainWindow() {
    if (!makeMainWindow_) return;
    QWidget* w = makeMainWindow_();
    if (!w) return;
    main_ = w;
    w->setAttribute(Qt::WA_DeleteOnClose, true);
    w->show();  // the main window loads here, inside this tick
    w->raise();
    w->activateWindow();
}

bool frmSplash::OnPicture(const QPoint& pos) const {
    // The window's own surface: everywhere but the copyright strip.
    return rect().contains(pos) && !Frame1->geometry().contains(pos);
}

void frmSplash::mousePressEvent(QMouseEvent* e) {
    pressOnPicture_ = e->button() == Qt::LeftButton && OnPicture(e->position().toPoint());
    QWidget::mousePressEvent(e);
}

void frmSplash::mouseReleaseEvent(QMouseEvent* e) {
    const bool click =
        pressOnPicture_ && e->button() == Qt::LeftButton && OnPicture(e->position().toPoint());
    pressOnPicture_ = false;
    if (click) {
        Form_Click();
        return;
    }
    QWidget::mouseReleaseEvent(e);
}

void frmSplash::Form_Click() {
    // Closing the splash before the main window is up ends the program.
    Timer1->stop();
    close();
}

bool frmSplash::eventFilter(QObject* watched, QEvent* e) {
    if (watched == labURL) {
        switch (e->type()) {
            case QEvent::MouseMove:
                labURL_MouseMove();
                return true;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                return true;
            case QEvent::MouseButtonRelease: {
                auto* me = static_cast<QMouseEvent*>(e);
                if (me->button() == Qt::LeftButton &&
                    labURL->rect().contains(me->position().toPoint()))
                    labURL_Click();
                return true;
            }
            default:
                break;
        }
    } else if (watched == Frame1 && e->type() == QEvent::MouseMove) {
        Frame1_MouseMove();
    }
    return QWidget::eventFilter(watched, e);
}

void frmSplash::labURL_MouseMove() {
    SetTextColour(labURL, QColor(0, 0, 255));
}

void frmSplash::Frame1_MouseMove() {
    SetTextColour(labURL, QColor(0, 0, 0));
}

void frmSplash::labURL_Click() {
    // Always the maker's own address, whatever else may be on the screen.
    ModOpenFile::ShellOpen(QString::fromLatin1(kMakerAddress), QString(),
                           ModOpenFile::kShowNoActivate);
}

void frmSplash::paintEvent(QPaintEvent* e) {
    QWidget::paintEvent(e);
    QPainter p(this);
    // Unscaled at the top-left corner, so one picture pixel is one screen pixel.
    p.drawPixmap(QRect(0, 0, kPictureWidth, kPictureHeight), picture_,
                 QRect(0, 0, kPictureWidth, kPictureHeight));
}

}  // namespace qm571
