/*
 * Hands Qt the epoll dispatcher, which QCoreApplication then owns; if its descriptors were
 * refused, it is destroyed here and Qt's default loop stays.
 */
#include "devserver/eventloop/epolleventdispatcher.h"
#include "devserver/eventloop/eventloop.h"

#include <QCoreApplication>

#include <memory>

namespace devserver {

void installEventLoop() {
    if (qEnvironmentVariable("NOOKLING_DEVSERVER_EVENT_LOOP") == QLatin1String("qt"))
        return;
    auto dispatcher = std::make_unique<EpollEventDispatcher>();
    if (dispatcher->isValid())
        QCoreApplication::setEventDispatcher(dispatcher.release());
}

} // namespace devserver
