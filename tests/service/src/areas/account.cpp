// The account itself: the profile change, the deletion (confirmed by the username and, with the
// second factor on, a current code), the security history and the block list.
#include <algorithm>

#include "areas/bodies.hpp"
#include "areas/sessions.hpp"
#include "quorvelle/identity/identity.hpp"
#include "quorvelle/json/value.hpp"
#include "quorvelle/testservice/router.hpp"
#include "quorvelle/testservice/totp.hpp"

namespace quorvelle::testservice {

namespace {

// Profile members kept in Account::profile under the same key the client sends.
// check_profile_change and apply_profile_change both search this list, so a name added here is
// type-checked and stored without touching either function.
constexpr const char* kProfileTexts[] = {"display_name", "bio", "status_text", "color", "link", "emoji", "effect"};
// Matched exactly, case included: "nobody" passes, "Nobody" is refused as an invalid request.
constexpr const char* kMessagePolicies[] = {"everyone", "communities", "nobody"};

Reply account_gone() { return Reply::error(404, "not_found", "Compte introuvable."); }
Reply user_unknown() { return Reply::error(404, "not_found", "Utilisateur introuvable."); }

// Checks every member of a profile change before any is applied, so a refused change leaves
// the account as it was.
[[nodiscard]] std::expected<void, Reply> check_profile_change(const Records& r, const Account& a, const json::Value& change) {
  // Members with unknown names are skipped, not refused, so a change holding only such members
  // succeeds and returns the account as it stands.
  for (const auto& [key, value] : change.items()) {
    // The one boolean member; it has to be dealt with before the string test below, which would
    // refuse it.
    if (key == "discoverable") {
      if (!value.is_boolean()) return std::unexpected(invalid_request());
      continue;
    }
    bool known = key == "username" || key == "message_policy" ||
                 std::any_of(std::begin(kProfileTexts), std::end(kProfileTexts), [&](const char* k) { return key == k; });
    if (!known) continue;
    // null is refused here as well: a client empties a text by sending "", not null.
    if (!value.is_string()) return std::unexpected(invalid_request());
    const auto& text = value.get_ref<const std::string&>();
    if (key == "username") {
      // A name that validation would alter is refused rather than quietly corrected, so the stored
      // name is always the one the client sent.
      auto normalized = identity::validate_username(text);
      if (!normalized || *normalized != text) return std::unexpected(Reply::error(400, "invalid_username", "Pseudo invalide."));
      // The account's own entry is passed over, so sending the current username again is not a
      // conflict.
      for (const auto& [id, other] : r.accounts)
        if (id != a.account_id && other.username == text)
          return std::unexpected(Reply::error(409, "username_taken", "Ce pseudo est déjà pris."));
    } else if (key == "message_policy") {
      if (std::none_of(std::begin(kMessagePolicies), std::end(kMessagePolicies), [&](const char* p) { return text == p; }))
        return std::unexpected(invalid_request());
    }
  }
  return {};
}

// Takes the types for granted: call it only with a change that check_profile_change has just
// accepted, under the same hold on the records.
void apply_profile_change(Account& a, const json::Value& change) {
  for (const auto& [key, value] : change.items()) {
    if (key == "discoverable") a.discoverable = value.get<bool>();
    else if (key == "username") a.username = value.get<std::string>();
    else if (key == "message_policy") a.message_policy = value.get<std::string>();
    else if (std::any_of(std::begin(kProfileTexts), std::end(kProfileTexts), [&](const char* k) { return key == k; })) {
      // "" empties a text.
      const auto& text = value.get_ref<const std::string&>();
      // The key is removed instead of stored empty, so a text that was cleared and one that was
      // never set look the same.
      if (text.empty()) a.profile.erase(key);
      else a.profile[key] = text;
    }
  }
}

// Everything the service holds for the account goes, its devices' sessions excepted (ended by
// the caller outside the records' lock). The identifier is a copy: the account it came from goes
// first.
void delete_account(Records& r, std::string account_id) {
  r.accounts.erase(account_id);
  // Inboxes are keyed by device, not by account, so they must go while the device records still
  // tell whose they are. Erasing the devices first would leave the inboxes behind.
  for (const auto& [id, d] : r.devices)
    if (d.account_id == account_id) r.inboxes.erase(id);
  std::erase_if(r.devices, [&](const auto& d) { return d.second.account_id == account_id; });
  std::erase_if(r.events, [&](const AccountEvent& e) { return e.account_id == account_id; });
  std::erase_if(r.links, [&](const auto& l) { return l.second.account_id == account_id; });
  r.blocks.erase(account_id);
  r.sync_copies.erase(account_id);
  // The account's own block list went by key above; this takes the account out of the lists of the
  // others.
  for (auto& [blocker, blocked] : r.blocks) std::erase(blocked, account_id);
  // The conversations stay for the remaining members; only the membership goes.
  for (auto& [id, c] : r.conversations)
    std::erase_if(c.members, [&](const ConversationMember& m) { return m.account_id == account_id; });
}

}  // namespace

// Handlers here read ctx.session without testing it, which relies on each of these routes being
// registered with Access::bearer.
void add_account_routes(Router& router) {
  using Access = Router::Access;

  router.add("PATCH", "/v1/me", Access::bearer, [](Context& ctx) {
    auto change = read_object(ctx.request);
    if (!change) return invalid_request();
    // Lookup, check and change share one edit, so a username found free is still free when it is
    // written.
    return ctx.state.edit([&](Records& r) -> Reply {
      Account* a = r.account(ctx.session->account_id);
      // Possible for a short while: the deletion below removes the records first and ends the
      // sessions afterwards.
      if (!a) return account_gone();
      if (auto checked = check_profile_change(r, *a, *change); !checked) return checked.error();
      apply_profile_change(*a, *change);
      return Reply::json(my_account_json(*a));
    });
  });

  router.add("DELETE", "/v1/me", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    if (!body) return invalid_request();
    auto confirm = text_field(*body, "confirm_username");
    auto code_it = body->find("totp_code");
    // An absent code and a null one mean the same. Any other non-string value is a bad request,
    // even if the account has no second factor.
    bool code_given = code_it != body->end() && !code_it->is_null();
    if (!confirm || (code_given && !code_it->is_string())) return invalid_request();
    // The optional carries the refusal; an empty one means the account has been deleted.
    auto refused = ctx.state.edit([&](Records& r) -> std::optional<Reply> {
      Account* a = r.account(ctx.session->account_id);
      if (!a) return account_gone();
      if (*confirm != a->username)
        return Reply::error(400, "confirmation_mismatch", "Le pseudo saisi ne correspond pas au compte.");
      // A missing code and a wrong one get different error names, so the client can tell when to
      // ask for a code. Without a second factor, a code that was sent is ignored.
      if (a->totp.secret) {
        if (!code_given) return Reply::error(403, "totp_required", "Code de double authentification requis.");
        // The neighbouring steps count too: at Unix time 95, in step 3, the codes of steps 2 to 4
        // pass, that is those for times 60 to 149.
        if (!totp_accepts(*a->totp.secret, code_it->get<std::string>(), State::now()))
          return Reply::error(403, "invalid_code", "Code de double authentification incorrect.");
      }
      delete_account(r, a->account_id);
      return std::nullopt;
    });
    if (refused) return *refused;
    ctx.state.end_account_sessions(ctx.session->account_id);
    return Reply::no_content();
  });

