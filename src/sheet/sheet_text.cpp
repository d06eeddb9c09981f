#include "sheet/sheet_text.h"

#include <span>
#include <string>

#include "protocol/captions.h"

namespace qm571 {

namespace sheet {

namespace {

// The main window's channel and work mode captions (captions.h) that the
// English window translates; listed so that the translation tools find them
// in this context. The other lists' entries ("1.0", "ODD", "8b") read the
// same in every language.
[[maybe_unused]] const char* const kTranslatedItems[] = {
    QT_TRANSLATE_NOOP("UnitSheet", "从机口"),   QT_TRANSLATE_NOOP("UnitSheet", "主口1"),
    QT_TRANSLATE_NOOP("UnitSheet", "主口2"),    QT_TRANSLATE_NOOP("UnitSheet", "边收边发"),
    QT_TRANSLATE_NOOP("UnitSheet", "收完再发"),
};

QString utf8(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString item(std::string_view source) {
    return QCoreApplication::translate("UnitSheet", std::string(source).c_str());
}

std::span<const std::string_view> listItems(params::Meaning meaning) {
    switch (meaning) {
        case params::Meaning::StopBits:
            return kStopBitsItems;
        case params::Meaning::Parity:
            return kParityItems;
        case params::Meaning::ByteLength:
            return kByteLengthItems;
        case params::Meaning::WorkMode:
            return kWorkModeItems;
        default:
            return {};
    }
}

}  // namespace

QString SheetText::group(int channel) {
    if (channel >= 0 && channel < static_cast<int>(kChannelItems.size()))
        return item(kChannelItems[static_cast<std::size_t>(channel)]);
    return tr("整机");
}

QString SheetText::caption(const params::Parameter& p) {
    switch (p.meaning) {
        case params::Meaning::Baud:
            return tr("波特率");
        case params::Meaning::StopBits:
            return tr("停止位");
        case params::Meaning::Parity:
            return tr("校验");
        case params::Meaning::ByteLength:
            return tr("字节长度");
        case params::Meaning::GapTime:
            return tr("有数据溢出时间");
        case params::Meaning::WorkMode:
            return tr("模式");
        case params::Meaning::IdleTimeout:
            return tr("从机无数据溢出时间（10MS）");
        default:
            return utf8(p.name);
    }
}

QString SheetText::fullCaption(const params::Parameter& p) {
    if (p.channel < 0) return caption(p);
    return group(p.channel) + QLatin1Char(' ') + caption(p);
}

QStringList SheetText::listCaptions(const params::Parameter& p) {
    QStringList out;
    for (std::string_view entry : listItems(p.meaning)) out << item(entry);
    return out;
}

QString SheetText::value(const params::Parameter& p, const params::Words& words) {
    const params::Display d = params::FormatValue(p, words);
    if (p.encoding == params::Encoding::List) {
        const QStringList items = listCaptions(p);
        if (d.number >= 0 && d.number < items.size()) return items[static_cast<int>(d.number)];
        return tr("位置 %1").arg(d.number);
    }
    return utf8(d.value);
}

QString SheetText::notWritable(params::NotWritable why, const params::Parameter& p,
                               const params::Words& words) {
    const params::Display d = params::FormatValue(p, words);
    switch (why) {
        case params::NotWritable::NeverSent57600:
            return tr("窗口从不发送 57600 (选择 57600 时发送的是 38400)");
        case params::NotWritable::BaudOffList:
            return tr("%1 bit/s 不在窗口的波特率列表中").arg(d.number);
        case params::NotWritable::NoListPosition:
            return tr("列表中没有位置 %1").arg(d.number);
        case params::NotWritable::ReadOnly:
        case params::NotWritable::NotRead:
            // The sheet lists settable parameters with whole values only.
            break;
    }
    return utf8(params::NotWritableText(why, p, words));
}

QString SheetText::failure(const RtuResult& r) {
    switch (r.outcome) {
        case RtuOutcome::Exception:
            if (r.reply.exceptionCode == 4) return tr("设备拒绝写入 (异常 04): 设备不在设置模式");
            return tr("设备应答异常 %1").arg(r.reply.exceptionCode, 2, 10, QChar('0'));
        case RtuOutcome::NoAnswer:
            return tr("设备无应答 (%1 次)").arg(r.attempts);
        case RtuOutcome::BadAnswer:
            return tr("应答有误 (%1 次)").arg(r.attempts);
        case RtuOutcome::WriteFailed:
            return tr("无法写入串口");
        case RtuOutcome::Answered:
            break;
    }
    return {};
}

QString SheetText::batchResult(batch::Result r) {
    switch (r) {
        case batch::Result::Ok:
            return tr("合格");
        case batch::Result::Differs:
            return tr("重启后读回的值不同");
        case batch::Result::WriteRefused:
            return tr("设备拒绝写入");
        case batch::Result::Lost:
            return tr("设备中途无应答");
        case batch::Result::Interrupted:
            return tr("已中断");
    }
    return {};
}

// In the sheet the rest is written once the unit is in settings mode again;
// a batch's unit is configured again as the next one.
QString SheetText::mixWarning(unit::LeftWith left, bool batchUnit) {
    QString text;
    if (left == unit::LeftWith::Mixed)
        text =
            tr("设备收下了前面的写入后以异常 04 拒绝: 它中途退出了设置模式 (已重启), "
               "下次上电后将混用新旧设置.");
    else if (left == unit::LeftWith::MaybeMixed)
        text = tr("并非所有设置都已到达设备: 下次上电后它可能混用新旧设置.");
    else
        return {};
    return text + QLatin1Char(' ') +
           (batchUnit ? tr("请断电后把它当作下一台重新配置.")
                      : tr("请让设备重新进入设置模式后再次写入."));
}

}  // namespace sheet

}  // namespace qm571
