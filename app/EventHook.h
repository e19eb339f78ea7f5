// Reacting to one kind of event of a widget or object without subclassing it.
#pragma once

#include <QEvent>
#include <QObject>
#include <functional>
#include <utility>

// Calls `handler` for every event of `type` that `watched` receives, before
// `watched` handles it; the hook lives as long as `watched`.
inline void OnEvent(QObject* watched, QEvent::Type type, std::function<void(QEvent*)> handler) {
  class Hook : public QObject {
   public:
    Hook(QObject* watched, QEvent::Type type, std::function<void(QEvent*)> handler)
        : QObject(watched), m_Type(type), m_Handler(std::move(handler)) {
      watched->installEventFilter(this);
    }

   protected:
    bool eventFilter(QObject* object, QEvent* event) override {
      if (event->type() == m_Type) m_Handler(event);
      return QObject::eventFilter(object, event);
    }

   private:
    QEvent::Type m_Type;
    std::function<void(QEvent*)> m_Handler;
  };
  new Hook(watched, type, std::move(handler));
}
