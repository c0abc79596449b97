#pragma once

#include <QWidget>

namespace nookling::ui {

// The page: one transparent widget filling the overlay window. It paints no
// background of its own; every layer is a child of it.
class OverlayRoot : public QWidget {
    Q_OBJECT
public:
    explicit OverlayRoot(QWidget *parent = nullptr);
};

} // namespace nookling::ui
