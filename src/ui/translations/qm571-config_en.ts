<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>FileText</name>
    <message>
        <source>%1 字节</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>%1 是公共文件夹中由其他用户建立的符号链接, 不予跟随</source>
        <translation>%1 is a symbolic link another user made in a shared folder; it is not followed</translation>
    </message>
    <message>
        <source>此文件有多个硬链接, 替换它会使其他名称仍指向旧内容, 因此不予替换</source>
        <translation>the file has more than one hard link; it is not replaced, so that its other names do not keep the old content</translation>
    </message>
    <message>
        <source>文件已存在</source>
        <translation>the file exists</translation>
    </message>
    <message>
        <source>不是普通文件 (管道, 设备或文件夹)</source>
        <translation>not a regular file (a pipe, a device or a folder)</translation>
    </message>
    <message>
        <source>文件大于 %1</source>
        <translation>the file is larger than %1</translation>
    </message>
    <message>
        <source>磁盘空间不足</source>
        <translation>no space left on the device</translation>
    </message>
    <message>
        <source>超出磁盘配额</source>
        <translation>disk quota exceeded</translation>
    </message>
    <message>
        <source>没有权限</source>
        <translation>permission denied</translation>
    </message>
    <message>
        <source>文件系统是只读的</source>
        <translation>the file system is read-only</translation>
    </message>
    <message>
        <source>文件或文件夹不存在</source>
        <translation>no such file or folder</translation>
    </message>
    <message>
        <source>路径中有一项不是文件夹</source>
        <translation>a part of the path is not a folder</translation>
    </message>
    <message>
        <source>这是一个文件夹</source>
        <translation>it is a folder</translation>
    </message>
    <message>
        <source>符号链接层数过多</source>
        <translation>too many levels of symbolic links</translation>
    </message>
    <message>
        <source>文件名过长</source>
        <translation>the file name is too long</translation>
    </message>
    <message>
        <source>输入/输出错误</source>
        <translation>input/output error</translation>
    </message>
    <message>
        <source>没有程序在读取此管道或设备</source>
        <translation>no program is reading this pipe or device</translation>
    </message>
    <message>
        <source>设备或管道暂时不能写入</source>
        <translation>the device or pipe cannot take data now</translation>
    </message>
    <message>
        <source>系统错误 %1: %2</source>
        <translation>system error %1: %2</translation>
    </message>
</context>
<context>
    <name>MsgBox</name>
    <message>
        <source>温度测试仪数据读</source>
        <translation>Temperature Tester Data Reader</translation>
    </message>
