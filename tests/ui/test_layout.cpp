// The main window as built: every control where the technicians' manuals
// show it, with its texts, lists and tooltips; the baud-rate guard; the
// buttons that lie over other controls; the editable combo boxes.
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QToolTip>

#include "ui/frmmain.h"
#include "ui/language.h"
#include "ui/oval_shape.h"
#include "ui/ui_fonts.h"
#include "ui_fixture.h"

using namespace qm571;

namespace {

// Kind picks which widget class EveryControlAsBuilt casts each row to and which text it compares.
// Shape is the one kind without a font, so its row carries point size 0 and skips the font checks.
enum class Kind { Label, Group, Button, DropDown, EditCombo, TextBox, Log, Shape };

// One row of the expected window. name is looked up with findChild, geometry is relative to the
// parent named by container, shown is compared with isVisibleTo(the main window), and a pointSize
// of 0 means no font is checked.
struct Control {
    const char* name;
    Kind kind;
    const char* container;  // object name of the parent
    const char* text;       // caption, title or text; for lists, the shown text
    QRect geometry;
    bool shown;
    double pointSize;
    // Left empty, it still takes part in the check: the widget's own toolTip() must then be empty
    // too.
    const char* tooltip = "";
    // Split on '|' into the expected entries in index order; "8b|9b" becomes {"8b", "9b"}. An
    // empty string gives an empty list.
    const char* items = "";  // separated by '|'
};

// The table's texts are UTF-8 literals. Decoding them with fromUtf8 lets the Chinese captions
// compare equal to the widgets' QStrings, which fromLatin1 would not.
QString U(const char* s) {
    return QString::fromUtf8(s);
}

// Tooltip shared by all five ALL SET buttons (Command13 to Command17).
const char* const kAllSet = "选择参数后点击可一次性设置所有口的参数";
// 22 entries: index 0 is 1200 and index 21 is 2000000. BaudListNeverRests57600 relies on these
// positions: 5 is 38400, 7 is 56000, 8 is 57600 and 9 is 115200.
const char* const kBaudItems =
    "1200|2400|4800|9600|19200|38400|43000|56000|57600|115200|128000|230400|256000|460800|"
    "500000|512000|600000|750000|921600|1000000|1500000|2000000";
// The log's starting text. It is compared whole, trailing newline included.
const char* const kLog =
    "设置使用方法：\n先选择串口号，打开串口\n在设备上电两秒内点“进入设置”\n"
    "在收到返回数据后，POWER灯会快闪\n然后就可以进行参数设置了\n";

// clang-format off
const Control kControls[] = {
    {"Label5", Kind::Label, "frmMain", "QM571调试软件", {15, 8, 432, 41}, true, 27.75},
    {"Frame1", Kind::Group, "frmMain", "通迅口", {16, 56, 102, 73}, true, 9},
    {"ComboPort", Kind::DropDown, "Frame1", "", {8, 16, 81, 20}, true, 9},
    {"cmdOpenPort", Kind::Button, "Frame1", "打开", {56, 39, 39, 23}, true, 9},
    {"cmdClosePort", Kind::Button, "Frame1", "关闭", {8, 40, 37, 23}, true, 9},
    {"Command1", Kind::Button, "Frame1", "自动查找", {288, 16, 89, 49}, false, 14.25, "请先关闭串口"},
    {"CHn", Kind::EditCombo, "frmMain", "选择通道后再进行操作", {344, 64, 105, 22}, true, 10.5, "", "从机口|主口1|主口2"},
    {"Command12", Kind::Button, "frmMain", "进入设置", {128, 88, 105, 41}, true, 14.25,
     "设备上电2秒内发送可进入设置模式，设置完成后重启模块即可正常工作"},
    {"Frame4", Kind::Group, "frmMain", "字节长度", {240, 88, 209, 54}, true, 10.5, "(-12.8-12.7)"},
    {"Command16", Kind::Button, "Frame4", "ALL SET", {128, 0, 73, 19}, true, 9, kAllSet},
    {"Command34", Kind::Button, "Frame4", "设置", {8, 24, 57, 25}, true, 14.25},
    {"BitLength", Kind::DropDown, "Frame4", "", {72, 24, 65, 22}, true, 10.5,
     "可选8位或9位,如果使能校验就需要设置成9位模式", "8b|9b"},
    {"Command35", Kind::Button, "Frame4", "读取", {144, 24, 57, 25}, true, 14.25},
    {"Frame7", Kind::Group, "frmMain", "波特率", {16, 152, 209, 57}, true, 10.5},
    {"Command6", Kind::Button, "Frame7", "设置", {8, 24, 49, 25}, true, 14.25},
    {"bt", Kind::DropDown, "Frame7", "", {64, 24, 81, 22}, true, 10.5, "USB转换器最高可到2M", kBaudItems},
    {"Command7", Kind::Button, "Frame7", "读取", {152, 24, 49, 25}, true, 14.25},
    {"Command13", Kind::Button, "frmMain", "ALL SET", {144, 152, 73, 19}, true, 9, kAllSet},
    {"Frame5", Kind::Group, "frmMain", "有数据溢出时间", {240, 152, 209, 57}, true, 10.5},
    {"Command17", Kind::Button, "Frame5", "ALL SET", {128, 0, 73, 19}, true, 9, kAllSet},
    {"Command21", Kind::Button, "Frame5", "设置", {8, 24, 57, 25}, true, 14.25},
    {"OverTimer", Kind::TextBox, "Frame5", "", {72, 24, 57, 25}, true, 14.25,
     "接收有数据溢出时间(字节长度) MODBUS协议一般设置3或4"},
    {"Command20", Kind::Button, "Frame5", "读取", {144, 24, 57, 25}, true, 14.25},
    {"Frame24", Kind::Group, "frmMain", "停止位", {16, 216, 209, 57}, true, 10.5},
    {"Command14", Kind::Button, "Frame24", "ALL SET", {128, 0, 73, 19}, true, 9, kAllSet},
    {"Command64", Kind::Button, "Frame24", "设置", {8, 24, 49, 25}, true, 14.25},
    {"usart_stop", Kind::DropDown, "Frame24", "", {64, 24, 81, 22}, true, 10.5,
     "PC端不支持1.5，可使用2.0停止位测试", "1.0|1.5|2.0"},
    {"Command65", Kind::Button, "Frame24", "读取", {152, 24, 49, 25}, true, 14.25},
    {"Frame6", Kind::Group, "frmMain", "从机无数据溢出时间（10MS）", {240, 216, 209, 57}, true, 10.5},
    {"Command9", Kind::Button, "Frame6", "设置", {8, 24, 57, 25}, true, 14.25},
    {"tadjust", Kind::TextBox, "Frame6", "", {72, 24, 57, 25}, true, 14.25,
     "从机返回数据需要的时间的最大值，一个值为10MS"},
    {"Command10", Kind::Button, "Frame6", "读取", {144, 24, 57, 25}, true, 14.25},
    {"Frame23", Kind::Group, "frmMain", "校验", {16, 280, 209, 59}, true, 10.5},
    {"Command15", Kind::Button, "Frame23", "ALL SET", {128, 0, 73, 19}, true, 9, kAllSet},
    {"Command60", Kind::Button, "Frame23", "设置", {8, 24, 49, 25}, true, 14.25},
    {"usart_PS", Kind::DropDown, "Frame23", "", {64, 24, 81, 22}, true, 10.5, "可选三种", "NONE|ODD|EVEN"},
    {"Command55", Kind::Button, "Frame23", "读取", {152, 24, 49, 25}, true, 14.25},
    {"Frame9", Kind::Group, "frmMain", "模式", {240, 280, 209, 59}, true, 10.5},
    {"Command28", Kind::Button, "Frame9", "设置", {8, 24, 49, 25}, true, 14.25},
    {"work_mode", Kind::DropDown, "Frame9", "", {64, 24, 81, 22}, true, 10.5, "可选三种", "边收边发|收完再发"},
    {"Command25", Kind::Button, "Frame9", "读取", {152, 24, 49, 25}, true, 14.25},
    {"Command23", Kind::Button, "frmMain", "CLR", {376, 344, 55, 22}, true, 14.25},
    {"txtMonitor", Kind::Log, "frmMain", kLog, {16, 352, 438, 107}, true, 9},
    // Hidden groups: present and working, outside the client area, never shown.
    {"Frame15", Kind::Group, "frmMain", "地址", {504, 72, 65, 54}, false, 10.5},
    {"Slaveaddr", Kind::TextBox, "Frame15", "0", {7, 21, 49, 25}, false, 14.25, "需要配置的设备的站地址,0为广播地址"},
    {"Frame3", Kind::Group, "frmMain", "实时温度", {712, 32, 209, 57}, false, 10.5},
    {"TC", Kind::TextBox, "Frame3", "", {16, 24, 113, 25}, false, 14.25},
    {"Command8", Kind::Button, "Frame3", "读取", {144, 24, 57, 25}, false, 14.25},
    {"Frame2", Kind::Group, "frmMain", "自动发送功能", {712, 152, 209, 57}, false, 10.5},
    {"Command19", Kind::Button, "Frame2", "打开", {8, 24, 57, 25}, false, 14.25},
    {"Command22", Kind::Button, "Frame2", "关闭", {72, 24, 57, 25}, false, 14.25},
    {"Command2", Kind::Button, "Frame2", "读取", {136, 24, 57, 25}, false, 14.25},
    {"Frame13", Kind::Group, "frmMain", "自动发送时间间隔（0.1S）", {712, 216, 209, 57}, false, 10.5},
    {"Command27", Kind::Button, "Frame13", "设置", {8, 24, 57, 25}, false, 14.25},
    {"SNEDTIME", Kind::TextBox, "Frame13", "10", {72, 24, 65, 25}, false, 14.25},
    {"Command26", Kind::Button, "Frame13", "读取", {144, 24, 57, 25}, false, 14.25},
    {"Frame12", Kind::Group, "frmMain", "自动发送协议", {712, 280, 209, 57}, false, 10.5},
    {"Command3", Kind::Button, "Frame12", "设置", {8, 24, 49, 25}, false, 14.25},
    {"protocol", Kind::EditCombo, "Frame12", "请选择", {64, 24, 81, 22}, false, 10.5, "不支持43000", "协议1|协议2"},
    {"Command24", Kind::Button, "Frame12", "读取", {152, 24, 49, 25}, false, 14.25},
    {"Frame11", Kind::Group, "frmMain", "ID", {712, 344, 209, 54}, false, 10.5},
    {"random_ID", Kind::TextBox, "Frame11", "", {7, 21, 113, 25}, false, 14.25, "硬件随机编号"},
    {"Command36", Kind::Button, "Frame11", "读取", {135, 21, 57, 25}, false, 14.25},
    {"Frame8", Kind::Group, "frmMain", "模块温度", {712, 408, 209, 57}, false, 10.5},
    {"Module_T", Kind::TextBox, "Frame8", "1", {16, 24, 113, 25}, false, 14.25},
    {"Command11", Kind::Button, "Frame8", "读取", {144, 24, 57, 25}, false, 14.25},
    {"autosenden", Kind::Shape, "frmMain", "", {928, 176, 25, 25}, false, 0},
};
// clang-format on

// Groups whose caption is blue (only the caption: the controls inside are not).
const std::set<QString> kBlueCaptions = {"Frame4", "Frame7", "Frame5", "Frame24", "Frame23"};

// A main window on fakes, built but not yet loaded or shown.
struct BuiltWindow {
    // With port set {1}, once the window is shown its port list holds the single entry COM1, as
    // EveryControlAsBuilt checks at its end.
    WindowHarness h{{1}};
    frmMain* w = nullptr;
    // Wires the form to the harness's fakes directly, without h.load(), so tests can look at the
    // window straight after construction. h.form owns the window; w only points at it and stays
    // valid while this struct lives.
    BuiltWindow() {
        FormServices services;
        services.sio = &h.sio;
        services.tick = h.clock.tickFn();
        // The lambda keeps a pointer to this object, so a BuiltWindow is used where it was built,
        // never copied. Ticks and timers both come from the one fake clock, so they agree.
        services.makeTimer = [this]() -> std::unique_ptr<ITimer> { return h.clock.makeTimer(); };
        services.settingsApp = QStringLiteral("qm571-config");
        h.form = std::make_unique<frmMain>(std::move(services));
        w = h.form.get();
    }
    // processEvents lets the posted show and layout events run. Only then do geometry, visibility
    // and grab() reflect the shown window.
    void show() {
        w->show();
        QApplication::processEvents();
    }
};

// Entry texts in index order, so whole lists compare with one EXPECT_EQ; an empty box gives an
// empty list.
QStringList ItemsOf(const QComboBox* c) {
    QStringList items;
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
    return items;
}

// Pixels that are clearly blue: the caption colour (0, 0, 255) and its
// anti-aliased edges, not the grey of the window or the black of text.
int BluePixels(const QImage& image, const QRect& area) {
    int n = 0;
    // Clipping the area to the image keeps a caption rectangle that reaches past the grabbed
    // widget from reading pixels outside it.
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Blue must exceed both red and green by more than 80. Pure blue (0,0,255) scores 255,
            // greys and black score 0, and an anti-aliased edge such as (120,120,248) scores 128,
            // so it counts.
            if (c.blue() - std::max(c.red(), c.green()) > 80) ++n;
        }
    return n;
}

