#pragma once

#include <QLoggingCategory>

namespace qm571 {

// qm571.ui: the window's requests, replies and message boxes.
Q_DECLARE_LOGGING_CATEGORY(lcUi)

}  // namespace qm571
