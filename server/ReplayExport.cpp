#include "server/ReplayExport.h"

#include "server/DashboardAssets.h"
#include "server/DurableFile.h"
#include "server/Ids.h"

#include <system_error>

namespace vistrel::server {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void replaceOnce(std::string& text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

// JSON inside a script element: "</script" or "<!--" in uploaded text would change how the page is
// parsed, so every "<" (only ever inside a string) is written as its escape, the same string.
std::string scriptJson(const json& data) {
  std::string text = data.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  return out;
}

std::string stringField(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Text of a served asset put inline into an element: "</" (a "</script" or "</style" in it) would end
// the element early, and "<\/" means the same inside the scripts' strings and patterns and the styles'.
std::string inlineAsset(std::string_view name) {
  std::string text(dashboardAsset(name).value_or(""));
  for (size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 3))
    text.insert(at + 1, "\\");
  return text;
}

}  // namespace

// Every style sheet and script the page loads from the assets, put inline in the same place; the data
// goes just before the first script.
std::string ReplayExport::page(const json& data) {
  std::string html(dashboardAsset("index.html").value_or(""));
  const std::string sheet = "<link rel=\"stylesheet\" href=\"/dashboard/assets/";
  for (size_t at = html.find(sheet); at != std::string::npos; at = html.find(sheet, at)) {
    size_t end = html.find("\">", at + sheet.size());
    if (end == std::string::npos) break;
    std::string name = html.substr(at + sheet.size(), end - at - sheet.size());
    std::string style = "<style>\n" + inlineAsset(name) + "</style>";
    html.replace(at, end + 2 - at, style);
    at += style.size();
  }
  const std::string script = "<script src=\"/dashboard/assets/";
  bool first = true;
  for (size_t at = html.find(script); at != std::string::npos; at = html.find(script, at)) {
    size_t end = html.find("\"></script>", at + script.size());
    if (end == std::string::npos) break;
    std::string name = html.substr(at + script.size(), end - at - script.size());
    std::string inlined = "<script>\n" + inlineAsset(name) + "</script>";
    if (first) inlined = "<script>window.VT_REPLAY = " + scriptJson(data) + ";</script>\n" + inlined;
    first = false;
    html.replace(at, end + 11 - at, inlined);
    at += inlined.size();
  }
  replaceOnce(html,
              "<noscript><p>This page needs JavaScript. The raw data is at <a "
              "href=\"/api/sessions\">/api/sessions</a>.</p></noscript>",
              "<noscript><p>This page needs JavaScript.</p></noscript>");
  return html;
}

bool ReplayExport::write(const fs::path& outDir, std::string* error) {
  if (!durable::makeDirectories(outDir / "videos", 0755, error)) return false;
  json data = {{"generatedAt", nowIso8601()},
               {"sessions", store_.listSessions()},
               {"details", json::object()},
               {"visitors", json::object()}};
  for (const auto& summary : data["sessions"]) {
    std::string sid = stringField(summary, "sid");
    auto detail = isSafeId(sid) ? store_.sessionDetail(sid) : std::nullopt;
    if (!detail) continue;
    for (auto& recording : (*detail)["recordingList"]) {
      if (!recording.contains("videoUrl")) continue;
      std::string rid = stringField(recording, "rid");
      auto source = isSafeId(rid) ? store_.videoPath(sid, rid) : std::nullopt;
      fs::path target = outDir / "videos" / sid / (rid + ".mp4");
      std::error_code ec;
      if (!source || !durable::makeDirectories(target.parent_path(), 0755, error)) {
        recording.erase("videoUrl");
        continue;
      }
      fs::copy_file(*source, target, fs::copy_options::overwrite_existing, ec);
      if (ec) {
        if (error)
          *error = "cannot copy " + source->string() + " to " + target.string() + ": " + ec.message();
        return false;
      }
      recording["videoUrl"] = "videos/" + sid + "/" + rid + ".mp4";
    }
    std::string vid = stringField(summary, "vid");
    if (isSafeId(vid) && !data["visitors"].contains(vid)) {
      if (auto visitor = store_.visitor(vid)) data["visitors"][vid] = *visitor;
    }
    data["details"][sid] = *detail;
  }
  return durable::replaceFile(outDir / "index.html", page(data), 0644, error);
}

}  // namespace vistrel::server