// Builds the style option a group box paints with, so the style returns the caption rectangle in
// the group's own coordinates. BluePixels samples it, and CaptionRight takes its left edge.
QRect GroupCaptionRect(QGroupBox* g) {
    QStyleOptionGroupBox option;
    option.initFrom(g);
    option.text = g->title();
    option.lineWidth = 1;
    option.midLineWidth = 0;
    option.textAlignment = g->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    return g->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, g);
}

// The rightmost pixel column a text marks when drawn from x = 0. The font's
// advance widths do not tell: a Chinese entry and a Latin one of the same
// advance can end at different columns.
int InkRight(const QFont& font, const QString& text) {
    const QFontMetrics fm(font);
    // The image is the text's advance plus 16 spare columns, so ink that overhangs the advance
    // still lands inside it. The text is drawn at baseline ascent so that whole glyphs fit in the
    // height.
    QImage image(fm.horizontalAdvance(text) + 16, fm.height(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(0, fm.ascent(), text);
    p.end();
    // Columns are scanned from the right. The first column holding any non-white pixel is the
    // answer; text that leaves no ink, such as an empty string, gives -1.
    for (int x = image.width() - 1; x >= 0; --x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) return x;
    return -1;
}

// Right end of a group's caption as drawn: the style's label rectangle can
// be a few pixels narrower than the text, which is drawn in full.
int CaptionRight(QGroupBox* g) {
    // The caption's left edge plus its full advance, minus one, is the last column. For example,
    // left 8 and advance 60 give 67. The result is in the group's coordinates.
    return GroupCaptionRect(g).left() + QFontMetrics(g->font()).horizontalAdvance(g->title()) - 1;
}

// Two passes over the table. The first, before showing, checks that every control exists and is
// enabled. The second, after show(), checks parent, place, visibility, tooltip, font and the text
// for each kind.
TEST(WindowLayout, EveryControlAsBuilt) {
    BuiltWindow b;
    frmMain* w = b.w;
    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        // findChild searches the whole tree, so nested controls such as ComboPort inside Frame1
        // are found by name alone. A failing ASSERT ends the whole test, not just this row.
        auto* widget = w->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr);
        // Before the first load every control is enabled (load disables "关闭").
        EXPECT_TRUE(widget->isEnabled());
    }

    b.show();
    for (const Control& c : kControls) {
        SCOPED_TRACE(c.name);
        auto* widget = w->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr);
        ASSERT_NE(widget->parentWidget(), nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromLatin1(c.container));
        EXPECT_EQ(widget->geometry(), c.geometry);
        // isVisibleTo also counts hidden ancestors, so the controls inside the hidden groups
        // expect false along with their groups.
        EXPECT_EQ(widget->isVisibleTo(w), c.shown);
        EXPECT_EQ(widget->toolTip(), U(c.tooltip));
        // The Shape row (size 0) has no font to check. Of all the rows, only the Label kind
        // (Label5) is expected to be bold.
        if (c.pointSize > 0) {
            EXPECT_EQ(widget->font().family(), U("宋体"));
            EXPECT_DOUBLE_EQ(widget->font().pointSizeF(), c.pointSize);
            EXPECT_EQ(widget->font().bold(), c.kind == Kind::Label);
        }
        const QString text = U(c.text);
        // *c.items is false for an empty string, so rows without entries expect an empty list.
        const QStringList items = *c.items ? U(c.items).split(QLatin1Char('|')) : QStringList();
        switch (c.kind) {
            case Kind::Label: {
                auto* l = qobject_cast<QLabel*>(widget);
                ASSERT_NE(l, nullptr);
                EXPECT_EQ(l->text(), text);
                EXPECT_TRUE(l->alignment() & Qt::AlignHCenter);
                break;
            }
            case Kind::Group: {
                auto* g = qobject_cast<QGroupBox*>(widget);
                ASSERT_NE(g, nullptr);
                EXPECT_EQ(g->title(), text);
                break;
            }
            case Kind::Button: {
                auto* p = qobject_cast<QPushButton*>(widget);
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(p->text(), text);
                break;
            }
            case Kind::DropDown:
            case Kind::EditCombo: {
                auto* box = qobject_cast<QComboBox*>(widget);
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box->isEditable(), c.kind == Kind::EditCombo);
                // ComboPort's entries depend on the ports found, so they are checked after the
                // loop instead of against the table.
                if (box != w->ComboPort) {
                    EXPECT_EQ(ItemsOf(box), items);
                }
                // No list starts with an entry selected. The editable ones show their prompt as
                // currentText instead.
                EXPECT_EQ(box->currentIndex(), -1);
                if (c.kind == Kind::EditCombo) {
                    EXPECT_EQ(box->currentText(), text);
                }
                break;
            }
            case Kind::TextBox: {
                auto* e = qobject_cast<QLineEdit*>(widget);
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->text(), text);
                EXPECT_TRUE(e->alignment() & Qt::AlignHCenter);
                EXPECT_FALSE(e->isReadOnly());
                break;
            }
            case Kind::Log: {
                auto* log = qobject_cast<QPlainTextEdit*>(widget);
                ASSERT_NE(log, nullptr);
                EXPECT_EQ(log->toPlainText(), text);
                EXPECT_FALSE(log->isReadOnly());
                // Any policy but AlwaysOff passes, so the log can still scroll through long
                // output.
                EXPECT_NE(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
                break;
            }
            case Kind::Shape: {
                auto* oval = qobject_cast<OvalShape*>(widget);
                ASSERT_NE(oval, nullptr);
                EXPECT_EQ(oval->fillColor(), QColor(64, 64, 64));
                break;
            }
        }
    }
    // The port list is filled at load from the ports that open (COM1 here);
    // nothing remembered, so no entry is selected.
    EXPECT_EQ(ItemsOf(w->ComboPort), QStringList{"COM1"});
}

