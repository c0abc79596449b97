/*
 * Draws the program icon from a 16 × 16 character grid, painting each cell as one solid square at
 * every size.
 */
#include "host/appicon.h"

#include <QPainter>
#include <QPixmap>

namespace nookling::host {

namespace {

// 16 × 16 cat head: '#' outline, 'g' fur, 's' stripe, 'p' cheek, '.' empty.
constexpr const char *kIcon[16] = {
    "................", "..#.........#...", ".#g#.......#g#..", ".#gg#.....#gg#..",
    ".#ggg#####ggg#..", ".#gsgggsggggg#..", "#gggsgggsggggg#.", "#ggggggggggggg#.",
    "#gg##ggggg##gg#.", "#ggggggggggggg#.", "#gpgggg#ggggpg#.", "#ggggg#g#ggggg#.",
    ".#ggggggggggg#..", "..#ggggggggg#...", "...#########....", "................",
};

QPixmap render(int size) {
    QPixmap pixmap(size, size);
    // The '.' cells are never painted, so this fill is what makes them transparent.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    // Whole pixels per cell, so `size` should be a multiple of 16: 48 gives 3, while 40 would give
    // 2 and leave 8 pixels bare at the right and bottom.
    const int unit = size / 16;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            QColor c;
            switch (kIcon[y][x]) {
            case '#':
                c = QColor(0x1f, 0x1f, 0x24);
                break;
            case 'g':
                c = QColor(0xc2, 0xc2, 0xc2);
                break;
            case 's':
                c = QColor(0x84, 0x84, 0x84);
                break;
            case 'p':
                c = QColor(0xf4, 0xd6, 0xd6);
                break;
            default:
                // Moves on to the next x, skipping the fillRect below the switch.
                continue;
            }
            p.fillRect(x * unit, y * unit, unit, unit, c);
        }
    }
    return pixmap;
}

} // namespace

QIcon appIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128})
        icon.addPixmap(render(size));
    return icon;
}

} // namespace nookling::host
