/*
 * Declares the row view that a table fills, shows and reuses. Style and reuse identifier are fixed
 * at construction, while text, image and selection change as the cell moves between rows.
 */
#pragma once

#include <memory>
#include <string>

#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"

namespace phone {

class UITableViewCell;
using UITableViewCellRef = std::shared_ptr<UITableViewCell>;

enum class UITableViewCellStyle : std::int64_t { Default = 0, Value1 = 1, Value2 = 2, Subtitle = 3 };
// The numbers have a gap at 2, so a value cannot be taken from its position in the list.
enum class UITableViewCellAccessoryType : std::int64_t { None = 0, DisclosureIndicator = 1, Checkmark = 3 };

// One row of a table: a content view with a text label, an optional detail label and image.
class UITableViewCell : public UIView {
  VT_RUNTIME_CLASS(UITableViewCell, UIView)
 public:
  explicit UITableViewCell(UITableViewCellStyle style = UITableViewCellStyle::Default,
                           std::string reuseIdentifier = "");

  const std::shared_ptr<UIView>& contentView() const { return contentView_; }
  const std::shared_ptr<UILabel>& textLabel() const { return textLabel_; }
  // Exists in the Default style too, but is not in the view tree there, so text set on it does not
  // show.
  const std::shared_ptr<UILabel>& detailTextLabel() const { return detailTextLabel_; }
  const std::shared_ptr<UIImageView>& imageView() const { return imageView_; }
  // Names the pool the table puts this cell into when its row leaves the screen.
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  UITableViewCellAccessoryType accessoryType = UITableViewCellAccessoryType::None;
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);

 protected:
  void layoutSubviewsImpl() override;

 private:
  UITableViewCellStyle style_;
  std::string reuseIdentifier_;
  std::shared_ptr<UIView> contentView_;
  std::shared_ptr<UILabel> textLabel_;
  std::shared_ptr<UILabel> detailTextLabel_;
  std::shared_ptr<UIImageView> imageView_;
  bool selected_ = false;
};

}  // namespace phone