// Equal minimum and maximum sizes fix the window at 464 x 469. The title is built from the maker
// constant, upper-cased, between the two fixed parts.
TEST(WindowLayout, WindowFrameCaptionFontAndPlace) {
    BuiltWindow b;
    frmMain* w = b.w;
    EXPECT_EQ(w->windowTitle(),
              U("QM571 调试软件 ") + QString::fromLatin1(kMakerAddress).toUpper() + U(" V1.1"));
    EXPECT_EQ(w->size(), QSize(464, 469));
    EXPECT_EQ(w->minimumSize(), QSize(464, 469));
    EXPECT_EQ(w->maximumSize(), QSize(464, 469));
    const Qt::WindowFlags flags = w->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_EQ(w->font().family(), U("宋体"));
    EXPECT_DOUBLE_EQ(w->font().pointSizeF(), 14.25);
    EXPECT_FALSE(w->font().bold());
    EXPECT_FALSE(w->windowIcon().isNull());
    const QPoint screenCentre = w->screen()->availableGeometry().center();
    // The window's centre must lie within 2 pixels (Manhattan distance) of the available screen
    // area's centre, which allows for integer rounding of both centres.
    EXPECT_LE((w->geometry().center() - screenCentre).manhattanLength(), 2);
}

TEST(WindowLayout, SongFaceRendersTheChineseText) {
    // "宋体" itself is a Windows font; elsewhere a Song (Ming) face stands in.
    const std::set<QString> songFaces = {
        "SimSun",           "NSimSun",           "AR PL UMing CN",
        "AR PL SungtiL GB", "Noto Serif CJK SC", "Source Han Serif SC"};
    // SongFont must resolve to one of the listed faces. inFont then checks that every character of
    // the sample captions has a glyph in that face.
    const QFont font = SongFont(10.5);
    EXPECT_TRUE(songFaces.count(QFontInfo(font).family()))
        << "resolved to " << QFontInfo(font).family().toStdString();
    const QFontMetrics fm(font);
    for (QChar ch : U("调试软件通迅口波特率"))
        EXPECT_TRUE(fm.inFont(ch)) << QString(ch).toStdString();
}

