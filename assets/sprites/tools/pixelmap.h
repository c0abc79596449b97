#pragma once

#include <QImage>
#include <QString>

namespace nookling::sprites {

// Reads a sheet drawn as text: "palette <char> <RRGGBB>" lines, then
// "frame <n>" headers each followed by 32 rows of 32 characters ("." is
// transparent). Lines starting with "#" are comments. The frames are laid
// side by side into one 8-bit RGBA image. On a malformed map the result is a
// null image and `error` says why.
QImage renderPixelMap(const QString &text, QString *error = nullptr);

} // namespace nookling::sprites
