// The status line after a run, for each way a run ends: a table of endings
// and the line each one gives.
#include <gtest/gtest.h>
#include <QCoreApplication>

#include "sheet/sheet_status.h"

using namespace qm571;

// With this, gtest prints QString values as quoted text when an expectation fails; otherwise it
// would print their raw object bytes.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using qm571::sheet::RunEnd;
using qm571::sheet::StatusText;
using Run = UnitSheetEngine::Run;
using End = UnitSheetEngine::End;
using qm571::unit::LeftWith;
using qm571::unit::WriteFate;

// attempts defaults to 3, and the expected lines repeat it. For example, failed(NoAnswer) gives
// the "(3 次)" in "read without an answer". The refused cases pass 1 and an exception code, and
// their lines show only the code.
RtuResult failed(RtuOutcome outcome, int attempts = 3, std::uint8_t exception = 0) {
    RtuResult r;
    r.outcome = outcome;
    r.attempts = attempts;
    r.reply.exceptionCode = exception;
    return r;
}

// status is compared with the whole StatusText result, not as a substring.
struct Case {
    const char* name;
    RunEnd end;
    QString status;
};

// Every case shares these two fields. They show in the expected lines as the 120 in "restart never
// seen" and as /srv/units.csv in the batch lines.
RunEnd ending(Run run, End end) {
    RunEnd e;
    e.run = run;
    e.end = end;
    e.restartWait = std::chrono::seconds(120);
    e.reportPath = QStringLiteral("/srv/units.csv");
    return e;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    // add takes the RunEnd by value, so each case keeps a copy. That is why a block can change e
    // after add without changing the cases already added.
    const auto add = [&](const char* name, RunEnd e, const char* status) {
        out.push_back({name, std::move(e), QString::fromUtf8(status)});
    };
    {
        // The read block builds up one ending. Each change after an add carries every earlier
        // field into the next case.
        RunEnd e = ending(Run::Read, End::Done);
        e.summary.read = 17;
        add("read into an untouched profile", e, "已读取 17 项");
        e.summary.profileFilled = true;
        e.summary.pendingFromWindow = 1;
        add("read with the window's write pending", e,
            "已读取 17 项, 已填入配置; 主窗口已写入 1 项, 设备重新上电后生效 (已填入配置)");
        // pendingFromWindow goes back to 0, so only the writes of an unknown unit are reported.
        // unit 16066 and previousUnit 23063 differ, so the line opens with both ids.
        e.summary.pendingFromWindow = 0;
        e.summary.pendingUnknownUnit = 2;
        e.summary.unit = 16066;
        e.summary.previousUnit = 23063;
        add("read of another unit, with writes of an unknown one", e,
            "另一台设备: 硬件ID 16066 (之前 23063); 已读取 17 项, 已填入配置; "
            "主窗口在读取硬件ID之前写入 2 项, 不知是否写入此设备 (未填入配置)");
    }
    {
        RunEnd e = ending(Run::Read, End::Failed);
        e.summary.failure = failed(RtuOutcome::NoAnswer);
        add("read without an answer", e, "读取失败: 设备无应答 (3 次)");
        // The code is printed as two hex digits: 2 gives "02" and 0x0B gives "0B".
        e.summary.failure = failed(RtuOutcome::Exception, 1, 2);
        add("read refused with exception 02", e, "读取失败: 设备应答异常 02");
        // The code in hex, as the window's log and qm571ctl give it.
        e.summary.failure = failed(RtuOutcome::Exception, 1, 0x0B);
        add("read refused with exception 0B", e, "读取失败: 设备应答异常 0B");
    }
    add("read cancelled", ending(Run::Read, End::Cancelled), "已取消");
    {
        RunEnd e = ending(Run::Write, End::LinkUnavailable);
        // For LinkUnavailable, the status is this text as it stands, with nothing added.
        e.linkUnavailable = QStringLiteral("串口未打开: 请先在主窗口中打开串口");
        add("port not there", e, "串口未打开: 请先在主窗口中打开串口");
    }
    add("nothing to write", ending(Run::Write, End::NothingToDo), "配置中没有可写入的项");
    {
        RunEnd e = ending(Run::Write, End::Done);
        e.summary.written = 17;
        add("whole write", e, "已写入 17 项. 新设置在设备重新上电后生效");
    }
    {
        // fates is indexed by WriteFate cast to size_t. One refused write and two not sent give
        // the "2 项" clause, and failedParameter and exception 04 name the refusal.
        RunEnd e = ending(Run::Write, End::Refused);
        e.summary.notWritten = 3;
        e.summary.failedParameter = qm571::params::FindParameter("slave.parity");
        e.summary.failure = failed(RtuOutcome::Exception, 1, 4);
        e.summary.fates[static_cast<std::size_t>(WriteFate::Refused)] = 1;
        e.summary.fates[static_cast<std::size_t>(WriteFate::NotSent)] = 2;
        add("refused at the first write", e,
            "已写入 0 项, 3 项未写入 (从机口 校验: 设备拒绝写入 (异常 04): 设备不在设置模式); 2 "
            "项未发送. 请让设备进入设置模式后继续");
        // The Refused fate stays at 1 from the case before. NotSent is reset to 0, so its clause
        // goes away, and LeftWith::Mixed adds the longer explanation.
        e.summary.written = 2;
        e.summary.notWritten = 1;
        e.summary.fates[static_cast<std::size_t>(WriteFate::NotSent)] = 0;
        e.summary.left = LeftWith::Mixed;
        e.summary.failedParameter = qm571::params::FindParameter("device.mode");
        add("refused after two writes: the unit left settings mode", e,
            "已写入 2 项, 1 项未写入 (模式: 设备拒绝写入 (异常 04): 设备不在设置模式). "
            "设备收下了前面的写入后以异常 04 拒绝: 它中途退出了设置模式 (已重启), "
            "下次上电后将混用新旧设置. 请让设备重新进入设置模式后再次写入.");
    }
    {
        // LeftWith::MaybeMixed gives a different warning from Mixed; the cancelled line lists 15
        // written-not and 15 not-sent.
        RunEnd e = ending(Run::Write, End::Cancelled);
        e.summary.written = 2;
        e.summary.notWritten = 15;
        e.summary.fates[static_cast<std::size_t>(WriteFate::NotSent)] = 15;
        e.summary.left = LeftWith::MaybeMixed;
        add("write cancelled half way", e,
            "已取消: 已写入 2 项, 15 项未写入; 15 项未发送. 并非所有设置都已到达设备: "
            "下次上电后它可能混用新旧设置. 请让设备重新进入设置模式后再次写入.");
    }
    // The 120 in the line comes from restartWait, which ending sets.
    add("restart never seen", ending(Run::Check, End::NotRestarted),
        "120 秒内未见设备重启 (设备仍在设置模式或无应答); 未核对");
    {
        RunEnd e = ending(Run::Check, End::Done);
        e.summary.checked = 17;
        add("check all equal", e, "核对完成: 17 项全部一致");
        // With checked 3 and differences 1, the line changes from the all-equal form to "3 项中 1
        // 项不同".
        e.summary.checked = 3;
        e.summary.differences = 1;
        add("check with a difference", e, "核对完成: 3 项中 1 项不同");
        // Switching end to Failed lets the failure's outcome decide the line: BadAnswer with the
        // default 3 attempts.
        e.end = End::Failed;
        e.summary.failure = failed(RtuOutcome::BadAnswer);
        add("check with bad answers", e, "核对失败: 应答有误 (3 次)");
    }
    {
        // done gives the unit count in the batch line. The Failed case below keeps done 3 and adds
        // the last unit and the port failure.
        RunEnd e = ending(Run::Batch, End::Cancelled);
        e.batch.done = 3;
        add("batch stopped", e, "连续配置已结束: 3 台, 报告 /srv/units.csv");
        e.end = End::Failed;
        e.summary.failure = failed(RtuOutcome::WriteFailed, 1);
        // The last unit, seq 3, had 1 write taken and was then refused with 04. Its explanation
        // sits between the report clause and the port failure, joined by "; ".
        qm571::batch::Unit last;
        last.seq = 3;
        last.write.written = 1;
        last.write.failure = failed(RtuOutcome::Exception, 1, 4);
        e.batch.last = last;
        add("batch lost its port after a refused write", e,
            "连续配置已结束: 3 台, 报告 /srv/units.csv; 第 3 台: 设备收下了前面的写入后以异常 04 "
            "拒绝: 它中途退出了设置模式 (已重启), 下次上电后将混用新旧设置. "
            "请断电后把它当作下一台重新配置.; 串口失败: 无法写入串口");
    }
    {
        // The report clause here is the same text that ReportFailedText builds from the outcome,
        // as the next test shows.
        RunEnd e = ending(Run::Batch, End::ReportFailed);
        e.batch.done = 1;
        qm571::batch::Outcome outcome;
        outcome.end = qm571::batch::End::RecordFailed;
        outcome.unrecorded.seq = 2;
        outcome.recordError = QStringLiteral("/srv/units.csv: 磁盘已满");
        e.batch.outcome = outcome;
        add("batch whose report is full", e,
            "连续配置已结束: 1 台, 报告 /srv/units.csv; 无法写入报告, 第 2 台未记录, "
            "连续配置已停止: /srv/units.csv: 磁盘已满");
    }
    return out;
}

}  // namespace

TEST(SheetStatus, EachEndingGivesItsLine) {
    // The case name is printed with each mismatch, so a failure shows which ending it was.
    for (const Case& c : cases()) EXPECT_EQ(StatusText(c.end), c.status) << c.name;
}

// Only a batch stopped by its report has a message of its own.
TEST(SheetStatus, ReportFailureIsToldOnlyForAFailedReport) {
    // A default BatchStatus has no outcome, and that gives an empty text, as Stopped does.
    UnitSheetEngine::BatchStatus b;
    EXPECT_EQ(qm571::sheet::ReportFailedText(b), QString());
    b.outcome = qm571::batch::Outcome{};
    b.outcome->end = qm571::batch::End::Stopped;
    EXPECT_EQ(qm571::sheet::ReportFailedText(b), QString());
    b.outcome->end = qm571::batch::End::RecordFailed;
    b.outcome->unrecorded.seq = 7;
    b.outcome->recordError = QStringLiteral("no space");
    EXPECT_EQ(qm571::sheet::ReportFailedText(b),
              QString::fromUtf8("无法写入报告, 第 7 台未记录, 连续配置已停止: no space"));
}