// Each group is grabbed on its own and only its caption rectangle is sampled: more than 10 blue
// pixels where marked, none elsewhere. Buttons must show none; Label5 and the channel list's text
// must show blue.
TEST(WindowLayout, BlueOnlyWhereMarked) {
    BuiltWindow b;
    b.show();
    frmMain* w = b.w;
    for (QGroupBox* g : w->findChildren<QGroupBox*>()) {
        SCOPED_TRACE(g->objectName().toStdString());
        const QImage image = g->grab().toImage();
        const int captionBlue = BluePixels(image, GroupCaptionRect(g));
        if (kBlueCaptions.count(g->objectName()))
            EXPECT_GT(captionBlue, 10);
        else
            EXPECT_EQ(captionBlue, 0);
        // The controls inside keep the ordinary text colour.
        for (QPushButton* p : g->findChildren<QPushButton*>()) {
            SCOPED_TRACE(p->objectName().toStdString());
            EXPECT_EQ(BluePixels(p->grab().toImage(), p->rect()), 0);
        }
    }
    EXPECT_GT(BluePixels(w->Label5->grab().toImage(), w->Label5->rect()), 100);
    EXPECT_GT(BluePixels(w->CHn->grab().toImage(), w->CHn->rect()), 10) << "blue channel text";
    // Selecting index 0 makes the box actually draw an entry. With index -1 it would show nothing,
    // and zero blue pixels would prove nothing.
    w->usart_PS->setCurrentIndex(0);  // "NONE": ordinary text
    EXPECT_EQ(BluePixels(w->usart_PS->grab().toImage(), w->usart_PS->rect()), 0);
}

