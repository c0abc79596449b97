#pragma once

#include <QWidget>

namespace nookling::host {

// The one application window, labelled "overlay": borderless, transparent,
// always on top, kept out of the taskbar, as large as the monitor once the
// host has applied its geometry. A close request hides it; it is never
// destroyed while the program runs.
class OverlayWindow : public QWidget {
    Q_OBJECT
public:
    // Logical geometry at creation, before the host sizes it to the monitor.
    static constexpr QRect kConfiguredGeometry{-5, 0, 1930, 1080};

    explicit OverlayWindow(QWidget *parent = nullptr);

    QString label() const { return QStringLiteral("overlay"); }

protected:
    void closeEvent(QCloseEvent *event) override;
};

} // namespace nookling::host
