#include "server/BrowseEndpoints.h"

#include "server/DashboardAssets.h"
#include "server/HttpSupport.h"
#include "server/Ids.h"
#include "server/JsonInput.h"

#include <cstdio>
#include <memory>

namespace vistrel::server {
using httplib::Request;
using httplib::Response;
using nlohmann::json;

namespace {

// Every dashboard page is the same shell; its script picks the page from the path and reads /api.
// The policy keeps the page on this server: no outside scripts, styles, media or connections.
void sendDashboard(Response& res, int status) {
  res.status = status;
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' data:; media-src 'self'; object-src 'none'; "
                 "base-uri 'none'; frame-ancestors 'none'");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Cache-Control", "no-cache");
  res.set_content(std::string(dashboardAsset("index.html").value_or("")), "text/html; charset=utf-8");
}

// A path id must be safe before it reaches the store; a bad one is refused, never normalised.
bool pathId(const Request& req, size_t index, std::string& out, Response& res) {
  out = req.matches[index];
  if (isSafeId(out)) return true;
  sendError(res, 400, "bad id in path");
  return false;
}

}  // namespace

bool BrowseEndpoints::mayBrowse(const Request& req, Response& res) {
  if (isLoopback(req.remote_addr)) return true;
  sendError(res, 403, "the dashboard and its API answer on loopback only");
  return false;
}