// Every caption fits its control at the window's fixed places and sizes, in
// both languages: button captions, group titles (clear of the ALL SET buttons
// on their top edge), the title label and the entries of every list.
class CaptionsFit : public ::testing::TestWithParam<UiLanguage> {};

// Runs once per language, since the translation installed here changes every caption the window is
// built with. room is the style's content area of each button, and needed is the font's bounding
// box of its caption.
TEST_P(CaptionsFit, InTheirControls) {
    UiTranslation language(GetParam());
    ASSERT_TRUE(language.ok());
    BuiltWindow b;
    b.show();
    frmMain* w = b.w;
    for (QPushButton* p : w->findChildren<QPushButton*>()) {
        SCOPED_TRACE(p->objectName().toStdString() + " " + p->text().toStdString());
        QStyleOptionButton option;
        option.initFrom(p);
        option.text = p->text();
        const QRect room = p->style()->subElementRect(QStyle::SE_PushButtonContents, &option, p);
        const QRect needed = QFontMetrics(p->font()).boundingRect(p->text());
        EXPECT_LE(needed.width(), room.width());
        EXPECT_LE(QFontMetrics(p->font()).ascent(), room.height());
        // Captions may shrink to fit, but never below 9 points.
        EXPECT_GE(p->font().pointSizeF(), 9.0) << "still readable";
    }
    for (QGroupBox* g : w->findChildren<QGroupBox*>()) {
        SCOPED_TRACE(g->objectName().toStdString() + " " + g->title().toStdString());
        // A title must end at least 4 pixels before the group's right edge.
        EXPECT_LT(CaptionRight(g), g->width() - 4) << "clear of the frame's right corner";
    }
    // The ALL SET buttons sit on the top edge of their group, right of its caption.
    for (QPushButton* allSet : {w->Command16, w->Command17, w->Command14, w->Command15}) {
        // These ALL SET buttons are children of their groups, so their x and CaptionRight share
        // coordinates.
        auto* g = qobject_cast<QGroupBox*>(allSet->parentWidget());
        ASSERT_NE(g, nullptr);
        EXPECT_LT(CaptionRight(g), allSet->x()) << g->objectName().toStdString();
    }
    // Command13 belongs to the main window, not to Frame7, so the group's x is added to bring its
    // caption end into window coordinates.
    EXPECT_LT(w->Frame7->x() + CaptionRight(w->Frame7), w->Command13->x());
    EXPECT_LE(QFontMetrics(w->Label5->font()).horizontalAdvance(w->Label5->text()),
              w->Label5->width());
    // A list draws its entry from one pixel inside its edit field, clipped to the field.
    for (QComboBox* list : w->findChildren<QComboBox*>()) {
        QStyleOptionComboBox option;
        option.initFrom(list);
        option.editable = list->isEditable();
        option.frame = list->hasFrame();
        const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxEditField, list);
        // A list draws its entry starting one pixel inside the field, so 1 plus the last ink
        // column must stay below the field width. For example, ink ending at column 57 in a
        // 60-pixel field gives 58 < 60.
        for (int i = 0; i < list->count(); ++i)
            EXPECT_LT(1 + InkRight(list->font(), list->itemText(i)), field.width())
                << list->objectName().toStdString() << ": " << list->itemText(i).toStdString();
    }
}

