#include "src/integrations/VTSegmentMiddleware.h"

namespace vistrel {

// The Segment library is looked up by class name; without it there is no middleware to make.
phone::ObjectRef VTSegmentMiddleware::middlewareWithOptions(std::uint64_t, std::int64_t) {
  return nullptr;
}

}  // namespace vistrel
