// Every control of the main window: kind, caption, items, tooltip, font,
// colour, place and size. Places are pixels at 96 dpi from the top-left of
// the container's client area; sizes are outer sizes.
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <QToolTip>
#include <functional>

#include "frmmain.h"
#include "oval_shape.h"
#include "ui_fonts.h"

namespace {

const QColor kBlue(0, 0, 255);
// The window's font size; controls with no size of their own use it too.
constexpr double kWindowPt = 14.25;
const QString kAllSetTip = QStringLiteral("选择参数后点击可一次性设置所有口的参数");

template <typename W>
W* place(W* w, const char* name, int x, int y, int width, int height) {
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(x, y, width, height);
    return w;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption, int x, int y, int w,
                    int h) {
    auto* b = place(new QPushButton(caption, parent), name, x, y, w, h);
    b->setFont(SongFont(kWindowPt));  // not the group's: a button takes the window's font
    return b;
}

// A group box whose caption may have a colour of its own: only the caption,
// not the controls inside, which keep the window's text colour.
class CaptionGroupBox : public QGroupBox {
public:
    CaptionGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}
    void setCaptionColour(const QColor& c) {
        captionColour_ = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        if (captionColour_.isValid()) {
            // Styles draw the caption in the window-text colour of the option's palette.
            option.palette.setColor(QPalette::WindowText, captionColour_);
            option.textColor = captionColour_;
        }
        painter.drawComplexControl(QStyle::CC_GroupBox, option);
    }

private:
    QColor captionColour_;
};

QGroupBox* group(QWidget* parent, const char* name, const QString& caption, int x, int y, int w,
                 int h, double pt, bool blueCaption) {
    auto* g = place(new CaptionGroupBox(caption, parent), name, x, y, w, h);
    g->setFont(SongFont(pt));
    if (blueCaption) g->setCaptionColour(kBlue);
    return g;
}

QComboBox* dropDown(QWidget* parent, const char* name, const QStringList& items, int x, int y,
                    int w, int h, double pt) {
    auto* c = place(new QComboBox(parent), name, x, y, w, h);
    c->addItems(items);
    c->setCurrentIndex(-1);
    c->setFont(SongFont(pt));
    return c;
}

// Calls a function whenever the watched widget loses the keyboard focus.
class CallOnFocusOut : public QObject {
public:
    CallOnFocusOut(QObject* parent, std::function<void()> fn)
        : QObject(parent), fn_(std::move(fn)) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::FocusOut) fn_();
        return QObject::eventFilter(o, e);
    }

private:
    std::function<void()> fn_;
};

// A group's tooltip belongs to the group's own area: controls inside it
// that have no tooltip of their own show none, instead of inheriting it.
class NoInheritedToolTip : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::ToolTip) {
            if (auto* w = qobject_cast<QWidget*>(o); w && w->toolTip().isEmpty()) {
                QToolTip::hideText();
                return true;
            }
        }
        return QObject::eventFilter(o, e);
    }
};

void KeepToolTipToGroup(QGroupBox* group) {
    auto* filter = new NoInheritedToolTip(group);
    for (QWidget* child : group->findChildren<QWidget*>()) child->installEventFilter(filter);
}

QComboBox* editableCombo(QWidget* parent, const char* name, const QStringList& items,
                         const QString& text, int x, int y, int w, int h, double pt) {
    auto* c = place(new QComboBox(parent), name, x, y, w, h);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);  // typed text adds no entry
    c->setCompleter(nullptr);                 // and is not completed to an entry
    c->addItems(items);
    c->setCurrentIndex(-1);
    c->setEditText(text);
    c->setFont(SongFont(pt));
    QLineEdit* edit = c->lineEdit();
    edit->setCursorPosition(0);  // a long text shows its beginning
    // ... and shows it again once the focus has moved on (taking the focus
    // selects the whole text, which scrolls to its end). An editable combo
    // box holds the focus itself, so it is the box that sees it leave.
    c->installEventFilter(new CallOnFocusOut(c, [edit] {
        QMetaObject::invokeMethod(
            edit, [edit] { edit->setCursorPosition(0); }, Qt::QueuedConnection);
    }));
    // Typed text selects no entry, even when it spells one: the channel (or
    // protocol) must be chosen from the list. Qt would otherwise keep the
    // previous entry while the text changes, and pick a matching entry when
    // editing finishes.
    QObject::disconnect(edit, &QLineEdit::editingFinished, c, nullptr);
    QObject::connect(edit, &QLineEdit::textEdited, c, [c, edit](const QString& typed) {
        if (c->currentIndex() == -1) return;
        const int caret = edit->cursorPosition();
        c->setCurrentIndex(-1);
        c->setEditText(typed);
        edit->setCursorPosition(caret);
    });
    return c;
}

