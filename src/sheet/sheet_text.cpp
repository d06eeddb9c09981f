/*
 * Turns the parameter tables, profile errors and device results into the unit sheet's translated
 * text, all under the "UnitSheet" context. Anonymous helpers convert UTF-8 views to QString,
 * translate list entries and choose the list for a parameter's meaning. The SheetText statics
 * build on one another: fullCaption on group and caption, value and acceptedValues on
 * listCaptions, and profileError on fullCaption, acceptedValues, sectionNames and keyNames. No
 * state is kept, so every call reads the params tables again.
 */
#include "sheet/sheet_text.h"

#include <span>
#include <string>

#include "modbus/unit_ops.h"
#include "protocol/captions.h"
#include "protocol/rtu.h"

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

// Built from pointer and length because a string_view need not end in a null byte.
QString utf8(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// translate needs a null-terminated string, so the view is copied into a temporary std::string
// that lives until translate returns; an entry with no translation comes back as its source text.
QString item(std::string_view source) {
    return QCoreApplication::translate("UnitSheet", std::string(source).c_str());
}

// Only these four meanings have a list; every other meaning gets an empty span, so listCaptions is
// empty for it.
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

// Any channel outside kChannelItems, -1 included, gets the whole-unit caption.
QString SheetText::group(int channel) {
    if (channel >= 0 && channel < static_cast<int>(kChannelItems.size()))
        return item(kChannelItems[static_cast<std::size_t>(channel)]);
    return tr("整机");
}

QString SheetText::caption(const params::Parameter& p) {
    // A meaning without its own caption falls back to the parameter's raw name.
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
    // A unit-wide parameter has a negative channel and gets no group prefix; for channel 1 the
    // result is group(1), a space, then caption(p).
    if (p.channel < 0) return caption(p);
    return group(p.channel) + QLatin1Char(' ') + caption(p);
}

QStringList SheetText::listCaptions(const params::Parameter& p) {
    QStringList out;
    // Entries keep listItems order, so an entry's index is the list position that value() looks
    // up.
    for (std::string_view entry : listItems(p.meaning)) out << item(entry);
    return out;
}

QString SheetText::value(const params::Parameter& p, const params::Words& words) {
    const params::Display d = params::FormatValue(p, words);
    // For a list, FormatValue's number is a position into the captions: with three entries, 1
    // shows the second one and 5 falls through to the position text.
    if (p.encoding == params::Encoding::List) {
        const QStringList items = listCaptions(p);
        if (d.number >= 0 && d.number < items.size()) return items[static_cast<int>(d.number)];
        return tr("位置 %1").arg(d.number);
    }
    // Other encodings show FormatValue's text unchanged.
    return utf8(d.value);
}

QString SheetText::notWritable(params::NotWritable why, const params::Parameter& p,
                               const params::Words& words) {
    const params::Display d = params::FormatValue(p, words);
    // The first three reasons get the sheet's own wording with the held number; the remaining two
    // fall through to params::NotWritableText.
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

QString SheetText::acceptedValues(const params::Parameter& p) {
    // A list gives its captions joined by commas, a baud rate gives the params text, and anything
    // else gives its range, e.g. min 0 and max 100 give "0 到 100 之间的整数".
    switch (p.encoding) {
        case params::Encoding::List:
            return listCaptions(p).join(QStringLiteral(", "));
        case params::Encoding::Baud:
            return utf8(params::AcceptedValuesText(p));  // numbers only
        default:
            return tr("%1 到 %2 之间的整数").arg(p.min).arg(p.max);
    }
}

QString SheetText::unit(const params::Parameter& p) {
    // Only the gap time and idle timeout have a unit; every other meaning returns an empty string.
    switch (p.meaning) {
        case params::Meaning::GapTime:
            return tr("字节时间");
        case params::Meaning::IdleTimeout:
            return tr("10 毫秒");
        default:
            return {};
    }
}

namespace {

// The file's own words: section and key names are what the file must hold.
QString sectionNames() {
    // Each section is put in brackets and joined, so sections a and b give "[a], [b]".
    QStringList out;
    for (std::string_view s : params::Sections()) out << QStringLiteral("[%1]").arg(utf8(s));
    return out.join(QStringLiteral(", "));
}

QString keyNames(std::string_view section) {
    QStringList out;
    // Only writable parameters of that section are listed, i.e. the keys a profile may set; an
    // unknown section gives an empty list.
    for (const params::Parameter& p : params::AllParameters())
        if (p.writable && p.section == section) out << utf8(p.key);
    return out.join(QStringLiteral(", "));
}

}  // namespace

QString SheetText::profileError(const profile::Error& e) {
    using Problem = profile::Error::Problem;
    const QString subject = utf8(e.subject);
    // "从机口 波特率 (slave.baud)": the caption, and the name to look for.
    const QString parameter = e.parameter ? QStringLiteral("%1 (%2)").arg(fullCaption(*e.parameter),
                                                                          utf8(e.parameter->name))
                                          : QString();
    QString what;
    switch (e.problem) {
        case Problem::NotText:
            what = tr("不是文本文件");
            break;
        case Problem::NotUtf8:
            what = tr("不是 UTF-8 文本");
            break;
        case Problem::Malformed:
            what = tr("无法识别的行 %1; 应为 [段], 键 = 值 或 # 注释").arg(subject);
            break;
        case Problem::KeyBeforeSection:
            what = tr("键 %1 出现在任何段之前; 请先写一个段: %2").arg(subject, sectionNames());
            break;
        case Problem::MalformedSection:
            what = tr("段的写法有误: %1; 应为 %2").arg(subject, sectionNames());
            break;
        case Problem::UnknownSection:
            what = tr("未知的段 %1; 可用的段: %2").arg(subject, sectionNames());
            break;
        case Problem::UnknownKey:
            what = tr("[%1] 中没有键 %2; 可用的键: %3")
                       .arg(utf8(e.section), subject, keyNames(e.section));
            break;
        case Problem::ReadOnly:
            what = tr("%1 是只读的, 请删除此行").arg(parameter);
            break;
        case Problem::Twice:
            what = tr("%1 设置了两次 (第一次在第 %2 行)").arg(parameter).arg(e.firstLine);
            break;
        case Problem::BadValue: {
            // Without a parameter there are no accepted values to offer, so `what` stays empty and
            // the error's own message is used.
            if (!e.parameter) break;
            const QString accepted = acceptedValues(*e.parameter);
            switch (e.value) {
                case params::ValueProblem::ReadOnly:
                    what = tr("%1 是只读的, 请删除此行").arg(parameter);
                    break;
                case params::ValueProblem::NoValue:
                    what = tr("%1: 没有给出数值; 可选: %2").arg(parameter, accepted);
                    break;
                case params::ValueProblem::Never57600:
                    what = tr("%1: 不能设置 57600 (窗口从不发送 57600, 设备可能不支持); 可选: %2")
                               .arg(parameter, accepted);
                    break;
                default:
                    // Here `subject` is the value text the file gave, which the parameter
                    // rejected.
                    what = tr("%1: 不接受 %2; 可选: %3").arg(parameter, subject, accepted);
                    break;
            }
            break;
        }
    }
    // Catches every case that set no text, such as BadValue without a parameter.
    if (what.isEmpty()) what = utf8(e.message);
    QString text = tr("第 %1 行: %2").arg(e.line).arg(what);
    // Marks the error at which reading the file stopped.
    if (e.lastRead) text += tr(" (错误过多, 在此停止读取)");
    return text;
}

QString SheetText::failure(const RtuResult& r) {
    switch (r.outcome) {
        case RtuOutcome::Exception:
            // An exception answer that unit::RefusedOutsideSettingsMode recognises gets its own
            // explanation; any other shows the exception's number from rtu::ExceptionOf.
            if (unit::RefusedOutsideSettingsMode(r))
                return tr("设备拒绝写入 (异常 04): 设备不在设置模式");
            return tr("设备应答异常 %1")
                .arg(QString::fromStdString(rtu::ExceptionOf(r.reply.exceptionCode).number));
        case RtuOutcome::NoAnswer:
            return tr("设备无应答 (%1 次)").arg(r.attempts);
        case RtuOutcome::BadAnswer:
            return tr("应答有误 (%1 次)").arg(r.attempts);
        case RtuOutcome::WriteFailed:
            return tr("无法写入串口");
        // A request that was answered is no failure, so it yields an empty string.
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
    // Reached only for a value outside the enum's listed results.
    return {};
}

// In the sheet the rest is written once the unit is in settings mode again;
// a batch's unit is configured again as the next one.
QString SheetText::mixWarning(unit::LeftWith left, bool batchUnit) {
    // Only Mixed and MaybeMixed produce text; any other LeftWith returns empty, which the header
    // promises for a write that left no mix.
    QString text;
    if (left == unit::LeftWith::Mixed)
        text =
            tr("设备收下了前面的写入后以异常 04 拒绝: 它中途退出了设置模式 (已重启), "
               "下次上电后将混用新旧设置.");
    else if (left == unit::LeftWith::MaybeMixed)
        text = tr("并非所有设置都已到达设备: 下次上电后它可能混用新旧设置.");
    else
        return {};
    // The advice depends on batchUnit: a batch unit is powered off and configured again as the
    // next one, a sheet unit is put back into settings mode and written again.
    return text + QLatin1Char(' ') +
           (batchUnit ? tr("请断电后把它当作下一台重新配置.")
                      : tr("请让设备重新进入设置模式后再次写入."));
}

}  // namespace sheet

}  // namespace qm571
