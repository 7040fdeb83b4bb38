// Runs a function on the GUI thread for a worker and waits for its result without blocking the
// GUI: the worker polls its stop token while it waits, so a window that is closing can join it.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace snapmend::ui {

// nullopt when stop was requested first or context went away before it could answer.
template <class T>
std::optional<T> callOnGui(QObject* context, std::function<T()> fn, std::stop_token stop) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    QMetaObject::invokeMethod(
        context, [promise, fn = std::move(fn)] { promise->set_value(fn()); }, Qt::QueuedConnection);
    using namespace std::chrono_literals;
    while (future.wait_for(20ms) != std::future_status::ready)
        if (stop.stop_requested()) return std::nullopt;
    try {
        return future.get();
    } catch (const std::future_error&) {  // the context was destroyed with the call pending
        return std::nullopt;
    }
}

} // namespace snapmend::ui
