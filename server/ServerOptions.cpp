/*
 * Turns the command line and JSON configuration files into one set of server options, refusing
 * unknown flags and out-of-range values with a reason. fromCommandLine() goes over the arguments
 * twice: first it feeds each configuration file to applyConfig(), then it handles the flags in
 * order, so a flag's value replaces the file's, while API keys from both add up. Checks that span
 * several options come last, once both sources are in. The caller gets either a complete set of
 * options or only the reason for the failure.
 */
#include "server/ServerOptions.h"

#include "server/Database.h"
#include "server/DurableFile.h"

#include <charconv>

namespace vistrel::server {
using nlohmann::json;

// Kept by hand: a flag added to or changed in fromCommandLine() needs its line here too, defaults
// included.
const char* const kUsage =
    "usage: vistrel-server --data-dir DIR [--port N] [--bind ADDR] [--config FILE] [options]\n"
    "       vistrel-server --data-dir DIR --export-replay OUT_DIR   write a static replay copy and exit\n"
    "  --public-host HOST             host named in writer hosts and dashboard links\n"
    "  --api-key KEY                  accept only this key (repeatable; default: any non-empty key)\n"
    "  --framerate N  --bitrate N  --target-height N  --max-record-duration N\n"
    "  --mobile-data on|off  --record-network on|off  --store-group NAME\n"
    "  --rendering-mode NAME  --can-switch-rendering-mode on|off\n"
    "  --no-recording  --no-analytics  --no-dashboard-links\n"
    "  --max-json-bytes N  --max-upload-bytes N  --workers N\n"
    "  --database postgresql://...    share a PostgreSQL index with other servers (default: SQLite in DIR)\n"
    "  --database-connections N       PostgreSQL connections of this server (default 4)\n"
    "  --retention-days N             delete sessions inactive for N days (default 0: keep forever)\n"
    "  --dashboard-token-file FILE    log in to the dashboard with the token in FILE\n"
    "  --dashboard-user NAME --dashboard-password-file FILE   or as NAME with the password in FILE\n"
    "                                 (neither: a token is made at start and a login link printed)\n"
    "  --dashboard-session-minutes N  how long a dashboard login lasts (default 720)\n"
    "  --fail LIST (comma separated: check,init,identify,events,write,all)\n"
    "  --delay-ms N  --close-uploads  --refuse-checks\n";

json ServerOptions::defaultOptions() {
  // The JSON library makes an object of this list because each element is a pair starting with a
  // string; one element of another shape would turn the whole into an array.
  return {{"mobileFramerate", 2},    {"mobileBitrate", 200000},         {"mobileData", false},
          {"recordNetwork", true},   {"maxRecordDuration", 15000},      {"mobileTargetHeight", 480},
          {"storeGroup", "default"}, {"mobileRenderingMode", "native"}, {"canSwitchRenderingMode", true}};
}

std::string ServerOptions::effectiveHost() const {
  if (!publicHost.empty()) return publicHost;
  if (bind == "0.0.0.0" || bind == "::" || bind.empty()) return "127.0.0.1";
  return bind;
}

namespace {

// Returns false so that a check can record its reason and leave in one statement; `error` may be
// null.
bool fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// A shallow merge: members not named in the patch stay, a named one is replaced whole, even when
// both values are objects. A null in the patch is stored as null and does not remove the member;
// "removeOptions" exists for removal.
bool mergeObject(json& target, const json& patch, const std::string& name, std::string* error) {
  if (!patch.is_object()) return fail(error, "\"" + name + "\" must be an object");
  for (const auto& [key, value] : patch.items()) target[key] = value;
  return true;
}

bool readSize(const json& value, const std::string& name, size_t& out, std::string* error) {
  // The JSON parser gives non-negative integers the unsigned type, so -5, 1.5 and "10" fail the
  // first test and 0 fails the second.
  if (!value.is_number_unsigned() || value.get<uint64_t>() == 0)
    return fail(error, name + " must be a positive integer");
  out = value.get<size_t>();
  return true;
}

// Fills `out` (left untouched on failure) from a whole decimal integer.
bool parseInteger(const std::optional<std::string>& text, int64_t& out) {
  if (!text) return false;
  int64_t value = 0;
  // from_chars skips no blanks and takes no "+", and it reports overflow in `ec`. Comparing `end`
  // with the end of the text refuses a partial match: "80x" stops after "80" and fails. A missing
  // value fails as well, so callers can pass value() straight in.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return false;
  out = value;
  return true;
}

std::optional<double> parseNumber(const std::string& text) {
  // The JSON grammar decides what a number is: "2", "0.5" and "1e3" pass, while "+5", ".5" and
  // "5x" do not. The sign and range are not checked here.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_number()) return std::nullopt;
  return value.get<double>();
}

// Case matters: "on" is taken, "ON" is not. Null means the text is neither, which callers must
// keep apart from false.
std::optional<bool> parseSwitch(const std::string& text) {
  if (text == "on" || text == "true" || text == "yes" || text == "1") return true;
  if (text == "off" || text == "false" || text == "no" || text == "0") return false;
  return std::nullopt;
}

}  // namespace

// Stops at the first bad key, when keys handled before it may already be applied, so after a false
// return the object should be dropped, as fromCommandLine() does. Keys absent from the document
// keep their values, which lets several files build on each other.
bool ServerOptions::applyConfig(const json& config, std::string* error) {
  if (!config.is_object()) return fail(error, "the configuration must be a JSON object");
  for (const auto& [key, value] : config.items()) {
    if (key == "port") {
      // The type test comes first because reading a number from a string would throw. Port 0 is
      // allowed: RecordingServer then binds to any free port.
      if (!value.is_number_integer() || value.get<int64_t>() < 0 || value.get<int64_t>() > 65535) {
        return fail(error, "\"port\" must be 0..65535");
      }
      port = value.get<int>();
    } else if (key == "bind" || key == "publicHost") {
      if (!value.is_string()) return fail(error, "\"" + key + "\" must be a string");
      (key == "bind" ? bind : publicHost) = value.get<std::string>();
    } else if (key == "check") {
      if (!value.is_object()) return fail(error, "\"check\" must be an object");
      for (const auto& [ckey, cvalue] : value.items()) {
        if (ckey == "ok") {
          checkOk = cvalue;
        } else if (ckey == "options") {
          // The option names inside are not checked, so a file can add members that the defaults
          // do not have.
          if (!mergeObject(options, cvalue, "check.options", error)) return false;
        } else if (ckey == "removeOptions") {
          if (!cvalue.is_array()) return fail(error, "\"check.removeOptions\" must be an array of names");
          for (const auto& name : cvalue) {
            if (!name.is_string()) return fail(error, "\"check.removeOptions\" must be an array of names");
            // Appended, not replaced: names from a second configuration file add to those of the
            // first.
            removeOptions.push_back(name.get<std::string>());
          }
        } else if (ckey == "recording" || ckey == "analytics") {
          // Both sections are merged the same way; only the target and the name in the message
          // differ.
          if (!mergeObject(ckey == "recording" ? recording : analytics, cvalue, "check." + ckey, error))
            return false;
        } else if (ckey == "dashboardLinks") {
          if (!cvalue.is_boolean()) return fail(error, "\"check.dashboardLinks\" must be a boolean");
          dashboardLinks = cvalue.get<bool>();
        } else {
          return fail(error, "unknown key \"check." + ckey + "\"");
        }
      }
    } else if (key == "init") {
      if (!value.is_object()) return fail(error, "\"init\" must be an object");
      for (const auto& [ikey, ivalue] : value.items()) {
        // "ok" is the one member known here, and any other name is refused so that a misspelling
        // does not pass unnoticed.
        if (ikey != "ok") return fail(error, "unknown key \"init." + ikey + "\"");
        initOk = ivalue;
      }
    } else if (key == "apiKeys") {
      if (!value.is_array()) return fail(error, "\"apiKeys\" must be an array of strings");
      for (const auto& k : value) {
        if (!k.is_string() || k.get<std::string>().empty())
          return fail(error, "\"apiKeys\" must hold non-empty strings");
        // Keys add up across files and `--api-key` flags, so a flag cannot narrow a list given in
        // a file.
        apiKeys.push_back(k.get<std::string>());
      }
    } else if (key == "limits") {
      if (!value.is_object()) return fail(error, "\"limits\" must be an object");
      for (const auto& [lkey, lvalue] : value.items()) {
        if (lkey == "maxJsonBytes") {
          // readSize() writes the member only after its checks pass, so a refused value leaves the
          // earlier limit in place.
          if (!readSize(lvalue, "limits.maxJsonBytes", maxJsonBytes, error)) return false;
        } else if (lkey == "maxUploadBytes") {
          if (!readSize(lvalue, "limits.maxUploadBytes", maxUploadBytes, error)) return false;
        } else {
          return fail(error, "unknown key \"limits." + lkey + "\"");
        }
      }
    } else if (key == "database") {
      // Empty is a valid value meaning SQLite, in which case RecordingServer also locks the data
      // directory. Anything else must pass the URL check, so a file path is refused here and not
      // at the first connection.
      if (!value.is_string() ||
          (!value.get<std::string>().empty() && !IndexPool::isPostgresUrl(value.get<std::string>())))
        return fail(error, "\"database\" must be a postgresql:// URI (or empty for SQLite)");
      database = value.get<std::string>();
    } else if (key == "retentionDays") {
      // Compared as uint64_t before the narrowing to int, so a huge value is refused and cannot
      // wrap into the range. Zero passes, and RecordingServer then starts no retention thread.
      if (!value.is_number_unsigned() || value.get<uint64_t>() > kMaxRetentionDays)
        return fail(error, "\"retentionDays\" must be 0.." + std::to_string(kMaxRetentionDays));
      retentionDays = value.get<int>();
    } else if (key == "databaseConnections") {
      // Unlike the retention, zero is refused here: the number must be 1 to 256.
      if (!value.is_number_unsigned() || value.get<uint64_t>() == 0 || value.get<uint64_t>() > 256)
        return fail(error, "\"databaseConnections\" must be 1..256");
      databaseConnections = value.get<size_t>();
    } else if (key == "connections") {
      if (!value.is_object()) return fail(error, "\"connections\" must be an object");
      ConnectionLimits& c = connections;
      for (const auto& [ckey, cvalue] : value.items()) {
        std::string name = "connections." + ckey;
        // These three are counts and must be whole: 8 is taken for "workers", 8.0 and 0.5 are not.
        // The other limits are durations or a rate and may be fractions.
        bool integer = ckey == "workers" || ckey == "perClient" || ckey == "maxHeaders";
        // The upper bound of 1e9 keeps the later casts to int within range, as a 32-bit int
        // reaches 2147483647. These checks run before the name is looked up, so an unknown key
        // with a bad value is reported for its value.
        if (!cvalue.is_number() || cvalue.get<double>() <= 0 || (integer && !cvalue.is_number_integer()) ||
            cvalue.get<double>() > 1e9)
          return fail(error, "\"" + name + "\" must be a positive " + (integer ? "integer" : "number"));
        double v = cvalue.get<double>();
        if (ckey == "workers") {
          c.workers = static_cast<int>(v);
        } else if (ckey == "perClient") {
          c.perClient = static_cast<int>(v);
        } else if (ckey == "maxHeaders") {
          c.maxHeaders = static_cast<int>(v);
        } else if (ckey == "headerSeconds") {
          c.headerSeconds = v;
        } else if (ckey == "idleSeconds") {
          c.idleSeconds = v;
        } else if (ckey == "bodySeconds") {
          c.bodySeconds = v;
        } else if (ckey == "minBytesPerSecond") {
          c.minBytesPerSecond = v;
        } else {
          return fail(error, "unknown key \"" + name + "\"");
        }
      }
    } else if (key == "dashboard") {
      if (!value.is_object()) return fail(error, "\"dashboard\" must be an object");
      for (const auto& [dkey, dvalue] : value.items()) {
        std::string name = "dashboard." + dkey;
        // Only the names of the files are stored; whether they exist is not checked at this point.
        // That user and password file come together is checked at the end of fromCommandLine(),
        // because one may come from a flag.
        if (dkey == "tokenFile" || dkey == "user" || dkey == "passwordFile") {
          if (!dvalue.is_string()) return fail(error, "\"" + name + "\" must be a string");
          std::string text = dvalue.get<std::string>();
          if (dkey == "tokenFile")
            dashboardTokenFile = text;
          else if (dkey == "user")
            dashboardUser = text;
          else
            dashboardPasswordFile = text;
        } else if (dkey == "sessionMinutes") {
          // The upper bound is 365 days in minutes: 365 * 24 * 60 = 525600.
          // `--dashboard-session-minutes` repeats it, so change both together.
          if (!dvalue.is_number_unsigned() || dvalue.get<uint64_t>() == 0 || dvalue.get<uint64_t>() > 525600)
            return fail(error, "\"dashboard.sessionMinutes\" must be 1..525600");
          dashboardSessionMinutes = dvalue.get<int>();
        } else {
          // Secrets belong in files: a configuration is often readable by more people than they are.
          return fail(
              error,
              "unknown key \"" + name + "\"" +
                  (dkey == "token" || dkey == "password" ? " (put it in a file: " + dkey + "File)" : ""));
        }
      }
    } else if (key == "faults") {
      // Replaces the fault settings as a whole with what this object parses to; the reason for a
      // failure comes from the parser.
      auto parsed = FaultSettings::fromJson(value, error);
      if (!parsed) return false;
      faults = *parsed;
    } else {
      return fail(error, "unknown configuration key \"" + key + "\"");
    }
  }
  return true;
}

std::optional<ServerOptions> ServerOptions::fromCommandLine(int argc, const char* const* argv,
                                                            std::string* error) {
  ServerOptions options;
  // The program name is skipped, so `argc` must be at least 1.
  std::vector<std::string> args(argv + 1, argv + argc);
  auto bad = [&](const std::string& why) -> std::optional<ServerOptions> {
    if (error) *error = why;
    return std::nullopt;
  };

  // The configuration file is applied first so that flags override it wherever they appear.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--config") continue;
    auto text = durable::readFile(args[i + 1]);
    if (!text) return bad("cannot read configuration " + args[i + 1]);
    json config = json::parse(*text, nullptr, false);
    if (config.is_discarded()) return bad("configuration " + args[i + 1] + " is not JSON");
    std::string why;
    // The file name goes in front of the reason, which tells the files apart when several are
    // given.
    if (!options.applyConfig(config, &why)) return bad(args[i + 1] + ": " + why);
  }

