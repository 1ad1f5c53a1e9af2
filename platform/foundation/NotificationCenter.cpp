/*
 * Keeps a mutex-guarded list of observers and calls the matching handlers on the posting thread. A
 * post first gathers tokens and shared handlers under the lock, then calls each handler with the
 * lock released, so a handler may itself post, add or remove observers without deadlock.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace phone {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter();  // never destroyed, like the platform's
  return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const ObjectRef& object,
                                                          Handler handler) {
  std::lock_guard<std::mutex> lock(m_);
  Token token = next_++;
  // The raw address is for comparing identity, the weak reference tells whether that object still
  // lives. The handler is shared so that a post under way keeps it alive after removal.
  observers_.push_back(
      Observer{token, std::move(name), object.get(), object, std::make_shared<Handler>(std::move(handler))});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  // Declared before the lock, so it is destroyed after the unlock: freeing a handler can destroy
  // captured objects whose destructors call back into this center.
  std::shared_ptr<Handler> released;
  std::lock_guard<std::mutex> lock(m_);
  auto it =
      std::find_if(observers_.begin(), observers_.end(), [&](const Observer& o) { return o.token == token; });
  if (it == observers_.end()) return;
  released = std::move(it->handler);
  observers_.erase(it);
}

void NotificationCenter::post(const std::string& name, const ObjectRef& object, const Dictionary& userInfo) {
  post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification& n) {
  std::vector<std::pair<Token, std::shared_ptr<Handler>>> matching;
  {
    std::lock_guard<std::mutex> lock(m_);
    for (const Observer& o : observers_) {
      if (!o.name.empty() && o.name != n.name) continue;
      if (o.sender) {
        // A sender that is gone matches nothing, even if its address was reused.
        if (o.sender != n.object.get() || o.senderRef.expired()) continue;
      }
      matching.emplace_back(o.token, o.handler);
    }
  }
  for (auto& match : matching) {
    Token token = match.first;
    {
      // Looks again before each call, since an earlier handler of this same post may have removed
      // this observer.
      std::lock_guard<std::mutex> lock(m_);
      bool stillObserving = std::any_of(observers_.begin(), observers_.end(),
                                        [&](const Observer& o) { return o.token == token; });
      if (!stillObserving) continue;
    }
    (*match.second)(n);
  }
}

}  // namespace phone
