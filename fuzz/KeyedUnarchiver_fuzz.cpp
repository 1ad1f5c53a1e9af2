// Fuzz target for property lists and keyed archives: cached sessions and settings are read back from
// disk, where they may be damaged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/PropertyList.h"

namespace {

// A registered class, so archives naming it reach a decoder.
class Fuzzed : public phone::Object, public phone::Coding {
 public:
  std::string className() const override { return "Fuzzed"; }
  void encodeWithCoder(phone::KeyedArchiver& c) const override {
    c.encodeObject(value, "value");
    c.encodeRect(frame, "frame");
    c.encodeMediaTime(time, "time");
  }
  phone::Value value;
  phone::Rect frame;
  phone::MediaTime time;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static bool registered = [] {
    phone::KeyedUnarchiver::registerClass("Fuzzed", [](phone::KeyedUnarchiver& c) -> phone::ObjectRef {
      auto f = std::make_shared<Fuzzed>();
      f->value = c.decodeObject("value");
      f->frame = c.decodeRect("frame");
      f->time = c.decodeMediaTime("time");
      c.decodeInteger("n");
      c.decodeBool("b");
      return f;
    });
    return true;
  }();
  (void)registered;
  phone::Data input(bytes, bytes + size);
  phone::PropertyList::parse(input);
  // What unarchives must archive again.
  if (auto root = phone::KeyedUnarchiver::unarchive(input)) {
    if (!phone::KeyedArchiver::archivedData(*root)) std::abort();
  }
  return 0;
}
