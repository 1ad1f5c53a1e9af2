#pragma once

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
//   /api/visitors/<vid>                        the visitor and its sessions GET|POST|DELETE /admin/faults
//   read, set, clear the fault switches GET    /, /dashboard, /dashboard/sessions/<sid>,
//   /dashboard/visitors/<vid>   plain HTML pages
class BrowseEndpoints {
 public:
  BrowseEndpoints(SessionStore& store, Faults& faults) : store_(store), faults_(faults) {}
  void install(httplib::Server& server);

  // Who may read recordings: loopback peers only, for now. The check answers the refusal itself;
  // logins will replace it.
  static bool mayBrowse(const httplib::Request& req, httplib::Response& res);

 private:
  SessionStore& store_;
  Faults& faults_;
};

}  // namespace vistrel::server
