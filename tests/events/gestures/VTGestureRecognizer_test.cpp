/*
 * Checks that the library's own recognizer reports raw touches to its delegate while it stays out
 * of recognition and leaves a tap recognizer on the same view undisturbed.
 */
#include "src/events/gestures/VTGestureRecognizer.h"

#include <gtest/gtest.h>

#include "events/gestures/GestureTestSupport.h"
#include "platform/uikit/UITapGestureRecognizer.h"

namespace vistrel::testing {
namespace {

// Logs the callbacks in the order they arrive, so one comparison covers both which were made and
// their sequence. Only the beginning records how many touches came with it.
class CountingDelegate final : public VTGestureRecognizerDelegate {
 public:
  std::vector<std::string> calls;
  void gestureRecognizerDelegateTouchesBegan(const phone::UITouchList& t, VTGestureRecognizer&) override {
    calls.push_back("began " + std::to_string(t.size()));
  }
  void gestureRecognizerDelegateTouchesMoved(const phone::UITouchList&, VTGestureRecognizer&) override {
    calls.push_back("moved");
  }
  void gestureRecognizerDelegateTouchesEnded(const phone::UITouchList&, VTGestureRecognizer&) override {
    calls.push_back("ended");
  }
  void gestureRecognizerDelegateTouchesCanceled(const phone::UITouchList&, VTGestureRecognizer&) override {
    calls.push_back("cancelled");
  }
};

TEST_F(GestureTest, OwnRecognizerPassesTouchesOnAndNeverRecognizes) {
  auto own = attach(std::make_shared<VTGestureRecognizer>());
  auto delegate = std::make_shared<CountingDelegate>();
  own->setCustomDelegate(delegate);
  auto tap = attach(std::make_shared<phone::UITapGestureRecognizer>());
  int taps = 0;
  tap->addAction([&](phone::UIGestureRecognizer&) { ++taps; });

  phone::Point c = center();
  int f = user.touchDown(c);
  // A move of 2 points is enough to be reported and small enough for the tap still to count.
  user.moveTo(f, phone::Point{c.x + 2, c.y});
  user.lift(f);
  f = user.touchDown(c);
  // A cancelled touch reaches the delegate as cancelled, not ended, and must not count as a second
  // tap.
  user.cancel(f);
  user.wait(0.5);

  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"began 1", "moved", "ended", "began 1", "cancelled"}));
  EXPECT_EQ(own->state(), phone::UIGestureRecognizerState::Possible);
  EXPECT_EQ(taps, 1);
  // Keeps the handler from publishing gestures for the library's own recognizer.
  EXPECT_FALSE(VTGestureHandler::isObservable(*own));

  // A delegate that is gone is simply not told.
  delegate.reset();
  user.tap(c);
  EXPECT_EQ(taps, 2);
}

}  // namespace
}  // namespace vistrel::testing
