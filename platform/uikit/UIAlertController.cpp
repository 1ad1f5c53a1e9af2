/*
 * Builds an alert or action sheet from its title, message and actions, and turns a touch on a row
 * into a run of that action's handler. loadView creates a dimming view holding a box with two
 * labels and one row per action, each row knowing just its index and a weak reference to the
 * controller. A touch that ends inside a row leads to pickAction, which starts the dismissal and
 * then calls the handler. The rows are made from actions_ as it stands when the view loads, so
 * actions have to be added before that.
 */
#include "platform/uikit/UIAlertController.h"

#include "platform/runtime/Message.h"
#include "platform/uikit/UIKitInternalViews.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITouch.h"

namespace phone {

namespace {

// The alert's box.
class UIAlertControllerView : public UIView {
  VT_RUNTIME_CLASS_NAMED(UIAlertControllerView, UIView, "_UIAlertControllerView")
 public:
  using UIView::UIView;
};

// One action's row: not a control, so picking it sends no control action.
class UIAlertControllerActionView : public UIView {
  VT_RUNTIME_CLASS_NAMED(UIAlertControllerActionView, UIView, "_UIAlertControllerActionView")
 public:
  UIAlertControllerActionView(const Rect& frame, std::function<void()> onPick)
      : UIView(frame), onPick_(std::move(onPick)) {}
  // Takes the start of the touch without acting on it; the choice is made when the finger lifts.
  void touchesBegan(const UITouchList&, const UIEventRef&) override {}
  void touchesEnded(const UITouchList& touches, const UIEventRef&) override {
    // The lift point is measured in the row's own coordinates, so a finger that slid off the row
    // before lifting picks nothing.
    if (!touches.empty() && bounds().contains(touches.front()->locationInView(this)) && onPick_) onPick_();
  }

 private:
  std::function<void()> onPick_;
};

const Message<UIAlertAction::ActionWithTitleSig> kActionWithTitle("actionWithTitle:style:handler:");

}  // namespace

void UIAlertAction::registerMethods(Class& cls) {
  cls.addClassMethod<&UIAlertAction::actionWithTitleImpl>("actionWithTitle:style:handler:");
}

UIAlertActionRef UIAlertAction::actionWithTitle(const std::string& title, UIAlertActionStyle style,
                                                const Handler& handler) {
  return kActionWithTitle(runtimeClass(), title, style, handler);
}

UIAlertActionRef UIAlertAction::actionWithTitleImpl(const std::string& title, UIAlertActionStyle style,
                                                    const Handler& handler) {
  auto a = std::make_shared<UIAlertAction>();
  a->title_ = title;
  a->style_ = style;
  a->handler_ = handler;
  return a;
}

UIAlertController::UIAlertController() {
  modalPresentationStyle = UIModalPresentationStyle::OverFullScreen;
}

std::shared_ptr<UIAlertController> UIAlertController::alertControllerWithTitle(std::string title,
                                                                               std::string message,
                                                                               UIAlertControllerStyle style) {
  auto a = std::make_shared<UIAlertController>();
  a->setTitle(std::move(title));
  a->message_ = std::move(message);
  a->style_ = style;
  return a;
}

void UIAlertController::addAction(const UIAlertActionRef& action) {
  // Dropping null here keeps actions_ free of null entries, which loadView and pickAction
  // dereference without a check.
  if (action) actions_.push_back(action);
}

std::vector<UIViewRef> UIAlertController::actionViews() const {
  return actionViews_;
}

void UIAlertController::loadView() {
  Rect screen = UIScreen::mainScreen().bounds();
  auto dim = std::make_shared<UIDimmingView>(screen);
  dim->setBackgroundColor(UIColor::colorWithWhite(0, 0.2));
  double width = 270, rowHeight = 44, headerHeight = 80;
  // The box grows with the number of actions: two give 80 + 44 * 2 = 168. On a 390 by 844 screen
  // the centred box then starts at x = 60, y = 338.
  double height = headerHeight + rowHeight * actions_.size();
  Rect boxFrame(std::floor((screen.width() - width) / 2), std::floor((screen.height() - height) / 2), width,
                height);
  // A sheet gives up the fixed width for 8 points of margin on each side and ends 34 points above
  // the bottom. With the same two actions on 390 by 844 it starts at y = 642 and is 374 wide.
  if (style_ == UIAlertControllerStyle::ActionSheet)
    boxFrame = Rect(8, screen.height() - height - 34, screen.width() - 16, height);
  auto box = std::make_shared<UIAlertControllerView>(boxFrame);
  box->setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
  box->layer()->setCornerRadius(14);
  box->setClipsToBounds(true);
  dim->addSubview(box);
  auto titleLabel = std::make_shared<UILabel>(Rect(16, 12, boxFrame.width() - 32, 24));
  titleLabel->setText(title());
  titleLabel->setFont(UIFont::boldSystemFontOfSize(17));
  titleLabel->setTextAlignment(NSTextAlignment::Center);
  box->addSubview(titleLabel);
  auto messageLabel = std::make_shared<UILabel>(Rect(16, 38, boxFrame.width() - 32, 34));
  messageLabel->setText(message_);
  messageLabel->setFont(UIFont::systemFontOfSize(13));
  messageLabel->setNumberOfLines(2);
  messageLabel->setTextAlignment(NSTextAlignment::Center);
  box->addSubview(messageLabel);
  // Emptied first so that, if the view is loaded again, entry i still belongs to action i.
  actionViews_.clear();
  // The controller owns the rows and the rows own their closures, so a strong reference in a
  // closure would be a cycle that keeps the alert alive forever.
  std::weak_ptr<UIAlertController> weak = std::static_pointer_cast<UIAlertController>(shared_from_this());
  for (std::size_t i = 0; i < actions_.size(); ++i) {
    auto row = std::make_shared<UIAlertControllerActionView>(
        Rect(0, headerHeight + rowHeight * i, boxFrame.width(), rowHeight), [weak, i] {
          if (auto self = weak.lock()) self->pickAction(i);
        });
    auto label = std::make_shared<UILabel>(Rect(0, 0, boxFrame.width(), rowHeight));
    label->setText(actions_[i]->title());
    label->setTextAlignment(NSTextAlignment::Center);
    label->setTextColor(actions_[i]->style() == UIAlertActionStyle::Destructive ? UIColor::redColor()
                                                                                : UIColor::systemBlueColor());
    row->addSubview(label);
    box->addSubview(row);
    actionViews_.push_back(row);
  }
  setView(dim);
}

void UIAlertController::pickAction(std::size_t index) {
  // An index out of range or a disabled action is ignored and the alert stays up.
  if (index >= actions_.size() || !actions_[index]->isEnabled()) return;
  // These two strong references keep the action and the controller alive until the handler
  // returns, even if the dismissal or the handler drops the others.
  auto action = actions_[index];
  auto self = std::static_pointer_cast<UIAlertController>(shared_from_this());
  dismissViewControllerAnimated(true);
  if (action->handler()) action->handler()(action);
}

}  // namespace phone
