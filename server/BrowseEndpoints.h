#pragma once

#include "server/DashboardAccess.h"
#include "server/Faults.h"
#include "server/SessionStore.h"

#include <httplib.h>

namespace vistrel::server {

// What tests and the dashboard read, plus the loopback-only fault switches:
//   GET    /api/sessions?FILTERS                      one page of the list (SessionQuery), with "total"
//   GET    /api/facets                                the values the list's filters can take
//   GET    /api/sessions/<sid>                        summary + "recordingList" (with documents) +
//   "analytics" DELETE /api/sessions/<sid>                        removes the session, its files and index
//   rows GET    /api/sessions/<sid>/recordings/<rid>/video video/mp4, with Range support GET
//   /api/visitors/<vid>                        the visitor and its sessions POST /api/login, POST
//   /api/logout, GET /api/session   dashboard login sessions GET|POST|DELETE /admin/faults read, set, clear
//   the fault switches GET    /, /dashboard, /dashboard/sessions/<sid>, /dashboard/visitors/<vid>,
//   /dashboard/login   pages
class BrowseEndpoints {
 public:
  BrowseEndpoints(SessionStore& store, Faults& faults, DashboardAccess& access, int port)
      : store_(store), faults_(faults), access_(access), port_(port) {}
  void install(httplib::Server& server);

  // Whether the request may read or change recordings: a login session (its cookie) or the token as
  // "Authorization: Bearer". Calls other than GET and HEAD on a cookie session must also come from
  // this dashboard: same Origin (or Referer) and the session's CSRF token in "X-CSRF-Token". Answers
  // the refusal itself: pages redirect to the login page, everything else gets 401/403 JSON.
  bool mayBrowse(const httplib::Request& req, httplib::Response& res);

  // The cookie that carries the login session; the port keeps servers on one host apart.
  std::string cookieName() const { return "__Host-vt_session_" + std::to_string(port_); }

 private:
  void login(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  std::string cookieValue(const httplib::Request& req) const;

  SessionStore& store_;
  Faults& faults_;
  DashboardAccess& access_;
  int port_;
};

}  // namespace vistrel::server