// The English window draws its Latin text in the desktop's sans-serif
// interface font (the Song faces' "l" looks like "1"), at the design sizes or
// smaller where a caption would not fit, and its channel-list caption whole.
TEST(WindowLayout, EnglishWindowTakesTheInterfaceFont) {
    UiTranslation language(UiLanguage::English);
    ASSERT_TRUE(language.ok());
    BuiltWindow b;
    b.show();
    frmMain* w = b.w;
    // The desktop's general font is read from Qt's font database. Asserting it differs from the
    // Song name keeps the family check below meaningful.
    const QString interface = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    ASSERT_NE(interface, U("宋体"));
    EXPECT_EQ(w->font().family(), interface);
    EXPECT_DOUBLE_EQ(w->font().pointSizeF(), 14.25);
    // The same table drives this check. Every control with a design size gets the interface
    // family, at that size or smaller but never below 9 points.
    for (const Control& c : kControls) {
        if (c.pointSize <= 0) continue;
        auto* widget = w->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->font().family(), interface) << c.name;
        EXPECT_LE(widget->font().pointSizeF(), c.pointSize) << c.name;
        EXPECT_GE(widget->font().pointSizeF(), 9.0) << c.name << ": still readable";
    }
    QStyleOptionComboBox option;
    option.initFrom(w->CHn);
    option.editable = true;
    const QRect field = w->CHn->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                        QStyle::SC_ComboBoxEditField, w->CHn);
    // The editable channel list draws through its line edit, so that widget's font is measured
    // against the field.
    EXPECT_LT(1 + InkRight(w->CHn->lineEdit()->font(), w->CHn->currentText()), field.width())
        << w->CHn->currentText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, CaptionsFit,
                         ::testing::Values(UiLanguage::Chinese, UiLanguage::English),
                         [](const auto& test) {
                             // Names the instances English and Chinese in the test output.
                             return test.param == UiLanguage::English ? "English" : "Chinese";
                         });

