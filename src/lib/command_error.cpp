/*
 * Builds the JSON text of a CommandError, writing both keys unconditionally, so empty texts still
 * appear.
 */
#include "lib/command_error.hpp"

#include "quorvelle/json/value.hpp"

namespace quorvelle::app {

std::string CommandError::serialize() const {
  json::Writer w;
  w.begin_object();
  w.key("code");
  w.string(code);
  w.key("message");
  w.string(message);
  w.end_object();
  return w.take();
}

}  // namespace quorvelle::app
