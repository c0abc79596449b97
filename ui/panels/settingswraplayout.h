#pragma once

#include <QLayout>
#include <QList>

namespace nookling::ui::panels {

// Lays its items out left to right and starts a new line when the next one
// does not fit; each line's items are centred vertically. Hidden items take
// no room.
class SettingsWrapLayout : public QLayout {
    Q_OBJECT
public:
    explicit SettingsWrapLayout(QWidget *parent = nullptr, int spacing = 6);
    ~SettingsWrapLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    int arrange(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> m_items;
    int m_gap;
};

} // namespace nookling::ui::panels
