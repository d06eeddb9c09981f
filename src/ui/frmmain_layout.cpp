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
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

#include "protocol/captions.h"
#include "ui/frmmain.h"
#include "ui/language.h"
#include "ui/oval_shape.h"
#include "ui/ui_fonts.h"

namespace qm571 {

namespace {

const QColor kBlue(0, 0, 255);
// The window's font size; controls with no size of their own use it too.
constexpr double kWindowPt = 14.25;
QString AllSetTip() {
    return frmMain::tr("选择参数后点击可一次性设置所有口的参数");
}

// The entries of a list the protocol library defines, in the window's language.
template <std::size_t N>
QStringList ListItems(const std::array<std::string_view, N>& items) {
    QStringList list;
    for (std::string_view item : items) list << ProtocolText(item);
    return list;
}

template <typename W>
W* place(W* w, const char* name, int x, int y, int width, int height) {
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(x, y, width, height);
    return w;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption, int x, int y, int w,
                    int h) {
    auto* b = place(new QPushButton(caption, parent), name, x, y, w, h);
    b->setFont(WindowFont(kWindowPt));  // not the group's: a button takes the window's font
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
    g->setFont(WindowFont(pt));
    if (blueCaption) g->setCaptionColour(kBlue);
    return g;
}

QComboBox* dropDown(QWidget* parent, const char* name, const QStringList& items, int x, int y,
                    int w, int h, double pt) {
    auto* c = place(new QComboBox(parent), name, x, y, w, h);
    c->addItems(items);
    c->setCurrentIndex(-1);
    c->setFont(WindowFont(pt));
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
    c->setFont(WindowFont(pt));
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
    e->setFont(WindowFont(kWindowPt));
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

// The largest size, from the font's own down to 9 pt, at which a text takes
// at most `room` pixels.
QFont FittingFont(QFont f, const QString& text, int room) {
    constexpr double kSmallestPt = 9;
    while (QFontMetrics(f).boundingRect(text).width() > room &&
           f.pointSizeF() - 0.75 >= kSmallestPt)
        f.setPointSizeF(f.pointSizeF() - 0.75);
    return f;
}

// A caption wider than its button at the design size (an English caption
// can be longer than the Chinese one it stands for) is drawn at the largest
// size, down to 9 pt, at which it fits, rather than cut off at both ends.
// Every Chinese caption fits as designed, so the Chinese window keeps its fonts.
void FitCaption(QPushButton* p) {
    QStyleOptionButton option;
    option.initFrom(p);
    option.text = p->text();
    const int room = p->style()->subElementRect(QStyle::SE_PushButtonContents, &option, p).width();
    const QFont f = FittingFont(p->font(), p->text(), room);
    if (f != p->font()) p->setFont(f);
}

// The English window's captions that are no buttons: a group's caption ends
// before the first button lying on its top edge (ALL SET), the title within
// its label, a list's entries and caption within its text field. The
// Chinese window keeps its fonts as designed, its channel-list caption cut.
void FitEnglishCaptions(QWidget* window, QLabel* title) {
    for (QGroupBox* g : window->findChildren<QGroupBox*>()) {
        if (g->title().isEmpty()) continue;
        QStyleOptionGroupBox option;
        option.initFrom(g);
        option.text = g->title();
        option.subControls = QStyle::SC_GroupBoxLabel;
        const int left =
            g->style()
                ->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, g)
                .left();
        int right = g->width() - left;
        for (QPushButton* b : window->findChildren<QPushButton*>()) {
            const QRect on(b->mapTo(window, QPoint(0, 0)), b->size());
            const QRect caption(g->mapTo(window, QPoint(left, 0)),
                                QSize(right - left, g->fontMetrics().height()));
            if (b->isVisibleTo(window) && on.intersects(caption))
                right = std::min(right, on.left() - g->mapTo(window, QPoint(0, 0)).x() - 4);
        }
        const QFont f = FittingFont(g->font(), g->title(), right - left);
        // The controls inside have fonts of their own, which stay.
        if (f != g->font()) g->setFont(f);
    }
    title->setFont(FittingFont(title->font(), title->text(), title->contentsRect().width()));
    // A list's entries and its caption (the channel list's), drawn from a
    // pixel inside its text field.
    for (QComboBox* list : window->findChildren<QComboBox*>()) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.editable = list->isEditable();
        option.frame = list->hasFrame();
        const int field =
            list->style()
                ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list)
                .width();
        QFont f = list->font();
        f = FittingFont(f, list->currentText(), field - 2);
        for (int i = 0; i < list->count(); ++i) f = FittingFont(f, list->itemText(i), field - 2);
        if (f != list->font()) list->setFont(f);
    }
}

}  // namespace

