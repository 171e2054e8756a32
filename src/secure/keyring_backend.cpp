#include "secure/keyring_backend.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace quorvelle::app {

std::string keyring_service_name(std::optional<std::string_view> profile) {
  std::string name(kKeyringServiceBase);
  if (profile && !profile->empty()) {
    name += '.';
    name += *profile;
  }
  return name;
}

namespace {

// Items are found by the schema name and both attributes, so that another program's items with
// attributes of the same names never match ours.
const SecretSchema kSchema = {
    "app.quorvelle.desktop.Credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

std::string take_message(GError* error, std::string_view fallback) {
  std::unique_ptr<GError, ErrorFree> owned(error);
  if (owned && owned->message && *owned->message) return owned->message;
  return std::string(fallback);
}

// The session bus and the Secret Service on it. libsecret keeps one service proxy per process
// over GLib's shared session connection. That connection normally ends the process when the bus
// goes away; a vanished credential store must only send the secrets to memory, so that is turned
// off, and a proxy left on a closed connection is dropped so that a later call connects again.
[[nodiscard]] BackendResult<std::unique_ptr<SecretService, ObjectUnref>> open_service() {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return std::unexpected(take_message(error, "session bus unavailable"));
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  std::unique_ptr<SecretService, ObjectUnref> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (!service) return std::unexpected(take_message(error, "secret service unavailable"));
  GDBusConnection* used = g_dbus_proxy_get_connection(G_DBUS_PROXY(service.get()));
  if (used == nullptr || g_dbus_connection_is_closed(used)) {
    service.reset();
    secret_service_disconnect();
    service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!service) return std::unexpected(take_message(error, "secret service unavailable"));
  }
  return service;
}

std::unique_ptr<GHashTable, HashUnref> attributes(const std::string& service, std::string_view entry) {
  std::string entry_text(entry);
  return std::unique_ptr<GHashTable, HashUnref>(
      secret_attributes_build(&kSchema, "service", service.c_str(), "entry", entry_text.c_str(), nullptr));
}

}  // namespace

struct ItemsFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

// Every item of (service, entry) in every collection, locked ones too, after one attempt to
// unlock those that are locked. A plain lookup cannot tell a locked item from a missing one: it
// answers "no value" without an error when the unlock is refused or its prompt dismissed.
BackendResult<std::optional<SecretString>> KeyringBackend::get(std::string_view entry) {
  auto service = open_service();
  if (!service) return std::unexpected(std::move(service.error()));
  auto attrs = attributes(service_, entry);
  GError* error = nullptr;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  std::unique_ptr<GList, ItemsFree> items(
      secret_service_search_sync(service->get(), &kSchema, attrs.get(), flags, nullptr, &error));
  if (error) return std::unexpected(take_message(error, "search failed"));
  if (!items) return std::optional<SecretString>{};
  for (GList* at = items.get(); at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    if (secret_item_get_locked(item)) continue;
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value) {
      if (!secret_item_load_secret_sync(item, nullptr, &error)) {
        g_clear_error(&error);
        continue;
      }
      value.reset(secret_item_get_secret(item));
      if (!value) continue;
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    return std::optional<SecretString>{SecretString(std::string_view(data, length))};
  }
  // The entry exists, but no copy of it could be read.
  return std::unexpected(std::string(kUnreadableText));
}

BackendResult<void> KeyringBackend::set(std::string_view entry, std::string_view value) {
  auto service = open_service();
  if (!service) return std::unexpected(std::move(service.error()));
  auto attrs = attributes(service_, entry);
  std::unique_ptr<SecretValue, ValueUnref> secret(
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  std::string label = "Quorvelle " + service_ + " " + std::string(entry);
  GError* error = nullptr;
  if (!secret_service_store_sync(service->get(), &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 secret.get(), nullptr, &error)) {
    return std::unexpected(take_message(error, "store failed"));
  }
  return {};
}

BackendResult<void> KeyringBackend::remove(std::string_view entry) {
  auto service = open_service();
  if (!service) return std::unexpected(std::move(service.error()));
  auto attrs = attributes(service_, entry);
  GError* error = nullptr;
  // False without an error means that nothing matched: already gone.
  secret_service_clear_sync(service->get(), &kSchema, attrs.get(), nullptr, &error);
  if (error) return std::unexpected(take_message(error, "delete failed"));
  return {};
}

}  // namespace quorvelle::app