  router.add("GET", "/v1/me/events", Access::bearer, [](Context& ctx) {
    // Events of all accounts share one list, in the order they were appended, so it is walked
    // backwards and filtered by account.
    json::Value list = ctx.state.edit([&](Records& r) {
      json::Value out = json::Value::array();
      // The latest first, as a security history reads.
      for (auto it = r.events.rbegin(); it != r.events.rend(); ++it) {
        if (it->account_id != ctx.session->account_id) continue;
        // An empty name or platform goes out as null, as happens when the device had no record at
        // the time of the event.
        out.push_back({{"kind", it->kind},
                       {"device_name", it->device_name.empty() ? json::Value() : json::Value(it->device_name)},
                       {"platform", it->platform.empty() ? json::Value() : json::Value(it->platform)},
                       {"at", it->at}});
      }
      return out;
    });
    return Reply::json(list.dump());
  });

  router.add("POST", "/v1/me/blocks", Access::bearer, [](Context& ctx) {
    auto body = read_object(ctx.request);
    auto target = body ? text_field(*body, "account_id") : std::nullopt;
    if (!target) return invalid_request();
    auto refused = ctx.state.edit([&](Records& r) -> std::optional<Reply> {
      // Tested before the lookup, so blocking oneself gets its own message.
      if (*target == ctx.session->account_id)
        return Reply::error(400, "invalid_request", "Impossible de se bloquer soi-même.");
      if (!r.account(*target)) return user_unknown();
      // The first block creates the list; this comes after the checks so that a refused request
      // leaves no empty list.
      auto& blocked = r.blocks[ctx.session->account_id];
      // Blocking the same account twice keeps one entry and still succeeds.
      if (std::find(blocked.begin(), blocked.end(), *target) == blocked.end()) blocked.push_back(*target);
      return std::nullopt;
    });
    return refused ? *refused : Reply::no_content();
  });

  router.add("GET", "/v1/me/blocks", Access::bearer, [](Context& ctx) {
    json::Value list = ctx.state.edit([&](Records& r) {
      json::Value out = json::Value::array();
      // Uses find rather than [], so that reading adds no empty list. Identifiers that no longer
      // lead to an account are left out of the answer.
      if (auto it = r.blocks.find(ctx.session->account_id); it != r.blocks.end())
        for (const auto& id : it->second)
          if (const Account* a = r.account(id)) out.push_back(json::parse(profile_json(*a)).value());
      return out;
    });
    return Reply::json(list.dump());
  });

  router.add("DELETE", "/v1/me/blocks/{}", Access::bearer, [](Context& ctx) {
    // Unblocking an account that was not blocked changes nothing and succeeds all the same, so the
    // request can be repeated.
    ctx.state.edit([&](Records& r) {
      if (auto it = r.blocks.find(ctx.session->account_id); it != r.blocks.end()) std::erase(it->second, ctx.params[0]);
    });
    return Reply::no_content();
  });
}

}  // namespace quorvelle::testservice
