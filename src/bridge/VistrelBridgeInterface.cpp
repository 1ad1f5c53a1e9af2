/*
 * Asks the host over a channel to describe its screen and turns the JSON text it answers with into
 * wireframe data. The request passes the raw reply to wireframeDataFromReply, which reads the
 * overall size and then builds one item per rectangle, with its colour decoded by fromARGBHex. A
 * null result stands for no usable description, whether the channel is absent or the reply cannot
 * be read. The conversion keeps no state between replies.
 */
#include "src/bridge/VistrelBridgeInterface.h"

#include <cctype>

#include "platform/foundation/Json.h"
#include "src/core/VTHelper.h"

namespace vistrel {

namespace {

// A field without a numeric reading becomes 0, so an incomplete item is kept rather than dropped.
double number(const phone::Value& v) {
  return v.answersNumericConversion() ? v.doubleValue() : 0;
}

}  // namespace

// Skips the first character unchecked and reads hex digits up to the first other character.
// "#80FF0000" gives alpha 128/255, red 1, green 0 and blue 0. Alpha comes from the top byte, so a
// six-digit "#FF0000" has alpha 0, as does empty text.
phone::UIColorRef VistrelBridgeInterface::fromARGBHex(const std::string& text) {
  std::uint64_t v = 0;
  std::size_t i = text.empty() ? 0 : 1;  // the leading "#"
  // Sixteen digits fill the 64-bit value exactly; only the low 32 bits are used.
  for (int digits = 0; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])) && digits < 16;
       ++i, ++digits) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    v = v * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  auto part = [v](int shift) { return static_cast<double>((v >> shift) & 255) / 255.0; };
  return phone::UIColor::colorWithRed(part(16), part(8), part(0), part(24));
}

std::shared_ptr<VTWireframeData> VistrelBridgeInterface::wireframeDataFromReply(const phone::Value& reply) {
  return VTHelper::guarded(
      "VistrelBridgeInterface", "obtainWireframeDataWithCompletion:",
      [&]() -> std::shared_ptr<VTWireframeData> {
        const std::string* text = reply.stringIf();
        if (!text) return nullptr;
        std::optional<phone::Value> parsed = phone::Json::parse(*text);
        if (!parsed || !parsed->isDictionary()) return nullptr;
        auto data = std::make_shared<VTWireframeData>();
        data->height = number((*parsed)["height"]);
        data->width = number((*parsed)["width"]);
        if (const phone::Array* items = (*parsed)["items"].arrayIf()) {
          for (const phone::Value& element : *items) {
            // One malformed entry is skipped without losing the others.
            if (!element.isDictionary()) continue;
            auto item = std::make_shared<VTWireframeDataItem>();
            item->top = number(element["top"]);
            item->left = number(element["left"]);
            item->width = number(element["width"]);
            item->height = number(element["height"]);
            item->color = fromARGBHex(element["color"].string());
            data->items.push_back(std::move(item));
          }
        }
        return data;
      },
      std::shared_ptr<VTWireframeData>());
}

void VistrelBridgeInterface::obtainWireframeDataWithCompletion(
    std::function<void(phone::ObjectRef wireframeData)> completion) {
  if (!completion) return;
  // With no channel the completion runs at once, before this method returns, so the caller still
  // gets an answer.
  if (!channel_) {
    completion(nullptr);
    return;
  }
  // The completion is captured by copy because the reply may arrive after this call has returned.
  channel_->invokeMethod("obtainWireframeData", phone::Value(), [completion](const phone::Value& reply) {
    completion(wireframeDataFromReply(reply));
  });
}

}  // namespace vistrel
