#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace nookling::ui {

// One sheet's frame table in the Aseprite JSON array layout. Only each
// frame's rectangle and duration are read.
struct FrameTable {
    struct Frame {
        QRect rect;
        int durationMs = 0;
    };
    QList<Frame> frames;
};

// nullopt (with `error` set) when the text is not JSON, has no `frames` array,
// or a frame lacks a positive size or a non-negative duration.
std::optional<FrameTable> parseFrameTable(const QByteArray &json, QString *error = nullptr);

} // namespace nookling::ui
