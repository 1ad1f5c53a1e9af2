#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace phone {

struct Notification {
  std::string name;
  ObjectRef object;
  Dictionary userInfo;
};

// Delivers notifications synchronously on the posting thread, to observers in the order they were
// added. Observers added or removed while a notification is delivered take effect from the next post;
// a removed observer is never called after removeObserver returns on the posting thread.
class NotificationCenter {
 public:
  using Token = std::uint64_t;
  using Handler = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();

  // `name` empty: every name. `object` null: any sender; otherwise only that sender (by identity,
  // held weakly).
  Token addObserver(std::string name, const ObjectRef& object, Handler handler);
  void removeObserver(Token token);

  void post(const std::string& name, const ObjectRef& object = nullptr, const Dictionary& userInfo = {});
  void post(const Notification& notification);

  NotificationCenter() = default;

 private:
  struct Observer {
    Token token;
    std::string name;
    const Object* sender;  // identity only
    WeakObjectRef senderRef;
    std::shared_ptr<Handler> handler;
  };

  std::mutex m_;
  std::vector<Observer> observers_;
  Token next_ = 1;
};

}  // namespace phone
