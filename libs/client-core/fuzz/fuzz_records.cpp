// The records read from the service, the credential store and the web interface: any input
// either reads or fails with an error text; whatever reads is written, and the written text
// reads again to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quorvelle/core/records/account.hpp"
#include "quorvelle/core/records/arguments.hpp"
#include "quorvelle/core/records/auth.hpp"
#include "quorvelle/core/records/channels.hpp"
#include "quorvelle/core/records/community.hpp"
#include "quorvelle/core/records/device_link.hpp"
#include "quorvelle/core/records/devices.hpp"
#include "quorvelle/core/records/error_body.hpp"
#include "quorvelle/core/records/lock_sync.hpp"
#include "quorvelle/core/records/personal.hpp"
#include "quorvelle/core/records/reports.hpp"

namespace {

template <class T>
void round_trip(std::string_view text) {
  auto first = quorvelle::json::from_text<T>(text);
  if (!first) {
    if (first.error().message.empty()) std::abort();
    return;
  }
  auto written = quorvelle::json::to_text(*first);
  auto again = quorvelle::json::from_text<T>(written);
  if (!again || quorvelle::json::to_text(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvelle::core;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<SessionTokens>(text);
  round_trip<LoginOutcome>(text);
  round_trip<LinkResult>(text);
  round_trip<ClaimResponse>(text);
  round_trip<std::vector<DeviceInfo>>(text);
  round_trip<MyAccount>(text);
  round_trip<UpdateProfileRequest>(text);
  round_trip<CommunityDetail>(text);
  round_trip<CommunityOptions>(text);
  round_trip<std::vector<ChannelMessage>>(text);
  round_trip<PersonalState>(text);
  round_trip<Change>(text);
  round_trip<LockConfig>(text);
  round_trip<SyncBlob>(text);
  round_trip<ReportRequest>(text);
  round_trip<SearchFilter>(text);
  auto e = server_error_text(500, text);
  if (e.code.empty() && e.message.empty()) std::abort();
  return 0;
}
