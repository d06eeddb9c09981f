// qm571-config's --lang option reaches the window as a language; the locale
// decides when it is absent (usage errors are checked on the program itself).
#include <gtest/gtest.h>

#include "command_line.h"

using namespace qm571;

namespace {

TEST(CommandLine, LangOptionPicksTheWindowLanguage) {
    struct Case {
        QStringList args;
        std::optional<UiLanguage> language;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"--lang", "en"}, UiLanguage::English},
        {{"--lang=zh"}, UiLanguage::Chinese},
        {{"-style", "fusion", "--lang", "en"}, UiLanguage::English},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandLine line = ParseCommandLine(QStringList{"qm571-config"} + c.args);
        EXPECT_EQ(line.action, CommandLine::Action::Window);
        EXPECT_EQ(line.language, c.language);
    }
}

}  // namespace
