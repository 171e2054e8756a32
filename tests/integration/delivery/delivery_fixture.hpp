#pragma once
// Two or more registered clients, the groups they share and what reaches their inboxes, for the
// send path and group-change tests. Each client's MLS state is its Core's own; a client reads its
// inbox straight from the service here (inbox synchronisation is tested on its own).
#include <map>
#include <string>
#include <vector>

#include "client_fixture.hpp"
#include "quorvelle/core/groups/group_changes.hpp"
#include "quorvelle/core/messaging/envelope.hpp"

namespace quorvelle::app::testing {

class DeliveryTest : public ClientTest {
 public:
  // A client registered through the bridge, ready for end-to-end encryption.
  Client& registered(const std::string& stem, Core::Options options = {});
  // A further device of `first`'s account, signed in with the password and linked by `first`.
  Client& linked_device(Client& first, Core::Options options = {});
  // `owner` makes a group alone and files its conversation with the service at the group's epoch
  // and delivery token (as a group creation would); the conversation's id.
  Uuid file_group(Client& owner, Bytes& group_id);
  // `owner` adds the accounts' devices to the group through a commit; the commit's result.
  core::ClientResult<void> add(Client& owner, const Bytes& group_id, const Uuid& conversation,
                               const std::vector<Client*>& accounts);
  static core::ClientResult<void> add_accounts(Client& owner, const Bytes& group_id, const Uuid& conversation,
                                               std::vector<std::string> account_ids);
  // A group of Alice's that Bob joined from his welcome, each on a client of their own.
  struct Pair {
    Client* alice;
    Client* bob;
    Bytes group;
    Uuid conversation;
    std::string commit_path() const { return "/v1/conversations/" + conversation.to_string() + "/commit"; }
  };
  Pair alice_and_bob();
  // Alice's group with nobody else yet.
  Pair alice_alone_and_bob();
  // The bodies of the commits the service received since its log was last cleared.
  std::vector<Json> commits_sent();
  // The client's unacknowledged inbox items, acknowledged as they are read.
  std::vector<core::InboxItem> take_inbox(Client& c);
  // Joins every group whose welcome waits in the inbox; the number joined.
  std::size_t join_from_inbox(Client& c);
  const std::string& username_of(Client& c) const { return usernames_.at(&c); }
  // The envelopes of the messages that the inbox brings, opened with the client's MLS state;
  // welcomes are joined on the way.
  std::vector<core::Envelope> envelopes_from_inbox(Client& c);
  // The texts of the text messages that the inbox brings, opened with the client's MLS state.
  std::vector<std::string> texts_from_inbox(Client& c);
  // Sends a text through the send path.
  CommandResult<void> send_text(Client& c, const Uuid& conversation, const std::string& body);
  static core::Content text(const std::string& body);
  std::int64_t service_epoch(Client& c, const Uuid& conversation);
  std::uint64_t local_epoch(Client& c, const Bytes& group_id);

 private:
  std::map<Client*, std::string> usernames_;
};

}  // namespace quorvelle::app::testing