// Command13 overlaps Frame7 and Command23 overlaps txtMonitor. childAt returns the topmost widget,
// and the clicks go through the window handle, so the hit testing is real.
TEST(WindowLayout, ButtonsOverOtherControlsTakeTheClick) {
    BuiltWindow b;
    b.show();
    frmMain* w = b.w;
    // ALL SET of the baud group lies on the group's top edge; CLR on the log's corner.
    const QPoint onAllSet = w->Command13->geometry().center();
    ASSERT_TRUE(w->Frame7->geometry().contains(onAllSet));
    // The point (400, 360) lies in both CLR {376, 344, 55, 22} and the log {16, 352, 438, 107}.
    const QPoint onClr(400, 360);
    ASSERT_TRUE(w->txtMonitor->geometry().contains(onClr));
    ASSERT_TRUE(w->Command23->geometry().contains(onClr));

    EXPECT_EQ(w->childAt(onAllSet), w->Command13);
    EXPECT_EQ(w->childAt(onClr), w->Command23);

    // A real click through the window lands on the buttons.
    QSignalSpy allSetClicks(w->Command13, &QPushButton::clicked);
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, onAllSet);
    EXPECT_EQ(allSetClicks.count(), 1);
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, onClr);
    // After CLR, the log holds a single space rather than being empty.
    EXPECT_EQ(w->txtMonitor->toPlainText(), " ") << "CLR cleared the log";
}

// Every route onto 57600 (index 8), whether by key, by program or slipped in unnoticed, must end
// on 38400 (index 5). Steps onto the neighbouring rates stay where they land, and a start of -1
// means no selection before the action.
TEST(WindowLayout, BaudListNeverRests57600) {
    struct Case {
        const char* what;
        int start;
        std::function<void(QComboBox*)> act;
        int expected;
    };
    // Factories that turn a key or an index into a case action, so the table reads as data.
    const auto key = [](Qt::Key k) { return [k](QComboBox* c) { QTest::keyClick(c, k); }; };
    const auto select = [](int i) { return [i](QComboBox* c) { c->setCurrentIndex(i); }; };
    const Case cases[] = {
        {"user steps down from 56000 onto 57600", 7, key(Qt::Key_Down), 5},
        {"user steps up from 115200 onto 57600", 9, key(Qt::Key_Up), 5},
        {"user steps onto 56000", 6, key(Qt::Key_Down), 7},
        {"user steps onto 115200", 10, key(Qt::Key_Up), 9},
        {"program selects 57600", -1, select(8), 5},
        {"program selects 56000", -1, select(7), 7},
        {"program selects 115200", -1, select(9), 9},
        {"program clears the selection", 3, select(-1), -1},
        {"focus leaves with 57600 slipped in unnoticed", -1,
         [](QComboBox* c) {
             {
                 // With signals blocked, the index change emits nothing. Only the focus-out that
                 // follows can catch the 57600.
                 const QSignalBlocker quiet(c);
                 c->setCurrentIndex(8);
             }
             QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
             QCoreApplication::sendEvent(c, &out);
         },
         5},
    };
    BuiltWindow b;
    b.show();
    QComboBox* bt = b.w->bt;
    // Focus makes the key clicks reach the box. One box serves every case, and each case first
    // sets its start index, which is never 8.
    bt->setFocus();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bt->setCurrentIndex(c.start);
        ASSERT_EQ(bt->currentIndex(), c.start);
        c.act(bt);
        EXPECT_EQ(bt->currentIndex(), c.expected);
        // An index of -1 must show empty text. Any other index must show that entry's text.
        EXPECT_EQ(bt->currentText(), c.expected < 0 ? QString() : bt->itemText(c.expected));
    }
}

