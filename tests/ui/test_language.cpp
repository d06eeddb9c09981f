// The window's language: which one the locale or the override picks, that
// the Chinese window runs untranslated, and that the English window leaves no
// Chinese text behind (captions, tooltips, lists, messages, log lines).
#include <gtest/gtest.h>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <cstdio>
#include <cstring>
#include <set>

#include "protocol/captions.h"
#include "protocol/codec.h"
#include "ui/frmmain.h"
#include "ui/frmsplash.h"
#include "ui/language.h"
#include "ui/window_requests.h"
#include "ui_fixture.h"

using namespace qm571;

// Readable failures: texts as text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

const char* gSelf = nullptr;  // this test program, run again to read a fresh locale

bool HasChinese(const QString& s) {
    for (QChar c : s)
        if (c.script() == QChar::Script_Han || (c.unicode() >= 0x3000 && c.unicode() <= 0x303F) ||
            (c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF))
            return true;
    return false;
}

// Every text a user can see on a widget and its children: window title,
// captions, group titles, tooltips, list entries and shown text, box text.
QStringList VisibleTexts(QWidget* top) {
    QStringList texts{top->windowTitle(), top->toolTip()};
    for (QAction* a : top->findChildren<QAction*>())
        texts << a->objectName() + QLatin1String(".text: ") + a->text();
    for (QWidget* w : top->findChildren<QWidget*>()) {
        const QString name = w->objectName();
        const auto add = [&](const QString& what, const QString& text) {
            texts << name + QLatin1Char('.') + what + QLatin1String(": ") + text;
        };
        add(QStringLiteral("tooltip"), w->toolTip());
        if (auto* l = qobject_cast<QLabel*>(w)) add(QStringLiteral("text"), l->text());
        if (auto* g = qobject_cast<QGroupBox*>(w)) add(QStringLiteral("title"), g->title());
        if (auto* p = qobject_cast<QPushButton*>(w)) add(QStringLiteral("caption"), p->text());
        if (auto* e = qobject_cast<QLineEdit*>(w)) add(QStringLiteral("text"), e->text());
        if (auto* t = qobject_cast<QPlainTextEdit*>(w))
            add(QStringLiteral("text"), t->toPlainText());
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            add(QStringLiteral("shown"), c->currentText());
            for (int i = 0; i < c->count(); ++i) {
                add(QStringLiteral("item"), c->itemText(i));
                add(QStringLiteral("item tooltip"), c->itemData(i, Qt::ToolTipRole).toString());
            }
        }
    }
    return texts;
}

