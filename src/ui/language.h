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

namespace qm571 {

enum class UiLanguage { Chinese, English };

// "zh" or "en" (the --lang option); anything else is no language.
std::optional<UiLanguage> ParseLanguageName(const QString& name);

// The language the window speaks: the override when there is one; otherwise
// the first of the user's preferred languages (as QLocale::uiLanguages()
// lists them, from LANGUAGE, LC_ALL, LC_MESSAGES and LANG) that the program
// has: English for "en*", Chinese for "zh*" and for the C/POSIX locale. A list
// of only other languages (de, fr, ...) gives English; an empty one Chinese.
UiLanguage ChooseLanguage(const QStringList& uiLanguages, std::optional<UiLanguage> override);

// ChooseLanguage on the system locale.
UiLanguage SystemLanguage(std::optional<UiLanguage> override);

// Puts the language into force for the application's lifetime, or for the
// lifetime of this object: English installs the compiled translation;
// Chinese installs none of the window's (its texts are the source texts), only
// Qt's own Chinese texts for the dialogs and buttons Qt draws.
class UiTranslation {
public:
    explicit UiTranslation(UiLanguage language);
    ~UiTranslation();
    UiTranslation(const UiTranslation&) = delete;
    UiTranslation& operator=(const UiTranslation&) = delete;

    // False when a translation was wanted and could not be loaded (the
    // window then stays Chinese).
    bool ok() const { return ok_; }
    // True when the window's translation is installed.
    bool installed() const { return translator_ != nullptr; }
    // True when Qt's own translation for the language is installed.
    bool qtInstalled() const { return qtTranslator_ != nullptr; }

private:
    void InstallQtTranslation();

    std::unique_ptr<QTranslator> translator_;
    std::unique_ptr<QTranslator> qtTranslator_;
    bool ok_ = true;
};

// The language the window's texts are in now: English while an English
// UiTranslation is in force, otherwise Chinese. The window picks its fonts by
// it (ui_fonts.h).
UiLanguage WindowLanguage();

// The window's text for a text the protocol library hands it (a refusal
// message or a list entry, UTF-8), in the window's language.
QString ProtocolText(std::string_view utf8);

}  // namespace qm571
