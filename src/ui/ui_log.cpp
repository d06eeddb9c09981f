#include "ui/ui_log.h"

namespace qm571 {

Q_LOGGING_CATEGORY(lcUi, "qm571.ui")

}  // namespace qm571
