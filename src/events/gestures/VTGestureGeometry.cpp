/*
 * Places a gesture on the recording by passing view geometry through the active session's scaling.
 */
#include "src/events/gestures/VTGestureGeometry.h"

#include "platform/uikit/UIView.h"
#include "src/core/VTHelper.h"
#include "src/core/VTRecordingState.h"
#include "src/session/VTSession.h"

namespace vistrel {

namespace {

// Main thread only, like the rest of gesture handling.
VTGestureGeometry::SessionProvider& provider() {
  static auto* p = new VTGestureGeometry::SessionProvider;
  return *p;
}

std::shared_ptr<VTSession> activeSession() {
  // An empty provider falls through to the controller's session, which is how setting null
  // restores the default.
  if (auto& p = provider()) return p();
  return VTRecordingState::shared()->activeSession();
}

}  // namespace

void VTGestureGeometry::setSessionProvider(SessionProvider p) {
  provider() = std::move(p);
}

phone::Point VTGestureGeometry::scaledVector(phone::Point vector) {
  auto session = activeSession();
  return session ? session->scaledVector(vector) : phone::Point{};
}

phone::Rect VTGestureGeometry::viewFrame(const phone::UIGestureRecognizer& recognizer) {
  auto session = activeSession();
  auto view = recognizer.view();
  if (!session || !view) return phone::Rect::zero();
  return session->scaledViewFrame(view);
}

phone::Point VTGestureGeometry::locationInWindow(const phone::UIGestureRecognizer& recognizer) {
  auto session = activeSession();
  auto view = recognizer.view();
  if (!session || !view) return phone::Point{};
  // Both parts are scaled before they are added: a scaled location of (30, 10) in a view whose
  // scaled frame starts at (100, 200) gives (130, 210).
  phone::Point inView = session->scaledVector(recognizer.locationInView(view.get()));
  phone::Rect frame = session->scaledViewFrame(view);
  return phone::Point{inView.x + frame.origin.x, inView.y + frame.origin.y};
}

phone::Point VTGestureGeometry::velocityInWindow(const phone::UIPanGestureRecognizer& pan) {
  // Needs no session, and unlike the other results here the velocity is not scaled; a caller that
  // wants video units must pass it through scaledVector.
  auto window = std::dynamic_pointer_cast<phone::UIView>(VTHelper::mainWindow());
  return pan.velocityInView(window.get());
}

}  // namespace vistrel