void BrowseEndpoints::install(httplib::Server& server) {
  // Every page and API answer is checked by mayBrowse first.
  auto get = [&server](const std::string& pattern, httplib::Server::Handler handler) {
    server.Get(pattern, [handler = std::move(handler)](const Request& req, Response& res) {
      if (mayBrowse(req, res)) handler(req, res);
    });
  };
  get("/api/sessions", [this](const Request& req, Response& res) {
    auto vid = queryValue(req, "vid");
    if (vid && !vid->empty() && !isSafeId(*vid)) return sendError(res, 400, "bad vid");
    std::string error;
    auto query = SessionQuery::fromParams(req.params, &error);
    if (!query) return sendError(res, 400, error);
    auto page = store_.querySessions(*query, &error);
    if (!page) return sendError(res, 500, error);
    sendJson(res, 200, *page);
  });
  get("/api/facets", [this](const Request&, Response& res) { sendJson(res, 200, store_.facets()); });
  get(R"(/api/sessions/([^/]*))", [this](const Request& req, Response& res) {
    std::string sid;
    if (!pathId(req, 1, sid, res)) return;
    auto detail = store_.sessionDetail(sid);
    if (!detail) return sendError(res, 404, "unknown session");
    sendJson(res, 200, *detail);
  });
  get(R"(/api/sessions/([^/]*)/recordings/([^/]*)/video)", [this](const Request& req, Response& res) {
    std::string sid, rid;
    if (!pathId(req, 1, sid, res) || !pathId(req, 2, rid, res)) return;
    auto path = store_.videoPath(sid, rid);
    std::shared_ptr<FILE> file;
    if (path) file.reset(std::fopen(path->c_str(), "rb"), [](FILE* f) { std::fclose(f); });
    if (!file) return sendError(res, 404, "no such video");
    std::fseek(file.get(), 0, SEEK_END);
    long size = std::ftell(file.get());
    if (size <= 0) return sendError(res, 404, "no such video");
    res.set_header("Accept-Ranges", "bytes");
    ByteRange range = resolveRange(currentNote().range, static_cast<size_t>(size));
    if (range.kind == ByteRange::Unsatisfiable) {
      sendError(res, 416, "range not satisfiable");
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    size_t first = 0, length = static_cast<size_t>(size);
    if (range.kind == ByteRange::Partial) {
      first = range.first;
      length = range.last - range.first + 1;
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                          std::to_string(range.last) + "/" + std::to_string(size));
    }
    // The open file keeps its content even if the recording is replaced meanwhile.
    res.set_content_provider(length, "video/mp4",
                             [file, first](size_t offset, size_t length, httplib::DataSink& sink) {
                               char buffer[64 * 1024];
                               if (std::fseek(file.get(), static_cast<long>(first + offset), SEEK_SET) != 0)
                                 return false;
                               size_t n = std::fread(buffer, 1, std::min(length, sizeof buffer), file.get());
                               return n > 0 && sink.write(buffer, n);
                             });
  });
  get(R"(/api/visitors/([^/]*))", [this](const Request& req, Response& res) {
    std::string vid;
    if (!pathId(req, 1, vid, res)) return;
    auto visitor = store_.visitor(vid);
    if (!visitor) return sendError(res, 404, "unknown visitor");
    (*visitor)["sessions"] = store_.listSessions(vid);
    sendJson(res, 200, *visitor);
  });

  // Deleting is not a simple request: another site's page cannot send it without this server's
  // consent (which it never gives), so a browser only sends it from the dashboard itself.
  server.Delete(R"(/api/sessions/([^/]*))", [this](const Request& req, Response& res) {
    if (!mayBrowse(req, res)) return;
    std::string sid;
    if (!pathId(req, 1, sid, res)) return;
    std::string error;
    switch (store_.deleteSession(sid, &error)) {
      case SessionStore::DeleteStatus::Deleted:
        return sendJson(res, 200, {{"ok", true}, {"sid", sid}, {"deleted", true}});
      case SessionStore::DeleteStatus::Unknown:
        return sendError(res, 404, "unknown session");
      case SessionStore::DeleteStatus::Failed:
        return sendError(res, 500, error);
    }
  });

  auto loopbackOnly = [](const Request& req, Response& res) {
    if (isLoopback(req.remote_addr)) return true;
    sendError(res, 403, "the admin endpoint answers on loopback only");
    return false;
  };
  server.Get("/admin/faults", [this, loopbackOnly](const Request& req, Response& res) {
    if (loopbackOnly(req, res)) sendJson(res, 200, faults_.current().toJson());
  });
  server.Post("/admin/faults", [this, loopbackOnly](const Request& req, Response& res) {
    if (!loopbackOnly(req, res)) return;
    auto body = parseInputJson(req.body);
    std::string error;
    auto settings = body ? FaultSettings::fromJson(*body, &error) : std::nullopt;
    if (!settings) return sendError(res, 400, error.empty() ? "body is not JSON" : error);
    if (!faults_.set(*settings, &error)) return sendError(res, 500, error);
    sendJson(res, 200, faults_.current().toJson());
  });
  server.Delete("/admin/faults", [this, loopbackOnly](const Request& req, Response& res) {
    if (!loopbackOnly(req, res)) return;
    std::string error;
    if (!faults_.clear(&error)) return sendError(res, 500, error);
    sendJson(res, 200, faults_.current().toJson());
  });

  get("/", [](const Request&, Response& res) { res.set_redirect("/dashboard"); });
  get("/dashboard", [](const Request&, Response& res) { sendDashboard(res, 200); });
  get(R"(/dashboard/assets/([A-Za-z0-9_.-]+))", [](const Request& req, Response& res) {
    std::string name = req.matches[1];
    auto content = dashboardAsset(name);
    if (!content || name == "index.html") return sendError(res, 404, "no such asset");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-cache");
    res.set_content(std::string(*content), dashboardContentType(name));
  });
  get(R"(/dashboard/visitors/([^/]*))", [this](const Request& req, Response& res) {
    std::string vid;
    if (!pathId(req, 1, vid, res)) return;
    sendDashboard(res, store_.visitor(vid) ? 200 : 404);
  });
  get(R"(/dashboard/sessions/([^/]*))", [this](const Request& req, Response& res) {
    std::string sid;
    if (!pathId(req, 1, sid, res)) return;
    sendDashboard(res, store_.sessionDetail(sid) ? 200 : 404);
  });
}

}  // namespace vistrel::server