// For both editable lists: typing after a chosen entry drops the selection to -1 but keeps the
// text. Even the exact text of entry 0, committed through the input method and confirmed with
// Enter and focus-out, selects nothing.
TEST(WindowLayout, TypedTextInEditableListsSelectsNoEntry) {
    BuiltWindow b;
    b.show();
    for (QComboBox* box : {b.w->CHn, b.w->protocol}) {
        SCOPED_TRACE(box->objectName().toStdString());
        QLineEdit* edit = box->lineEdit();
        ASSERT_NE(edit, nullptr);
        box->setCurrentIndex(1);
        const QString chosen = box->itemText(1);
        edit->setFocus();
        edit->end(false);
        QTest::keyClicks(edit, "x");
        EXPECT_EQ(box->currentIndex(), -1);
        EXPECT_EQ(box->currentText(), chosen + "x");

        // Even text that spells an entry, confirmed with Enter, selects nothing.
        // Chinese arrives through the input method, as committed text.
        edit->selectAll();
        QInputMethodEvent typed;
        typed.setCommitString(box->itemText(0));
        QCoreApplication::sendEvent(edit, &typed);
        QTest::keyClick(edit, Qt::Key_Return);
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(edit, &out);
        EXPECT_EQ(box->currentIndex(), -1);
        EXPECT_EQ(box->currentText(), box->itemText(0));
        // The channel list has 3 entries and the protocol list 2. Enter in an editable QComboBox
        // can insert the typed text under its insert policy; an unchanged count shows it did not.
        EXPECT_EQ(box->count(), 2 + (box == b.w->CHn ? 1 : 0)) << "typed text adds no entry";
    }
}

// The channel list's long prompt does not fit its box: once the focus has
// moved on, the box shows the prompt's beginning, not the end that taking
// the focus scrolled to.
TEST(WindowLayout, EditableListShowsItsTextFromTheStartAfterFocusLeaves) {
    BuiltWindow b;
    b.show();
    // The window must really be active, or setFocus would not move the focus or send the focus
    // events this test depends on.
    QApplication::setActiveWindow(b.w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(b.w));
    QLineEdit* edit = b.w->CHn->lineEdit();
    b.w->CHn->setFocus(Qt::TabFocusReason);  // taking the focus selects all: caret at the end
    QApplication::processEvents();
    ASSERT_TRUE(b.w->CHn->hasFocus());
    // Puts the caret at the end, as if the long prompt had been scrolled to its end.
    edit->end(false);
    ASSERT_EQ(edit->cursorPosition(), edit->text().size());
    b.w->Command12->setFocus(Qt::TabFocusReason);  // the focus moves on, for real
    QApplication::processEvents();
    ASSERT_FALSE(b.w->CHn->hasFocus());
    // After the focus has left, the caret is back at 0 and the text is unchanged.
    EXPECT_EQ(edit->cursorPosition(), 0);
    EXPECT_EQ(b.w->CHn->currentText(), "选择通道后再进行操作");
}

// Only the byte-length group itself shows its tooltip; its buttons, which
// have none of their own, show nothing rather than the group's.
TEST(WindowLayout, GroupToolTipIsNotInheritedByItsButtons) {
    BuiltWindow b;
    b.show();
    for (QWidget* child :
         {static_cast<QWidget*>(b.w->Command34), static_cast<QWidget*>(b.w->Command35)}) {
        // Tooltip help events sent straight to each button at (5, 5). Each is handled (sendEvent
        // returns true), yet no tooltip may appear.
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), child->mapToGlobal(QPoint(5, 5)));
        EXPECT_TRUE(QCoreApplication::sendEvent(child, &help)) << child->objectName().toStdString();
        EXPECT_FALSE(QToolTip::isVisible()) << child->objectName().toStdString();
    }
    // (2, 50) lies inside Frame4 (209 x 54) but outside its buttons, which span y 24 to 48 from x
    // 8. Hiding the tip afterwards keeps it from leaking into later tests.
    QHelpEvent onGroup(QEvent::ToolTip, QPoint(2, 50), b.w->Frame4->mapToGlobal(QPoint(2, 50)));
    QCoreApplication::sendEvent(b.w->Frame4, &onGroup);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "(-12.8-12.7)");
    QToolTip::hideText();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // TestApp is called before any test runs, since every test here builds widgets.
    TestApp();
    return RUN_ALL_TESTS();
}