TEST(Language, LocaleAndOverridePickTheLanguage) {
    struct Case {
        QStringList env;  // NAME=value, on top of an environment without locale variables
        const char* override;
        const char* expected;
    };
    const Case cases[] = {
        {{"LANG=en_US.UTF-8"}, nullptr, "en"},
        {{"LANG=en_GB.UTF-8"}, nullptr, "en"},
        {{"LANG=zh_CN.UTF-8"}, nullptr, "zh"},
        {{"LANG=zh_TW.UTF-8"}, nullptr, "zh"},
        {{"LANG=C"}, nullptr, "zh"},
        {{"LANG=POSIX"}, nullptr, "zh"},
        {{"LANG=C.UTF-8"}, nullptr, "zh"},
        {{}, nullptr, "zh"},
        // A language the window does not have gets English, unless Chinese is
        // among the user's preferences.
        {{"LANG=de_DE.UTF-8"}, nullptr, "en"},
        {{"LANG=fr_FR.UTF-8"}, nullptr, "en"},
        {{"LANG=de_DE.UTF-8", "LANGUAGE=de:zh_CN"}, nullptr, "zh"},
        {{"LANG=de_DE.UTF-8", "LC_ALL=C"}, nullptr, "zh"},
        {{"LANG=ja_JP.UTF-8"}, "zh", "zh"},
        {{"LANG=de_DE.UTF-8", "LANGUAGE=fr:en"}, nullptr, "en"},
        {{"LANG=en_US.UTF-8", "LANGUAGE=zh_CN"}, nullptr, "zh"},
        {{"LANG=zh_CN.UTF-8", "LC_MESSAGES=en_US.UTF-8"}, nullptr, "en"},
        {{"LANG=en_US.UTF-8", "LC_ALL=C"}, nullptr, "zh"},
        {{"LANG=en_US.UTF-8", "LC_ALL=zh_CN.UTF-8"}, nullptr, "zh"},
        {{"LANG=zh_CN.UTF-8"}, "en", "en"},
        {{"LANG=C"}, "en", "en"},
        {{"LANG=en_US.UTF-8"}, "zh", "zh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.join(QLatin1Char(' ')).toStdString() + " --lang " +
                     (c.override ? c.override : "(none)"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& key : env.keys())
            if (key == QLatin1String("LANG") || key == QLatin1String("LANGUAGE") ||
                key.startsWith(QLatin1String("LC_")))
                env.remove(key);
        for (const QString& kv : c.env) env.insert(kv.section('=', 0, 0), kv.section('=', 1));
        QProcess child;
        child.setProcessEnvironment(env);
        QStringList args{QStringLiteral("--print-ui-language")};
        if (c.override) args << QString::fromLatin1(c.override);
        child.start(QString::fromLocal8Bit(gSelf), args);
        ASSERT_TRUE(child.waitForFinished(30000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        EXPECT_EQ(QString::fromLatin1(child.readAllStandardOutput()).trimmed(), c.expected);
    }
}

TEST(Language, OnlyZhAndEnAreLanguageNames) {
    EXPECT_EQ(ParseLanguageName(QStringLiteral("zh")), UiLanguage::Chinese);
    EXPECT_EQ(ParseLanguageName(QStringLiteral("en")), UiLanguage::English);
    for (const char* bad : {"", "EN", "en_US", "de", "chinese"})
        EXPECT_EQ(ParseLanguageName(QString::fromLatin1(bad)), std::nullopt) << bad;
}

TEST(Language, ChineseInstallsNoTranslatorAndShowsTheSourceTexts) {
    UiTranslation chinese(UiLanguage::Chinese);
    EXPECT_TRUE(chinese.ok());
    EXPECT_FALSE(chinese.installed());
    EXPECT_EQ(AppTitle(), QStringLiteral("温度测试仪数据读"));
    EXPECT_EQ(ProtocolText(qm571::kMsgChooseChannel), QStringLiteral("请先选择通道"));
    {
        UiTranslation english(UiLanguage::English);
        ASSERT_TRUE(english.ok());
        EXPECT_TRUE(english.installed());
        EXPECT_EQ(AppTitle(), QStringLiteral("Temperature Tester Data Reader"));
    }
    EXPECT_EQ(AppTitle(), QStringLiteral("温度测试仪数据读"))
        << "the translation goes with its scope";
}

// Qt's own texts (message box buttons, file dialogs) follow the window's
// language: Chinese loads Qt's Chinese catalogue, English needs none.
TEST(Language, QtsOwnTextsFollowTheWindowsLanguage) {
    const auto yes = [] { return QCoreApplication::translate("QPlatformTheme", "&Yes"); };
    const auto replace = [] {
        return QCoreApplication::translate("QFileDialog",
                                           "%1 already exists.\nDo you want to replace it?");
    };
    ASSERT_EQ(yes(), "&Yes");
    {
        UiTranslation chinese(UiLanguage::Chinese);
        ASSERT_TRUE(chinese.qtInstalled()) << "qt6-translations-l10n is not installed";
        EXPECT_TRUE(HasChinese(yes())) << yes().toStdString();
        EXPECT_TRUE(HasChinese(replace())) << replace().toStdString();
        QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"),
                        QMessageBox::Yes | QMessageBox::No);
        EXPECT_TRUE(HasChinese(box.button(QMessageBox::Yes)->text()));
        EXPECT_TRUE(HasChinese(box.button(QMessageBox::No)->text()));
    }
    EXPECT_EQ(yes(), "&Yes") << "Qt's translation goes with its scope";
    UiTranslation english(UiLanguage::English);
    EXPECT_FALSE(english.qtInstalled());
    EXPECT_EQ(yes(), "&Yes");
}

TEST(Language, EnglishWindowAndSplashShowNoChinese) {
    UiTranslation english(UiLanguage::English);
    ASSERT_TRUE(english.ok());
    WindowHarness h({1, 3});
    frmMain& w = h.load();
    // Every list showing an entry, so the shown text of each is checked too.
    for (QComboBox* list : w.findChildren<QComboBox*>())
        if (list != w.CHn && list != w.protocol) list->setCurrentIndex(0);
    int checked = 0;
    for (const QString& text : VisibleTexts(&w)) {
        EXPECT_FALSE(HasChinese(text)) << text.toStdString();
        ++checked;
    }
    ASSERT_GT(checked, 100);
    EXPECT_EQ(w.Command12->text(), "Enter settings");
    EXPECT_EQ(w.CHn->itemText(0), "Slave port");
    EXPECT_EQ(w.usart_PS->itemText(2), "EVEN") << "parity names stay";
    EXPECT_EQ(w.bt->itemText(21), "2000000");

    FakeScheduler clock;
    frmSplash splash([&clock]() -> std::unique_ptr<ITimer> { return clock.makeTimer(); }, nullptr);
    for (const QString& text : VisibleTexts(&splash))
        EXPECT_FALSE(HasChinese(text)) << text.toStdString();
    EXPECT_EQ(splash.Label1->text(),
              "QM571 Dual-Host Data Buffer Exchanger Configuration Tool Veltrano V1.0");
    // The picture with English labels, one pixel per pixel.
    const QImage shown = splash.grab().toImage().copy(0, 0, 800, 641);
    const QImage englishPicture =
        QImage(QStringLiteral(":/qm571/splash-en.jpg")).convertToFormat(shown.format());
    EXPECT_EQ(shown, englishPicture);
    EXPECT_NE(englishPicture,
              QImage(QStringLiteral(":/qm571/splash.jpg")).convertToFormat(shown.format()));
}

TEST(Language, EnglishMessagesAndLogLines) {
    UiTranslation english(UiLanguage::English);
    ASSERT_TRUE(english.ok());
    {
        WindowHarness h(std::set<int>{});
        h.load();
        ASSERT_EQ(h.messages.boxes.size(), 1u);
        EXPECT_EQ(h.messages.boxes[0].text, "No serial port found!");
        EXPECT_EQ(h.messages.boxes[0].title, "Warning");
    }
    {
        WindowHarness h({1});
        h.load();
        h.click("Command12");  // the port is not open yet
        ASSERT_EQ(h.messages.boxes.size(), 1u);
        EXPECT_EQ(h.messages.boxes[0].text, "The serial port is not open!");
        EXPECT_EQ(h.messages.boxes[0].title, "Temperature Tester Data Reader");
    }
    {
        WindowHarness h({1});
        ASSERT_TRUE(h.loadAndOpen());
        h.click("Command7");  // read the baud rate with no channel chosen
        EXPECT_EQ(h.messages.lastText(), "Select a channel first\r\n");
        h.click("Command12");
        h.deviceSends({0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x49, 0xDB});
        h.clock.advance(2000);
        EXPECT_EQ(h.newLogLines(), (QStringList{"Sent: ", "00 06 00 00 00 01 49 DB",
                                                "Received: ", "00 06 00 00 00 01 49 DB"}));
    }
    {
        // Waiting for power-up, from the context menu of "Enter settings", then cancelled.
        WindowHarness h({1});
        ASSERT_TRUE(h.loadAndOpen());
        EXPECT_EQ(h.window().mnuWaitEnter->text(), "Enter settings at power-up");
        h.window().mnuWaitEnter->trigger();
        h.window().mnuWaitEnter->trigger();
        const QStringList lines = h.newLogLines();
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(
            lines.front(),
            "Waiting for power-up: sending \"Enter settings\" every 0.5 s, for at most 5 min");
        EXPECT_EQ(lines.back(), "Wait over: cancelled");
    }
    {
        // The search: port 1 does not open, the device answers on port 2 at the first rate.
        WindowHarness h({2});
        h.load();
        ByteArray reply{0x00, 0x03, 0x0A, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5};
        SealFrame(reply);
        h.sio.onWrite = [&](int port, const std::vector<std::uint8_t>&) {
            h.sio.feed(port, reply);
        };
        h.click("Command1");
        for (int i = 0; i < 1000 && !h.newLogLines().contains("Search finished!"); ++i)
            if (!h.clock.runNext(60000)) break;
        EXPECT_EQ(h.newLogLines(), (QStringList{"Checking: COM-1, baud rate = 300",
                                                "Checked: COM-1, baud rate = 300, timed out",
                                                "Checking: COM-2, baud rate = 300",
                                                "Checked: COM-2, baud rate = 300, communication OK",
                                                "Search finished!"}));
    }
}

// Every refusal the requests can give, and every list entry the protocol
// library defines, has an English text: a text added to the library but not
// to the window's translation would show up in Chinese here.
TEST(Language, EveryProtocolTextHasAnEnglishText) {
    std::set<std::string> texts;
    for (std::string_view s : qm571::kChannelItems) texts.emplace(s);
    for (std::string_view s : qm571::kWorkModeItems) texts.emplace(s);
    for (std::string_view s : qm571::kProtocolItems) texts.emplace(s);
    // Inputs that walk each request into each of its refusals: nothing
    // chosen, a channel only, everything chosen with texts that are no
    // numbers, and numbers out of every range.
    std::vector<qm571::RequestInputs> inputs(4);
    inputs[1].ch = 0;
    for (std::size_t i : {2u, 3u}) {
        auto& in = inputs[i];
        in.ch = in.bt = in.usart_stop = in.usart_PS = in.BitLength = in.work_mode = in.protocol = 0;
        in.btText = i == 2 ? "x" : "99999999999";
        in.OverTimer = in.tadjust = in.SNEDTIME = i == 2 ? "x" : "99999999999";
    }
    for (int b = 0; b <= static_cast<int>(qm571::Button::Command36); ++b)
        for (const auto& in : inputs)
            if (const auto plan = qm571::BuildRequest(static_cast<qm571::Button>(b), in);
                plan.refusal)
                texts.insert(plan.refusal->message);
    ASSERT_GE(texts.size(), 15u) << "the inputs reach the refusals";

    UiTranslation english(UiLanguage::English);
    ASSERT_TRUE(english.ok());
    for (const std::string& s : texts) {
        const QString shown = ProtocolText(s);
        EXPECT_FALSE(HasChinese(shown)) << s << " shows as " << shown.toStdString();
        EXPECT_FALSE(shown.isEmpty()) << s;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Run again by LocaleAndOverridePickTheLanguage: print the language this
    // process's locale (and the optional override) picks.
    if (argc >= 2 && std::strcmp(argv[1], "--print-ui-language") == 0) {
        QCoreApplication app(argc, argv);
        const auto override =
            argc >= 3 ? ParseLanguageName(QString::fromLatin1(argv[2])) : std::nullopt;
        std::puts(SystemLanguage(override) == UiLanguage::English ? "en" : "zh");
        return 0;
    }
    gSelf = argv[0];
    ::testing::InitGoogleTest(&argc, argv);
    TestApp();
    return RUN_ALL_TESTS();
}
