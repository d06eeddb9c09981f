/*
 * Turns a failed file operation's result into a translated cause. The writer's refusal is checked
 * first; only when there is none does the system error number pick a text. Any other error number
 * ends in a generic line with the number and the system's own words.
 */
#include "ui/file_text.h"

#include <QCoreApplication>
#include <cerrno>

#include "files/files.h"

namespace qm571 {

namespace {

// The texts' translation context.
class FileText {
    Q_DECLARE_TR_FUNCTIONS(FileText)
};

QString Size(long long bytes) {
    // A limit that is a whole number of mebibytes shows in MiB: 3145728 bytes is 3 × 1048576, so
    // "3 MiB". Anything else, including zero or negative, shows in bytes: 1000 gives "1000 字节".
    if (bytes > 0 && bytes % (1024 * 1024) == 0) return QStringLiteral("%1 MiB").arg(bytes >> 20);
    return FileText::tr("%1 字节").arg(bytes);
}

}  // namespace

QString FileCauseText(const files::Result& r) {
    switch (r.refusal) {
        case files::Refusal::UnsafeLink:
            return FileText::tr("%1 是公共文件夹中由其他用户建立的符号链接, 不予跟随").arg(r.link);
        case files::Refusal::HardLinks:
            return FileText::tr("此文件有多个硬链接, 替换它会使其他名称仍指向旧内容, 因此不予替换");
        case files::Refusal::Exists:
            return FileText::tr("文件已存在");
        case files::Refusal::NotRegular:
            return FileText::tr("不是普通文件 (管道, 设备或文件夹)");
        case files::Refusal::TooLarge:
            return FileText::tr("文件大于 %1").arg(Size(r.limit));
        // No refusal: the error number below decides the text.
        case files::Refusal::None:
            break;
    }
    switch (r.error) {
        case ENOSPC:
            return FileText::tr("磁盘空间不足");
        case EDQUOT:
            return FileText::tr("超出磁盘配额");
        case EACCES:
        case EPERM:
            return FileText::tr("没有权限");
        case EROFS:
            return FileText::tr("文件系统是只读的");
        case ENOENT:
            return FileText::tr("文件或文件夹不存在");
        case ENOTDIR:
            return FileText::tr("路径中有一项不是文件夹");
        case EISDIR:
            return FileText::tr("这是一个文件夹");
        case ELOOP:
            return FileText::tr("符号链接层数过多");
        case ENAMETOOLONG:
            return FileText::tr("文件名过长");
        case EIO:
            return FileText::tr("输入/输出错误");
        case ENXIO:
            return FileText::tr("没有程序在读取此管道或设备");
        case EAGAIN:
            return FileText::tr("设备或管道暂时不能写入");
        default:
            break;
    }
    // Reached for every error number not listed above.
    return FileText::tr("系统错误 %1: %2").arg(r.error).arg(files::SystemText(r.error));
}

}  // namespace qm571
