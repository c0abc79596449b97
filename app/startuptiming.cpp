/*
 * Logs the moment a widget gets its first paint event, through an event filter that then removes
 * itself. The filter is the widget's child, so it is also freed if no paint ever comes.
 */
#include "app/startuptiming.h"

#include "core/logcategories.h"

#include <QDateTime>
#include <QEvent>
#include <QWidget>

namespace nookling::app {

namespace {

class FirstPaintWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            qCInfo(log::lcStartup).noquote() << QStringLiteral("[startup] first cat drawn at %1")
                                                    .arg(QDateTime::currentMSecsSinceEpoch());
            watched->removeEventFilter(this);
            // Deletion is deferred because this object's own eventFilter is still running.
            deleteLater();
        }
        return false;
    }
};

} // namespace

void reportFirstPaint(QWidget *canvas) {
    if (canvas)
        canvas->installEventFilter(new FirstPaintWatcher(canvas));
}

} // namespace nookling::app
