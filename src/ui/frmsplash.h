// The splash screen: the product picture, the product line and the maker's
// link, shown for two seconds before (and, for half a second, under) the main
// window.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "serial/event.h"

class QGroupBox;
class QLabel;
class QWindow;

namespace qm571 {

class ITimer;

class frmSplash : public QWidget {
    Q_OBJECT
public:
    using TimerFactory = std::function<std::unique_ptr<ITimer>()>;
    using WindowFactory = std::function<QWidget*()>;

    // makeMainWindow builds the main window (unshown) at tick 15.
    frmSplash(TimerFactory makeTimer, WindowFactory makeMainWindow, QWidget* parent = nullptr);
    ~frmSplash() override;

    // Ticks of Timer1 since the countdown began.
    std::int32_t SplashTicks = 0;
    // The countdown: 100 ms, off until the splash is first activated.
    std::unique_ptr<ITimer> Timer1;

    QGroupBox* Frame1 = nullptr;  // the bottom strip
    QLabel* Label1 = nullptr;     // product line and version
    QLabel* labURL = nullptr;     // the maker's web address

    // The main window once tick 15 has shown it; null before, and once it is gone.
    QWidget* mainWindow() const { return main_; }

    // The program's focus window became `now` (null: the user went to another
    // application). Reaching the splash from one of our own windows counts as
    // activating it; arriving from outside does not.
    void FocusWindowChanged(QWindow* now);

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void Form_Load();
    void Form_Activate();
    void Form_Click();
    void Timer1_Timer();
    void labURL_MouseMove();
    void Frame1_MouseMove();
    void labURL_Click();
    void ShowMainWindow();
    bool OnPicture(const QPoint& pos) const;

    WindowFactory makeMainWindow_;
    QPixmap picture_;
    QPointer<QWidget> main_;
    QPointer<QWindow> focus_;
    Subscription tickSub_;
    bool shownOnce_ = false;
    bool pressOnPicture_ = false;
};

}  // namespace qm571