QString frmMain::Caption() {
    return tr("QM571 调试软件 %1 V1.1").arg(QString(kMakerAddress).toUpper());
}

void frmMain::BuildControls() {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(Caption());
    setWindowIcon(AppIcon());
    setFont(WindowFont(kWindowPt));
    setFixedSize(464, 469);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    CentreOnScreen(this);

    Label5 = place(new QLabel(tr("QM571调试软件"), this), "Label5", 15, 8, 432, 41);
    Label5->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label5->setFont(WindowFont(27.75, true));
    {
        QPalette pal = Label5->palette();
        pal.setColor(QPalette::WindowText, kBlue);
        Label5->setPalette(pal);
    }

    // Serial port group.
    Frame1 = group(this, "Frame1", tr("通迅口"), 16, 56, 102, 73, 9, false);
    ComboPort = dropDown(Frame1, "ComboPort", {}, 8, 16, 81, 20, 9);
    cmdOpenPort = button(Frame1, "cmdOpenPort", tr("打开"), 56, 39, 39, 23);
    cmdOpenPort->setFont(WindowFont(9));
    cmdClosePort = button(Frame1, "cmdClosePort", tr("关闭"), 8, 40, 37, 23);
    cmdClosePort->setFont(WindowFont(9));
    // The search button sits beyond the group's right edge, clipped and never shown.
    Command1 = button(Frame1, "Command1", tr("自动查找"), 288, 16, 89, 49);
    Command1->setToolTip(tr("请先关闭串口"));
    Command1->setVisible(false);

    CHn = editableCombo(this, "CHn", ListItems(qm571::kChannelItems), tr("选择通道后再进行操作"),
                        344, 64, 105, 22, 10.5);
    {
        QPalette pal = CHn->palette();
        pal.setColor(QPalette::Text, kBlue);
        pal.setColor(QPalette::ButtonText, kBlue);
        CHn->setPalette(pal);
        CHn->lineEdit()->setPalette(pal);
    }

    Command12 = button(this, "Command12", tr("进入设置"), 128, 88, 105, 41);
    Command12->setToolTip(tr("设备上电2秒内发送可进入设置模式，设置完成后重启模块即可正常工作"));

    // Byte length.
    Frame4 = group(this, "Frame4", tr("字节长度"), 240, 88, 209, 54, 10.5, true);
    Frame4->setToolTip(QStringLiteral("(-12.8-12.7)"));
    Command16 = button(Frame4, "Command16", QStringLiteral("ALL SET"), 128, 0, 73, 19);
    Command16->setFont(WindowFont(9));
    Command16->setToolTip(AllSetTip());
    Command34 = button(Frame4, "Command34", tr("设置"), 8, 24, 57, 25);
    BitLength =
        dropDown(Frame4, "BitLength", ListItems(qm571::kByteLengthItems), 72, 24, 65, 22, 10.5);
    BitLength->setToolTip(tr("可选8位或9位,如果使能校验就需要设置成9位模式"));
    Command35 = button(Frame4, "Command35", tr("读取"), 144, 24, 57, 25);
    KeepToolTipToGroup(Frame4);

    // Baud rate.
    Frame7 = group(this, "Frame7", tr("波特率"), 16, 152, 209, 57, 10.5, true);
    Command6 = button(Frame7, "Command6", tr("设置"), 8, 24, 49, 25);
    bt = dropDown(Frame7, "bt", ListItems(qm571::kBaudListItems), 64, 24, 81, 22, 10.5);
    bt->setToolTip(tr("USB转换器最高可到2M"));
    Command7 = button(Frame7, "Command7", tr("读取"), 152, 24, 49, 25);
    // Belongs to the window, lying over the group's top edge.
    Command13 = button(this, "Command13", QStringLiteral("ALL SET"), 144, 152, 73, 19);
    Command13->setFont(WindowFont(9));
    Command13->setToolTip(AllSetTip());

    // Overflow time with data.
    Frame5 = group(this, "Frame5", tr("有数据溢出时间"), 240, 152, 209, 57, 10.5, true);
    Command17 = button(Frame5, "Command17", QStringLiteral("ALL SET"), 128, 0, 73, 19);
    Command17->setFont(WindowFont(9));
    Command17->setToolTip(AllSetTip());
    Command21 = button(Frame5, "Command21", tr("设置"), 8, 24, 57, 25);
    OverTimer = textBox(Frame5, "OverTimer", QString(), 72, 24, 57, 25, true);
    OverTimer->setToolTip(tr("接收有数据溢出时间(字节长度) MODBUS协议一般设置3或4"));
    Command20 = button(Frame5, "Command20", tr("读取"), 144, 24, 57, 25);

    // Stop bits.
    Frame24 = group(this, "Frame24", tr("停止位"), 16, 216, 209, 57, 10.5, true);
    Command14 = button(Frame24, "Command14", QStringLiteral("ALL SET"), 128, 0, 73, 19);
    Command14->setFont(WindowFont(9));
    Command14->setToolTip(AllSetTip());
    Command64 = button(Frame24, "Command64", tr("设置"), 8, 24, 49, 25);
    usart_stop =
        dropDown(Frame24, "usart_stop", ListItems(qm571::kStopBitsItems), 64, 24, 81, 22, 10.5);
    usart_stop->setToolTip(tr("PC端不支持1.5，可使用2.0停止位测试"));
    Command65 = button(Frame24, "Command65", tr("读取"), 152, 24, 49, 25);

    // Slave no-data overflow time.
    Frame6 =
        group(this, "Frame6", tr("从机无数据溢出时间（10MS）"), 240, 216, 209, 57, 10.5, false);
    Command9 = button(Frame6, "Command9", tr("设置"), 8, 24, 57, 25);
    tadjust = textBox(Frame6, "tadjust", QString(), 72, 24, 57, 25, true);
    tadjust->setToolTip(tr("从机返回数据需要的时间的最大值，一个值为10MS"));
    Command10 = button(Frame6, "Command10", tr("读取"), 144, 24, 57, 25);

    // Parity.
    Frame23 = group(this, "Frame23", tr("校验"), 16, 280, 209, 59, 10.5, true);
    Command15 = button(Frame23, "Command15", QStringLiteral("ALL SET"), 128, 0, 73, 19);
    Command15->setFont(WindowFont(9));
    Command15->setToolTip(AllSetTip());
    Command60 = button(Frame23, "Command60", tr("设置"), 8, 24, 49, 25);
    usart_PS = dropDown(Frame23, "usart_PS", ListItems(qm571::kParityItems), 64, 24, 81, 22, 10.5);
    usart_PS->setToolTip(tr("可选三种"));
    Command55 = button(Frame23, "Command55", tr("读取"), 152, 24, 49, 25);

    // Work mode.
    Frame9 = group(this, "Frame9", tr("模式"), 240, 280, 209, 59, 10.5, false);
    Command28 = button(Frame9, "Command28", tr("设置"), 8, 24, 49, 25);
    work_mode =
        dropDown(Frame9, "work_mode", ListItems(qm571::kWorkModeItems), 64, 24, 81, 22, 10.5);
    // The same words as the parity list's tooltip; the English one explains
    // the two modes, whose list entries are short.
    work_mode->setToolTip(tr("可选三种", "tooltip of the work mode list"));
    Command25 = button(Frame9, "Command25", tr("读取"), 152, 24, 49, 25);

    // Monitor log, with its clear button lying over the top-right corner.
    txtMonitor = place(new QPlainTextEdit(this), "txtMonitor", 16, 352, 438, 107);
    txtMonitor->setFont(WindowFont(9));
    txtMonitor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // No undo: Ctrl+Z must not take logged frames back out of the log, and
    // an undo history would grow with every entry.
    txtMonitor->setUndoRedoEnabled(false);
    txtMonitor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    txtMonitor->setPlainText(
        tr("设置使用方法：\n先选择串口号，打开串口\n在设备上电两秒内点“进入设置”\n"
           "在收到返回数据后，POWER灯会快闪\n然后就可以进行参数设置了\n"));
    Command23 = button(this, "Command23", QStringLiteral("CLR"), 376, 344, 55, 22);

    // Hidden groups: present, working, outside the client area, never shown.
    Frame15 = group(this, "Frame15", tr("地址"), 504, 72, 65, 54, 10.5, false);
    Slaveaddr = textBox(Frame15, "Slaveaddr", QStringLiteral("0"), 7, 21, 49, 25, true);
    Slaveaddr->setToolTip(tr("需要配置的设备的站地址,0为广播地址"));

    Frame3 = group(this, "Frame3", tr("实时温度"), 712, 32, 209, 57, 10.5, false);
    TC = textBox(Frame3, "TC", QString(), 16, 24, 113, 25, true);
    Command8 = button(Frame3, "Command8", tr("读取"), 144, 24, 57, 25);

    Frame2 = group(this, "Frame2", tr("自动发送功能"), 712, 152, 209, 57, 10.5, false);
    Command19 = button(Frame2, "Command19", tr("打开", "switches auto-send on"), 8, 24, 57, 25);
    Command22 = button(Frame2, "Command22", tr("关闭", "switches auto-send off"), 72, 24, 57, 25);
    Command2 = button(Frame2, "Command2", tr("读取"), 136, 24, 57, 25);

    Frame13 =
        group(this, "Frame13", tr("自动发送时间间隔（0.1S）"), 712, 216, 209, 57, 10.5, false);
    Command27 = button(Frame13, "Command27", tr("设置"), 8, 24, 57, 25);
    SNEDTIME = textBox(Frame13, "SNEDTIME", QStringLiteral("10"), 72, 24, 65, 25, true);
    Command26 = button(Frame13, "Command26", tr("读取"), 144, 24, 57, 25);

    Frame12 = group(this, "Frame12", tr("自动发送协议"), 712, 280, 209, 57, 10.5, false);
    Command3 = button(Frame12, "Command3", tr("设置"), 8, 24, 49, 25);
    protocol = editableCombo(Frame12, "protocol", ListItems(qm571::kProtocolItems), tr("请选择"),
                             64, 24, 81, 22, 10.5);
    protocol->setToolTip(tr("不支持43000"));
    Command24 = button(Frame12, "Command24", tr("读取"), 152, 24, 49, 25);

    Frame11 = group(this, "Frame11", QStringLiteral("ID"), 712, 344, 209, 54, 10.5, false);
    random_ID = textBox(Frame11, "random_ID", QString(), 7, 21, 113, 25, true);
    random_ID->setToolTip(tr("硬件随机编号"));
    Command36 = button(Frame11, "Command36", tr("读取"), 135, 21, 57, 25);

    Frame8 = group(this, "Frame8", tr("模块温度"), 712, 408, 209, 57, 10.5, false);
    Module_T = textBox(Frame8, "Module_T", QStringLiteral("1"), 16, 24, 113, 25, true);
    Command11 = button(Frame8, "Command11", tr("读取"), 144, 24, 57, 25);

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

    for (QPushButton* p : findChildren<QPushButton*>()) FitCaption(p);
    if (WindowLanguage() == UiLanguage::English) FitEnglishCaptions(this, Label5);

    // The baud-rate guard, on every notification of the list.
    connect(bt, &QComboBox::currentIndexChanged, this, [this] { bt_Guard(); });
    connect(bt, &QComboBox::editTextChanged, this, [this] { bt_Guard(); });
    bt->installEventFilter(new BaudListFocusGuard(bt));
}

void frmMain::bt_Guard() {
    if (showingBaudReply_) return;  // the unit's rate, shown as it is
    GuardBaudList(bt);
}

}  // namespace qm571
