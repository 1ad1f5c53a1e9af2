#pragma once

#include "DemoApp.h"
#include "platform/uikit/ScriptedUser.h"

namespace demo {

// The shopper's visit, about two minutes of app time on the virtual clock: browse, open a product, sign
// in, tap in anger, answer an alert, visit help and settings, turn the phone, leave and come back.
class DemoScript {
 public:
  explicit DemoScript(DemoApp& app) : app_(app) {}
  void run();

 private:
  void tapTab(std::size_t index);
  void goBack();
  void openRow(std::int64_t row);
  void answerAlert(std::size_t action);

  DemoApp& app_;
  phone::ScriptedUser user_;
};

}  // namespace demo