  for (size_t i = 0; i < args.size(); ++i) {
    // Bound once to this argument: value() moves `i` on, but `flag` still names the option in the
    // error at the end of the loop.
    const std::string& flag = args[i];
    // Takes the next argument, whatever it looks like, and steps over it so that the loop does not
    // read it as a flag. Call it at most once per option: a second call would swallow the
    // following argument.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    // Stores under the option's JSON name only after the text has parsed, so a bad value leaves
    // the entry as it was.
    auto number = [&](const char* option) -> bool {
      auto text = value();
      auto parsed = text ? parseNumber(*text) : std::nullopt;
      if (!parsed) return false;
      options.options[option] = *parsed;
      return true;
    };
    auto toggle = [&](const char* option) -> bool {
      auto text = value();
      auto parsed = text ? parseSwitch(*text) : std::nullopt;
      if (!parsed) return false;
      options.options[option] = *parsed;
      return true;
    };
    bool ok = true;
    if (flag == "--data-dir") {
      auto text = value();
      ok = text && !text->empty();
      if (ok) options.dataDir = *text;
    } else if (flag == "--export-replay") {
      auto text = value();
      ok = text && !text->empty();
      if (ok) options.exportReplayDir = *text;
    } else if (flag == "--config") {
      // The file was applied in the first pass; here its name only has to be stepped over.
      ok = value().has_value();
    } else if (flag == "--port") {
      int64_t parsed = -1;
      // The range is tested after parsing succeeds: "70000" parses but is above 65535, and "80a"
      // does not parse at all. Both end in the same message.
      ok = parseInteger(value(), parsed) && parsed >= 0 && parsed <= 65535;
      if (ok) options.port = static_cast<int>(parsed);
    } else if (flag == "--bind" || flag == "--public-host" || flag == "--store-group" ||
               flag == "--rendering-mode" || flag == "--api-key") {
      auto text = value();
      ok = text && !text->empty();
      // An empty branch on purpose: it keeps the ones below from dereferencing a missing value,
      // and the check after the chain reports the failure.
      if (!ok) {
      } else if (flag == "--bind") {
        options.bind = *text;
      } else if (flag == "--public-host") {
        options.publicHost = *text;
      } else if (flag == "--store-group") {
        options.options["storeGroup"] = *text;
      } else if (flag == "--rendering-mode") {
        options.options["mobileRenderingMode"] = *text;
      } else {
        options.apiKeys.push_back(*text);
      }
    } else if (flag == "--framerate") {
      ok = number("mobileFramerate");
    } else if (flag == "--bitrate") {
      ok = number("mobileBitrate");
    } else if (flag == "--target-height") {
      ok = number("mobileTargetHeight");
    } else if (flag == "--max-record-duration") {
      ok = number("maxRecordDuration");
    } else if (flag == "--mobile-data") {
      ok = toggle("mobileData");
    } else if (flag == "--record-network") {
      ok = toggle("recordNetwork");
    } else if (flag == "--can-switch-rendering-mode") {
      ok = toggle("canSwitchRenderingMode");
    } else if (flag == "--no-recording") {
      // Same effect as a "check.recording" object with "ok" false in a configuration file; other
      // members of the section stay.
      options.recording["ok"] = false;
    } else if (flag == "--no-analytics") {
      options.analytics["ok"] = false;
    } else if (flag == "--no-dashboard-links") {
      options.dashboardLinks = false;
    } else if (flag == "--max-json-bytes" || flag == "--max-upload-bytes") {
      int64_t parsed = 0;
      // Zero is refused, as in readSize(), so that a limit means the same from either source.
      ok = parseInteger(value(), parsed) && parsed > 0;
      if (ok)
        (flag == "--max-json-bytes" ? options.maxJsonBytes : options.maxUploadBytes) =
            static_cast<size_t>(parsed);
    } else if (flag == "--database") {
      auto text = value();
      // Unlike the "database" key, the flag has no separate allowance for an empty value.
      ok = text && IndexPool::isPostgresUrl(*text);
      if (ok) options.database = *text;
    } else if (flag == "--retention-days") {
      int64_t parsed = 0;
      ok = parseInteger(value(), parsed) && parsed >= 0 && parsed <= kMaxRetentionDays;
      if (ok) options.retentionDays = static_cast<int>(parsed);
    } else if (flag == "--database-connections") {
      int64_t parsed = 0;
      ok = parseInteger(value(), parsed) && parsed > 0 && parsed <= 256;
      if (ok) options.databaseConnections = static_cast<size_t>(parsed);
    } else if (flag == "--workers") {
      int64_t parsed = 0;
      ok = parseInteger(value(), parsed) && parsed > 0 && parsed <= 4096;
      if (ok) options.connections.workers = static_cast<int>(parsed);
    } else if (flag == "--dashboard-token-file" || flag == "--dashboard-user" ||
               flag == "--dashboard-password-file") {
      auto text = value();
      ok = text && !text->empty();
      if (!ok) {
      } else if (flag == "--dashboard-token-file") {
        options.dashboardTokenFile = *text;
      } else if (flag == "--dashboard-user") {
        options.dashboardUser = *text;
      } else {
        options.dashboardPasswordFile = *text;
      }
    } else if (flag == "--dashboard-token" || flag == "--dashboard-password") {
      // A secret on the command line is visible to every user of the machine (ps, /proc).
      std::string why = flag;
      why += " is not taken: put the secret in a file and use ";
      why += flag;
      why += "-file";
      return bad(why);
    } else if (flag == "--dashboard-session-minutes") {
      int64_t parsed = 0;
      ok = parseInteger(value(), parsed) && parsed > 0 && parsed <= 525600;
      if (ok) options.dashboardSessionMinutes = static_cast<int>(parsed);
    } else if (flag == "--fail") {
      auto text = value();
      ok = text.has_value();
      if (ok) {
        json names = json::array();
        size_t start = 0;
        // Splits at commas and drops empty pieces. For "check,,init" the pieces start at 0, 6 and
        // 7; the middle one has its comma at 6 and is skipped, leaving "check" and "init". Running
        // to `<=` size also ends cleanly on an empty text, which gives an empty list. Blanks are
        // not trimmed.
        while (start <= text->size()) {
          size_t comma = text->find(',', start);
          if (comma == std::string::npos) comma = text->size();
          if (comma > start) names.push_back(text->substr(start, comma - start));
          start = comma + 1;
        }
        // Goes through JSON so that the names meet the same checks as in a configuration file.
        // Starting from the current settings carries over the others set so far; only the "fail"
        // list is replaced, so the last `--fail` counts.
        json faults = options.faults.toJson();
        faults["fail"] = names;
        std::string why;
        auto parsed = FaultSettings::fromJson(faults, &why);
        if (!parsed) return bad("--fail: " + why);
        options.faults = *parsed;
      }
    } else if (flag == "--delay-ms") {
      int64_t parsed = -1;
      // The upper bound is ten minutes: 600000 ms / 60000. Zero is allowed and replaces a delay
      // set in a file.
      ok = parseInteger(value(), parsed) && parsed >= 0 && parsed <= 600000;
      if (ok) options.faults.delayMs = static_cast<int>(parsed);
    } else if (flag == "--close-uploads") {
      options.faults.closeUploads = true;
    } else if (flag == "--refuse-checks") {
      options.faults.refuseChecks = true;
    } else {
      // Returns at once, since the message after the chain would blame a value and here the flag
      // itself is unknown.
      return bad("unknown argument " + flag);
    }
    if (!ok) return bad("missing or bad value for " + flag);
  }
  if (options.dataDir.empty()) return bad("--data-dir is required");
  // Differs when exactly one of the two is empty. Tested after both passes, so a user from a file
  // and a password file from a flag make a valid pair.
  if (options.dashboardUser.empty() != options.dashboardPasswordFile.empty())
    return bad("--dashboard-user and --dashboard-password-file go together");
  return options;
}

}  // namespace vistrel::server