</context>
<context>
    <name>UnitSheet</name>
    <message>
        <source>串口未打开: 请先在主窗口中打开串口</source>
        <translation>Port not open: open the port in the main window first</translation>
    </message>
    <message>
        <source>主窗口正在等待上电后进入设置</source>
        <translation>The main window is waiting for power-up to enter settings</translation>
    </message>
    <message>
        <source>整机</source>
        <translation>Unit</translation>
    </message>
    <message>
        <source>位置 %1</source>
        <translation>position %1</translation>
    </message>
    <message>
        <source>窗口从不发送 57600 (选择 57600 时发送的是 38400)</source>
        <translation>The window never sends 57600 (choosing 57600 sends 38400)</translation>
    </message>
    <message>
        <source>%1 bit/s 不在窗口的波特率列表中</source>
        <translation>%1 bit/s is not in the window&apos;s baud list</translation>
    </message>
    <message>
        <source>列表中没有位置 %1</source>
        <translation>The list has no position %1</translation>
    </message>
    <message>
        <source>设备拒绝写入 (异常 04): 设备不在设置模式</source>
        <translation>refused by the device (exception 04): not in settings mode</translation>
    </message>
    <message>
        <source>设备应答异常 %1</source>
        <translation>the device answered exception %1</translation>
    </message>
    <message>
        <source>设备无应答 (%1 次)</source>
        <translation>no answer (%1 attempts)</translation>
    </message>
    <message>
        <source>应答有误 (%1 次)</source>
        <translation>bad answer (%1 attempts)</translation>
    </message>
    <message>
        <source>无法写入串口</source>
        <translation>cannot write to the port</translation>
    </message>
    <message>
        <source>整机参数</source>
        <translation>Unit settings</translation>
    </message>
    <message>
        <source>配置文件 (*.profile);;所有文件 (*)</source>
        <translation>Profiles (*.profile);;All files (*)</translation>
    </message>
    <message>
        <source>保存配置</source>
        <translation>Save profile</translation>
    </message>
    <message>
        <source>打开配置</source>
        <translation>Open profile</translation>
    </message>
    <message>
        <source>参数</source>
        <translation>Parameter</translation>
    </message>
    <message>
        <source>设备</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>配置</source>
        <translation>Profile</translation>
    </message>
    <message>
        <source>说明</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>读取全部(&amp;R)</source>
        <translation>&amp;Read all</translation>
    </message>
    <message>
        <source>设备→配置(&amp;C)</source>
        <translation>Device → profile (&amp;C)</translation>
    </message>
    <message>
        <source>打开配置(&amp;O)…</source>
        <translation>&amp;Open…</translation>
    </message>
    <message>
        <source>保存配置(&amp;S)…</source>
        <translation>&amp;Save…</translation>
    </message>
    <message>
        <source>写入设备(&amp;W)</source>
        <translation>&amp;Write</translation>
    </message>
    <message>
        <source>核对(&amp;V)</source>
        <translation>&amp;Verify</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>在主窗口中每 0.5 秒发送“进入设置”; 设备应答后继续写入未写入的项</source>
        <translation>The main window sends &quot;Enter settings&quot; every 0.5 s; once the device answers, the rows not yet written are written</translation>
    </message>
    <message>
        <source>不可写入</source>
        <translation>cannot be written</translation>
    </message>
    <message>
        <source>已写入, 上电后生效</source>
        <translation>written, takes effect at power-up</translation>
    </message>
    <message>
        <source>设备重启前读到的仍是原来的值; 重启后点“核对”读回</source>
        <translation>Until the device restarts it answers with the old value; after the restart click &quot;Verify&quot; to read it back</translation>
    </message>
    <message>
        <source>不同</source>
        <translation>differs</translation>
    </message>
    <message>
        <source>已核对</source>
        <translation>verified</translation>
    </message>
    <message>
        <source>正在读取…</source>
        <translation>Reading…</translation>
    </message>
    <message>
        <source>正在写入…</source>
        <translation>Writing…</translation>
    </message>
    <message>
        <source>正在核对…</source>
        <translation>Verifying…</translation>
    </message>
    <message>
        <source>请将设备断电后再上电: 等待设备重启, 还剩 %1 秒</source>
        <translation>Switch the device off and on: waiting for its restart, %1 s left</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>配置中没有可写入的项</source>
        <translation>The profile holds nothing to write</translation>
    </message>
    <message>
        <source>%1 秒内未见设备重启 (设备仍在设置模式或无应答); 未核对</source>
        <translation>No restart seen within %1 s (the device is still in settings mode or does not answer); nothing verified</translation>
    </message>
    <message>
        <source>读取失败: %1</source>
        <translation>Reading failed: %1</translation>
    </message>
    <message>
        <source>, 已填入配置</source>
        <translation>, copied into the profile</translation>
    </message>
    <message>
        <source>. 请让设备进入设置模式后继续</source>
        <translation>. Put the device into settings mode to go on</translation>
    </message>
    <message>
        <source>. 新设置在设备重新上电后生效</source>
        <translation>. New settings take effect when the device is powered up again</translation>
    </message>
    <message>
        <source>核对失败: %1</source>
        <translation>Verify failed: %1</translation>
    </message>
    <message>
        <source>用设备的值覆盖配置中不同的项?</source>
        <translation>Overwrite the differing profile values with the device&apos;s?</translation>
    </message>
    <message>
        <source>已将设备的值复制到配置</source>
        <translation>Copied the device&apos;s values into the profile</translation>
    </message>
    <message>
        <source>无法读取 %1: %2</source>
        <translation>Cannot read %1: %2</translation>
    </message>
    <message>
        <source>配置文件有误, 未打开:</source>
        <translation>Bad profile, not opened:</translation>
    </message>
    <message>
        <source>已打开 %1: %2 项</source>
        <translation>Opened %1: %2 parameters</translation>
    </message>
    <message>
        <source>无法保存 %1: %2</source>
        <translation>Cannot save %1: %2</translation>
    </message>
    <message>
        <source>已保存 %1: %2 项</source>
        <translation>Saved %1: %2 parameters</translation>
    </message>
    <message>
        <source>主窗口正在等待上电: 请将设备断电后再上电</source>
        <translation>The main window is waiting for power-up: switch the device off and on</translation>
    </message>
    <message>
        <source>等待已结束, 设备未进入设置; %1 项未写入</source>
        <translation>The wait ended without the device entering settings; %1 not written</translation>
    </message>
    <message>
        <source>合格</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>重启后读回的值不同</source>
        <translation>differs after its restart</translation>
    </message>
    <message>
        <source>设备拒绝写入</source>
        <translation>write refused</translation>
    </message>
    <message>
        <source>设备中途无应答</source>
        <translation>stopped answering</translation>
    </message>
    <message>
        <source>已中断</source>
        <translation>interrupted</translation>
    </message>
    <message>
        <source>连续配置: 选择报告文件</source>
        <translation>Batch: choose the report file</translation>
    </message>
    <message>
        <source>CSV 报告 (*.csv);;所有文件 (*)</source>
        <translation>CSV reports (*.csv);;All files (*)</translation>
    </message>
    <message>
        <source>连续配置(&amp;B)…</source>
        <translation>&amp;Batch…</translation>
    </message>
    <message>
        <source>一台接一台: 等待设备上电, 写入配置, 断电再上电后读回核对, 每台记入报告</source>
        <translation>Unit after unit: wait for a unit to be switched on, write the profile, read it back after a power cycle, record each unit in a report</translation>
    </message>
    <message>
        <source>停止(&amp;T)</source>
        <translation>S&amp;top</translation>
    </message>
    <message>
        <source>连续配置: 报告 %1</source>
        <translation>Batch: report %1</translation>
    </message>
    <message>
        <source>; 串口失败: %1</source>
        <translation>; port failure: %1</translation>
    </message>
    <message>
        <source>无法写入报告, 第 %1 台未记录, 连续配置已停止: %2</source>
        <translation>Cannot write the report; unit %1 is not recorded, the batch has stopped: %2</translation>
    </message>
    <message>
        <source>不能使用此报告文件: %1</source>
        <translation>Cannot use this report file: %1</translation>
    </message>
    <message>
        <source>第 %1 台: %2</source>
        <translation>Unit %1: %2</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>FAILED</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>等待设备</source>
        <translation>Waiting for a unit</translation>
    </message>
    <message>
        <source>请接上第 %1 台设备并上电</source>
        <translation>Connect unit %1 and switch it on</translation>
    </message>
    <message>
        <source>上一台: </source>
        <translation>Last unit: </translation>
    </message>
    <message>
        <source>请断电后再上电</source>
        <translation>Switch the unit off and on</translation>
    </message>
    <message>
        <source>%1 已记录, 其后未断电再上电: 不再写入</source>
        <translation>%1 is recorded and was not switched off and on since: it is not written again</translation>
    </message>
    <message>
        <source>设备上电已超过 2 秒, 不能进入设置</source>
        <translation>The unit was switched on more than 2 seconds ago and cannot enter settings mode</translation>
    </message>
    <message>
        <source>第 %1 台已写入: 断电再上电后读回核对</source>
        <translation>Unit %1 written: switch it off and on to check it</translation>
    </message>
    <message>
        <source>正在写入</source>
        <translation>Writing</translation>
    </message>
    <message>
        <source>第 %1 台</source>
        <translation>Unit %1</translation>
    </message>
    <message>
        <source>正在核对</source>
        <translation>Checking</translation>
    </message>
    <message>
        <source>请断电并接上下一台</source>
        <translation>Switch it off and connect the next unit</translation>
    </message>
    <message>
        <source>串口 %1 已断开: 请在主窗口中关闭后重新打开</source>
        <translation>Port %1 is gone: close it in the main window and open it again</translation>
    </message>
    <message>
        <source>设备收下了前面的写入后以异常 04 拒绝: 它中途退出了设置模式 (已重启), 下次上电后将混用新旧设置.</source>
        <translation>The device took the first writes and then refused one with exception 04: it left settings mode part way (it restarted), and after its next power-up it runs a mix of old and new settings.</translation>
    </message>
    <message>
        <source>并非所有设置都已到达设备: 下次上电后它可能混用新旧设置.</source>
        <translation>Not every setting reached the device: after its next power-up it may run a mix of old and new settings.</translation>
    </message>
    <message>
        <source>请断电后把它当作下一台重新配置.</source>
        <translation>Switch it off and configure it again as the next unit.</translation>
    </message>
    <message>
        <source>请让设备重新进入设置模式后再次写入.</source>
        <translation>Put the device into settings mode again and write again.</translation>
    </message>
    <message>
        <source>硬件ID %1</source>
        <translation>hardware ID %1</translation>
    </message>
    <message>
        <source>未命名</source>
        <translation>untitled</translation>
    </message>
    <message>
        <source>已发送, 无应答</source>
        <translation>sent, no answer</translation>
    </message>
    <message>
        <source>写入已发出但设备没有应答: 设备可能已收下, 也可能没有</source>
        <translation>The write was sent but the device did not answer: it may or may not have taken it</translation>
    </message>
    <message>
        <source>未发送</source>
        <translation>not sent</translation>
    </message>
    <message>
        <source>写入在此项之前中断: 设备仍保持原来的值</source>
        <translation>The write stopped before this one: the device keeps its old value</translation>
    </message>
    <message numerus="yes">
        <source>已读取 %n 项</source>
        <translation>
            <numerusform>Read %n parameter</numerusform>
            <numerusform>Read %n parameters</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>; 主窗口已写入 %n 项, 设备重新上电后生效 (已填入配置)</source>
        <translation>
            <numerusform>; the main window wrote %n parameter, in force once the device is powered up again (copied into the profile)</numerusform>
            <numerusform>; the main window wrote %n parameters, in force once the device is powered up again (copied into the profile)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>已写入 %n 项</source>
        <translation>
            <numerusform>Wrote %n parameter</numerusform>
            <numerusform>Wrote %n parameters</numerusform>
        </translation>
    </message>
    <message>
        <source>已取消: </source>
        <translation>Cancelled: </translation>
    </message>
    <message numerus="yes">
        <source>, %n 项未写入</source>
        <translation>
            <numerusform>, %n not written</numerusform>
            <numerusform>, %n not written</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>; %n 项已发送, 无应答</source>
        <translation>
            <numerusform>; %n sent without an answer</numerusform>
            <numerusform>; %n sent without an answer</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>; %n 项未发送</source>
        <translation>
            <numerusform>; %n not sent</numerusform>
            <numerusform>; %n not sent</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>核对完成: %n 项全部一致</source>
        <translation>
            <numerusform>Verified: the parameter matches</numerusform>
            <numerusform>Verified: all %n parameters match</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>核对完成: %n 项中 %1 项不同</source>
        <translation>
            <numerusform>Verified: %1 of %n parameter differs</numerusform>
            <numerusform>Verified: %1 of %n parameters differ</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>连续配置已结束: %n 台, 报告 %1</source>
        <translation>
            <numerusform>Batch ended: %n unit, report %1</numerusform>
            <numerusform>Batch ended: %n units, report %1</numerusform>
        </translation>
    </message>
    <message>
        <source>; 第 %1 台: </source>
        <translation>; unit %1: </translation>
    </message>
    <message>
        <source>第 %1 台, 硬件ID %2</source>
        <translation>Unit %1, hardware ID %2</translation>
    </message>
    <message numerus="yes">
        <source>已配置 %n 台</source>
        <translation>
            <numerusform>%n unit configured</numerusform>
            <numerusform>%n units configured</numerusform>
        </translation>
    </message>
    <message>
        <source>: %1 台合格, %2 台失败</source>
        <translation>: %1 OK, %2 failed</translation>
    </message>
    <message>
        <source>第 %1 台: </source>
        <translation>Unit %1: </translation>
    </message>
    <message>
        <source>连续配置正在进行. 停止并关闭? 手中的第 %1 台 (如有) 记为 interrupted.</source>
        <translation>A batch is running. Stop it and close? The unit in hand (number %1, if any) is recorded as interrupted.</translation>
    </message>
    <message>
        <source>%1 有未保存的修改. 关闭前保存吗?</source>
        <translation>%1 has unsaved changes. Save them before closing?</translation>
    </message>
    <message>
        <source>无法保存 %1: %2; 原文件未改动</source>
        <translation>Cannot save %1: %2; the old file is left as it was</translation>
    </message>
    <message>
        <source>报告 %1 的最后一行没有完整写入, 已删除: %2</source>
        <translation>The last row of the report %1 was never written whole and is removed: %2</translation>
    </message>
    <message>
        <source>等待上电后进入设置</source>
        <translation>Enter settings at power-up</translation>
    </message>
    <message>
        <source>从机口</source>
        <translation>Slave port</translation>
    </message>
    <message>
        <source>主口1</source>
        <translation>Master 1</translation>
    </message>
    <message>
        <source>主口2</source>
        <translation>Master 2</translation>
    </message>
    <message>
        <source>边收边发</source>
        <translation>Stream</translation>
    </message>
    <message>
        <source>收完再发</source>
        <translation>Buffer</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>字节长度</source>
        <translation>Byte length</translation>
    </message>
    <message>
        <source>有数据溢出时间</source>
        <translation>Gap (byte times)</translation>
    </message>
    <message>
        <source>模式</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>从机无数据溢出时间（10MS）</source>
        <translation>Slave idle timeout (10 ms)</translation>
    </message>
    <message>
        <source>%1 有未保存的修改. 打开其他配置前保存吗?</source>
        <translation>%1 has unsaved changes. Save them before opening another profile?</translation>
    </message>
    <message numerus="yes">
        <source>; 主窗口在读取硬件ID之前写入 %n 项, 不知是否写入此设备 (未填入配置)</source>
        <translation>
            <numerusform>; the main window wrote %n parameter before a hardware ID was read, perhaps to another unit (not copied into the profile)</numerusform>
            <numerusform>; the main window wrote %n parameters before a hardware ID was read, perhaps to another unit (not copied into the profile)</numerusform>
        </translation>
    </message>
    <message>
        <source>另一台设备: 硬件ID %1 (之前 %2)</source>
        <translation>Another unit: hardware ID %1 (previously %2)</translation>
    </message>
    <message>
        <source>主窗口已写入, 设备不明</source>
        <translation>written in the main window, unit unknown</translation>
    </message>
    <message>
        <source>主窗口写入了 %1, 当时尚未读取硬件ID: 不知写入的是否为此设备, 未填入配置</source>
        <translation>The main window wrote %1 before any hardware ID was read: perhaps to another unit, so it is not copied into the profile</translation>
    </message>
    <message>
        <source>配置文件有误, 未打开: %1: %2</source>
        <translation>Bad profile, not opened: %1: %2</translation>
    </message>
    <message>
        <source>保存的配置文件中此项写为注释,
