// The publication rule, with recognizers whose state and values the test sets directly.
#include <gtest/gtest.h>

#include "events/gestures/GestureTestSupport.h"
#include "platform/uikit/UIPinchGestureRecognizer.h"
#include "platform/uikit/UIRotationGestureRecognizer.h"
#include "platform/uikit/UITapGestureRecognizer.h"

namespace vistrel::testing {
namespace {

using State = phone::UIGestureRecognizerState;

// Opens up setState so that a test can put a recognizer into any state without real finger
// movement. The call goes through this because Base is a template parameter, and a bare name would
// not be looked up in it.
template <class Base>
class Driven : public Base {
 public:
  void drive(State s) { this->setState(s); }
};

// Gives touches straight to the handler, past the window, so that only drive changes a
// recognizer's state. The touch is kept between the two calls because the handler must see the
// same object begin and end; touchUp therefore needs a touchDown before it.
class PublicationTest : public GestureTest {
 protected:
  // A touch that carries the recognizer, as the window would hand it over.
  void touchDown(const phone::UIGestureRecognizerRef& g) {
    touch = std::make_shared<phone::UITouch>();
    touch->setPhase(phone::UITouchPhase::Began);
    touch->setGestureRecognizers({g});
    VTGestureHandler::handleTouches({touch});
  }
  void touchUp() {
    touch->setPhase(phone::UITouchPhase::Ended);
    VTGestureHandler::handleTouches({touch});
  }
  // Time passes without the run loop: no tick runs.
  static void elapse(double seconds) { phone::Clock::shared().advance(seconds); }

  phone::UITouchRef touch;
};

TEST_F(PublicationTest, PinchPublishesOnlyNoticeableScaleChangesAfterTheInterval) {
  auto pinch = attach(std::make_shared<Driven<phone::UIPinchGestureRecognizer>>());
  touchDown(pinch);
  ASSERT_TRUE(VTGestureHandler::isObserved(*pinch));
  pinch->drive(State::Began);
  ASSERT_EQ(gestures().size(), 1u);

  pinch->setScale(1.05);
  pinch->drive(State::Changed);
  EXPECT_EQ(gestures().size(), 1u) << "within 0.3 s";
  elapse(0.31);
  // The interval has now passed, but 1.05 is only 0.05 away from the starting scale of 1.
  pinch->drive(State::Changed);
  EXPECT_EQ(gestures().size(), 1u) << "a twentieth is not a tenth";
  // 1.2 is 0.2 away from the last published scale, and enough time has passed, so both conditions
  // hold.
  pinch->setScale(1.2);
  pinch->drive(State::Changed);
  ASSERT_EQ(gestures().size(), 2u);
  EXPECT_DOUBLE_EQ(gestures().back()->scale, 1.2);
  EXPECT_FALSE(gestures().back()->isFinal);

  // No time has passed since the last update and the scale is unchanged, yet the end is published
  // anyway.
  pinch->drive(State::Ended);
  ASSERT_EQ(gestures().size(), 3u);
  EXPECT_TRUE(gestures().back()->isFinal);
  // The final state ends the observation by itself, while the touch is still down.
  EXPECT_FALSE(VTGestureHandler::isObserved(*pinch));
  touchUp();
}

TEST_F(PublicationTest, RotationPublishesOnLeavingZeroAndOnTurnsAboveATenth) {
  auto rotation = attach(std::make_shared<Driven<phone::UIRotationGestureRecognizer>>());
  touchDown(rotation);
  rotation->drive(State::Began);
  ASSERT_EQ(gestures().size(), 1u);
  struct Step {
    double to;
    bool publishes;
  };
  // 0.05 publishes as the first angle other than zero. 0.1 is only 0.05 further on, 0.2 is 0.15
  // from the last published 0.05, and 0.25 is again only 0.05 further.
  for (const Step& s : {Step{0.05, true}, Step{0.1, false}, Step{0.2, true}, Step{0.25, false}}) {
    SCOPED_TRACE(s.to);
    auto before = gestures().size();
    // Longer than the 0.3 s interval, so the angle alone decides each step.
    elapse(0.31);
    rotation->setRotation(s.to);
    rotation->drive(State::Changed);
    EXPECT_EQ(gestures().size(), before + (s.publishes ? 1 : 0));
  }
  rotation->drive(State::Cancelled);
  EXPECT_TRUE(gestures().back()->isFinal);
  EXPECT_EQ(gestures().back()->state, static_cast<std::int64_t>(State::Cancelled));
  touchUp();
}

TEST_F(PublicationTest, TickSweepsRecognizersNoActiveTouchCarries) {
  auto pinch = attach(std::make_shared<Driven<phone::UIPinchGestureRecognizer>>());
  touchDown(pinch);
  pinch->drive(State::Began);
  touchUp();
  // The touch is gone but the recognizer never reached an end state, so lifting alone does not
  // drop it.
  EXPECT_TRUE(VTGestureHandler::isObserved(*pinch));
  // Unlike elapse, this runs the run loop, and with it the tick that does the sweeping.
  user.wait(0.1);
  EXPECT_FALSE(VTGestureHandler::isObserved(*pinch));
  // A later gesture of the same recognizer starts afresh: its first update publishes at once.
  pinch->drive(State::Cancelled);
  pinch->drive(State::Possible);
  // Counted after the two states driven by hand, so that only the new gesture is measured.
  auto before = gestures().size();
  touchDown(pinch);
  pinch->drive(State::Began);
  EXPECT_EQ(gestures().size(), before + 1);
  pinch->drive(State::Ended);
  touchUp();
}

TEST_F(PublicationTest, UnsupportedRecognizersAreNotObserved) {
  auto plain = std::make_shared<phone::UIGestureRecognizer>();
  host->addGestureRecognizer(plain);
  // The touch does carry this recognizer, so its kind is the only ground for leaving it out.
  touchDown(plain);
  EXPECT_FALSE(VTGestureHandler::isObserved(*plain));
  touchUp();
  // Subclasses of the supported kinds are.
  auto sub = attach(std::make_shared<Driven<phone::UITapGestureRecognizer>>());
  touchDown(sub);
  EXPECT_TRUE(VTGestureHandler::isObserved(*sub));
  touchUp();
}

}  // namespace
}  // namespace vistrel::testing
