/*
 * Hands out the shared library's "idle" sheet, or a null image without that strip.
 */
#include "ui/panels/characterpanel.h"

#include "ui/sprites/spritelibrary.h"

namespace nookling::ui::panels {

QImage idlePreviewSheet() {
    const SpriteStrip *strip = SpriteLibrary::shared().strip(QStringLiteral("idle"));
    return strip ? strip->sheet : QImage();
}

} // namespace nookling::ui::panels