应用该文件时设备的值不变</source>
        <translation>A saved profile holds it as a comment;
applying that file leaves the device&apos;s value as it is</translation>
    </message>
    <message>
        <source>%1 到 %2 之间的整数</source>
        <translation>a whole number from %1 to %2</translation>
    </message>
    <message>
        <source>字节时间</source>
        <translation>byte times</translation>
    </message>
    <message>
        <source>10 毫秒</source>
        <translation>10 ms</translation>
    </message>
    <message>
        <source>不是文本文件</source>
        <translation>not a text file</translation>
    </message>
    <message>
        <source>不是 UTF-8 文本</source>
        <translation>not UTF-8</translation>
    </message>
    <message>
        <source>无法识别的行 %1; 应为 [段], 键 = 值 或 # 注释</source>
        <translation>malformed line %1; expected [section], key = value or a # comment</translation>
    </message>
    <message>
        <source>键 %1 出现在任何段之前; 请先写一个段: %2</source>
        <translation>key %1 comes before any section; start with one of %2</translation>
    </message>
    <message>
        <source>段的写法有误: %1; 应为 %2</source>
        <translation>malformed section line %1; expected one of %2</translation>
    </message>
    <message>
        <source>未知的段 %1; 可用的段: %2</source>
        <translation>unknown section %1; sections: %2</translation>
    </message>
    <message>
        <source>[%1] 中没有键 %2; 可用的键: %3</source>
        <translation>no key %2 in [%1]; keys: %3</translation>
    </message>
    <message>
        <source>%1 是只读的, 请删除此行</source>
        <translation>%1 is read-only; remove the line</translation>
    </message>
    <message>
        <source>%1 设置了两次 (第一次在第 %2 行)</source>
        <translation>%1 is set twice (first on line %2)</translation>
    </message>
    <message>
        <source>%1: 没有给出数值; 可选: %2</source>
        <translation>%1: no value given; accepted: %2</translation>
    </message>
    <message>
        <source>%1: 不能设置 57600 (窗口从不发送 57600, 设备可能不支持); 可选: %2</source>
        <translation>%1: 57600 cannot be set (the window never sends it, so the device may not take it); accepted: %2</translation>
    </message>
    <message>
        <source>%1: 不接受 %2; 可选: %3</source>
        <translation>%1: %2 is not accepted; accepted: %3</translation>
    </message>
    <message>
        <source>第 %1 行: %2</source>
        <translation>line %1: %2</translation>
    </message>
    <message>
        <source> (错误过多, 在此停止读取)</source>
        <translation> (too many errors, reading stopped here)</translation>
    </message>
    <message>
        <source>已写入</source>
        <translation>Written</translation>
    </message>
    <message>
        <source>被拒绝</source>
        <translation>Refused</translation>
    </message>
    <message>
        <source>核对一致</source>
        <translation>Verified</translation>
    </message>
    <message>
        <source>核对不一致</source>
        <translation>Differs</translation>
    </message>
    <message>
        <source>主窗口</source>
        <translation>Main window</translation>
    </message>
    <message>
        <source>连续配置</source>
        <translation>Batch</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>用户</source>
        <translation>User</translation>
    </message>
    <message>
        <source>来源</source>
        <translation>From</translation>
    </message>
    <message>
        <source>原值</source>
        <translation>Before</translation>
    </message>
    <message>
        <source>新值</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>变更记录</source>
        <translation>Change history</translation>
    </message>
    <message>
        <source>进入设置</source>
        <translation>Enter settings</translation>
    </message>
    <message>
        <source>没有变更记录文件</source>
        <translation>No change journal</translation>
    </message>
    <message>
        <source>设备的硬件编号尚未读取: 请先读取全部</source>
        <translation>The unit&apos;s hardware id has not been read: read all first</translation>
    </message>
    <message>
        <source>硬件编号 %1 的变更, 最新的在前 (%2 条)</source>
        <translation>Changes of hardware id %1, newest first (%2)</translation>
    </message>
    <message>
        <source>变更记录无法写入 (%1): 写入照常进行, 但不被记录</source>
        <translation>The change journal cannot be written (%1): writes go on, unrecorded</translation>
    </message>
    <message>
        <source>变更记录(&amp;H)…</source>
        <translation>&amp;History…</translation>
    </message>
    <message>
        <source>这台设备 (按硬件编号) 被写入和核对的记录, 最新的在前</source>
        <translation>What was written to and checked on this unit (by its hardware id), newest first</translation>
    </message>
