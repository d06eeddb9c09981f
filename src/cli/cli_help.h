// Pieces of qm571ctl's help texts.
#pragma once

#include <QString>
#include <utility>
#include <vector>

namespace qm571 {

// `text` wrapped at 79 columns, every line indented by `indent` spaces and
// ended by a newline.
QString Wrap(const QString& text, int indent);
// Two columns: the left one, then the right one wrapped beside it.
QString HelpRows(const std::vector<std::pair<QString, QString>>& rows);

QString ParametersHelp();
QString ProfileHelp();
QString ExitStatusHelp();
QString FilesHelp();

}  // namespace qm571
