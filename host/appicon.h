#pragma once

#include <QIcon>

namespace nookling::host {

// The program icon: a small pixel-art cat head, drawn at several sizes.
QIcon appIcon();

} // namespace nookling::host