</context>
<context>
    <name>qm571</name>
    <message>
        <source>请先选择通道</source>
        <translation>Select a channel first</translation>
    </message>
    <message>
        <source>请先选择参数</source>
        <translation>Select a value first</translation>
    </message>
    <message>
        <source>请先选择</source>
        <translation>Make a selection first</translation>
    </message>
    <message>
        <source>请先输入参数</source>
        <translation>Enter a value first</translation>
    </message>
    <message>
        <source>请先输入</source>
        <translation>Enter a value first</translation>
    </message>
    <message>
        <source>有数据溢出时间必须是 0 到 65535 之间的整数</source>
        <translation>The gap time must be a whole number from 0 to 65535</translation>
    </message>
    <message>
        <source>从机无数据溢出时间必须是 -32768 到 32767 之间的整数</source>
        <translation>The slave idle timeout must be a whole number from -32768 to 32767</translation>
    </message>
    <message>
        <source>自动发送时间间隔必须是 0 到 65535 之间的整数</source>
        <translation>The auto-send interval must be a whole number from 0 to 65535</translation>
    </message>
    <message>
        <source>波特率必须是 0 到 4294967295 之间的整数</source>
        <translation>The baud rate must be a whole number from 0 to 4294967295</translation>
    </message>
    <message>
        <source>从机口</source>
        <translation>Slave port</translation>
    </message>
    <message>
        <source>主口1</source>
        <translation>Master 1</translation>
    </message>
    <message>
        <source>主口2</source>
        <translation>Master 2</translation>
    </message>
    <message>
        <source>边收边发</source>
        <translation>Stream</translation>
    </message>
    <message>
        <source>收完再发</source>
        <translation>Buffer</translation>
    </message>
    <message>
        <source>协议1</source>
        <translation>Proto 1</translation>
    </message>
    <message>
        <source>协议2</source>
        <translation>Proto 2</translation>
    </message>
    <message>
        <source>本软件不能写入波特率 57600, 请选择其他波特率</source>
        <translation>This tool cannot write a baud rate of 57600: choose another rate</translation>
    </message>
