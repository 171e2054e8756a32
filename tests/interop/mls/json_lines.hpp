#pragma once
// What both interop drivers share: the failure a request ends with, hex arguments, and the loop
// that answers one JSON line per request line, {"id", "ok": true, ...} or {"id", "ok": false,
// "error"}.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle::interop {

struct Failure {
  std::string message;
};

inline Bytes unhex(const nlohmann::json& j) {
  auto b = hex_decode(j.get<std::string>());
  if (!b) throw Failure{"bad hex"};
  return *b;
}

// Runs `handle(request) -> reply` on every non-empty line of standard input until it ends.
template <class Handler>
int serve_json_lines(Handler&& handle) {
  using nlohmann::json;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    json reply;
    json id;
    try {
      json req = json::parse(line);
      id = req.value("id", json());
      reply = handle(req);
      if (reply.is_null()) reply = json::object();
      reply["ok"] = true;
    } catch (const Failure& f) {
      reply = {{"ok", false}, {"error", f.message}};
    } catch (const std::exception& e) {
      reply = {{"ok", false}, {"error", e.what()}};
    }
    reply["id"] = id;
    std::cout << reply.dump() << std::endl;
  }
  return 0;
}

}  // namespace quorvelle::interop
