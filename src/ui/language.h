// The window's language. The Chinese texts in the code are the source texts
// and need no translator; English comes from the translation compiled into
// the program (translations/qm571-config_en.ts).
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string_view>

class QTranslator;

enum class UiLanguage { Chinese, English };

// "zh" or "en" (the --lang option); anything else is no language.
std::optional<UiLanguage> ParseLanguageName(const QString& name);

// The language the window speaks: the override when there is one; otherwise
// the first of the user's preferred languages (as QLocale::uiLanguages()
// lists them, from LANGUAGE, LC_ALL, LC_MESSAGES and LANG) that the program
// has: English for "en*", Chinese for "zh*". The C/POSIX locale, and a list
// with neither, give Chinese.
UiLanguage ChooseLanguage(const QStringList& uiLanguages, std::optional<UiLanguage> override);

// ChooseLanguage on the system locale.
UiLanguage SystemLanguage(std::optional<UiLanguage> override);

// Puts the language into force for the application's lifetime, or for the
// lifetime of this object: English installs the compiled translation,
// Chinese installs nothing, so the Chinese window is the untranslated one.
class UiTranslation {
public:
    explicit UiTranslation(UiLanguage language);
    ~UiTranslation();
    UiTranslation(const UiTranslation&) = delete;
    UiTranslation& operator=(const UiTranslation&) = delete;

    // False when a translation was wanted and could not be loaded (the
    // window then stays Chinese).
    bool ok() const { return ok_; }
    // True when a translator is installed.
    bool installed() const { return translator_ != nullptr; }

private:
    std::unique_ptr<QTranslator> translator_;
    bool ok_ = true;
};

// The window's text for a text the protocol library hands it (a refusal
// message or a list entry, UTF-8), in the window's language.
QString ProtocolText(std::string_view utf8);