</context>
<context>
    <name>qm571::frmMain</name>
    <message>
        <source>变更记录无法写入 (%1): 写入照常进行, 但不被记录</source>
        <translation>The change journal cannot be written (%1): writes go on, unrecorded</translation>
    </message>
    <message>
        <source>未发现串口!</source>
        <translation>No serial port found!</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>发送: </source>
        <translation>Sent: </translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The serial port is not open!</translation>
    </message>
    <message>
        <source>接收: </source>
        <translation>Received: </translation>
    </message>
    <message>
        <source>选择参数后点击可一次性设置所有口的参数</source>
        <translation>Choose a value, then click to set it on all three ports at once</translation>
    </message>
    <message>
        <source>QM571 调试软件 %1 V1.1</source>
        <translation>QM571 Configuration Tool %1 V1.1</translation>
    </message>
    <message>
        <source>QM571调试软件</source>
        <translation>QM571 Config Tool</translation>
    </message>
    <message>
        <source>通迅口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>Close the serial port first</translation>
    </message>
    <message>
        <source>选择通道后再进行操作</source>
        <translation>Pick channel</translation>
    </message>
    <message>
        <source>进入设置</source>
        <translation>Enter settings</translation>
    </message>
    <message>
        <source>设备上电2秒内发送可进入设置模式，设置完成后重启模块即可正常工作</source>
        <translation>Click within 2 seconds of powering the device up to enter settings mode; restart the module when done and it works normally</translation>
    </message>
    <message>
        <source>字节长度</source>
        <translation>Byte length</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>可选8位或9位,如果使能校验就需要设置成9位模式</source>
        <translation>8 or 9 bits; with parity on, choose 9-bit mode</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>USB转换器最高可到2M</source>
        <translation>USB adapters go up to 2M</translation>
    </message>
    <message>
        <source>有数据溢出时间</source>
        <translation>Gap (byte times)</translation>
    </message>
    <message>
        <source>接收有数据溢出时间(字节长度) MODBUS协议一般设置3或4</source>
        <translation>Gap time that ends a received frame (in byte times); usually 3 or 4 for MODBUS</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>PC端不支持1.5，可使用2.0停止位测试</source>
        <translation>The PC cannot do 1.5; test with 2.0 stop bits</translation>
    </message>
    <message>
        <source>从机无数据溢出时间（10MS）</source>
        <translation>Slave idle timeout (10 ms)</translation>
    </message>
    <message>
        <source>从机返回数据需要的时间的最大值，一个值为10MS</source>
        <translation>Longest time the slave takes to answer, in units of 10 ms</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>可选三种</source>
        <translation>Three choices</translation>
    </message>
    <message>
        <source>模式</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>可选三种</source>
        <comment>tooltip of the work mode list</comment>
        <translation>Stream: send while receiving; Buffer: receive the whole frame, then send</translation>
    </message>
    <message>
        <source>设置使用方法：
