// Why a file could not be written or read, in the window's language.
#pragma once

#include <QString>

namespace qm571 {

namespace files {
struct Result;
}

// The cause of a failed file operation: the system's error (no space left,
// permission denied, ...) or the writer's refusal, translated.
QString FileCauseText(const qm571::files::Result& result);

}  // namespace qm571
