#pragma once

#include <mutex>

namespace phone {

// One lock for the whole layer and view tree. The main thread changes the tree while snapshot queues
// read it; every property access takes this lock, and a reader that walks the tree (drawing a window)
// holds it for the whole walk to see one consistent state. Recursive, so a walk may use the getters.
// Never call out to observers, hooks or delegates while holding it.
std::recursive_mutex& layerTreeMutex();

class LayerTreeLock {
 public:
  LayerTreeLock() : lock_(layerTreeMutex()) {}

 private:
  std::lock_guard<std::recursive_mutex> lock_;
};

}  // namespace phone