先选择串口号，打开串口
在设备上电两秒内点“进入设置”
在收到返回数据后，POWER灯会快闪
然后就可以进行参数设置了
</source>
        <translation>How to use:
Choose the serial port and open it
Click &quot;Enter settings&quot; within two seconds of powering the device up
When the reply arrives, the POWER lamp flashes fast
Then the parameters can be set
</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>需要配置的设备的站地址,0为广播地址</source>
        <translation>Station address of the device to configure; 0 is the broadcast address</translation>
    </message>
    <message>
        <source>实时温度</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>自动发送功能</source>
        <translation>Auto send</translation>
    </message>
    <message>
        <source>打开</source>
        <comment>switches auto-send on</comment>
        <translation>On</translation>
    </message>
    <message>
        <source>关闭</source>
        <comment>switches auto-send off</comment>
        <translation>Off</translation>
    </message>
    <message>
        <source>自动发送时间间隔（0.1S）</source>
        <translation>Auto-send interval (0.1 s)</translation>
    </message>
    <message>
        <source>自动发送协议</source>
        <translation>Auto-send protocol</translation>
    </message>
    <message>
        <source>请选择</source>
        <translation>Select</translation>
    </message>
    <message>
        <source>不支持43000</source>
        <translation>43000 is not supported</translation>
    </message>
    <message>
        <source>硬件随机编号</source>
        <translation>Hardware random ID</translation>
    </message>
    <message>
        <source>模块温度</source>
        <translation>Module temperature</translation>
    </message>
    <message>
        <source>开始检测: COM-%1, 波特率 = %2</source>
        <translation>Checking: COM-%1, baud rate = %2</translation>
    </message>
    <message>
        <source>完成检测: COM-%1, 波特率 = %2, %3</source>
        <translation>Checked: COM-%1, baud rate = %2, %3</translation>
    </message>
    <message>
        <source>通讯正常</source>
        <translation>communication OK</translation>
    </message>
    <message>
        <source>通讯超时</source>
        <translation>timed out</translation>
    </message>
    <message>
        <source>检测完成!</source>
        <translation>Search finished!</translation>
    </message>
    <message>
        <source>等待上电后进入设置</source>
        <translation>Enter settings at power-up</translation>
    </message>
    <message>
        <source>开始等待上电: 每%1秒发送一次“进入设置”, 最长%2分钟</source>
        <translation>Waiting for power-up: sending &quot;Enter settings&quot; every %1 s, for at most %2 min</translation>
    </message>
    <message>
        <source>等待结束: 设备已应答, 已进入设置</source>
        <translation>Wait over: the device answered, settings mode entered</translation>
    </message>
    <message>
        <source>等待结束: 已取消</source>
        <translation>Wait over: cancelled</translation>
    </message>
    <message>
        <source>等待结束: 串口已关闭</source>
        <translation>Wait over: port closed</translation>
    </message>
    <message>
        <source>等待结束: %1分钟内设备未应答</source>
        <translation>Wait over: no answer from the device within %1 min</translation>
    </message>
    <message>
        <source>整机参数…</source>
        <translation>Unit settings…</translation>
    </message>
    <message>
        <source>串口打开失败: %1: %2</source>
        <translation>Could not open the serial port: %1: %2</translation>
    </message>
    <message>
        <source>串口已断开: %1: %2</source>
        <translation>Serial port disconnected: %1: %2</translation>
    </message>
    <message>
        <source>原因不明</source>
        <translation>cause unknown</translation>
    </message>
    <message>
        <source>无法读取设置文件 %1</source>
        <translation>Cannot read the settings file %1</translation>
    </message>
    <message>
        <source>设置文件 %1 格式有误, 未能读取</source>
        <translation>The settings file %1 is malformed and was not read</translation>
    </message>
    <message>
        <source>设置文件 %1 中 [Ports] 的 COM%2=%3 不是有效的地址 (主机:端口, 端口 1 到 65535), 此串口无法打开</source>
        <translation>In the settings file %1, [Ports] COM%2=%3 is not a valid address (host:port, port 1 to 65535); this port cannot open</translation>
    </message>
    <message>
        <source>设备拒绝: 不支持此功能 (异常 %1)</source>
        <translation>refused: function not supported (exception %1)</translation>
    </message>
    <message>
        <source>设备拒绝: 没有此寄存器 (异常 %1)</source>
        <translation>refused: no such register (exception %1)</translation>
    </message>
    <message>
        <source>设备拒绝: 不接受此数值 (异常 %1)</source>
        <translation>refused: value not accepted (exception %1)</translation>
    </message>
    <message>
        <source>设备拒绝: 不在设置模式 (异常 %1)</source>
        <translation>refused: not in settings mode (exception %1)</translation>
    </message>
    <message>
        <source>设备拒绝 (异常 %1)</source>
        <translation>refused (exception %1)</translation>
    </message>
    <message>
        <source>串口警告: %1: %2</source>
        <translation>Serial port warning: %1: %2</translation>
    </message>
    <message>
        <source>正在连接 %1 …</source>
        <translation>Connecting to %1 …</translation>
    </message>
    <message>
        <source>%1: 收到的数据多于能处理的, 正在丢弃多余的数据, 直到线路停下</source>
        <translation>%1: input arrives faster than it is taken; dropping bytes until the line stops</translation>
    </message>
    <message>
        <source>%1: 数据泛滥已结束, 共丢弃 %2 字节</source>
        <translation>%1: the flood is over, %2 bytes dropped</translation>
    </message>
    <message>
        <source>应答校验错误, 已丢弃</source>
        <translation>reply dropped: bad CRC</translation>
    </message>
    <message>
        <source>设备无应答 (发送后 %1 秒内)</source>
        <translation>no answer within %1 s of the request</translation>
    </message>
    <message>
        <source>全部通道 %1</source>
        <translation>all channels %1</translation>
    </message>
    <message>
        <source>已写入: %1 = %2, 设备重新上电后生效</source>
        <translation>written: %1 = %2; takes effect at power-up</translation>
    </message>
    <message>
        <source>线路已挂断 (另一端已关闭)</source>
        <translation>the line hung up (its other end is gone)</translation>
    </message>
    <message>
        <source>设备已不在 (已拔出)</source>
        <translation>the device is gone (unplugged)</translation>
    </message>
    <message>
        <source>设备服务器关闭了连接</source>
        <translation>the device server closed the connection</translation>
    </message>
    <message>
        <source>另一个客户端接管了设备服务器的端口</source>
        <translation>another client took over the device server&apos;s port</translation>
    </message>
    <message>
        <source>与设备服务器的连接已断开: %1</source>
        <translation>the connection to the device server ended: %1</translation>
    </message>
    <message>
        <source>%1 的连接已断开, 正在重新连接 (%2)</source>
        <translation>connection to %1 lost, reconnecting (%2)</translation>
    </message>
    <message>
        <source>%1 的连接已恢复</source>
        <translation>connection to %1 is back</translation>
    </message>
</context>
<context>
    <name>qm571::frmSplash</name>
    <message>
        <source>版权信息</source>
        <translation>Copyright</translation>
    </message>
    <message>
        <source>QM571 双主机数据缓存交换器 调试软件 Veltrano</source>
        <translation>QM571 Dual-Host Data Buffer Exchanger Configuration Tool Veltrano</translation>
    </message>
    <message>
        <source>:/qm571/splash.jpg</source>
        <comment>resource path of the splash picture</comment>
        <translation>:/qm571/splash-en.jpg</translation>
    </message>
</context>
</TS>
