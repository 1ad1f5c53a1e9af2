#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace phone {

class Class;  // defined by the run time (platform/runtime)

// Base of every run-time object: views, layers, tasks, host delegates. Objects live in shared_ptrs;
// weak references are weak_ptrs. The run time attaches the class through `isa`.
class Object : public std::enable_shared_from_this<Object> {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  // Run-time class name ("UIView", a host's own class name, ...).
  virtual std::string className() const;
  // Text form, "<ClassName: 0x...>" unless a class says more.
  virtual std::string description() const;
  virtual bool isEqual(const Object& other) const { return this == &other; }
  virtual std::size_t hash() const { return reinterpret_cast<std::size_t>(this); }

  // "%p" text of this object, e.g. "0x55d0c8a1b2c0".
  std::string pointerText() const;

  // Set by the run time; foundation never dereferences it.
  Class* isa = nullptr;
};

using ObjectRef = std::shared_ptr<Object>;
using WeakObjectRef = std::weak_ptr<Object>;

}  // namespace phone
