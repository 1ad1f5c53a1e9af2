#pragma once

#include "platform/uikit/UIView.h"

namespace phone {

// Views whose content is drawn by an engine of their own (maps, game and 3-D scenes, GPU surfaces).
// Hosts place them in their screens; here they are plain views with the names those libraries use,
// so that code looking them up by name finds them.
#define VT_CONTENT_VIEW(Name)      \
  class Name : public UIView {     \
    VT_RUNTIME_CLASS(Name, UIView) \
   public:                         \
    using UIView::UIView;          \
  };
VT_CONTENT_VIEW(MKMapView)
VT_CONTENT_VIEW(GMSMapView)
VT_CONTENT_VIEW(MGLMapView)
VT_CONTENT_VIEW(SKView)
VT_CONTENT_VIEW(SCNView)
VT_CONTENT_VIEW(MTKView)
VT_CONTENT_VIEW(GLKView)
#undef VT_CONTENT_VIEW

}  // namespace phone