QLineEdit* textBox(QWidget* parent, const char* name, const QString& text, int x, int y, int w,
                   int h, bool centred) {
    auto* e = place(new QLineEdit(text, parent), name, x, y, w, h);
    e->setFont(SongFont(kWindowPt));
    if (centred) e->setAlignment(Qt::AlignCenter);
    return e;
}

// The exchanger cannot run a channel at 57600: the baud list falls back to
// 38400 whenever it would rest on 57600.
void GuardBaudList(QComboBox* list) {
    if (list->currentIndex() == 8) list->setCurrentIndex(5);
}

// The baud list's validation when the keyboard focus leaves it. It works on
// the list alone, so it stays safe while the window around it is being torn
// down (the focus leaves the list then too).
class BaudListFocusGuard : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::FocusOut)
            if (auto* list = qobject_cast<QComboBox*>(o)) GuardBaudList(list);
        return QObject::eventFilter(o, e);
    }
};

}  // namespace

QString frmMain::Caption() {
    return QStringLiteral("QM571 调试软件 ") + QString(kMakerAddress).toUpper() +
           QStringLiteral(" V1.1");
}

void frmMain::BuildControls() {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(Caption());
    setWindowIcon(AppIcon());
    setFont(SongFont(kWindowPt));
    setFixedSize(464, 469);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    CentreOnScreen(this);

    Label5 = place(new QLabel(QStringLiteral("QM571调试软件"), this), "Label5", 15, 8, 432, 41);
    Label5->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label5->setFont(SongFont(27.75, true));
    {
        QPalette pal = Label5->palette();
        pal.setColor(QPalette::WindowText, kBlue);
        Label5->setPalette(pal);
    }

    // Serial port group.
    Frame1 = group(this, "Frame1", QStringLiteral("通迅口"), 16, 56, 102, 73, 9, false);
    ComboPort = dropDown(Frame1, "ComboPort", {}, 8, 16, 81, 20, 9);
    cmdOpenPort = button(Frame1, "cmdOpenPort", QStringLiteral("打开"), 56, 39, 39, 23);
    cmdOpenPort->setFont(SongFont(9));
    cmdClosePort = button(Frame1, "cmdClosePort", QStringLiteral("关闭"), 8, 40, 37, 23);
    cmdClosePort->setFont(SongFont(9));
    // The search button sits beyond the group's right edge, clipped and never shown.
    Command1 = button(Frame1, "Command1", QStringLiteral("自动查找"), 288, 16, 89, 49);
    Command1->setToolTip(QStringLiteral("请先关闭串口"));
    Command1->setVisible(false);

    CHn = editableCombo(
        this, "CHn", {QStringLiteral("从机口"), QStringLiteral("主口1"), QStringLiteral("主口2")},
        QStringLiteral("选择通道后再进行操作"), 344, 64, 105, 22, 10.5);
    {
        QPalette pal = CHn->palette();
        pal.setColor(QPalette::Text, kBlue);
        pal.setColor(QPalette::ButtonText, kBlue);
        CHn->setPalette(pal);
        CHn->lineEdit()->setPalette(pal);
    }

    Command12 = button(this, "Command12", QStringLiteral("进入设置"), 128, 88, 105, 41);
    Command12->setToolTip(
        QStringLiteral("设备上电2秒内发送可进入设置模式，设置完成后重启模块即可正常工作"));

    // Byte length.
    Frame4 = group(this, "Frame4", QStringLiteral("字节长度"), 240, 88, 209, 54, 10.5, true);
    Frame4->setToolTip(QStringLiteral("(-12.8-12.7)"));
    Command16 = button(Frame4, "Command16", QStringLiteral("ALL SET"), 128, 0, 73, 19);
    Command16->setFont(SongFont(9));
    Command16->setToolTip(kAllSetTip);
    Command34 = button(Frame4, "Command34", QStringLiteral("设置"), 8, 24, 57, 25);
    BitLength = dropDown(Frame4, "BitLength", {QStringLiteral("8b"), QStringLiteral("9b")}, 72, 24,
                         65, 22, 10.5);
    BitLength->setToolTip(QStringLiteral("可选8位或9位,如果使能校验就需要设置成9位模式"));
    Command35 = button(Frame4, "Command35", QStringLiteral("读取"), 144, 24, 57, 25);
    KeepToolTipToGroup(Frame4);

    // Baud rate.
    Frame7 = group(this, "Frame7", QStringLiteral("波特率"), 16, 152, 209, 57, 10.5, true);
    Command6 = button(Frame7, "Command6", QStringLiteral("设置"), 8, 24, 49, 25);
    bt = dropDown(Frame7, "bt",
                  {"1200",   "2400",   "4800",   "9600",    "19200",   "38400",  "43000",  "56000",
                   "57600",  "115200", "128000", "230400",  "256000",  "460800", "500000", "512000",
                   "600000", "750000", "921600", "1000000", "1500000", "2000000"},
                  64, 24, 81, 22, 10.5);
    bt->setToolTip(QStringLiteral("USB转换器最高可到2M"));
    Command7 = button(Frame7, "Command7", QStringLiteral("读取"), 152, 24, 49, 25);
    // Belongs to the window, lying over the group's top edge.
    Command13 = button(this, "Command13", QStringLiteral("ALL SET"), 144, 152, 73, 19);
    Command13->setFont(SongFont(9));
    Command13->setToolTip(kAllSetTip);

    // Overflow time with data.
    Frame5 = group(this, "Frame5", QStringLiteral("有数据溢出时间"), 240, 152, 209, 57, 10.5, true);
    Command17 = button(Frame5, "Command17", QStringLiteral("ALL SET"), 128, 0, 73, 19);
    Command17->setFont(SongFont(9));
    Command17->setToolTip(kAllSetTip);
    Command21 = button(Frame5, "Command21", QStringLiteral("设置"), 8, 24, 57, 25);
    OverTimer = textBox(Frame5, "OverTimer", QString(), 72, 24, 57, 25, true);
    OverTimer->setToolTip(QStringLiteral("接收有数据溢出时间(字节长度) MODBUS协议一般设置3或4"));
    Command20 = button(Frame5, "Command20", QStringLiteral("读取"), 144, 24, 57, 25);

    // Stop bits.
    Frame24 = group(this, "Frame24", QStringLiteral("停止位"), 16, 216, 209, 57, 10.5, true);
    Command14 = button(Frame24, "Command14", QStringLiteral("ALL SET"), 128, 0, 73, 19);
    Command14->setFont(SongFont(9));
    Command14->setToolTip(kAllSetTip);
    Command64 = button(Frame24, "Command64", QStringLiteral("设置"), 8, 24, 49, 25);
    usart_stop = dropDown(Frame24, "usart_stop", {"1.0", "1.5", "2.0"}, 64, 24, 81, 22, 10.5);
    usart_stop->setToolTip(QStringLiteral("PC端不支持1.5，可使用2.0停止位测试"));
    Command65 = button(Frame24, "Command65", QStringLiteral("读取"), 152, 24, 49, 25);

    // Slave no-data overflow time.
    Frame6 = group(this, "Frame6", QStringLiteral("从机无数据溢出时间（10MS）"), 240, 216, 209, 57,
                   10.5, false);
    Command9 = button(Frame6, "Command9", QStringLiteral("设置"), 8, 24, 57, 25);
    tadjust = textBox(Frame6, "tadjust", QString(), 72, 24, 57, 25, true);
    tadjust->setToolTip(QStringLiteral("从机返回数据需要的时间的最大值，一个值为10MS"));
    Command10 = button(Frame6, "Command10", QStringLiteral("读取"), 144, 24, 57, 25);

    // Parity.
    Frame23 = group(this, "Frame23", QStringLiteral("校验"), 16, 280, 209, 59, 10.5, true);
    Command15 = button(Frame23, "Command15", QStringLiteral("ALL SET"), 128, 0, 73, 19);
    Command15->setFont(SongFont(9));
    Command15->setToolTip(kAllSetTip);
    Command60 = button(Frame23, "Command60", QStringLiteral("设置"), 8, 24, 49, 25);
    usart_PS = dropDown(Frame23, "usart_PS", {"NONE", "ODD", "EVEN"}, 64, 24, 81, 22, 10.5);
    usart_PS->setToolTip(QStringLiteral("可选三种"));
    Command55 = button(Frame23, "Command55", QStringLiteral("读取"), 152, 24, 49, 25);

    // Work mode.
    Frame9 = group(this, "Frame9", QStringLiteral("模式"), 240, 280, 209, 59, 10.5, false);
    Command28 = button(Frame9, "Command28", QStringLiteral("设置"), 8, 24, 49, 25);
    work_mode =
        dropDown(Frame9, "work_mode", {QStringLiteral("边收边发"), QStringLiteral("收完再发")}, 64,
                 24, 81, 22, 10.5);
    work_mode->setToolTip(QStringLiteral("可选三种"));
    Command25 = button(Frame9, "Command25", QStringLiteral("读取"), 152, 24, 49, 25);

    // Monitor log, with its clear button lying over the top-right corner.
    txtMonitor = place(new QPlainTextEdit(this), "txtMonitor", 16, 352, 438, 107);
    txtMonitor->setFont(SongFont(9));
    txtMonitor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // No undo: Ctrl+Z must not take logged frames back out of the log, and
    // an undo history would grow with every entry.
    txtMonitor->setUndoRedoEnabled(false);
    txtMonitor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    txtMonitor->setPlainText(
        QStringLiteral("设置使用方法：\n先选择串口号，打开串口\n在设备上电两秒内点“进入设置”\n"
                       "在收到返回数据后，POWER灯会快闪\n然后就可以进行参数设置了\n"));
    Command23 = button(this, "Command23", QStringLiteral("CLR"), 376, 344, 55, 22);

    // Hidden groups: present, working, outside the client area, never shown.
    Frame15 = group(this, "Frame15", QStringLiteral("地址"), 504, 72, 65, 54, 10.5, false);
    Slaveaddr = textBox(Frame15, "Slaveaddr", QStringLiteral("0"), 7, 21, 49, 25, true);
    Slaveaddr->setToolTip(QStringLiteral("需要配置的设备的站地址,0为广播地址"));

    Frame3 = group(this, "Frame3", QStringLiteral("实时温度"), 712, 32, 209, 57, 10.5, false);
    TC = textBox(Frame3, "TC", QString(), 16, 24, 113, 25, true);
    Command8 = button(Frame3, "Command8", QStringLiteral("读取"), 144, 24, 57, 25);

    Frame2 = group(this, "Frame2", QStringLiteral("自动发送功能"), 712, 152, 209, 57, 10.5, false);
    Command19 = button(Frame2, "Command19", QStringLiteral("打开"), 8, 24, 57, 25);
    Command22 = button(Frame2, "Command22", QStringLiteral("关闭"), 72, 24, 57, 25);
    Command2 = button(Frame2, "Command2", QStringLiteral("读取"), 136, 24, 57, 25);

    Frame13 = group(this, "Frame13", QStringLiteral("自动发送时间间隔（0.1S）"), 712, 216, 209, 57,
                    10.5, false);
    Command27 = button(Frame13, "Command27", QStringLiteral("设置"), 8, 24, 57, 25);
    SNEDTIME = textBox(Frame13, "SNEDTIME", QStringLiteral("10"), 72, 24, 65, 25, true);
    Command26 = button(Frame13, "Command26", QStringLiteral("读取"), 144, 24, 57, 25);

    Frame12 =
        group(this, "Frame12", QStringLiteral("自动发送协议"), 712, 280, 209, 57, 10.5, false);
    Command3 = button(Frame12, "Command3", QStringLiteral("设置"), 8, 24, 49, 25);
    protocol =
        editableCombo(Frame12, "protocol", {QStringLiteral("协议1"), QStringLiteral("协议2")},
                      QStringLiteral("请选择"), 64, 24, 81, 22, 10.5);
    protocol->setToolTip(QStringLiteral("不支持43000"));
    Command24 = button(Frame12, "Command24", QStringLiteral("读取"), 152, 24, 49, 25);

    Frame11 = group(this, "Frame11", QStringLiteral("ID"), 712, 344, 209, 54, 10.5, false);
    random_ID = textBox(Frame11, "random_ID", QString(), 7, 21, 113, 25, true);
    random_ID->setToolTip(QStringLiteral("硬件随机编号"));
    Command36 = button(Frame11, "Command36", QStringLiteral("读取"), 135, 21, 57, 25);

    Frame8 = group(this, "Frame8", QStringLiteral("模块温度"), 712, 408, 209, 57, 10.5, false);
    Module_T = textBox(Frame8, "Module_T", QStringLiteral("1"), 16, 24, 113, 25, true);
    Command11 = button(Frame8, "Command11", QStringLiteral("读取"), 144, 24, 57, 25);

    autosenden = place(new OvalShape(this), "autosenden", 928, 176, 25, 25);
    autosenden->setFillColor(QColor(64, 64, 64));

    for (QWidget* hidden : {static_cast<QWidget*>(Frame15), static_cast<QWidget*>(Frame3),
                            static_cast<QWidget*>(Frame2), static_cast<QWidget*>(Frame13),
                            static_cast<QWidget*>(Frame12), static_cast<QWidget*>(Frame11),
                            static_cast<QWidget*>(Frame8), static_cast<QWidget*>(autosenden)})
        hidden->setVisible(false);

    // Buttons that lie over a group or the log take the clicks on their area.
    Command13->raise();
    Command23->raise();

    // The baud-rate guard, on every notification of the list.
    connect(bt, &QComboBox::currentIndexChanged, this, [this] { bt_Guard(); });
    connect(bt, &QComboBox::editTextChanged, this, [this] { bt_Guard(); });
    bt->installEventFilter(new BaudListFocusGuard(bt));
}

void frmMain::bt_Guard() {
    GuardBaudList(bt);
}
