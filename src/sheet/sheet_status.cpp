/*
 * Builds the status line shown when a run ends. StatusText first asks endingText for a message
 * that depends only on how the run ended. Otherwise it dispatches on the run kind to readText,
 * writeText, checkText or batchText, each given the summary's failure already turned into text.
 * Those compose their sentences from the Summary counters, and the batch text uses BatchStatus and
 * the report path. ReportFailedText builds the report-failure clause for the batch text and is
 * also declared for callers.
 */
#include "sheet/sheet_status.h"

#include <QDir>

#include "sheet/sheet_text.h"

namespace qm571 {

namespace sheet {

namespace {

using Run = UnitSheetEngine::Run;
using End = UnitSheetEngine::End;

// An ending that says the same whatever the run; empty when the run says it.
QString endingText(const RunEnd& e) {
    // Endings that break out of this switch return empty, so StatusText falls through to the
    // per-run text.
    switch (e.end) {
        case End::LinkUnavailable:
            return e.linkUnavailable;
        case End::Cancelled:
            // A write or a batch cut short says what reached the device.
            return e.run == Run::Batch || e.run == Run::Write ? QString() : SheetText::tr("已取消");
        case End::NothingToDo:
            return SheetText::tr("配置中没有可写入的项");
        case End::NotRestarted:
            // The %1 here is filled with restartWait counted in seconds.
            return SheetText::tr("%1 秒内未见设备重启 (设备仍在设置模式或无应答); 未核对")
                .arg(e.restartWait.count());
        case End::ReportFailed:
        case End::Done:
        case End::Failed:
        case End::Refused:
            break;
    }
    return {};
}

QString readText(const RunEnd& e, const QString& failure) {
    const UnitSheetEngine::Summary& s = e.summary;
    // Any ending other than Done that reaches here, such as Failed or Refused, is shown as a
    // failure with the reason.
    if (e.end != End::Done) return SheetText::tr("读取失败: %1").arg(failure);
    QString text;
    // A unit change is shown only when both ids are known. For example, "另一台设备: 硬件ID 16066 (之前
    // 23063); 已读取 12 项".
    if (s.unit && s.previousUnit)
        text = AnotherUnitText(*s.unit, *s.previousUnit) + QStringLiteral("; ");
    text += SheetText::tr("已读取 %n 项", nullptr, static_cast<int>(s.read));
    if (s.profileFilled) text += SheetText::tr(", 已填入配置");
    if (s.pendingFromWindow > 0)
        text += SheetText::tr("; 主窗口已写入 %n 项, 设备重新上电后生效 (已填入配置)", nullptr,
                              static_cast<int>(s.pendingFromWindow));
    if (s.pendingUnknownUnit > 0)
        text += SheetText::tr("; 主窗口在读取硬件ID之前写入 %n 项, 不知是否写入此设备 (未填入配置)",
                              nullptr, static_cast<int>(s.pendingUnknownUnit));
    return text;
}

QString writeText(const RunEnd& e, const QString& failure) {
    using unit::WriteFate;
    const UnitSheetEngine::Summary& s = e.summary;
    const auto count = [&](WriteFate f) {
        // fates is indexed by the WriteFate value itself, so each fate has its own counter.
        return static_cast<int>(s.fates[static_cast<std::size_t>(f)]);
    };
    QString text = SheetText::tr("已写入 %n 项", nullptr, static_cast<int>(s.written));
    if (e.end == End::Cancelled) text = SheetText::tr("已取消: ") + text;
    // The unwritten counts and the failed parameter appear only for an ending other than Done,
    // which includes Cancelled.
    if (e.end != End::Done) {
        text += SheetText::tr(", %n 项未写入", nullptr, static_cast<int>(s.notWritten));
        if (s.failedParameter)
            text += QStringLiteral(" (%1: %2)")
                        .arg(SheetText::fullCaption(*s.failedParameter), failure);
        if (count(WriteFate::Unanswered) > 0)
            text += SheetText::tr("; %n 项已发送, 无应答", nullptr, count(WriteFate::Unanswered));
        if (count(WriteFate::NotSent) > 0)
            text += SheetText::tr("; %n 项未发送", nullptr, count(WriteFate::NotSent));
    }
    // A Refused write asks for setup mode unless the device was left mixed. Otherwise the restart
    // hint appears only when something was written and nothing mixed.
    if (e.end == End::Refused && s.left != unit::LeftWith::Mixed)
        text += SheetText::tr(". 请让设备进入设置模式后继续");
    else if (s.written > 0 && s.left == unit::LeftWith::NoMix)
        text += SheetText::tr(". 新设置在设备重新上电后生效");
    // The mix warning is appended only when SheetText gives one.
    if (const QString mix = SheetText::mixWarning(s.left, false); !mix.isEmpty())
        text += QStringLiteral(". ") + mix;
    return text;
}

QString checkText(const RunEnd& e, const QString& failure) {
    const UnitSheetEngine::Summary& s = e.summary;
    if (e.end != End::Done) return SheetText::tr("核对失败: %1").arg(failure);
    if (s.differences == 0)
        return SheetText::tr("核对完成: %n 项全部一致", nullptr, static_cast<int>(s.checked));
    // For example, checked 20 and differences 3 gives "核对完成: 20 项中 3 项不同", with %n taking the
    // count and %1 the differences.
    return SheetText::tr("核对完成: %n 项中 %1 项不同", nullptr, static_cast<int>(s.checked))
        .arg(s.differences);
}

QString batchText(const RunEnd& e, const QString& failure) {
    const UnitSheetEngine::BatchStatus& b = e.batch;
    QString text =
        SheetText::tr("连续配置已结束: %n 台, 报告 %1", nullptr, static_cast<int>(b.done))
            .arg(QDir::toNativeSeparators(e.reportPath));
    // The last unit's mix warning is shown only when it was not read back after its write.
    if (b.last && !b.last->readBack) {
        const QString mix = SheetText::mixWarning(unit::AfterWrite(b.last->write), true);
        if (!mix.isEmpty()) text += SheetText::tr("; 第 %1 台: ").arg(b.last->seq) + mix;
    }
    if (e.end == End::Failed) text += SheetText::tr("; 串口失败: %1").arg(failure);
    // ReportFailedText returns empty unless the batch outcome is RecordFailed, so nothing is added
    // then.
    if (e.end == End::ReportFailed) {
        if (const QString why = ReportFailedText(b); !why.isEmpty())
            text += QStringLiteral("; ") + why;
    }
    return text;
}

}  // namespace

QString AnotherUnitText(std::uint16_t id, std::uint16_t before) {
    return SheetText::tr("另一台设备: 硬件ID %1 (之前 %2)").arg(id).arg(before);
}

QString StatusText(const RunEnd& e) {
    // An ending that needs no run-specific text wins outright.
    if (QString text = endingText(e); !text.isEmpty()) return text;
    // The failure is converted once and is empty when the summary has none.
    const QString failure = e.summary.failure ? SheetText::failure(*e.summary.failure) : QString();
    switch (e.run) {
        case Run::Read:
            return readText(e, failure);
        case Run::Write:
            return writeText(e, failure);
        case Run::Check:
            return checkText(e, failure);
        case Run::Batch:
            return batchText(e, failure);
        // Run::None gives an empty line.
        case Run::None:
            break;
    }
    return {};
}

QString ReportFailedText(const UnitSheetEngine::BatchStatus& b) {
    if (!b.outcome || b.outcome->end != batch::End::RecordFailed) return {};
    return SheetText::tr("无法写入报告, 第 %1 台未记录, 连续配置已停止: %2")
        .arg(b.outcome->unrecorded.seq)
        .arg(b.outcome->recordError);
}

}  // namespace sheet

}  // namespace qm571
