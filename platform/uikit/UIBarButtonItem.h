#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/UIImage.h"
#include "platform/runtime/RuntimeClass.h"
#include "platform/runtime/Selector.h"
#include "platform/uikit/UIKitTypes.h"

namespace phone {

class UIBarButtonItem;
using UIBarButtonItemRef = std::shared_ptr<UIBarButtonItem>;

enum class UIBarButtonItemStyle : std::int64_t { Plain = 0, Bordered = 1, Done = 2 };

// A button of a navigation bar or toolbar. Tapping it sends its action to its target through the
// application, with the signature chosen by the action's colons: void(), void(const ObjectRef& sender)
// or void(const ObjectRef& sender, const UIEventRef& event). The target is not retained.
//
// Run-time methods (replaceable): "setTarget:", "setAction:". The factory calls them too.
class UIBarButtonItem : public Object {
  VT_RUNTIME_CLASS(UIBarButtonItem, Object)
 public:
  using SetTargetSig = void(const ObjectRef&);
  using SetActionSig = void(SEL);
  static void registerMethods(Class& cls);

  static UIBarButtonItemRef itemWithTitle(std::string title, UIBarButtonItemStyle style,
                                          const ObjectRef& target, SEL action);
  static UIBarButtonItemRef itemWithImage(UIImageRef image, UIBarButtonItemStyle style,
                                          const ObjectRef& target, SEL action);
  static UIBarButtonItemRef itemWithCustomView(const UIViewRef& view);

  ObjectRef target() const { return target_.lock(); }
  void setTarget(const ObjectRef& target);
  SEL action() const { return action_; }
  void setAction(SEL action);
  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const UIImageRef& image() const { return image_; }
  void setImage(UIImageRef image) { image_ = std::move(image); }
  UIBarButtonItemStyle style() const { return style_; }
  void setStyle(UIBarButtonItemStyle style) { style_ = style; }
  const UIViewRef& customView() const { return customView_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

  // What a tap on the item's button does: sends the action with this item as sender.
  bool performAction(const UIEventRef& event);

 private:
  void setTargetImpl(const ObjectRef& target);
  void setActionImpl(SEL action);

  std::weak_ptr<Object> target_;
  SEL action_ = nullptr;
  std::string title_;
  UIImageRef image_;
  UIBarButtonItemStyle style_ = UIBarButtonItemStyle::Plain;
  UIViewRef customView_;
  bool enabled_ = true;
};

// The title and bar buttons a controller shows in a navigation bar.
class UINavigationItem : public Object {
  VT_RUNTIME_CLASS(UINavigationItem, Object)
 public:
  std::string title;
  UIViewRef titleView;
  std::vector<UIBarButtonItemRef> leftBarButtonItems;
  std::vector<UIBarButtonItemRef> rightBarButtonItems;
  UIBarButtonItemRef backBarButtonItem;

  void setLeftBarButtonItem(UIBarButtonItemRef item) { leftBarButtonItems = {std::move(item)}; }
  void setRightBarButtonItem(UIBarButtonItemRef item) { rightBarButtonItems = {std::move(item)}; }
};

// A controller's entry in a tab bar.
class UITabBarItem : public Object {
  VT_RUNTIME_CLASS(UITabBarItem, Object)
 public:
  UITabBarItem() = default;
  UITabBarItem(std::string t, UIImageRef i, std::int64_t tg)
      : title(std::move(t)), image(std::move(i)), tag(tg) {}
  std::string title;
  UIImageRef image;
  std::int64_t tag = 0;
};

}  // namespace phone
