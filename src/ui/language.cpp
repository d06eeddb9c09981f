#include "ui/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <string>

#include "ui/ui_log.h"

namespace qm571 {

namespace {

// Context of the protocol library's texts in the translation.
constexpr char kProtocolContext[] = "qm571";

// The plain-C++ texts that the window shows: the refusal messages of the
// requests (window_requests.h) and the entries of the channel, work mode and
// protocol lists (src/protocol: captions.h). Listed here so the translation
// tools find them; those libraries stay free of Qt.
[[maybe_unused]] const char* const kProtocolTexts[] = {
    QT_TRANSLATE_NOOP("qm571", "请先选择通道"),
    QT_TRANSLATE_NOOP("qm571", "请先选择参数"),
    QT_TRANSLATE_NOOP("qm571", "请先选择"),
    QT_TRANSLATE_NOOP("qm571", "请先输入参数"),
    QT_TRANSLATE_NOOP("qm571", "请先输入"),
    QT_TRANSLATE_NOOP("qm571", "有数据溢出时间必须是 0 到 65535 之间的整数"),
    QT_TRANSLATE_NOOP("qm571", "从机无数据溢出时间必须是 -32768 到 32767 之间的整数"),
    QT_TRANSLATE_NOOP("qm571", "自动发送时间间隔必须是 0 到 65535 之间的整数"),
    QT_TRANSLATE_NOOP("qm571", "波特率必须是 0 到 4294967295 之间的整数"),
    QT_TRANSLATE_NOOP("qm571", "本软件不能写入波特率 57600, 请选择其他波特率"),
    QT_TRANSLATE_NOOP("qm571", "从机口"),
    QT_TRANSLATE_NOOP("qm571", "主口1"),
    QT_TRANSLATE_NOOP("qm571", "主口2"),
    QT_TRANSLATE_NOOP("qm571", "边收边发"),
    QT_TRANSLATE_NOOP("qm571", "收完再发"),
    QT_TRANSLATE_NOOP("qm571", "协议1"),
    QT_TRANSLATE_NOOP("qm571", "协议2"),
};

// The compiled English translation, embedded by the build.
const QString kEnglishTranslation = QStringLiteral(":/qm571/i18n/qm571-config_en.qm");

// English translations in force (Qt translates through every installed one).
int englishInForce = 0;

}  // namespace

std::optional<UiLanguage> ParseLanguageName(const QString& name) {
    if (name == QLatin1String("zh")) return UiLanguage::Chinese;
    if (name == QLatin1String("en")) return UiLanguage::English;
    return std::nullopt;
}

UiLanguage ChooseLanguage(const QStringList& uiLanguages, std::optional<UiLanguage> override) {
    if (override) return *override;
    bool other = false;
    for (const QString& tag : uiLanguages) {
        // Tags come as "en-US", "zh-Hans-CN", "fr"; the C locale as "C".
        const QString lang = tag.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0);
        if (lang.isEmpty()) continue;
        if (lang.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0) return UiLanguage::English;
        if (lang.compare(QLatin1String("zh"), Qt::CaseInsensitive) == 0) return UiLanguage::Chinese;
        if (lang == QLatin1String("C") || lang == QLatin1String("POSIX"))
            return UiLanguage::Chinese;
        other = true;  // a language the window does not have (de, fr, ...)
    }
    // Someone who reads neither Chinese nor the system's default locale is
    // far likelier to read English than Chinese.
    return other ? UiLanguage::English : UiLanguage::Chinese;
}

UiLanguage SystemLanguage(std::optional<UiLanguage> override) {
    return ChooseLanguage(QLocale::system().uiLanguages(), override);
}

UiTranslation::UiTranslation(UiLanguage language) {
    if (language == UiLanguage::Chinese) {
        InstallQtTranslation();
        return;
    }
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(kEnglishTranslation) ||
        !QCoreApplication::installTranslator(translator.get())) {
        qCWarning(lcUi).noquote() << "could not load the English translation"
                                  << kEnglishTranslation;
        ok_ = false;
        return;
    }
    translator_ = std::move(translator);
    ++englishInForce;
}

void UiTranslation::InstallQtTranslation() {
    // Qt's own texts (the buttons of message boxes, file dialogs, the
    // context menus of text boxes) are English in Qt itself; the Chinese
    // window loads Qt's Chinese catalogue, which Debian ships in
    // qt6-translations-l10n. Without it the window works, with those texts
    // in English.
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), dir) ||
        !QCoreApplication::installTranslator(translator.get())) {
        qCInfo(lcUi).noquote()
            << "Qt's Chinese texts not found in" << dir
            << "(Debian package qt6-translations-l10n); Qt's dialogs stay English";
        return;
    }
    qtTranslator_ = std::move(translator);
}

UiTranslation::~UiTranslation() {
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
        --englishInForce;
    }
    if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
}

UiLanguage WindowLanguage() {
    return englishInForce > 0 ? UiLanguage::English : UiLanguage::Chinese;
}

QString ProtocolText(std::string_view utf8) {
    const std::string text(utf8);
    return QCoreApplication::translate(kProtocolContext, text.c_str());
}

}  // namespace qm571
