#pragma once
// Records that commands take as arguments from the web interface's JSON values and that no
// other record file holds: the search filter and the call-signal name.
#include <cstdint>
#include <optional>
#include <string>

#include "quorvelle/base/uuid.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

// The `filter` of `search_messages`; every field absent or null means no restriction on it.
// `from` is inclusive, `until` exclusive, both Unix seconds.
struct SearchFilter {
  std::optional<Uuid> conversation;
  std::optional<std::string> author;
  std::optional<std::string> kind;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> until;
};
QV_RECORD(SearchFilter,
          def("conversation", &Self::conversation),
          def("author", &Self::author),
          def("kind", &Self::kind),
          def("from", &Self::from),
          def("until", &Self::until))

// The `signal` of `call_signal`.
enum class CallSignal { join, decline, leave, end };
QV_ENUM(CallSignal,
        {CallSignal::join, "join"},
        {CallSignal::decline, "decline"},
        {CallSignal::leave, "leave"},
        {CallSignal::end, "end"})

}  // namespace quorvelle::core
